/*
 * Turns port readings into the texts, banner choice and identity that the ports widget shows, and
 * holds the table its wording comes from. The table is filled by parse, one entry per line; format
 * looks a value up and hands it to formatChecked, which fills in the arguments. A failed lookup or
 * substitution falls back to the key, so a bad entry shows up on screen instead of stopping the
 * widget.
 */
#include "app/views/ports_widget_model.h"

#include <cctype>
#include <cmath>

#include "platform/format.h"

namespace voltaro::views {

// The shared test takes a list, so each port is wrapped in a list of its own and judged apart from
// its neighbours. The input order is kept.
std::vector<TypeCPortInfo> connectedPorts(const std::vector<TypeCPortInfo>& ports) {
    std::vector<TypeCPortInfo> out;
    for (const auto& port : ports)
        if (TypeCPortInfo::hasConnectedPorts({port})) out.push_back(port);
    return out;
}

std::string signedWattsText(double watts) {
    return platform::formatC(std::abs(watts) < 10 ? "%+.2f W" : "%+.1f W", watts);
}

// Without a reading, the supplying text needs an active output with neither a measured nor a
// positive reported outbound figure; otherwise the result is "--".
std::string livePowerText(const TypeCPortInfo& port, std::optional<double> w) {
    if (w) return signedWattsText(*w);
    if (port.isPowerOutActive && !port.measuredOutboundWatts && !(port.outboundPowerMW && *port.outboundPowerMW > 0))
        return "取电中";
    return "--";
}

std::string liveHeadline(const TypeCPortInfo& port, std::optional<double> w) {
    if (!w) return port.detailHeadline();
    return std::string(*w < 0 ? "向外供电" : "正在取电") + " · " + signedWattsText(*w);
}

// The first match wins. displayRunning may be returned only when displayProductName is set,
// because detailedCard reads the name without checking it again. A measured output below 0.5 W
// does not count as supplying by itself.
PortBanner portBanner(const TypeCPortInfo& port) {
    if (port.displayProductName) return PortBanner::displayRunning;
    if ((port.measuredOutboundWatts && *port.measuredOutboundWatts >= 0.5) || port.isPowerOutActive ||
        (port.outboundPowerMW && *port.outboundPowerMW > 0))
        return PortBanner::powerSupplying;
    if (port.negotiatedPowerMW && *port.negotiatedPowerMW > 0) return PortBanner::powerFlowing;
    return PortBanner::none;
}

// The product ID comes from the same source as the vendor ID: a cable without one leaves it empty
// instead of borrowing the device's.
std::optional<PortIdentity> portIdentity(const TypeCPortInfo& port) {
    if (port.cableVendorID) return PortIdentity{*port.cableVendorID, port.cableProductID};
    if (port.deviceVendorID) return PortIdentity{*port.deviceVendorID, port.deviceProductID};
    return std::nullopt;
}

// The remainder is taken on the integer: 96000 gives "96", 67500 gives "67.5".
std::string chargerMaxText(std::int64_t milliwatts) {
    return platform::formatC(milliwatts % 1000 != 0 ? "%.1f" : "%.0f", double(milliwatts) / 1000.0);
}

std::string deviceSymbol(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& has) {
    for (const auto& name : candidates)
        if (has(name)) return name;
    return "cable.connector";
}

// The first conversion that does not fit ends the walk with nothing, so no half-filled text gets
// out. Arguments left unused are not an error.
std::optional<std::string> formatChecked(const std::string& format, const std::vector<FormatArgument>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (++i >= format.size()) return std::nullopt;
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        // An optional position "n$".
        std::size_t index = next;
        // Digits are a position only when a '$' follows. In "%2$ld" position 2 becomes index 1 and
        // next stays put; in "%5d" i stays on the 5, which the check for 'd' then refuses.
        std::size_t j = i;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
        if (j > i && j < format.size() && format[j] == '$') {
            long position = std::stol(format.substr(i, j - i));
            if (position < 1) return std::nullopt;
            index = std::size_t(position - 1);
            i = j + 1;
        } else {
            ++next;
        }
        if (i >= format.size() || index >= arguments.size()) return std::nullopt;
        const FormatArgument& argument = arguments[index];
        if (format[i] == '@') {
            if (!std::holds_alternative<std::string>(argument)) return std::nullopt;
            out += std::get<std::string>(argument);
        } else {
            std::size_t longs = 0;
            while (i < format.size() && format[i] == 'l' && longs < 2) ++i, ++longs;
            if (i >= format.size() || format[i] != 'd' || !std::holds_alternative<std::int64_t>(argument))
                return std::nullopt;
            out += std::to_string(std::get<std::int64_t>(argument));
        }
    }
    return out;
}

std::string PortsStringTable::text(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? key : it->second;
}

std::string PortsStringTable::format(const std::string& key, const std::vector<FormatArgument>& arguments) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) return key;
    return formatChecked(it->second, arguments).value_or(key);
}

namespace {

// A quoted string starting at s[i] (the opening quote); advances i past the closing one.
std::optional<std::string> quoted(const std::string& s, std::size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c == '\\') {
            if (++i >= s.size()) return std::nullopt;
            char e = s[i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

void skipSpace(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

}  // namespace

PortsStringTable PortsStringTable::parse(const std::string& text) {
    PortsStringTable table;
    std::size_t start = 0;
    // The <= lets a last line without a newline through: end becomes text.size(), start one more
    // than that, and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t i = 0;
        skipSpace(line, i);
        if (i >= line.size() || line.compare(i, 2, "//") == 0) continue;
        auto key = quoted(line, i);
        skipSpace(line, i);
        if (!key || i >= line.size() || line[i] != '=') continue;
        ++i;
        skipSpace(line, i);
        auto value = quoted(line, i);
        skipSpace(line, i);
        if (!value || i >= line.size() || line[i] != ';') continue;
        // Text after the ';' is ignored, and a repeated key keeps its later value.
        table.set(*key, *value);
    }
    return table;
}

}  // namespace voltaro::views
