/*
 * Reads the ports from the I/O registry, giving one record for each transport node whose
 * properties can be read. readPort() takes the identity from the node itself; readChildren() then
 * collects from the node's children, the parent port node and that node's power features into one
 * PortChildren. Later nodes may replace what earlier ones gave, so the order of these calls is
 * part of the result. All steps of a reading share one Walk, which caches properties and child
 * lists.
 */
#include "app/telemetry/type_c_port_service.h"

#include <algorithm>
#include <cctype>

#include "app/telemetry/registry_properties.h"
#include "platform/runtime.h"

namespace voltaro::telemetry {

using platform::Dictionary;
using platform::Value;
using platform::iokit::EntryId;

namespace {

// Nodes of this class are the starting points, one per port record. The classes below are tested
// with conformsTo(), which accepts subclasses too.
constexpr const char* kTransportClass = "IOPortTransportStateCC";
constexpr const char* kPartnerClass = "IOPortTransportComponentCCUSBPDSOP";
constexpr const char* kDisplayPortClass = "IOPortTransportStateDisplayPort";
constexpr const char* kUSB2Class = "IOPortTransportStateUSB2";
constexpr const char* kPowerInClass = "IOPortFeaturePowerIn";
constexpr const char* kPowerOutClass = "IOPortFeaturePowerOut";
constexpr const char* kPowerSourceClass = "IOPortFeaturePowerSource";

// Strict on type: a missing key or a number 1 is false.
bool isTrue(const Dictionary& d, std::string_view key) {
    const Value* v = propertyAt(d, key);
    return v && v->isBool() && v->boolValue();
}

bool containsWithoutCase(const std::string& text, std::string_view part) {
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// A list of data values, else none.
const platform::Array* dataList(const Value* v) {
    const platform::Array* list = v ? v->arrayPtr() : nullptr;
    if (!list) return nullptr;
    // One element of another type refuses the whole list, which is what lets vdosFrom() use
    // dataPtr() without a test. An empty list passes.
    for (const Value& element : *list)
        if (!element.isData()) return nullptr;
    return list;
}

// Each data element of at least 4 bytes gives its first 4 bytes, little-endian.
std::vector<std::uint32_t> vdosFrom(const platform::Array& list) {
    std::vector<std::uint32_t> out;
    for (const Value& element : list) {
        const platform::Data& bytes = *element.dataPtr();
        if (bytes.size() < 4) continue;
        // Each byte is widened before its shift, as a byte promoted to int could overflow into the
        // sign bit at 24. The bytes AC 05 00 6C give 0x6C0005AC.
        out.push_back(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    }
    return out;
}

}  // namespace

// A cache for one pass over the registry, so a node reached by several collectors is read once and
// answers the same each time. The returned pointers and references stay valid while the Walk
// lives, because adding to a std::map does not move its elements; the collectors rely on this when
// they hold a node and walk on.
class TypeCPortService::Walk {
public:
    explicit Walk(platform::iokit::Registry& registry) : m_registry(registry) {}

    // The node's properties, none when they cannot be read.
    const Dictionary* properties(EntryId entry) {
        // The empty entry goes in before the read, so a failed read is remembered as well and not
        // repeated.
        auto [it, fresh] = m_properties.try_emplace(entry);
        if (fresh) {
            auto read = m_registry.properties(entry);
            if (read) it->second = std::move(*read);
        }
        return it->second ? &*it->second : nullptr;
    }
    const std::vector<EntryId>& children(EntryId entry) {
        auto [it, fresh] = m_children.try_emplace(entry);
        if (fresh) it->second = m_registry.children(entry);
        return it->second;
    }
    std::optional<EntryId> parent(EntryId entry) { return m_registry.parent(entry); }
    bool conformsTo(EntryId entry, const char* className) { return m_registry.conformsTo(entry, className); }

private:
    platform::iokit::Registry& m_registry;
    std::map<EntryId, std::optional<Dictionary>> m_properties;
    std::map<EntryId, std::vector<EntryId>> m_children;
};

TypeCPortService& TypeCPortService::shared() {
    // Never destroyed: a queue may still read the ports while the process ends.
    static auto* service = new TypeCPortService();
    return *service;
}

// Keeps pointers to both arguments, so they must outlive the service.
TypeCPortService::TypeCPortService(platform::iokit::Registry& registry, const platform::Clock& clock)
    : m_registry(&registry), m_clock(&clock) {}

platform::iokit::Registry& TypeCPortService::registry() const {
    // Without a registry of its own the service asks the platform on each call, so it follows
    // whichever one is current.
    return m_registry ? *m_registry : platform::iokit::registry();
}

platform::MonoTime TypeCPortService::now() const {
    return m_clock ? m_clock->now() : platform::Runtime::current().now();
}

// Accepts null, so the result of a property lookup can be passed straight in.
std::optional<std::int64_t> TypeCPortService::intValue(const Value* value) {
    if (!value) return std::nullopt;
    return value->asInt();
}

std::vector<std::string> TypeCPortService::stringArray(const Value* value) {
    std::vector<std::string> out;
    const platform::Array* list = value ? value->arrayPtr() : nullptr;
    if (!list) return out;
    for (const Value& element : *list)
        if (element.isString()) out.push_back(*element.stringPtr());
    return out;
}

// All three figures are required; an incomplete option gives none rather than zeros. isCurrent
// starts false and is settled by collectPowerSources(), which knows the contract.
std::optional<TypeCPowerOption> TypeCPortService::parsePowerOptionDict(const Value* value) {
    const Dictionary* d = value ? value->dictionaryPtr() : nullptr;
    if (!d) return std::nullopt;
    auto voltage = integerAt(*d, "Voltage (mV)");
    auto current = integerAt(*d, "Max Current (mA)");
    auto power = integerAt(*d, "Max Power (mW)");
    if (!voltage || !current || !power) return std::nullopt;
    return TypeCPowerOption{*voltage, *current, *power, false};
}

// --- the walk -------------------------------------------------------------------------------

std::vector<TypeCPortInfo> TypeCPortService::readPorts() {
    std::vector<TypeCPortInfo> ports;
    auto services = registry().matchingServices(kTransportClass);
    // A failed lookup gives the same empty list as a machine without ports.
    if (!services) return ports;
    // Made anew for each reading, since a longer-lived cache would return old values.
    Walk walk(registry());
    for (EntryId service : *services)
        if (auto port = readPort(walk, service)) ports.push_back(std::move(*port));
    attachUSBDeviceIdentities(ports);
    // Orders by built-in type, then by number: (17, 1), (2, 2), (2, 1) becomes (2, 1), (2, 2),
    // (17, 1). Ports equal in both keep the order in which the registry gave them.
    std::stable_sort(ports.begin(), ports.end(), [](const TypeCPortInfo& a, const TypeCPortInfo& b) {
        if (a.builtInPortType != b.builtInPortType) return a.builtInPortType < b.builtInPortType;
        return a.portNumber < b.portNumber;
    });
    return ports;
}

std::optional<TypeCPortInfo> TypeCPortService::readPort(Walk& walk, EntryId transport) {
    const Dictionary* properties = walk.properties(transport);
    // The one case that drops a port. Missing keys do not: the number falls back to 0 and the
    // description to an empty text.
    if (!properties) return std::nullopt;
    const Dictionary& node = *properties;

    TypeCPortInfo port;
    port.portNumber = integerAt(node, "ParentPortNumber").value_or(0);
    port.portTypeDescription = stringAt(node, "ParentPortTypeDescription")
                                   .value_or(stringAt(node, "ParentBuiltInPortTypeDescription").value_or(""));
    port.builtInPortType = integerAt(node, "ParentBuiltInPortType").value_or(0);
    const bool active = isTrue(node, "Active");
    // Stands in when there is no metadata, so the lookup below needs no null test.
    static const Dictionary kNoMetadata;
    const Dictionary* metadataEntry = dictionaryAt(node, "Metadata");
    const Dictionary& metadata = metadataEntry ? *metadataEntry : kNoMetadata;
    // The node's own value wins over the one in its metadata. SOP addresses the attached device
    // and SOP1 the cable.
    auto identity = [&](std::string_view key) {
        auto own = integerAt(node, key);
        return own ? own : integerAt(metadata, key);
    };
    port.deviceVendorID = identity("Vendor ID (SOP)");
    port.deviceProductID = identity("Product ID (SOP)");
    port.cableVendorID = identity("Vendor ID (SOP1)");
    port.cableProductID = identity("Product ID (SOP1)");

    PortChildren c = readChildren(walk, transport);
    // One sign is enough, because the node's own flag may be unset while a child reports power. A
    // contract of 0 mW is not a sign.
    port.isActive = active || c.connectionActive || (c.negotiatedPowerMW && *c.negotiatedPowerMW > 0) ||
                    c.isPowerOutActive || (c.outboundPowerMW && *c.outboundPowerMW > 0);
    port.pdSpecRevision = c.specRevision;
    port.displayProductName = std::move(c.displayProductName);
    port.usbDataRateDescription = std::move(c.usbDataRateDescription);
    port.transportsActive = std::move(c.transportsActive);
    port.transportsSupported = std::move(c.transportsSupported);
    port.negotiatedVoltageMV = c.negotiatedVoltageMV;
    port.negotiatedCurrentMA = c.negotiatedCurrentMA;
    port.negotiatedPowerMW = c.negotiatedPowerMW;
    port.outboundPowerMW = c.outboundPowerMW;
    port.isPowerOutActive = c.isPowerOutActive;
    port.powerOptions = std::move(c.powerOptions);
    port.vdos = std::move(c.vdos);
    return port;
}

TypeCPortService::PortChildren TypeCPortService::readChildren(Walk& walk, EntryId transport) {
    PortChildren c;
    // Runs before the parent is looked up, so a transport without a parent still yields what its
    // own children say.
    collect(walk, transport, c);
    auto portNode = walk.parent(transport);
    if (!portNode) return c;
    if (const Dictionary* properties = walk.properties(*portNode)) {
        c.transportsActive = stringArray(propertyAt(*properties, "TransportsActive"));
        c.transportsSupported = stringArray(propertyAt(*properties, "TransportsSupported"));
        // The flag is accepted as a boolean or as a number, where any value but zero means
        // connected.
        const Value* connection = propertyAt(*properties, "ConnectionActive");
        if (connection && connection->isBool())
            c.connectionActive = connection->boolValue();
        else if (auto n = intValue(connection); n && *n != 0)
            c.connectionActive = true;
    }
    // The port node's children come second, so what they say overwrites the transport's.
    collect(walk, *portNode, c);
    collectPowerIn(walk, *portNode, c);
    collectPowerOut(walk, *portNode, c);
    return c;
}

void TypeCPortService::collect(Walk& r, EntryId entry, PortChildren& into) {
    for (EntryId child : r.children(entry)) {
        const Dictionary* properties = r.properties(child);
        if (!properties) continue;
        const Dictionary& d = *properties;
        if (r.conformsTo(child, kPartnerClass)) {
            // Assigned even when the key is missing, so the last partner node visited decides the
            // revision. The VDO list below is replaced only when a usable one is found.
            into.specRevision = integerAt(d, "Specification Revision");
            const platform::Array* list = dataList(propertyAt(d, "VDOs"));
            // The metadata is tried both when the list is absent and when it was refused for
            // holding something other than data.
            if (!list) {
                const Dictionary* metadata = dictionaryAt(d, "Metadata");
                list = metadata ? dataList(propertyAt(*metadata, "VDOs")) : nullptr;
            }
            if (list) into.vdos = vdosFrom(*list);
        } else if (r.conformsTo(child, kDisplayPortClass)) {
            into.displayProductName = stringAt(d, "ProductName");
        } else if (r.conformsTo(child, kUSB2Class)) {
            into.usbDataRateDescription = stringAt(d, "DataRateDescription");
        }
    }
}

void TypeCPortService::collectPowerIn(Walk& walk, EntryId entry, PortChildren& into) {
    for (EntryId child : walk.children(entry))
        if (walk.conformsTo(child, kPowerInClass)) collectPowerSources(walk, child, into, false);
}

void TypeCPortService::collectPowerOut(Walk& r, EntryId entry, PortChildren& into) {
    for (EntryId child : r.children(entry)) {
        const Dictionary* properties = r.properties(child);
        // Without properties the class alone has to identify the feature, and its active flag is
        // unknown. Its power sources are still read and can mark the output active themselves.
        if (!properties) {
            if (r.conformsTo(child, kPowerOutClass)) collectPowerSources(r, child, into, true);
            continue;
        }
        // The description is a second way to recognise the feature, for nodes whose class does not
        // conform.
        const bool powerOut =
            r.conformsTo(child, kPowerOutClass) || stringAt(*properties, "FeatureTypeDescription") == "Power Out";
        if (!powerOut) continue;
        if (isTrue(*properties, "Active")) into.isPowerOutActive = true;
        collectPowerSources(r, child, into, true);
    }
}

// Lets a USB-PD source overrule others in whatever order they appear. A source of another kind
// fills the figures only while none are set, and a USB-PD source overwrites them: another source
// with 60 W followed by USB-PD with 65 W gives 65 W, and so does the reverse order.
void TypeCPortService::collectPowerSources(Walk& r, EntryId feature, PortChildren& into, bool outbound) {
    for (EntryId child : r.children(feature)) {
        if (!r.conformsTo(child, kPowerSourceClass)) continue;
        const Dictionary* properties = r.properties(child);
        if (!properties) continue;
        const Dictionary& d = *properties;
        const bool usbPD = containsWithoutCase(stringAt(d, "PowerSourceName").value_or(""), "USB-PD");
        const Value* winning = propertyAt(d, "WinningPowerSourceOption");
        if (outbound) {
            // Stands before the priority test, so an active source counts even when its figures
            // are passed over.
            if (isTrue(d, "Active")) into.isPowerOutActive = true;
            if (!usbPD && into.outboundPowerMW) continue;
            if (auto option = parsePowerOptionDict(winning)) {
                into.outboundPowerMW = option->powerMW;
                if (option->powerMW > 0) into.isPowerOutActive = true;
            }
            // Outgoing sources end here; the offered options below belong to the charger side.
            continue;
        }
        if (!usbPD && into.negotiatedPowerMW) continue;
        // A winning option that cannot be parsed leaves the earlier contract in place.
        if (auto option = parsePowerOptionDict(winning)) {
            into.negotiatedVoltageMV = option->voltageMV;
            into.negotiatedCurrentMA = option->currentMA;
            into.negotiatedPowerMW = option->powerMW;
        }
        if (!usbPD) continue;
        const Value* offered = propertyAt(d, "PowerSourceOptions");
        const platform::Array* list = offered ? offered->arrayPtr() : nullptr;
        if (!list) continue;
        // The UUID is the surest link between the contract and an offered option. If it is missing
        // or differs, voltage and current decide: a contract of 20000 mV and 3250 mA marks that
        // option and not 9000 mV and 3000 mA. With no contract the comparison fails for every
        // option.
        std::optional<std::string> winningUUID;
        if (const Dictionary* w = winning ? winning->dictionaryPtr() : nullptr) winningUUID = stringAt(*w, "UUID");
        std::vector<TypeCPowerOption> options;
        for (const Value& element : *list) {
            auto option = parsePowerOptionDict(&element);
            if (!option) continue;
            // The dictionary pointer cannot be null here, since the option was just parsed from
            // it.
            auto uuid = stringAt(*element.dictionaryPtr(), "UUID");
            if (uuid && winningUUID && *uuid == *winningUUID)
                option->isCurrent = true;
            else
                option->isCurrent =
                    into.negotiatedVoltageMV == option->voltageMV && into.negotiatedCurrentMA == option->currentMA;
            options.push_back(*option);
        }
        // Strongest option first; options of equal power keep the charger's order.
        std::stable_sort(options.begin(), options.end(),
                         [](const TypeCPowerOption& a, const TypeCPowerOption& b) { return a.powerMW > b.powerMW; });
        // A source with no readable options does not wipe a list found earlier.
        if (!options.empty()) into.powerOptions = std::move(options);
    }
}

}  // namespace voltaro::telemetry
