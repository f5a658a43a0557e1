// The machine's USB-C and MagSafe ports as the registry shows them: for each port an "IOPort"
// node with its transport state ("IOPortTransportStateCC"), the charger's USB-PD partner while
// the adapter is on that port, and the power-in and power-out features with their USB-PD
// sources. Voltages, currents and powers are the integers the registry holds (mV, mA, mW).
#include <cmath>

#include "sim/machine.h"

namespace sim {

using platform::Array;
using platform::Data;
using platform::Dictionary;

namespace {

struct PdOption {
    int millivolts;
    int milliamps;
};

// The source capabilities a USB-PD charger of this rating offers, lowest first.
std::vector<PdOption> sourceCapabilities(int watts) {
    if (watts <= 27) return {{5000, 3000}, {9000, std::min(3000, watts * 1000 / 9)}};
    if (watts <= 45)
        return {{5000, 3000}, {9000, 3000}, {15000, std::min(3000, watts * 1000 / 15)}, {20000, watts * 1000 / 20}};
    std::vector<PdOption> out = {{5000, 3000}, {9000, 3000}, {15000, 3000}, {20000, std::min(5000, watts * 1000 / 20)}};
    if (watts > 100) out.push_back({28000, std::min(5000, watts * 1000 / 28)});
    return out;
}

Dictionary optionDictionary(const PdOption& o, int index) {
    return Dictionary{
        {"Voltage (mV)", static_cast<std::int64_t>(o.millivolts)},
        {"Max Current (mA)", static_cast<std::int64_t>(o.milliamps)},
        {"Max Power (mW)", static_cast<std::int64_t>(static_cast<std::int64_t>(o.millivolts) * o.milliamps / 1000)},
        {"UUID", "5D1F0A3C-0000-4000-8000-00000000000" + std::to_string(index)}};
}

Data vdo(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

std::optional<std::size_t> Machine::usbCPortIndex(int number) const {
    for (std::size_t i = 0; i < m_ports.size(); ++i)
        if (m_ports[i].builtInType == 2 && m_ports[i].number == number) return i;
    return std::nullopt;
}

const Machine::UsbDevice* Machine::deviceOn(std::size_t port) const {
    auto it = m_devices.find(port);
    return it == m_devices.end() ? nullptr : &it->second;
}

platform::Status Machine::attachDevice(int usbCPort, UsbDevice device) {
    auto index = usbCPortIndex(usbCPort);
    if (!index) return platform::makeError("there is no USB-C port " + std::to_string(usbCPort));
    if (*index == m_adapterPort && m_adapterConnected) return platform::makeError("the adapter is on that port");
    if (m_devices.count(*index)) return platform::makeError("a device is already on that port");
    if (!(device.watts >= 0 && device.watts <= 100)) return platform::makeError("a device draws 0 to 100 W");
    if (device.productName.empty()) return platform::makeError("a device needs a name");
    m_devices[*index] = std::move(device);
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::detachDevice(int usbCPort) {
    auto index = usbCPortIndex(usbCPort);
    if (!index || !m_devices.erase(*index))
        return platform::makeError("no device on USB-C port " + std::to_string(usbCPort));
    stepOnce(0.001);
    return platform::success();
}

double Machine::portOutputWatts() const {
    double total = 0;
    for (const auto& [port, device] : m_devices) total += device.watts;
    return total;
}

Dictionary Machine::portProperties(const Entry& e) const {
    const Port& port = m_ports.at(e.port);
    const bool charger = adapterOn(e.port);
    const bool drawing = charger && !forcedDischarge();
    const auto caps = sourceCapabilities(m_adapterWatts);
    const UsbDevice* device = deviceOn(e.port);
    // The contract the port offers its device: 5 V up to 15 W, else 9 V.
    const PdOption offered = device && device->watts > 15 ? PdOption{9000, 3000} : PdOption{5000, 3000};
    switch (e.kind) {
        case EntryKind::Port: {
            Array supported = {"CC", "USB-PD"};
            if (port.builtInType == 2) supported = {"CC", "USB-PD", "USB2", "USB3", "CIO", "DisplayPort"};
            Array active;
            if (charger) active = {"CC", "USB-PD"};
            if (device) active = {"CC", "USB-PD", "USB2"};
            return Dictionary{{"PortNumber", static_cast<std::int64_t>(port.number)},
                              {"PortTypeDescription", port.description},
                              {"TransportsSupported", supported},
                              {"TransportsActive", active},
                              {"ConnectionActive", charger || device}};
        }
        case EntryKind::Transport: {
            Dictionary d{{"ParentPortNumber", static_cast<std::int64_t>(port.number)},
                         {"ParentBuiltInPortType", static_cast<std::int64_t>(port.builtInType)},
                         {"ParentPortTypeDescription", port.description},
                         {"ParentBuiltInPortTypeDescription", port.description},
                         {"Active", charger || device},
                         {"Metadata", Dictionary{}}};
            if (charger) {
                d["Vendor ID (SOP)"] = static_cast<std::int64_t>(0x05AC);
                d["Product ID (SOP)"] = static_cast<std::int64_t>(m_adapterWatts > 100 ? 0x7210 : 0x7209);
                d["Vendor ID (SOP1)"] = static_cast<std::int64_t>(0x05AC);
                d["Product ID (SOP1)"] = static_cast<std::int64_t>(0x7220);
            }
            if (device) {
                d["Vendor ID (SOP)"] = static_cast<std::int64_t>(device->vendorId);
                d["Product ID (SOP)"] = static_cast<std::int64_t>(device->productId);
            }
            return d;
        }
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
            return Dictionary{
                {"PowerSourceName", "USB-PD"},
                {"Active", drawing},
                {"WinningPowerSourceOption", optionDictionary(caps.back(), static_cast<int>(caps.size() - 1))},
                {"PowerSourceOptions", options}};
        }
        case EntryKind::PowerOut:
            return Dictionary{{"FeatureTypeDescription", "Power Out"}, {"Active", device != nullptr}};
        case EntryKind::PowerOutSource: {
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
            if (!device) return Dictionary{};
            Dictionary d{{"USB Product Name", device->productName},
                         {"idVendor", static_cast<std::int64_t>(device->vendorId)},
                         {"idProduct", static_cast<std::int64_t>(device->productId)},
                         {"Device Speed", static_cast<std::int64_t>(2)},
                         {"USB Address", static_cast<std::int64_t>(port.number)}};
            if (!device->vendorName.empty()) d["USB Vendor Name"] = device->vendorName;
            return d;
        }
        default:
            return Dictionary{};
    }
}

// What each USB-C port hands out, measured, in milliwatts; "PortIndex" is the port's number.
Array Machine::powerOutDetails() const {
    Array out;
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i].builtInType != 2) continue;
        const UsbDevice* device = deviceOn(i);
        double mw = device ? device->watts * 1000.0 : 0.0;
        out.push_back(Dictionary{{"PortIndex", static_cast<std::int64_t>(m_ports[i].number)},
                                 {"FilteredPower", std::round(mw)},
                                 {"Watts", std::round(mw * 1.02)}});
    }
    return out;
}

}  // namespace sim
