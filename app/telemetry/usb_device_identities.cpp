// The USB devices behind the USB-C ports: each enumerated device is tied to a port through the
// number of its dual-role controller ("usb-drd1" serves the port numbered 2), named with its
// vendor where that helps, and given a short kind.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <regex>
#include <unordered_map>

#include "app/telemetry/registry_properties.h"
#include "app/telemetry/type_c_port_service.h"

namespace voltaro::telemetry {

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kUSBDeviceClass = "IOUSBHostDevice";

// Built on the first call and shared by every later one; the language makes that first
// construction safe when several threads arrive together, and nothing changes the map afterwards.
// An identifier that is not listed is no error: vendorDisplayName() prints it in hexadecimal.
const std::unordered_map<std::int64_t, std::string>& usbifVendors() {
    static const std::unordered_map<std::int64_t, std::string> vendors = {
        {0x05AC, "Apple"},
        {0x057E, "任天堂"},
        {0x18D1, "Google"},
        {0x04E8, "Samsung"},
        {0x2717, "Xiaomi"},
        {0x12D1, "Huawei"},
        {0x22D9, "OPPO"},
        {0x2D01, "OnePlus"},
        {0x19D2, "ZTE"},
        {0x0E8D, "MediaTek"},
        {0x22B8, "Motorola"},
        {0x1004, "LG"},
        {0x04B8, "Seiko Epson"},
        {0x04A9, "Canon"},
        {0x045E, "Microsoft"},
        {0x046D, "Logitech"},
        {0x1532, "Razer"},
        {0x0B05, "ASUSTeK"},
        {0x17EF, "Lenovo"},
        {0x03F0, "HP"},
        {0x0489, "Foxconn"},
        {0x0930, "Toshiba"},
        {0x0781, "SanDisk"},
        {0x0951, "Kingston"},
        {0x1058, "Western Digital"},
        {0x0BC2, "Seagate"},
        {0x152D, "JMicron"},
        {0x0BDA, "Realtek"},
        {0x8087, "Intel"},
        {0x0CF3, "Qualcomm"},
        {0x148F, "Ralink"},
        {0x0424, "Microchip"},
        {0x05E3, "Genesys Logic"},
        {0x2109, "VIA Labs"},
        {0x1A40, "Terminus"},
        {0x090C, "Silicon Motion"},
        {0x0403, "FTDI"},
        {0x10C4, "Silicon Labs"},
        {0x04F2, "Chicony"},
        {0x0C45, "Microdia"},
        {0x1D6B, "Linux Foundation"},
        {0x2001, "D-Link"},
    };
    return vendors;
}

// Separate from the name table above, so an identifier may be in one and not the other: 0x13FE
// counts as storage here but is displayed as "0x13FE".
constexpr std::int64_t kStorageVendorIDs[] = {0x0781, 0x0951, 0x1058, 0x0BC2, 0x152D, 0x090C, 0x1A40, 0x2109, 0x13FE};

// Works byte by byte. The cast matters because std::tolower is undefined for negative values,
// which bytes of UTF-8 text can be where char is signed.
std::string lowerCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty part is found in every text, so a caller for whom empty means "absent" has to test for
// that itself, as deviceFullName() does.
bool containsWithoutCase(const std::string& text, const std::string& part) {
    return lowerCased(text).find(lowerCased(part)) != std::string::npos;
}

}  // namespace

std::string TypeCPortService::vendorDisplayName(std::int64_t vendorID) {
    const auto& vendors = usbifVendors();
    if (auto it = vendors.find(vendorID); it != vendors.end()) return it->second;
    char text[24];
    // Four digits is a minimum width: 0xA1 gives "0x00A1", while a larger or negative value takes
    // up to 16 digits, which still fits the 24 bytes with prefix and terminator.
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(vendorID));
    return text;
}

// The first matching test wins, so their order is part of the result: "Keyboard Hub" is a keyboard
// because that test precedes the hub one. Words match anywhere in the name, including a vendor put
// in front by deviceFullName(): "SanDisk Ultra" contains "disk".
std::optional<std::string> TypeCPortService::classifyUSBDevice(const std::string& name,
                                                               std::optional<std::int64_t> vid) {
    const std::string n = lowerCased(name);
    // Only the name is lowercased, so the words passed in must already be in lower case to match.
    auto has = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return n.find(w) != std::string::npos; });
    };
    if (has({"iphone"})) return "iPhone";
    if (has({"ipad"})) return "iPad";
    if (has({"watch"})) return "Apple Watch";
    if (has({"macbook", "mac mini"})) return "Mac";
    if (has({"camera", "webcam"})) return "摄像头";
    if (has({"printer"})) return "打印机";
    if (has({"keyboard"})) return "键盘";
    if (has({"mouse", "trackpad"})) return "鼠标";
    if (has({"hub", "dock"})) return "扩展坞";
    if (has({"card reader", "cardreader", "sdcard", "读卡"})) return "读卡器";
    // Tested after the specific words, so a device with vendor 0x2109 is a dock when its name says
    // "hub" and a disk when no earlier word matches.
    if (vid &&
        std::find(std::begin(kStorageVendorIDs), std::end(kStorageVendorIDs), *vid) != std::end(kStorageVendorIDs))
        return "硬盘";
    if (has({"ssd", "hdd", "drive", "extreme", "disk", "storage"})) return "硬盘";
    return std::nullopt;
}

// Puts the vendor in front unless that adds nothing: "Samsung" with "Portable SSD" gives "Samsung
// Portable SSD", but "SanDisk" with "SanDisk Extreme" leaves the product name as it is.
std::string TypeCPortService::deviceFullName(const Dictionary& properties, const std::string& name) {
    const std::string vendor = stringAt(properties, "USB Vendor Name").value_or("");
    if (integerAt(properties, "idVendor") == kAppleVendorID) return name;
    if (containsWithoutCase(vendor, "apple") || vendor.empty() || containsWithoutCase(name, vendor)) return name;
    return vendor + " " + name;
}

std::optional<std::int64_t> TypeCPortService::drdIndex(platform::iokit::EntryId device) {
    auto path = registry().path(device);
    // The system's path buffer holds 1024 bytes with its terminator.
    if (!path || path->size() >= 1024) return std::nullopt;
    if (path->find("-port-") == std::string::npos) return std::nullopt;
    static const std::regex controller("usb-drd([0-9]+)");
    std::smatch match;
    // The search takes the leftmost controller in the path and all of its digits, so "usb-drd12"
    // yields 12, not 1.
    if (!std::regex_search(*path, match, controller)) return std::nullopt;
    const std::string digits = match[1].str();
    std::int64_t index = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // A number too large for 64 bits ends here as no index. The pattern admits no minus sign,
    // which keeps the result from being negative.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return index;
}

// Keeps the registry's order, which decides the device a port shows when several share a
// controller. Devices without a product name or a controller number are dropped, since they could
// be neither shown nor matched.
std::vector<TypeCPortService::USBDeviceIdentity> TypeCPortService::readUSBDevices() {
    std::vector<USBDeviceIdentity> out;
    auto devices = registry().matchingServices(kUSBDeviceClass);
    if (!devices) return out;
    for (platform::iokit::EntryId device : *devices) {
        auto properties = registry().properties(device);
        if (!properties) continue;
        auto product = stringAt(*properties, "USB Product Name");
        if (!product || product->empty()) continue;
        auto index = drdIndex(device);
        if (!index) continue;
        USBDeviceIdentity identity;
        identity.drdIndex = *index;
        identity.name = deviceFullName(*properties, *product);
        if (auto vendor = stringAt(*properties, "USB Vendor Name")) identity.vendor = *vendor;
        identity.vid = integerAt(*properties, "idVendor");
        identity.pid = integerAt(*properties, "idProduct");
        out.push_back(std::move(identity));
    }
    return out;
}

void TypeCPortService::attachUSBDeviceIdentities(std::vector<TypeCPortInfo>& ports) {
    if (ports.empty()) return;
    const auto devices = readUSBDevices();
    if (devices.empty()) return;
    for (TypeCPortInfo& port : ports) {
        if (port.builtInPortType != 2) continue;
        // Controller numbers are never negative, so the port number minus 1 cannot overflow.
        if (port.portNumber < 1) continue;
        // Port 2 looks for controller 1. The first device listed wins, so with several behind one
        // port the others are ignored; a port without a match keeps its fields unchanged.
        auto device = std::find_if(devices.begin(), devices.end(),
                                   [&](const USBDeviceIdentity& d) { return d.drdIndex == port.portNumber - 1; });
        if (device == devices.end()) continue;
        port.usbDeviceName = device->name;
        port.usbDeviceVendor = device->vendor;
        port.usbDeviceKind = classifyUSBDevice(device->name, device->vid);
    }
}

}  // namespace voltaro::telemetry
