#pragma once
// The rules of the ports widget, pure: the connected ports (the one per-port test of
// TypeCPortInfo), the live-power texts, the card banner's precedence, the identity shown, the
// PD revision and charger texts, the device symbol, and the widget's string table.
//
// The string table's values are formats. They are never handed to printf: the formatter
// substitutes each conversion itself after checking it against its argument (%@ a text,
// %d/%ld/%lld an integer, positional forms such as %2$ld, %% a percent sign); a value with any
// other conversion, or one that does not match its arguments, shows the key.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/telemetry/type_c_port_info.h"

namespace voltaro::views {

using telemetry::TypeCPortInfo;

std::vector<TypeCPortInfo> connectedPorts(const std::vector<TypeCPortInfo>& ports);

// "%+.2f W" below 10 W in magnitude, else "%+.1f W", chosen on the unrounded value.
std::string signedWattsText(double watts);
std::string livePowerText(const TypeCPortInfo& port, std::optional<double> liveWatts);
std::string liveHeadline(const TypeCPortInfo& port, std::optional<double> liveWatts);

enum class PortBanner { none, displayRunning, powerSupplying, powerFlowing };
PortBanner portBanner(const TypeCPortInfo& port);

struct PortIdentity {
    std::int64_t vendorID = 0;
    std::optional<std::int64_t> productID;
    bool operator==(const PortIdentity&) const = default;
};
// The cable's identity before the device's; none without either.
std::optional<PortIdentity> portIdentity(const TypeCPortInfo& port);

using telemetry::pdRevisionText;
// The watts without unit: "96" for a whole number, else one decimal.
std::string chargerMaxText(std::int64_t milliwatts);
// The first candidate the symbol set has, else "cable.connector".
std::string deviceSymbol(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& has);

using FormatArgument = std::variant<std::string, std::int64_t>;

class PortsStringTable {
public:
    // `"key" = "value";` lines (the platform's strings-file form); comments and blank lines
    // are skipped, \" and \\ and \n unescaped. A malformed line is skipped alone.
    static PortsStringTable parse(const std::string& text);
    void set(std::string key, std::string value) { m_values[std::move(key)] = std::move(value); }

    // The value, or the key itself when missing.
    std::string text(const std::string& key) const;
    std::string format(const std::string& key, const std::vector<FormatArgument>& arguments) const;

private:
    std::map<std::string, std::string> m_values;
};

// The value with its conversions substituted; nothing when they do not match the arguments.
std::optional<std::string> formatChecked(const std::string& format, const std::vector<FormatArgument>& arguments);

}  // namespace voltaro::views
