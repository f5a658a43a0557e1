#pragma once
// TypeCPortService: reads the computer's USB-C and MagSafe ports from the I/O registry into
// TypeCPortInfo records (the transport node, its port node, the USB-PD partner, the DisplayPort
// and USB 2 transports, the power-in and power-out features with their sources), names the USB
// devices behind the ports, and measures what each port hands out from the battery entry's
// "PowerOutDetails", holding a port's last measured value for 3 s from that measurement while
// readings lack it (not over a detach).
//
// Reading the ports is stateless; only the output hold keeps state, under its own lock. Nothing
// here fails or logs: a registry failure gives the defaults. Any thread. The battery service
// may call readOutboundWatts() while holding its port-cache lock, never the other way round.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/type_c_port_info.h"
#include "platform/clock.h"
#include "platform/iokit.h"

namespace voltaro::telemetry {

class TypeCPortService {
public:
    static constexpr platform::Duration kOutboundHold = std::chrono::milliseconds(3000);
    // "PowerOutDetails" values at or above this (mW) are not believed.
    static constexpr double kMaximumOutboundMilliwatts = 300000;

    // The application's one reader, on the installed registry and the current runtime's clock.
    static TypeCPortService& shared();
    // A reader on this registry and clock (tests and benchmarks; the application uses shared()).
    TypeCPortService(platform::iokit::Registry& registry, const platform::Clock& clock);
    TypeCPortService(const TypeCPortService&) = delete;
    TypeCPortService& operator=(const TypeCPortService&) = delete;

    // Every port, ordered by built-in type and then port number; empty when none can be read.
    std::vector<TypeCPortInfo> readPorts();
    // The measured output (W) per port display name, for the type-2 ports of the list.
    std::map<std::string, double> readOutboundWatts(const std::vector<TypeCPortInfo>& ports);

    // A vendor identifier as a maker's name, else "0x%04X".
    static std::string vendorDisplayName(std::int64_t vendorID);
    // The kind of a USB device from its display name and vendor identifier ("iPhone", "键盘").
    static std::optional<std::string> classifyUSBDevice(const std::string& name, std::optional<std::int64_t> vid);

    // The registry's loose integer: an integer, or a number object's integer value.
    static std::optional<std::int64_t> intValue(const platform::Value* value);

private:
    TypeCPortService() = default;

    // What the nodes around one port contribute.
    struct PortChildren {
        std::optional<std::int64_t> specRevision;
        std::vector<std::uint32_t> vdos;
        std::optional<std::string> displayProductName;
        std::optional<std::string> usbDataRateDescription;
        std::vector<std::string> transportsActive;
        std::vector<std::string> transportsSupported;
        bool connectionActive = false;
        std::optional<std::int64_t> negotiatedVoltageMV;
        std::optional<std::int64_t> negotiatedCurrentMA;
        std::optional<std::int64_t> negotiatedPowerMW;
        std::optional<std::int64_t> outboundPowerMW;
        bool isPowerOutActive = false;
        std::vector<TypeCPowerOption> powerOptions;
    };
    struct USBDeviceIdentity {
        std::int64_t drdIndex = 0;
        std::string name;
        std::optional<std::string> vendor;
        std::optional<std::int64_t> vid;
        std::optional<std::int64_t> pid;
    };
    struct PowerOutEntry {
        std::int64_t index = 0;
        double watts = 0;
    };
    struct HeldWatts {
        double watts = 0;
        platform::MonoTime at;  // of the measurement
        bool attached = false;  // the port had a device then
    };

    platform::iokit::Registry& registry() const;
    platform::MonoTime now() const;

    // One walk's registry reads: each node's properties and children are read once per walk.
    class Walk;
    static std::optional<TypeCPortInfo> readPort(Walk& walk, platform::iokit::EntryId transport);
    static PortChildren readChildren(Walk& walk, platform::iokit::EntryId transport);
    static void collect(Walk& walk, platform::iokit::EntryId entry, PortChildren& into);
    static void collectPowerIn(Walk& walk, platform::iokit::EntryId entry, PortChildren& into);
    static void collectPowerOut(Walk& walk, platform::iokit::EntryId entry, PortChildren& into);
    static void collectPowerSources(Walk& walk, platform::iokit::EntryId feature, PortChildren& into, bool outbound);
    static std::optional<TypeCPowerOption> parsePowerOptionDict(const platform::Value* value);
    static std::vector<std::string> stringArray(const platform::Value* value);

    void attachUSBDeviceIdentities(std::vector<TypeCPortInfo>& ports);
    std::vector<USBDeviceIdentity> readUSBDevices();
    std::optional<std::int64_t> drdIndex(platform::iokit::EntryId device);
    static std::string deviceFullName(const platform::Dictionary& properties, const std::string& name);

    std::vector<PowerOutEntry> powerOutEntries();

    platform::iokit::Registry* m_registry = nullptr;  // none: the installed one
    const platform::Clock* m_clock = nullptr;         // none: the current runtime's

    std::map<std::string, HeldWatts> m_lastOutboundWatts;
    std::mutex m_outboundHoldLock;
};

}  // namespace voltaro::telemetry
