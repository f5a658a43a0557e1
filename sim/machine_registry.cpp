// The machine as the registry, the SMC and sysctl show it: raw facts in the units and types
// the platform uses (mAh, mV, mA, hundredths of a degree, milliwatts), built from the model.
#include <algorithm>
#include <array>
#include <cmath>

#include "sim/machine.h"

namespace sim {

using platform::Data;
using platform::Dictionary;
using platform::Value;
namespace iokit = platform::iokit;
using namespace smcbytes;

namespace {

// Fixed ids for the single entries. Port entries count upwards from 100, which leaves them clear
// of these. Zero is used for no entry: it is the platform expert's parent and ends the walk in
// path().
enum EntryIds : iokit::EntryId {
    kPlatformExpert = 1,
    kSmcEntry = 2,
    kBatteryManager = 3,
    kBatteryEntry = 4,
    kRootDomain = 5,
    kFirstPortEntry = 100,
};

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; charge and discharge currents are
// thus treated alike.
std::int64_t rounded(double v) {
    return static_cast<std::int64_t>(std::lround(v));
}

// USB-C PD contracts a laptop adapter of this rating negotiates.
int adapterVoltageMv(int watts) {
    // The tests run from the highest rating down and the first match wins: 96 W gives 20000 mV,
    // exactly 100 W still gives 20000, and 140 W gives 28000.
    if (watts > 100) return 28000;
    if (watts >= 45) return 20000;
    if (watts >= 27) return 15000;
    return 9000;
}

}  // namespace

// --- SMC keys ---------------------------------------------------------------------------------------

void Machine::defineSmcKeys() {
    // Declares each key with its type and byte size. refreshLiveKeys() later fills the measured
    // ones, so a key added or renamed here for one architecture needs the same choice there.
    const bool as = m_preset.appleSilicon;
    // Control keys, written by the helper.
    m_smc.define(m_preset.chargeControlKey, "ui8 ", 1, true);
    // The control keys are the ones flagged writable. persistentState() saves only writable keys
    // and restore() rejects others, so this flag also decides what survives between runs.
    for (const auto& k : m_preset.extraChargeControlKeys) m_smc.define(k, "ui8 ", 1, true);
    m_smc.define(m_preset.dischargeKey, "ui8 ", 1, true);
    m_smc.define(m_preset.ledKey, "ui8 ", 1, true);
    // Power keys.
    for (const char* k : {"PDTR", "PSTR", "PDBR", "PBAT", "VD0R", "ID0R"}) m_smc.define(k, "flt ", 4, false);
    // Battery keys, in the formats their readers decode.
    for (const char* k : {"TB0T", "TB1T", "TB2T"}) m_smc.define(k, "fpe2", 2, false);
    // The voltage key carries volts, not millivolts: sp78 is a signed fixed-point format with
    // eight fraction bits and cannot reach 128.
    m_smc.define(as ? "BV01" : "BB0V", "sp78", 2, false);
    // Both lists hold the same four quantities under different names: remaining, full and design
    // capacity, then cycle count. refreshLiveKeys() pairs them name by name.
    static constexpr std::array<const char*, 4> kAppleSiliconCapacityKeys{"B0RM", "BFCL", "B0FC", "B0CT"};
    static constexpr std::array<const char*, 4> kIntelCapacityKeys{"BRRC", "BRMC", "BDSC", "BRSC"};
    for (const char* k : as ? kAppleSiliconCapacityKeys : kIntelCapacityKeys) m_smc.define(k, "ui16", 2, false);
    m_smc.define("B0CH", "ui16", 2, false);
    m_smc.define("B0DC", "ui16", 2, false);
    m_smc.define("B0AC", "si16", 2, false);
    if (as) m_smc.define("B0AV", "ui16", 2, false);
    m_smc.define("ACDC", "ui8 ", 1, false);
}

// Copies the battery model's present state into the SMC keys. Values go stale as soon as the model
// moves on, so this has to run again after a change that readers should see.
void Machine::refreshLiveKeys() {
    const auto& s = m_battery.state();
    const bool as = m_preset.appleSilicon;
    double currentMa = s.currentMa;
    m_smc.setLive("PDTR", flt(s.adapterInputWatts));
    m_smc.setLive("PSTR", flt(s.systemLoadWatts));
    m_smc.setLive("PDBR", flt(s.batteryWatts));
    m_smc.setLive("PBAT", flt(s.batteryWatts));
    // Forced discharge stops the draw without unplugging the adapter. The input voltage key
    // therefore keeps its value while the input current key drops to zero.
    bool drawing = m_adapterConnected && !forcedDischarge();
    // Converts the negotiated millivolts to volts: a 96 W adapter gives 20.0, and no adapter gives
    // 0.
    double volts = m_adapterConnected ? adapterVoltageMv(m_adapterWatts) / 1000.0 : 0.0;
    m_smc.setLive("VD0R", flt(volts));
    // Current is power over voltage: 60 W at 20 V gives 3 A. The voltage test keeps the division
    // away from zero.
    m_smc.setLive("ID0R", flt(drawing && volts > 0 ? s.adapterInputWatts / volts : 0.0));
    for (const char* k : {"TB0T", "TB1T", "TB2T"}) m_smc.setLive(k, fpe2(s.temperatureCelsius));
    m_smc.setLive(as ? "BV01" : "BB0V", sp78(s.voltageMv / 1000.0));
    // Rounds, then clamps at zero before the cast, because converting a negative double to
    // unsigned is undefined behaviour.
    auto u16 = [](double v) { return ui16BigEndian(static_cast<unsigned>(std::max(0.0, std::round(v)))); };
    m_smc.setLive(as ? "B0RM" : "BRRC", u16(s.remainingMah));
    m_smc.setLive(as ? "BFCL" : "BRMC", u16(m_battery.fullChargeCapacityMah()));
    m_smc.setLive(as ? "B0FC" : "BDSC", u16(m_battery.parameters().designCapacityMah));
    m_smc.setLive(as ? "B0CT" : "BRSC", u16(s.cycleCount));
    // The signed current is split over two unsigned keys, one for each direction. At -1500 mA,
    // B0CH holds 0, B0DC holds 1500 and the signed B0AC holds -1500.
    m_smc.setLive("B0CH", u16(currentMa > 0 ? currentMa : 0));
    m_smc.setLive("B0DC", u16(currentMa < 0 ? -currentMa : 0));
    int ma = static_cast<int>(std::lround(currentMa));
    // Byte order depends on the machine for this key: little-endian on Apple silicon, big-endian
    // on Intel. The capacity keys above are big-endian on both, so one encoder cannot serve them
    // all.
    m_smc.setLive("B0AC", as ? si16LittleEndian(ma) : si16BigEndian(ma));
    if (as) m_smc.setLive("B0AV", ui16LittleEndian(static_cast<unsigned>(std::lround(s.voltageMv))));
    m_smc.setLive("ACDC", ui8(m_adapterConnected ? 1 : 0));
}

// --- registry ----------------------------------------------------------------------------------------

void Machine::buildRegistry() {
    using K = EntryKind;
    // The tree is a flat list in which each entry names its parent by id. Each class list runs
    // from the most specific class to the most general: className() returns the first element, and
    // matchingServices() searches the whole list. Assigning here also drops the entries of an
    // earlier build.
    m_entries = {
        {kPlatformExpert,
         0,
         {"IOPlatformExpertDevice", "IOService"},
         m_preset.appleSilicon ? "J514sAP" : "MacBookPro16,1",
         K::PlatformExpert},
        {kSmcEntry, kPlatformExpert, {"AppleSMC", "IOService"}, "AppleSMC", K::Smc},
        {kBatteryManager,
         kSmcEntry,
         {"AppleSmartBatteryManager", "IOService"},
         "AppleSmartBatteryManager",
         K::BatteryManager},
        {kBatteryEntry,
         kBatteryManager,
         {"AppleSmartBattery", "IOPMPowerSource", "IOService"},
         "AppleSmartBattery",
         K::Battery},
        {kRootDomain, kPlatformExpert, {"IOPMrootDomain", "IOService"}, "IOPMrootDomain", K::RootDomain},
    };
    // Apple silicon laptops have a MagSafe 3 port (the adapter's) and three USB-C ports;
    // the Intel one four USB-C ports, the adapter on the first.
    m_ports.clear();
    // The number 17 marks MagSafe and 2 marks USB-C; the code below branches on these. MagSafe
    // goes in first so that it takes index 0.
    if (m_preset.appleSilicon) m_ports.push_back({1, 17, "MagSafe 3"});
    // USB-C numbering starts at 1 even when a MagSafe port 1 exists, so a port number alone is
    // ambiguous. Entries therefore refer to a port by its index in m_ports.
    for (int n = 1; n <= (m_preset.appleSilicon ? 3 : 4); ++n) m_ports.push_back({n, 2, "USB-C"});
    // An index into m_ports, not a port number: MagSafe on Apple silicon, the first USB-C port on
    // Intel.
    m_adapterPort = 0;
    iokit::EntryId next = kFirstPortEntry;
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        const Port& port = m_ports[i];
        std::string suffix = "@" + std::to_string(port.number);
        std::string kind = port.builtInType == 17 ? "MagSafe" : "USB-C";
        // The ids are taken in this order, then one by one as further entries are added. MagSafe
        // uses seven (100 to 106) and a USB-C port twelve, so on Apple silicon the first USB-C
        // port gets 107 to 118. Adding an entry shifts the ids of those after it.
        iokit::EntryId portId = next++, transportId = next++, inId = next++, outId = next++;
        m_entries.push_back({portId, kPlatformExpert, {"IOPort", "IOService"}, "Port-" + kind + suffix, K::Port, i});
        m_entries.push_back({transportId,
                             portId,
                             {"IOPortTransportStateCC", "IOPortTransportState", "IOService"},
                             "CC",
                             K::Transport,
                             i});
        // Partner, source and device entries are created for each port whether or not something is
        // plugged in. entryExists() hides the ones that are absent, so plugging and unplugging
        // leaves the list and its ids alone.
        m_entries.push_back(
            {next++, transportId, {"IOPortTransportComponentCCUSBPDSOP", "IOService"}, "SOP", K::PdPartner, i});
        m_entries.push_back(
            {inId, portId, {"IOPortFeaturePowerIn", "IOPortFeature", "IOService"}, "PowerIn", K::PowerIn, i});
        m_entries.push_back(
            {next++, inId, {"IOPortFeaturePowerSource", "IOPortFeature", "IOService"}, "USB-PD", K::PowerInSource, i});
        m_entries.push_back(
            {outId, portId, {"IOPortFeaturePowerOut", "IOPortFeature", "IOService"}, "PowerOut", K::PowerOut, i});
        m_entries.push_back({next++,
                             outId,
                             {"IOPortFeaturePowerSource", "IOPortFeature", "IOService"},
                             "USB-PD",
                             K::PowerOutSource,
                             i});
        // A MagSafe port ends here: it has no data transports and no USB controller.
        if (port.builtInType != 2) continue;
        // A display's and a device's data transports, under the port node.
        m_entries.push_back({next++,
                             portId,
                             {"IOPortTransportStateDisplayPort", "IOPortTransportState", "IOService"},
                             "DisplayPort",
                             K::DisplayTransport,
                             i});
        m_entries.push_back({next++,
                             portId,
                             {"IOPortTransportStateUSB2", "IOPortTransportState", "IOService"},
                             "USB2",
                             K::Usb2Transport,
                             i});
        // The USB side of a USB-C port: its dual-role controller (usb-drd0 serves port 1), the
        // controller's port and the device attached there.
        std::string drd = "usb-drd" + std::to_string(port.number - 1);
        iokit::EntryId controllerId = next++, usbPortId = next++;
        // The controller is a child of the platform expert, not of the port node, so the USB side
        // is a separate branch; the shared port index ties the two together. The name's number
        // grows by 100000 per port: 2280000 for port 1, 2380000 for port 2.
        m_entries.push_back({controllerId,
                             kPlatformExpert,
                             {"IOUSBHostController", "IOService"},
                             drd + "@" + std::to_string(2280000 + 100000 * (port.number - 1)),
                             K::UsbController,
                             i});
        m_entries.push_back(
            {usbPortId, controllerId, {"IOUSBHostPort", "IOService"}, drd + "-port-hs@01100000", K::UsbPort, i});
        m_entries.push_back(
            {next++, usbPortId, {"IOUSBHostDevice", "IOService"}, "device@01100000", K::UsbDeviceEntry, i});
    }
}

// Finds an entry even when it is currently absent, so callers check entryExists() first. The
// pointer refers into m_entries and is valid only until that list is rebuilt.
const Machine::Entry* Machine::entry(iokit::EntryId id) const {
    for (const auto& e : m_entries)
        if (e.id == id) return &e;
    return nullptr;
}

// Decides whether a listed entry is visible right now. The tree queries below go through it, so a
// fault or an unplugged cable takes effect on the next query without the list being rebuilt. An
// unknown id counts as absent.
bool Machine::entryExists(iokit::EntryId id) const {
    const Entry* e = entry(id);
    if (!e) return false;
    switch (e->kind) {
        case EntryKind::Battery:
            // Only the battery entry disappears under this fault; its manager stays in the tree.
            return !hasFault(Fault::NoBattery);
        // The partner and the charger's source exist while the adapter is on that port.
        case EntryKind::PdPartner:
        case EntryKind::PowerInSource:
            return adapterOn(e->port);
        case EntryKind::UsbDeviceEntry:
        case EntryKind::Usb2Transport:
            return deviceOn(e->port) != nullptr;
        case EntryKind::DisplayTransport:
            // Displays are keyed by the same port index that the entry carries.
            return m_displays.count(e->port) > 0;
        default:
            return true;
    }
}

// Matches any class in an entry's list, so a base class finds its descendants: "IOService" returns
// all visible entries. Results keep the order of m_entries, and no match gives an empty list.
std::vector<iokit::EntryId> Machine::matchingServices(std::string_view className) const {
    std::vector<iokit::EntryId> out;
    for (const auto& e : m_entries) {
        if (!entryExists(e.id)) continue;
        if (std::find(e.classes.begin(), e.classes.end(), className) != e.classes.end()) out.push_back(e.id);
    }
    return out;
}

// Gives nullopt both for an absent entry and for the root, whose stored parent is 0.
std::optional<iokit::EntryId> Machine::parent(iokit::EntryId id) const {
    if (!entryExists(id)) return std::nullopt;
    auto p = entry(id)->parent;
    if (!p) return std::nullopt;
    return p;
}

// Returns direct children only, leaving out those that are currently absent. An absent parent
// gives an empty list, the same answer as a parent without children.
std::vector<iokit::EntryId> Machine::children(iokit::EntryId id) const {
    std::vector<iokit::EntryId> out;
    if (!entryExists(id)) return out;
    for (const auto& e : m_entries)
        if (e.parent == id && entryExists(e.id)) out.push_back(e.id);
    return out;
}

std::optional<std::string> Machine::className(iokit::EntryId id) const {
    if (!entryExists(id)) return std::nullopt;
    return entry(id)->classes.front();
}

// Walks from the entry up to the root, putting each name in front of what is already there. For
// the battery on the first Apple silicon preset this yields
// "IOService:/J514sAP/AppleSMC/AppleSmartBatteryManager/AppleSmartBattery".
std::optional<std::string> Machine::path(iokit::EntryId id) const {
    if (!entryExists(id)) return std::nullopt;
    std::string out;
    for (const Entry* e = entry(id); e; e = e->parent ? entry(e->parent) : nullptr) out = "/" + e->name + out;
    return "IOService:" + out;
}

// Builds the dictionary afresh on each call from the current state. The existence check must come
// first, because entry() returns null for an unknown id and is dereferenced straight after.
platform::Result<Dictionary> Machine::properties(iokit::EntryId id) const {
    if (!entryExists(id)) return platform::makeError("no such registry entry");
    const Entry& e = *entry(id);
    switch (e.kind) {
        case EntryKind::Battery:
            // An unreadable battery takes precedence over mistyped values when both faults are
            // set.
            if (hasFault(Fault::UnreadableProperties))
                return platform::makeError("the battery's properties cannot be read");
            return hasFault(Fault::MistypedValues) ? mistyped(batteryProperties()) : batteryProperties();
        case EntryKind::RootDomain:
            return rootDomainProperties();
        case EntryKind::Smc:
            return Dictionary{{"IOClass", "AppleSMC"}, {"IOUserClientClass", "AppleSMCClient"}};
        case EntryKind::BatteryManager:
            return Dictionary{{"IOClass", "AppleSmartBatteryManager"}};
        case EntryKind::Transport:
            // This fault fails only the transport nodes; the other port entries fall through to
            // the default case and still answer.
            if (hasFault(Fault::PortsUnreadable)) return platform::makeError("the port's properties cannot be read");
            return portProperties(e);
        case EntryKind::PlatformExpert:
            // The machine's serial number is the first ten characters of the battery's, so
            // changing one in a preset changes the other.
            return Dictionary{{"IOPlatformSerialNumber", m_preset.serial.substr(0, 10)}, {"model", m_preset.model}};
        default:
            return portProperties(e);
    }
}

// Keeps three outcomes apart: an error when the entry cannot be read, an empty optional when it
// can be read but lacks the key, and the value otherwise.
platform::Result<std::optional<Value>> Machine::property(iokit::EntryId id, std::string_view key) const {
    // The port output is read on every refresh: answered without building the whole entry.
    const Entry* e = entryExists(id) ? entry(id) : nullptr;
    // An unreadable battery is excluded from this short cut so that it reaches properties() below
    // and returns the error from there.
    if (e && e->kind == EntryKind::Battery && key == "PowerOutDetails" && !hasFault(Fault::UnreadableProperties)) {
        if (hasFault(Fault::NoPowerOutDetails)) return std::optional<Value>();
        return std::optional<Value>(powerOutDetails());
    }
    auto props = properties(id);
    if (!props) return props.error();
    auto it = props->find(key);
    return it == props->end() ? std::optional<Value>() : std::optional<Value>(it->second);
}

// Turns the floating-point model state into the battery entry's integers. Rounded figures that
// appear under several keys are computed once up front, so the top level and the nested
// BatteryData agree.
Dictionary Machine::batteryProperties() const {
    const auto& s = m_battery.state();
    const double fcc = m_battery.fullChargeCapacityMah();
    const double design = m_battery.parameters().designCapacityMah;
    const std::int64_t remaining = rounded(s.remainingMah);
    const std::int64_t full = rounded(fcc);
    // Nominal capacity is set 1.2% above full charge: 6249 mAh gives 6324.
    const std::int64_t nominal = rounded(fcc * 1.012);
    const std::int64_t percent = rounded(m_battery.levelPercent());
    const bool charging = isCharging();
    // As for the SMC keys, a connected adapter under forced discharge supplies nothing:
    // ExternalConnected stays true while ExternalChargeCapable turns false.
    const bool drawing = m_adapterConnected && !forcedDischarge();
    const std::int64_t avgCurrent = rounded(s.averageCurrentMa);

    // The value 65535 means there is no estimate. It stays unless the average current exceeds 50
    // mA in the right direction, which also keeps the divisions below away from zero.
    std::int64_t timeToFull = 65535;
    // Missing charge over current gives hours, then minutes, plus 10%: 2000 mAh missing at 3000 mA
    // gives 44 minutes.
    if (charging && s.averageCurrentMa > 50)
        timeToFull = rounded((fcc - s.remainingMah) / s.averageCurrentMa * 60.0 * 1.1);
    std::int64_t timeToEmpty = 65535;
    // The current is negative while discharging, hence the sign change: 3000 mAh at -1500 mA gives
    // 120 minutes.
    if (s.averageCurrentMa < -50) timeToEmpty = rounded(s.remainingMah / -s.averageCurrentMa * 60.0);

    Dictionary adapter;
    if (m_adapterConnected) {
        // The rated current follows from watts and voltage: 96 W at 20000 mV is reported as 4800
        // mA. It is the adapter's rating, not the present draw, which is in the telemetry.
        int mv = adapterVoltageMv(m_adapterWatts);
        adapter = Dictionary{{"Watts", static_cast<std::int64_t>(m_adapterWatts)},
                             {"Description", "pd charger"},
                             {"Name", m_adapterWatts >= 90 ? "96W USB-C Power Adapter" : "USB-C Power Adapter"},
                             {"Manufacturer", "Apple Inc."},
                             {"AdapterVoltage", static_cast<std::int64_t>(mv)},
                             {"Current", rounded(m_adapterWatts / (mv / 1000.0) * 1000.0)},
                             {"IsWireless", false},
                             {"FamilyCode", static_cast<std::int64_t>(-536854528)},
                             {"AdapterID", static_cast<std::int64_t>(0)}};
    }
    // Holds millivolts, unlike the volts in refreshLiveKeys(), so the current calculation below
    // divides by 1000 first.
    double adapterVolts = m_adapterConnected ? adapterVoltageMv(m_adapterWatts) : 0.0;
    // Powers are in milliwatts. Voltage and current in both read 0 while forced discharge cuts the
    // adapter; otherwise 60 W at 20000 mV gives 3000 mA. The efficiency loss is a flat 4% of the
    // input power.
    Dictionary telemetry{
        {"SystemPowerIn", rounded(s.adapterInputWatts * 1000.0)},
        {"SystemLoad", rounded(s.systemLoadWatts * 1000.0)},
        {"BatteryPower", rounded(s.batteryWatts * 1000.0)},
        {"SystemVoltageIn", rounded(drawing ? adapterVolts : 0.0)},
        {"SystemCurrentIn",
         rounded(drawing && adapterVolts > 0 ? s.adapterInputWatts / (adapterVolts / 1000.0) * 1000.0 : 0.0)},
        {"AdapterEfficiencyLoss", rounded(s.adapterInputWatts * 1000.0 * 0.04)}};
    Dictionary batteryData{{"FullChargeCapacity", full},
                           {"DesignCapacity", static_cast<std::int64_t>(design)},
                           {"RemainingCapacity", remaining},
                           {"NominalChargeCapacity", nominal},
                           {"CycleCount", static_cast<std::int64_t>(s.cycleCount)},
                           {"StateOfCharge", percent}};
    std::int64_t notChargingReason = 0;
    // Inhibition is tested first, so 4 is reported even when forced discharge is also active. The
    // reason stays 0 while charging, without an adapter, or when neither control is the cause.
    if (!charging && m_adapterConnected) notChargingReason = chargeInhibited() ? 4 : (forcedDischarge() ? 8 : 0);
    Dictionary chargerData{{"ChargingCurrent", rounded(std::max(0.0, s.currentMa))},
                           {"ChargingVoltage", rounded(m_battery.chargeVoltageLimit() * 1000.0)},
                           {"NotChargingReason", notChargingReason}};

    // CurrentCapacity and MaxCapacity are percentages, while the AppleRaw keys hold mAh. Amperage
    // is the averaged current and InstantAmperage the momentary one, so the two differ after a
    // sudden change. TimeRemaining follows the charging flag.
    Dictionary props{
        {"DeviceName", m_preset.deviceName},
        {"Serial", m_preset.serial},
        {"Manufacturer", "SMP"},
        {"BatteryInstalled", true},
        {"BatteryData", batteryData},
        {"AppleRawMaxCapacity", full},
        {"AppleRawCurrentCapacity", remaining},
        {"AppleRawDesignCapacity", static_cast<std::int64_t>(design)},
        {"AppleRawNominalChargeCapacity", nominal},
        {"AppleRawBatteryVoltage", rounded(s.voltageMv)},
        {"FullChargeCapacity", full},
        {"DesignCapacity", static_cast<std::int64_t>(design)},
        {"NominalChargeCapacity", nominal},
        {"CurrentCapacity", percent},
        {"MaxCapacity", static_cast<std::int64_t>(100)},
        {"CycleCount", static_cast<std::int64_t>(s.cycleCount)},
        {"DesignCycleCount9C", static_cast<std::int64_t>(1000)},
        {"Temperature", rounded(s.temperatureCelsius * 100.0)},
        {"Voltage", rounded(s.voltageMv)},
        {"Amperage", avgCurrent},
        {"InstantAmperage", rounded(s.currentMa)},
        {"IsCharging", charging},
        {"ExternalConnected", m_adapterConnected},
        {"ExternalChargeCapable", drawing},
        {"FullyCharged", fullyCharged()},
        {"AvgTimeToFull", timeToFull},
        {"AvgTimeToEmpty", timeToEmpty},
        {"TimeRemaining", charging ? timeToFull : timeToEmpty},
        {"ChargingOverride", static_cast<std::int64_t>(m_gauging ? 1 : 0)},
        {"Clamshell", m_lidClosed},
        {"PowerTelemetryData", telemetry},
        {"ChargerData", chargerData},
        {"PermanentFailureStatus", static_cast<std::int64_t>(0)},
    };
    // Without an adapter the key is left out altogether, so readers meet a missing key and not an
    // empty dictionary.
    if (m_adapterConnected) props["AdapterDetails"] = adapter;
    if (!hasFault(Fault::NoPowerOutDetails)) props["PowerOutDetails"] = powerOutDetails();
    return props;
}

// Works on its own copy, passed by value. Only the top level is converted: a nested dictionary is
// wrapped in an array with its contents unchanged, and types not listed in the switch pass
// through.
Dictionary Machine::mistyped(Dictionary props) const {
    // Each kind of value turns into another: integers into text, booleans into integers,
    // dictionaries into arrays. Readers must treat every one as missing.
    for (auto& [key, value] : props) {
        switch (value.type()) {
            case Value::Type::Int:
                value = std::to_string(value.intValue());
                break;
            case Value::Type::Bool:
                value = static_cast<std::int64_t>(value.boolValue() ? 1 : 0);
                break;
            case Value::Type::Dictionary:
                value = platform::Array{value};
                break;
            case Value::Type::String:
                // Text turns into its length, so the manufacturer "SMP" becomes 3.
                value = static_cast<std::int64_t>(value.stringPtr()->size());
                break;
            default:
                break;
        }
    }
    return props;
}

// Both clamshell sleep flags come from one field and are opposites: disabling clamshell sleep
// makes AppleClamshellCausesSleep false and SleepDisabled true.
Dictionary Machine::rootDomainProperties() const {
    return Dictionary{{"AppleClamshellState", m_lidClosed},
                      {"AppleClamshellCausesSleep", !m_clamshellSleepDisabled},
                      {"SleepDisabled", m_clamshellSleepDisabled},
                      {"System Sleep Reason", m_lastSleepReason},
                      {"IOPMSystemSleepType", static_cast<std::int64_t>(m_asleep ? 7 : 0)}};
}

// --- identity -----------------------------------------------------------------------------------------

platform::Result<Value> Machine::sysctl(std::string_view name) const {
    // Checked before the known names, so a name marked as missing fails even if the preset has a
    // value for it. The error has the same wording as for an unknown name.
    if (m_missingSysctls.count(std::string(name)))
        return platform::makeError("sysctl " + std::string(name) + ": no such name");
    if (name == "hw.machine") return Value(m_preset.machine);
    if (name == "hw.model") return Value(m_preset.model);
    if (name == "machdep.cpu.brand_string") return Value(m_preset.cpuBrand);
    if (name == "kern.osproductversion") return Value(m_preset.osVersion);
    if (name == "kern.osrelease") return Value(m_preset.osRelease);
    if (name == "kern.osversion") return Value(m_preset.osBuild);
    if (name == "kern.ostype") return Value("Darwin");
    if (name == "hw.optional.arm64") {
        // Intel Macs have no such name, as sysctlbyname fails there.
        if (!m_preset.appleSilicon) return platform::makeError("sysctl hw.optional.arm64: no such name");
        return Value(static_cast<std::int64_t>(1));
    }
    // The processor count depends on the architecture alone, so both Apple silicon presets answer
    // 12.
    if (name == "hw.ncpu") return Value(static_cast<std::int64_t>(m_preset.appleSilicon ? 12 : 16));
    return platform::makeError("sysctl " + std::string(name) + ": no such name");
}

}  // namespace sim
