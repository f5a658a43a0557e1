// The machine's USB-C and MagSafe ports as the registry shows them: for each port an "IOPort"
// node with its transport state ("IOPortTransportStateCC"), the charger's USB-PD partner while
// the adapter is on that port, and the power-in and power-out features with their USB-PD
// sources. Voltages, currents and powers are the integers the registry holds (mV, mA, mW).
#include <algorithm>
#include <cmath>

#include "sim/machine.h"

namespace sim {

using platform::Array;
using platform::Data;
using platform::Dictionary;

namespace {

// One voltage and current pair; millivolts times milliamps divided by 1000 gives its power in
// milliwatts.
struct PdOption {
    int millivolts;
    int milliamps;
};

// The source capabilities a USB-PD charger of this rating offers, lowest first.
std::vector<PdOption> sourceCapabilities(int watts) {
    // Integer division rounds the current down: a 20 W charger offers 9 V at 20000 / 9 = 2222 mA,
    // and 27 W reaches the 3000 mA cap exactly. The list is never empty and its last entry is the
    // strongest at the rating, which callers rely on when they take back() as the contract.
    if (watts <= 27) return {{5000, 3000}, {9000, std::min(3000, watts * 1000 / 9)}};
    // For 30 W the last two entries become 15 V at 2000 mA and 20 V at 1500 mA. The 15 V entry
    // reaches its 3000 mA cap at 45 W.
    if (watts <= 45)
        return {{5000, 3000}, {9000, 3000}, {15000, std::min(3000, watts * 1000 / 15)}, {20000, watts * 1000 / 20}};
    // From here 20 V may go above 3 A: 96 W gives 4800 mA and 100 W gives the full 5000 mA.
    std::vector<PdOption> out = {{5000, 3000}, {9000, 3000}, {15000, 3000}, {20000, std::min(5000, watts * 1000 / 20)}};
    // Above 100 W the 20 V entry is capped at 5000 mA, so the remaining power needs a higher
    // voltage: 140 W gives 28 V at 140000 / 28 = 5000 mA.
    if (watts > 100) out.push_back({28000, std::min(5000, watts * 1000 / 28)});
    return out;
}

// The index becomes the last digit of the UUID, so an option has the same UUID wherever it is
// shown with the same index. It must stay a single digit to keep the UUID's length; the lists
// above have at most five entries.
Dictionary optionDictionary(const PdOption& o, int index) {
    return Dictionary{
        {"Voltage (mV)", static_cast<std::int64_t>(o.millivolts)},
        {"Max Current (mA)", static_cast<std::int64_t>(o.milliamps)},
        {"Max Power (mW)", static_cast<std::int64_t>(static_cast<std::int64_t>(o.millivolts) * o.milliamps / 1000)},
        {"UUID", "5D1F0A3C-0000-4000-8000-00000000000" + std::to_string(index)}};
}

// Least significant byte first, whatever the host's byte order: 0x910005AC becomes AC 05 00 91.
Data vdo(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

// Turns the port number a caller uses into the position in m_ports, which is the key of m_devices,
// m_displays and m_cables. The type is checked too, so another kind of port with the same number
// is not matched. Empty when there is no such port.
std::optional<std::size_t> Machine::usbCPortIndex(int number) const {
    for (std::size_t i = 0; i < m_ports.size(); ++i)
        if (m_ports[i].builtInType == 2 && m_ports[i].number == number) return i;
    return std::nullopt;
}

// The pointer leads into m_devices, so it must not be kept once that device is detached. Null
// means the port has no device.
const Machine::UsbDevice* Machine::deviceOn(std::size_t port) const {
    auto it = m_devices.find(port);
    return it == m_devices.end() ? nullptr : &it->second;
}

// All checks come before the map is written, so a refused device leaves the machine unchanged. A
// display on the same port is no obstacle.
platform::Status Machine::attachDevice(int usbCPort, UsbDevice device) {
    auto index = usbCPortIndex(usbCPort);
    if (!index) return platform::makeError("there is no USB-C port " + std::to_string(usbCPort));
    // The port's position alone does not decide: m_adapterPort blocks a device only while the
    // adapter is connected.
    if (*index == m_adapterPort && m_adapterConnected) return platform::makeError("the adapter is on that port");
    if (m_devices.count(*index)) return platform::makeError("a device is already on that port");
    if (m_cables.count(*index)) return platform::makeError("a bare cable is on that port");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(device.watts >= 0 && device.watts <= 100)) return platform::makeError("a device draws 0 to 100 W");
    if (device.productName.empty()) return platform::makeError("a device needs a name");
    m_devices[*index] = std::move(device);
    // The step runs after the map has changed, so it already works with the new device. The other
    // attach, detach and load methods keep the same order.
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::detachDevice(int usbCPort) {
    auto index = usbCPortIndex(usbCPort);
    // The first test keeps an empty index from being dereferenced; erase returns 0 when the port
    // had no device, so both cases end in the same error.
    if (!index || !m_devices.erase(*index))
        return platform::makeError("no device on USB-C port " + std::to_string(usbCPort));
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::setDeviceLoad(int usbCPort, double watts) {
    auto index = usbCPortIndex(usbCPort);
    // An unknown port is turned into end(), so it shares the error for a port without a device.
    auto it = index ? m_devices.find(*index) : m_devices.end();
    if (it == m_devices.end()) return platform::makeError("no device on USB-C port " + std::to_string(usbCPort));
    // Zero is a valid load: the device stays attached and draws nothing.
    if (!(watts >= 0 && watts <= 100)) return platform::makeError("a device draws 0 to 100 W");
    it->second.watts = watts;
    stepOnce(0.001);
    return platform::success();
}

// Only another display blocks this. The adapter, a device or a bare cable may be on the same port,
// and portProperties then reports them together.
platform::Status Machine::attachDisplay(int usbCPort, std::string productName) {
    auto index = usbCPortIndex(usbCPort);
    if (!index) return platform::makeError("there is no USB-C port " + std::to_string(usbCPort));
    if (m_displays.count(*index)) return platform::makeError("a display is already on that port");
    if (productName.empty()) return platform::makeError("a display needs a name");
    m_displays[*index] = std::move(productName);
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::detachDisplay(int usbCPort) {
    auto index = usbCPortIndex(usbCPort);
    if (!index || !m_displays.erase(*index))
        return platform::makeError("no display on USB-C port " + std::to_string(usbCPort));
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::attachCable(int usbCPort) {
    auto index = usbCPortIndex(usbCPort);
    if (!index) return platform::makeError("there is no USB-C port " + std::to_string(usbCPort));
    if ((*index == m_adapterPort && m_adapterConnected) || m_devices.count(*index))
        return platform::makeError("that port has something at the cable's far end");
    // insert reports false in second when the port was already in the set, so the test and the
    // insertion are one step.
    if (!m_cables.insert(*index).second) return platform::makeError("a cable is already on that port");
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::detachCable(int usbCPort) {
    auto index = usbCPortIndex(usbCPort);
    if (!index || !m_cables.erase(*index))
        return platform::makeError("no cable on USB-C port " + std::to_string(usbCPort));
    stepOnce(0.001);
    return platform::success();
}

// Every display counts the same fixed power, whatever its name or port.
double Machine::externalDisplayWatts() const {
    return static_cast<double>(m_displays.size()) * kExternalDisplayWatts;
}

double Machine::portOutputWatts() const {
    double total = 0;
    for (const auto& [port, device] : m_devices) total += device.watts;
    return total;
}

// Builds the properties of one registry entry from the machine's current state, so nothing has to
// be kept in step when something is plugged or unplugged. The entry's port selects the attachments
// and its kind selects the keys. A port position outside m_ports makes at() throw.
Dictionary Machine::portProperties(const Entry& e) const {
    const Port& port = m_ports.at(e.port);
    const bool charger = adapterOn(e.port);
    // Under forced discharge the adapter still counts as attached, so the port and its transport
    // stay active, but the power-in entries turn inactive.
    const bool drawing = charger && !forcedDischarge();
    const auto caps = sourceCapabilities(m_adapterWatts);
    const UsbDevice* device = deviceOn(e.port);
    // The contract the port offers its device: 5 V up to 15 W, else 9 V.
    const PdOption offered = device && device->watts > 15 ? PdOption{9000, 3000} : PdOption{5000, 3000};
    const bool display = m_displays.count(e.port) > 0;
    const bool cable = m_cables.count(e.port) > 0;
    switch (e.kind) {
        case EntryKind::Port: {
            Array supported = {"CC", "USB-PD"};
            if (port.builtInType == 2) supported = {"CC", "USB-PD", "USB2", "USB3", "CIO", "DisplayPort"};
            Array active;
            // A display alone does not bring CC and USB-PD: it lists just DisplayPort, while a
            // device with a display lists CC, USB-PD, USB2 and DisplayPort.
            if (charger || device || cable) active = {"CC", "USB-PD"};
            if (device) active.push_back("USB2");
            if (display) active.push_back("DisplayPort");
            return Dictionary{{"PortNumber", static_cast<std::int64_t>(port.number)},
                              {"PortTypeDescription", port.description},
                              {"TransportsSupported", supported},
                              {"TransportsActive", active},
                              {"ConnectionActive", charger || device || display || cable}};
        }
        case EntryKind::Transport:
            return transportProperties(port, e.port);
        case EntryKind::DisplayTransport:
            // at() would throw on a port without a display, so it is reached only when display is
            // true.
            return Dictionary{{"ProductName", display ? m_displays.at(e.port) : std::string()}, {"Active", display}};
        case EntryKind::Usb2Transport:
            return Dictionary{{"DataRateDescription", "480 Mbps"}, {"Active", device != nullptr}};
        case EntryKind::PdPartner:
            return Dictionary{{"Specification Revision", static_cast<std::int64_t>(3)},
                              {"VDOs", Array{vdo(0x910005AC), vdo(0x00000000), vdo(0x72090100)}},
                              {"Metadata", Dictionary{}}};
        case EntryKind::PowerIn:
            return Dictionary{{"FeatureTypeDescription", "Power In"}, {"Active", drawing}};
        case EntryKind::PowerInSource: {
            Array options;
            for (std::size_t i = 0; i < caps.size(); ++i)
                options.push_back(optionDictionary(caps[i], static_cast<int>(i)));
            // The winning option is built with the index of the last capability, so it equals the
            // last element of the options, UUID included. For 96 W that is index 3: 20000 mV, 4800
            // mA, 96000 mW.
            return Dictionary{
                {"PowerSourceName", "USB-PD"},
                {"Active", drawing},
                {"WinningPowerSourceOption", optionDictionary(caps.back(), static_cast<int>(caps.size() - 1))},
                {"PowerSourceOptions", options}};
        }
        case EntryKind::PowerOut:
            return Dictionary{{"FeatureTypeDescription", "Power Out"}, {"Active", device != nullptr}};
        case EntryKind::PowerOutSource: {
            // A load of exactly 15 W stays on the 5 V offer of 15000 mW; anything above gets 9 V
            // and 27000 mW. Without a device the entry keeps its shape with zero current and
            // power, but has no UUID.
            Dictionary winning = device ? optionDictionary(offered, 0)
                                        : Dictionary{{"Voltage (mV)", static_cast<std::int64_t>(5000)},
                                                     {"Max Current (mA)", static_cast<std::int64_t>(0)},
                                                     {"Max Power (mW)", static_cast<std::int64_t>(0)}};
            return Dictionary{
                {"PowerSourceName", "USB-PD"}, {"Active", device != nullptr}, {"WinningPowerSourceOption", winning}};
        }
        case EntryKind::UsbController:
            return Dictionary{{"IOClass", "IOUSBHostController"}};
        case EntryKind::UsbPort:
            return Dictionary{{"UsbCPortNumber", static_cast<std::int64_t>(port.number)}};
        case EntryKind::UsbDeviceEntry: {
            // Without a device there is nothing to describe, and the lines below dereference the
            // pointer.
            if (!device) return Dictionary{};
            Dictionary d{{"USB Product Name", device->productName},
                         {"idVendor", static_cast<std::int64_t>(device->vendorId)},
                         {"idProduct", static_cast<std::int64_t>(device->productId)},
                         {"Device Speed", static_cast<std::int64_t>(2)},
                         {"USB Address", static_cast<std::int64_t>(port.number)}};
            // A device without a vendor name lacks the key altogether instead of having an empty
            // string.
            if (device->vendorName) d["USB Vendor Name"] = *device->vendorName;
            return d;
        }
        default:
            return Dictionary{};
    }
}

// Needs both the port, for its number and description, and the index, by which the attachments are
// looked up. The vendor and product keys are added only for what is attached, so an empty port has
// none of them.
Dictionary Machine::transportProperties(const Port& port, std::size_t index) const {
    const bool charger = adapterOn(index);
    const UsbDevice* device = deviceOn(index);
    const bool used = charger || device || m_displays.count(index) || m_cables.count(index);
    Dictionary d{{"ParentPortNumber", static_cast<std::int64_t>(port.number)},
                 {"ParentBuiltInPortType", static_cast<std::int64_t>(port.builtInType)},
                 {"ParentPortTypeDescription", port.description},
                 {"ParentBuiltInPortTypeDescription", port.description},
                 {"Active", used},
                 {"Metadata", Dictionary{}}};
    if (charger) {
        d["Vendor ID (SOP)"] = static_cast<std::int64_t>(0x05AC);
        // The product follows the rating: 100 W still gets 0x7209, 140 W gets 0x7210.
        d["Product ID (SOP)"] = static_cast<std::int64_t>(m_adapterWatts > 100 ? 0x7210 : 0x7209);
    }
    // Written for a charger and for a bare cable alike, so a bare cable shows the SOP1 keys
    // without the SOP ones.
    if (charger || m_cables.count(index)) {
        d["Vendor ID (SOP1)"] = static_cast<std::int64_t>(0x05AC);
        d["Product ID (SOP1)"] = static_cast<std::int64_t>(0x7220);
    }
    // These are the same keys the charger fills, and a device would overwrite them. attachDevice
    // refuses the connected adapter's port, which keeps the two apart there.
    if (device) {
        d["Vendor ID (SOP)"] = static_cast<std::int64_t>(device->vendorId);
        d["Product ID (SOP)"] = static_cast<std::int64_t>(device->productId);
    }
    return d;
}

// The name must match one of the entry's listed classes exactly, so a parent class counts only if
// it is in the list. The existence test comes first because the result of entry() is dereferenced.
bool Machine::conformsTo(platform::iokit::EntryId id, std::string_view className) const {
    if (!entryExists(id)) return false;
    const auto& classes = entry(id)->classes;
    return std::find(classes.begin(), classes.end(), className) != classes.end();
}

// One port in `ctl state`: the charger's contract, the device, the display, the cable and the
// measured output, each null when absent.
platform::json::Json Machine::portState(std::size_t index) const {
    using platform::json::Json;
    // Throws when the index is outside m_ports, before anything is built.
    const Port& port = m_ports.at(index);
    Json j{{"number", port.number},
           {"type", port.description},
           {"builtInType", port.builtInType},
           {"adapter", adapterOn(index)},
           {"contract", nullptr},
           {"device", nullptr},
           {"display", nullptr},
           {"cable", m_cables.count(index) > 0},
           {"outputWatts", nullptr}};
    if (adapterOn(index)) {
        // The same last capability that portProperties shows as the winning option, so this state
        // and the registry agree on the contract.
        const PdOption winning = sourceCapabilities(m_adapterWatts).back();
        j["contract"] = {{"voltageMV", winning.millivolts},
                         {"currentMA", winning.milliamps},
                         {"powerMW", static_cast<std::int64_t>(winning.millivolts) * winning.milliamps / 1000},
                         {"drawing", !forcedDischarge()}};
    }
    if (const UsbDevice* d = deviceOn(index)) {
        // The two roundings differ: a load of 7.456 W shows as 7.46 under the device and as 7.5 in
        // outputWatts. A device drawing nothing gives 0 there, which is distinct from the null of
        // a port without one.
        j["device"] = {{"name", d->productName},
                       {"vendor", d->vendorName ? Json(*d->vendorName) : Json(nullptr)},
                       {"vendorId", d->vendorId},
                       {"productId", d->productId},
                       {"watts", std::round(d->watts * 100) / 100}};
        j["outputWatts"] = std::round(d->watts * 10) / 10;
    }
    if (auto it = m_displays.find(index); it != m_displays.end()) j["display"] = it->second;
    return j;
}

// What each USB-C port hands out, measured, in milliwatts; "PortIndex" is the port's number.
Array Machine::powerOutDetails() const {
    Array out;
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        // Ports of other types get no entry, so a position in the result need not match the
        // position in m_ports; readers have to go by PortIndex.
        if (m_ports[i].builtInType != 2) continue;
        const UsbDevice* device = deviceOn(i);
        // A USB-C port without a device still gets an entry, with zero power.
        double mw = device ? device->watts * 1000.0 : 0.0;
        // Watts is in milliwatts too, and 2 % above the filtered value: a 12.5 W device gives
        // 12500 and 12750.
        out.push_back(Dictionary{{"PortIndex", static_cast<std::int64_t>(m_ports[i].number)},
                                 {"FilteredPower", std::round(mw)},
                                 {"Watts", std::round(mw * 1.02)}});
    }
    return out;
}

}  // namespace sim
