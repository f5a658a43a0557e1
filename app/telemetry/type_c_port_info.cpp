/*
 * Derives display texts, symbol names and yes/no answers from port readings, without keeping state
 * or changing a reading. Small tests such as displays(), isIdle() and feedsPowerOut() hold the
 * shared rules, and the text functions ask them in a fixed order where the first match usually
 * decides, so reordering the tests changes what is shown. The live-power functions also take the
 * other ports and the battery status, because the adapter's measured input is credited to a single
 * port, the one with the largest contract.
 */
#include "app/telemetry/type_c_port_info.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/telemetry/battery_status.h"
#include "platform/format.h"

namespace voltaro::telemetry {

namespace {

// These two texts also serve as markers: conciseAbilityText() compares the data text with both to
// decide whether it is worth listing.
constexpr const char* kNoDataConnection = "无数据连接";
constexpr const char* kDash = "—";

std::string lowered(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required, since std::tolower is undefined for negative values
    // and the bytes of Chinese text are negative where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Case-insensitive containment. Case only exists for the Latin letters in these texts; the
// Chinese kinds compare byte for byte.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    // An empty part is found in every text, so a caller with an optional part checks nonEmpty()
    // first.
    return lowered(text).find(lowered(part)) != std::string::npos;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool nonEmpty(const std::optional<std::string>& s) {
    return s && !s->empty();
}
// Missing, zero and negative power all count as no power.
bool positive(const std::optional<std::int64_t>& v) {
    return v && *v > 0;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string hexID(std::int64_t value) {
    // Four digits is a minimum width: 1452 becomes 0x05AC, and a larger value simply grows longer.
    return platform::formatC("0x%04X", static_cast<unsigned>(value));
}

std::string voltsText(std::int64_t millivolts) {
    double volts = static_cast<double>(millivolts) / 1000.0;
    // Whole volts are detected on the integer, before any floating-point rounding: 20000 gives
    // 20V, 5500 gives 5.50V.
    return millivolts % 1000 == 0 ? platform::formatC("%.0fV", volts) : platform::formatC("%.2fV", volts);
}

std::string ampsText(std::int64_t milliamps) {
    return platform::formatC("%.2fA", static_cast<double>(milliamps) / 1000.0);
}

std::string wattsText(std::int64_t milliwatts) {
    double watts = static_cast<double>(milliwatts) / 1000.0;
    // 65000 gives 65W and 67500 gives 67.5W.
    return milliwatts % 1000 == 0 ? platform::formatC("%.0fW", watts) : platform::formatC("%.1fW", watts);
}

const std::vector<std::string> kPowerSymbols{"bolt.fill", "powerplug", "cable.connector"};

// The first matching row wins, so row order is a priority: a text with both "display" and "dock"
// gets the display symbols. No match gives none, which lets the caller try another text.
std::optional<std::vector<std::string>> symbolsForDeviceKind(std::string_view kind) {
    struct Row {
        std::vector<std::string_view> keywords;
        std::vector<std::string> symbols;
    };
    // Keywords must be lower case, because they are searched for in lowered text.
    static const std::vector<Row> rows{
        {{"iphone"}, {"iphone", "apps.iphone.landscape"}},
        {{"ipad"}, {"ipad", "apps.ipad.landscape"}},
        {{"watch"}, {"applewatch", "laptopcomputer"}},
        {{"macbook", "mac mini"}, {"laptopcomputer", "desktopcomputer"}},  // and the text "mac" itself
        {{"硬盘", "ssd", "drive"}, {"externaldrive", "internaldrive"}},
        {{"读卡器", "card reader", "sdcard"}, {"sdcard", "simcard", "memorychip"}},
        {{"显示器", "display"}, {"display", "desktopcomputer"}},
        {{"摄像头", "camera"}, {"camera"}},
        {{"打印机", "printer"}, {"printer"}},
        {{"键盘", "keyboard"}, {"keyboard"}},
        {{"鼠标", "mouse", "trackpad"}, {"magicmouse", "laptopcomputer"}},
        {{"扩展坞", "hub", "dock"}, {"cable.connector.horizontal", "cable.connector"}},
    };
    std::string text = lowered(kind);
    for (const Row& row : rows) {
        bool match = std::any_of(row.keywords.begin(), row.keywords.end(),
                                 [&](std::string_view k) { return text.find(k) != std::string::npos; });
        // "mac" has to be the whole text, as a substring search would also hit words such as
        // "machine". The row is recognised by its first keyword, so "macbook" must stay in front.
        if (!match && row.keywords.front() == "macbook") match = text == "mac";
        if (match) return row.symbols;
    }
    return std::nullopt;
}

}  // namespace

std::string TypeCPowerOption::id() const {
    // Power is not part of the id, so two options with the same voltage and current share one.
    return std::to_string(voltageMV) + "-" + std::to_string(currentMA);
}

std::string TypeCPowerOption::displayText() const {
    return voltsText(voltageMV) + " @ " + ampsText(currentMA) + " · " + wattsText(powerMW);
}

bool TypeCPortInfo::displays() const {
    // A product name counts as a display even when the transport list does not mention
    // DisplayPort.
    return contains(transportsActive, "DisplayPort") || displayProductName.has_value();
}

// Outgoing power is not tested here. For output found in the registry, readPort() already sets
// isActive.
bool TypeCPortInfo::isIdle() const {
    return !isActive && !displays() && !positive(negotiatedPowerMW);
}

bool TypeCPortInfo::feedsPowerOut() const {
    // Any one sign is enough. A measured 0.3 W does not count alone, but the port still feeds
    // power if the active flag or a positive outbound contract says so.
    return (measuredOutboundWatts && *measuredOutboundWatts >= 0.5) || isPowerOutActive || positive(outboundPowerMW);
}

bool TypeCPortInfo::isMagSafePort() const {
    return builtInPortType == kMagSafeBuiltInPortType || containsIgnoringCase(portTypeDescription, "MagSafe");
}

bool TypeCPortInfo::hasDataConnection() const {
    return contains(transportsActive, "USB2") || contains(transportsActive, "USB3") ||
           contains(transportsActive, "CIO") || usbDataRateDescription.has_value() || displays();
}

// The result is also the port's id and what isPrimaryInlet() compares, so a change of wording
// changes identity too. A USB-C port numbered 2 reads "USB-C 端口 2"; a MagSafe port keeps its
// description without a number.
std::string TypeCPortInfo::displayName() const {
    std::string description = portTypeDescription.empty() ? "端口" : portTypeDescription;
    if (builtInPortType == kMagSafeBuiltInPortType || description.rfind("MagSafe", 0) == 0) return description;
    return description + " 端口 " + std::to_string(portNumber);
}

namespace {

// Both callers get here after finding a vendor ID. Vendor 1452 with product 4096 gives "Apple 设备
// 0x05AC:0x1000".
std::string deviceIDText(const TypeCPortInfo& p) {
    std::string out = p.deviceVendorID == kAppleVendorID ? "Apple " : "";
    out += "设备 " + hexID(p.deviceVendorID.value_or(0));
    if (p.deviceProductID) out += ":" + hexID(*p.deviceProductID);
    return out;
}

}  // namespace

std::string TypeCPortInfo::connectedDeviceText() const {
    if (nonEmpty(usbDeviceName)) {
        // The kind is put in front only when the name does not already say it: "硬盘 · Portable
        // SSD", but plain "iPhone" for a name and kind that are both iPhone.
        if (nonEmpty(usbDeviceKind) && !containsIgnoringCase(*usbDeviceName, *usbDeviceKind))
            return *usbDeviceKind + " · " + *usbDeviceName;
        return *usbDeviceName;
    }
    if (nonEmpty(displayProductName)) return "显示器 " + *displayProductName;
    if (!deviceVendorID) {
        // A cable's own ID outranks the weaker signs below, so a port with a cable ID and no
        // device ID reads as cable only, even when it is active.
        if (cableVendorID) return "仅线缆（无设备标识）";
        bool somethingThere = (measuredOutboundWatts && *measuredOutboundWatts >= 1.0) || isActive ||
                              hasDataConnection() || displayProductName.has_value() ||
                              contains(transportsActive, "DisplayPort");
        return somethingThere ? "未识别设备（无身份信息）" : "未连接";
    }
    return deviceIDText(*this);
}

// Shorter than connectedDeviceText() and ordered differently: MagSafe comes before everything, and
// a display's name before a USB device's name.
std::string TypeCPortInfo::connectedDeviceLabel() const {
    if (isMagSafePort()) return "MagSafe";
    if (nonEmpty(displayProductName)) return *displayProductName;
    if (nonEmpty(usbDeviceName)) return *usbDeviceName;
    if (nonEmpty(usbDeviceKind)) return *usbDeviceKind;
    if (displays()) return "显示器";
    if (!deviceVendorID) {
        if (cableVendorID) return "线缆";
        // Reached when neither device nor cable gave an ID, so a contract is the best remaining
        // clue that a charger is attached.
        if (positive(negotiatedPowerMW)) return "充电器";
        if (feedsPowerOut() || isActive) return "未识别设备";
        return "未连接";
    }
    return deviceIDText(*this);
}

// Several transports can be listed at once, so the tests run from fastest to slowest and the first
// hit names the port. A rate description counts as USB 2.0 because the port service reads it from
// the USB 2 node.
std::string TypeCPortInfo::conciseDataText() const {
    if (isIdle()) return kDash;
    if (contains(transportsActive, "CIO")) return "Thunderbolt / USB4";
    if (contains(transportsActive, "USB3")) return "USB 3.x";
    if (contains(transportsActive, "USB2") || usbDataRateDescription) return "USB 2.0（480 Mbps）";
    return kNoDataConnection;
}

std::string TypeCPortInfo::conciseAbilityText() const {
    if (isIdle()) return kDash;
    std::vector<std::string> parts;
    if (displays()) parts.push_back("DP");
    std::string data = conciseDataText();
    if (data != kDash && data != kNoDataConnection) parts.push_back(data);
    // A known revision beats the general USB-PD label. The contract is tested for presence, so a
    // contract of 0 mW still gives that label. An active port with a display, USB 3 and revision 3
    // reads "DP · USB 3.x · PD 3.0".
    if (pdSpecRevision) {
        parts.push_back("PD " + pdRevisionText(*pdSpecRevision));
    } else if (negotiatedPowerMW || !powerOptions.empty() || containsIgnoringCase(portTypeDescription, "MagSafe")) {
        parts.push_back("USB-PD");
    } else if (parts.empty()) {
        parts.push_back(contains(transportsActive, "CC") ? "CC" : data);
    }
    return join(parts, " · ");
}

// Unlike conciseAbilityText(), this leaves out the data rate and gives a MagSafe port without PD
// details its own name instead of USB-PD.
std::string TypeCPortInfo::conciseProtocolText() const {
    if (isIdle()) return kDash;
    std::vector<std::string> parts;
    if (displays()) parts.push_back("DisplayPort Alt Mode");
    if (pdSpecRevision) {
        parts.push_back("PD " + pdRevisionText(*pdSpecRevision));
    } else if (negotiatedPowerMW || !powerOptions.empty()) {
        parts.push_back("USB-PD");
    } else if (containsIgnoringCase(portTypeDescription, "MagSafe")) {
        parts.push_back("MagSafe");
    } else if (parts.empty()) {
        return contains(transportsActive, "CC") ? "CC" : kDash;
    }
    return join(parts, " · ");
}

namespace {

// Tells whether the adapter's measured input may stand for this port. Zero is accepted as a real
// measurement; NaN and infinity are refused.
bool isLiveInlet(const TypeCPortInfo& port, const std::vector<TypeCPortInfo>& among, const BatteryStatus& status) {
    return status.hasLivePowerTelemetry && status.isPluggedIn && TypeCPortInfo::isPrimaryInlet(port, among) &&
           std::isfinite(status.adapterInputPower) && status.adapterInputPower >= 0;
}

}  // namespace

TypeCPortInfo::ConnectionIndicatorRole TypeCPortInfo::connectionIndicatorRole(const std::vector<TypeCPortInfo>& among,
                                                                              const BatteryStatus& status) const {
    // Output is tested first, so a port that feeds power is shown as such even if it also holds an
    // incoming contract.
    if (feedsPowerOut()) return ConnectionIndicatorRole::powerOut;
    auto dataOrInactive = [&] {
        return hasDataConnection() ? ConnectionIndicatorRole::data : ConnectionIndicatorRole::inactive;
    };
    // A live measurement outranks the contract: a 65 W contract with 0.4 W flowing is shown as
    // data or inactive. Without live telemetry the contract alone decides.
    if (isLiveInlet(*this, among, status)) {
        return status.adapterInputPower >= 1.0 ? ConnectionIndicatorRole::powerIn : dataOrInactive();
    }
    return positive(negotiatedPowerMW) ? ConnectionIndicatorRole::powerIn : dataOrInactive();
}

// Power coming in is positive, power going out negative. Here the inlet is tested before the
// output, and a measured output before an outbound contract. A measured 0.3 W gives -0.3, while a
// contract of 900 mW without a measurement stays below its threshold and gives none.
std::optional<double> TypeCPortInfo::displayLiveWatts(const std::vector<TypeCPortInfo>& among,
                                                      const BatteryStatus& status) const {
    std::optional<double> value;
    if (isLiveInlet(*this, among, status)) {
        value = status.adapterInputPower;
    } else if (measuredOutboundWatts && std::isfinite(*measuredOutboundWatts) && *measuredOutboundWatts > 0) {
        value = -*measuredOutboundWatts;
    } else if (positive(outboundPowerMW)) {
        value = -static_cast<double>(*outboundPowerMW) / 1000.0;
    }
    if (!value) return std::nullopt;
    // A measured output is worth showing from 0.1 W; a contract or the adapter from 1 W.
    double threshold = (*value < 0 && measuredOutboundWatts) ? 0.1 : 1.0;
    return std::fabs(*value) >= threshold ? value : std::nullopt;
}

std::string TypeCPortInfo::detailHeadline() const {
    if (negotiatedPowerMW && *negotiatedPowerMW >= 1) {
        // Rounds to whole watts with halves going up, so 67500 mW reads 68W.
        long long watts = std::llround(static_cast<double>(*negotiatedPowerMW) / 1000.0);
        return "已插入 · " + std::to_string(watts) + "W 充电器";
    }
    if (displays()) return "已连接显示器";
    if (isActive) return "已连接";
    return "未连接任何设备";
}

std::string TypeCPortInfo::detailSubtitle() const {
    if (negotiatedPowerMW && *negotiatedPowerMW >= 1) {
        // A positive contract means the port is not idle, so this text cannot be the dash.
        std::string data = conciseDataText();
        return std::string("正在供电。") +
               (data != kNoDataConnection ? data + "。" : std::string(kNoDataConnection) + "。");
    }
    if (displays()) return "通过 USB-C Alt Mode 传输 DisplayPort 视频";
    if (isActive) return conciseProtocolText();
    return "插入线缆后即可查看能力";
}

// A data transport alone does not make a port show, though it does count in hasConnectedPorts().
bool TypeCPortInfo::shouldDisplay() const {
    return isActive || positive(negotiatedPowerMW) || feedsPowerOut() || displays();
}

std::optional<std::string> TypeCPortInfo::negotiatedContractText() const {
    // Voltage and current must be present and the power positive, or there is no contract to
    // describe. A full one reads "20V @ 3.25A (65W)".
    if (!negotiatedVoltageMV || !negotiatedCurrentMA || !positive(negotiatedPowerMW)) return std::nullopt;
    return voltsText(*negotiatedVoltageMV) + " @ " + ampsText(*negotiatedCurrentMA) + " (" +
           wattsText(*negotiatedPowerMW) + ")";
}

std::optional<std::int64_t> TypeCPortInfo::chargerDeclaredMaxPowerMW() const {
    if (powerOptions.empty()) return std::nullopt;
    // Starts from a real option and scans them all, so the result does not depend on the list
    // being sorted.
    std::int64_t best = powerOptions.front().powerMW;
    for (const auto& o : powerOptions) best = std::max(best, o.powerMW);
    return best;
}

// The list is never empty. The kind is tried before the name, and a kind that matches no row does
// not stop the name from being tried.
std::vector<std::string> TypeCPortInfo::connectedDeviceSymbolCandidates() const {
    if (isMagSafePort()) return kPowerSymbols;
    if (nonEmpty(usbDeviceKind))
        if (auto s = symbolsForDeviceKind(*usbDeviceKind)) return *s;
    if (nonEmpty(usbDeviceName))
        if (auto s = symbolsForDeviceKind(*usbDeviceName)) return *s;
    if (displays()) return {"display", "desktopcomputer"};
    if (cableVendorID || positive(negotiatedPowerMW)) return kPowerSymbols;
    return {"cable.connector"};
}

bool TypeCPortInfo::hasConnectedPorts(const std::vector<TypeCPortInfo>& ports) {
    return std::any_of(ports.begin(), ports.end(), [](const TypeCPortInfo& p) {
        if (p.isActive || p.displays() || p.hasDataConnection() || p.usbDeviceName) return true;
        // A device ID alone is not enough; power in either direction or a cable ID must back it.
        // Without a device ID, a contract counts just for MagSafe.
        if (p.deviceVendorID &&
            (positive(p.negotiatedPowerMW) || p.isPowerOutActive || positive(p.outboundPowerMW) || p.cableVendorID))
            return true;
        return p.isMagSafePort() && positive(p.negotiatedPowerMW);
    });
}

bool TypeCPortInfo::isPrimaryInlet(const TypeCPortInfo& port, const std::vector<TypeCPortInfo>& among) {
    const TypeCPortInfo* best = nullptr;
    for (const auto& p : among) {
        if (!positive(p.negotiatedPowerMW)) continue;
        // The strict comparison keeps the earlier port on a tie, so two equal 60 W contracts still
        // yield one inlet.
        if (!best || *p.negotiatedPowerMW > *best->negotiatedPowerMW) best = &p;
    }
    // Compared by name, since the port may be a copy rather than an element of the list. With no
    // positive contract anywhere there is no inlet.
    return best && best->displayName() == port.displayName();
}

std::map<std::int64_t, std::int64_t> TypeCPortInfo::pairOutboundMeasurements(std::vector<std::int64_t> ports,
                                                                             std::vector<std::int64_t> entries) {
    std::map<std::int64_t, std::int64_t> result;
    std::sort(ports.begin(), ports.end());
    std::sort(entries.begin(), entries.end());
    if (ports.empty() || entries.empty()) return result;
    // Equal counts pair by rank, whatever the numbers: ports 1 and 3 with entries 0 and 1 give 1
    // to 0 and 3 to 1.
    if (ports.size() == entries.size()) {
        for (std::size_t i = 0; i < ports.size(); ++i) result[ports[i]] = entries[i];
        return result;
    }
    std::vector<std::int64_t> remainingPorts = ports;
    std::vector<std::int64_t> remainingEntries = entries;
    // With unequal counts, equal numbers pair first and the rest by rank: ports 1, 2, 3 with
    // entries 0 and 2 give 2 to 2, then 1 to 0, and port 3 gets nothing. The loop runs over
    // entries because remainingEntries shrinks inside it.
    for (std::int64_t entry : entries) {
        if (std::find(remainingPorts.begin(), remainingPorts.end(), entry) == remainingPorts.end()) continue;
        result[entry] = entry;
        std::erase(remainingPorts, entry);
        std::erase(remainingEntries, entry);
    }
    std::size_t n = std::min(remainingPorts.size(), remainingEntries.size());
    for (std::size_t i = 0; i < n; ++i) result[remainingPorts[i]] = remainingEntries[i];
    return result;
}

std::string pdRevisionText(std::int64_t revision) {
    switch (revision) {
        case 2:
            return "2.0";
        case 3:
            return "3.0";
        case 4:
            return "3.1";
        default:
            return std::to_string(revision);
    }
}

}  // namespace voltaro::telemetry
