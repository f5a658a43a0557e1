#pragma once
// The I/O registry: services found by class name, their properties as Value dictionaries, the
// parent and children of an entry, and user-client connections opened on a service (the SMC,
// the power-management root domain). It is what callers of IOServiceGetMatchingServices,
// IORegistryEntryCreateCFProperties, IORegistryEntryGetParentEntry and IOServiceOpen use.
//
// Entries are plain ids, valid while the entry exists; there is nothing to release. A backend
// answers raw facts: property names, types and units as the platform documents them, nothing
// interpreted. To add one, implement Registry (and UserClient for the services that can be
// opened) and hand it to installBackends() (platform/backends.h). Backends are called from
// any thread and must be thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::iokit {

// kern_return_t / IOReturn values the callers compare against.
using IOReturn = std::int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xE00002D6);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xE00002F0);

using EntryId = std::uint64_t;

// Class names and calls of the services the system opens.
inline constexpr const char* kSmartBatteryClass = "AppleSmartBattery";
inline constexpr const char* kSmcClass = "AppleSMC";
inline constexpr const char* kRootDomainClass = "IOPMrootDomain";
// Root domain scalar method: one input, 0 keeps the system awake on lid close, 1 restores it.
inline constexpr std::uint32_t kRootDomainClamshellSleepSelector = 12;

// One call of a run of struct-method calls: its input, its output sized by the caller, and the
// call's own IOReturn once made.
struct StructCall {
    std::span<const std::uint8_t> input;
    std::span<std::uint8_t> output;
    IOReturn status = kIOReturnSuccess;
};

// An open connection to a service (io_connect_t). Destroying it closes it (IOServiceClose).
class UserClient {
public:
    virtual ~UserClient() = default;
    // IOConnectCallStructMethod: `output` is sized by the caller; its size is the capacity.
    virtual IOReturn callStructMethod(std::uint32_t selector, std::span<const std::uint8_t> input,
                                      std::span<std::uint8_t> output) = 0;
    // Several struct-method calls of one selector, made in order, each with its own status, as
    // if called one by one; a backend whose calls cost a round trip makes them in one. The
    // default calls callStructMethod for each.
    virtual void callStructMethods(std::uint32_t selector, std::span<StructCall> calls);
    // IOConnectCallScalarMethod; `output` receives at most `outputCount` values.
    virtual IOReturn callScalarMethod(std::uint32_t selector, std::span<const std::uint64_t> input,
                                      std::vector<std::uint64_t>* output, std::uint32_t outputCount) = 0;
};

// The first service of a class with properties of it, read in one step.
struct ServiceProperties {
    EntryId entry = 0;
    Dictionary properties;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Every service of this class (or a subclass), in registry order; an error when the
    // lookup itself fails, an empty list when there is none.
    virtual Result<std::vector<EntryId>> matchingServices(std::string_view className) = 0;
    // All properties of the entry; an error when the entry is gone or cannot be read.
    virtual Result<Dictionary> properties(EntryId entry) = 0;
    // One property of this entry only (IORegistryEntrySearchCFProperty without recursion).
    virtual std::optional<Value> property(EntryId entry, std::string_view key);
    virtual std::optional<EntryId> parent(EntryId entry) = 0;
    virtual std::vector<EntryId> children(EntryId entry) = 0;
    virtual std::optional<std::string> className(EntryId entry) = 0;
    // IOObjectConformsTo: the entry is of this class or of a class derived from it. The default
    // knows the entry's own class only; a backend that knows the class chain answers for it.
    virtual bool conformsTo(EntryId entry, std::string_view className);
    // The entry's path in the IOService plane ("IOService:/.../usb-drd1-port-hs@01100000");
    // none when the backend has no paths.
    virtual std::optional<std::string> path(EntryId) { return std::nullopt; }
    // IOServiceOpen with the connection type.
    virtual Result<std::unique_ptr<UserClient>> open(EntryId service, std::uint32_t type) = 0;

    // The first service of this class and its properties, as firstMatchingService and then
    // properties() (no keys) or property() for each key would read them, where the backend can in
    // one request. With keys, the dictionary holds those the entry has (a key that cannot be read
    // is missing); without, all of them, or an error when they cannot be read. An error too when
    // no service matches. Nothing is kept: each call matches again.
    virtual Result<ServiceProperties> firstServiceProperties(std::string_view className,
                                                             std::span<const std::string_view> keys);

    // The first matching service, or none when matching fails or finds nothing.
    std::optional<EntryId> firstMatchingService(std::string_view className);
};

// The installed registry (platform/backends.h).
Registry& registry();

}  // namespace platform::iokit
