#pragma once
// TypeCPortInfo: one USB-C or MagSafe port at one reading (what is attached, which transports
// run, the USB-PD contract and the charger's offered options, the power the port hands out),
// with the derived texts and tests that the ports widget, the port details and the power-flow
// model share. Pure value; the port reader fills it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voltaro::telemetry {

struct BatteryStatus;

// The USB vendor ID of Apple's own devices and ports.
inline constexpr std::int64_t kAppleVendorID = 0x05AC;

// One source capability offered by a USB-PD charger.
struct TypeCPowerOption {
    std::int64_t voltageMV = 0;
    std::int64_t currentMA = 0;
    std::int64_t powerMW = 0;
    bool isCurrent = false;

    std::string id() const;           // "20000-3250"
    std::string displayText() const;  // "20V @ 3.25A · 65W"
    bool operator==(const TypeCPowerOption&) const = default;
};

struct TypeCPortInfo {
    enum class ConnectionIndicatorRole { powerOut, powerIn, data, inactive };

    static constexpr std::int64_t kMagSafeBuiltInPortType = 17;

    std::int64_t portNumber = 0;
    std::string portTypeDescription;
    std::int64_t builtInPortType = 0;
    bool isActive = false;
    std::optional<std::int64_t> deviceVendorID;
    std::optional<std::int64_t> deviceProductID;
    std::optional<std::string> usbDeviceName;
    std::optional<std::string> usbDeviceVendor;
    std::optional<std::string> usbDeviceKind;
    std::optional<std::int64_t> cableVendorID;
    std::optional<std::int64_t> cableProductID;
    std::optional<std::int64_t> pdSpecRevision;
    std::optional<std::string> displayProductName;
    std::optional<std::string> usbDataRateDescription;
    std::vector<std::string> transportsActive;
    std::vector<std::string> transportsSupported;
    std::optional<std::int64_t> negotiatedVoltageMV;
    std::optional<std::int64_t> negotiatedCurrentMA;
    std::optional<std::int64_t> negotiatedPowerMW;
    std::optional<std::int64_t> outboundPowerMW;
    bool isPowerOutActive = false;
    std::optional<double> measuredOutboundWatts;
    std::vector<TypeCPowerOption> powerOptions;
    std::vector<std::uint32_t> vdos;

    bool operator==(const TypeCPortInfo&) const = default;

    // The record's identity, and the key under which measured output is matched.
    std::string id() const { return displayName(); }
    std::string displayName() const;
    std::string connectedDeviceText() const;
    std::string connectedDeviceLabel() const;
    std::string conciseAbilityText() const;
    std::string conciseDataText() const;
    std::string conciseProtocolText() const;
    ConnectionIndicatorRole connectionIndicatorRole(const std::vector<TypeCPortInfo>& among,
                                                    const BatteryStatus& status) const;
    std::optional<double> displayLiveWatts(const std::vector<TypeCPortInfo>& among, const BatteryStatus& status) const;
    std::string detailHeadline() const;
    std::string detailSubtitle() const;
    bool shouldDisplay() const;
    std::optional<std::string> negotiatedContractText() const;
    std::optional<std::int64_t> chargerDeclaredMaxPowerMW() const;
    std::vector<std::string> connectedDeviceSymbolCandidates() const;
    bool hasDataConnection() const;

    // Terms shared by the rules above.
    bool displays() const;
    bool isIdle() const;
    bool feedsPowerOut() const;
    bool isMagSafePort() const;

    static bool hasConnectedPorts(const std::vector<TypeCPortInfo>& ports);
    static bool isPrimaryInlet(const TypeCPortInfo& port, const std::vector<TypeCPortInfo>& among);
    // Matches the battery's output-measurement entries to ports: port number -> entry index.
    static std::map<std::int64_t, std::int64_t> pairOutboundMeasurements(std::vector<std::int64_t> portNumbers,
                                                                         std::vector<std::int64_t> entryIndices);
};

// A USB-PD revision as its version: 2 "2.0", 3 "3.0", 4 "3.1", else the number.
std::string pdRevisionText(std::int64_t revision);

}  // namespace voltaro::telemetry
