#include "sim/sim_service.h"

#include "platform/format.h"
#include "sim/control_commands.h"
#include "sim/tool_standins.h"

namespace sim {

using platform::makeError;
using platform::Result;
using Json = platform::json::Json;
namespace iokit = platform::iokit;

namespace {

constexpr double kSlowReplySeconds = 3.0;

bool isPropertyListOp(std::string_view op) {
    return op == "registry.properties" || op == "registry.property" || op == "registry.firstService";
}

// What the wire does to a property list: a date travels as its seconds since the reference
// date (platform::json::toJson), everything else as it is.
void datesAsSeconds(platform::Value& value) {
    // Works in place and descends through arrays and dictionaries, so a date at any depth is
    // replaced. callForValue needs this to return the same values that a reader of the JSON reply
    // would get.
    if (const platform::Date* date = value.datePtr()) {
        value = platform::Value(platform::secondsSinceReferenceDate(*date));
    } else if (platform::Array* array = value.arrayPtr()) {
        for (auto& item : *array) datesAsSeconds(item);
    } else if (platform::Dictionary* dictionary = value.dictionaryPtr()) {
        for (auto& [key, item] : *dictionary) datesAsSeconds(item);
    }
}

// Topics a client can subscribe to; each names a kind of machine event.
const std::set<std::string>& knownTopics() {
    // These names must agree with the ones route tests: one missing here cannot be subscribed to,
    // and one missing there brings no events. The topic ui covers three event kinds: appearance,
    // application activation and a change of the active space.
    static const std::set<std::string> topics = {"powerSource", "workspace",   "lowPowerMode",
                                                 "darwin",      "distributed", "ui"};
    return topics;
}

Result<std::uint64_t> unsignedArg(const Json& args, const char* key) {
    auto it = args.find(key);
    // The sign is tested through a signed 64-bit read, so the accepted range is 0 to
    // 9223372036854775807. A missing key, a fraction such as 1.5 and a negative number all get the
    // same error.
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0)
        return makeError(std::string("argument \"") + key + "\" must be a non-negative integer");
    return it->get<std::uint64_t>();
}

Result<std::string> stringArg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return makeError(std::string("argument \"") + key + "\" must be a string");
    return it->get<std::string>();
}

// One element that is not a string refuses the whole list; an empty list is accepted.
Result<std::vector<std::string>> stringListArg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_array()) return makeError(std::string("argument \"") + key + "\" must be a list");
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return makeError(std::string("argument \"") + key + "\" must hold strings");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// printResult in the command-line client reads these same three keys back, so both sides must
// change together.
Json commandJson(const CommandResult& r) {
    return Json{{"exitCode", r.exitCode}, {"stdout", r.standardOutput}, {"stderr", r.standardError}};
}

const char* workspaceName(platform::WorkspaceEvent e) {
    switch (e) {
        case platform::WorkspaceEvent::WillSleep:
            return "willSleep";
        case platform::WorkspaceEvent::DidWake:
            return "didWake";
        case platform::WorkspaceEvent::ScreensDidSleep:
            return "screensDidSleep";
        case platform::WorkspaceEvent::ScreensDidWake:
            return "screensDidWake";
    }
    // Reached only by a value outside the enumerators above. With no default label, a compiler can
    // warn when a new enumerator is left out of the switch.
    return "";
}

}  // namespace

// The callback holds this, so the service must stay at one address and the machine must outlive
// it. The destructor withdraws the callback before the object goes.
SimService::SimService(Machine& machine, EventSink sink) : m_machine(machine), m_sink(std::move(sink)) {
    m_subscription = m_machine.subscribe([this](const MachineEvent& e) { route(e); });
}

SimService::~SimService() {
    m_machine.unsubscribe(m_subscription);
}

// Ids count up and are not handed out twice by one service, so an id kept for a delayed reply
// cannot match a later client. Indexing the map creates the client's record.
ClientId SimService::connect(int pid) {
    ClientId id = m_nextClient++;
    m_clients[id].pid = pid;
    return id;
}

void SimService::disconnect(ClientId id) {
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    // Taken out of the map before the clean-up, so events raised by the calls below are not routed
    // to the leaving client, and the scan for its pid sees only the other connections.
    Client client = std::move(it->second);
    m_clients.erase(it);
    for (auto reg : client.powerRegistrations) m_machine.unregisterSystemPower(reg);
    // The system drops a process's assertions when it goes; a process may hold several
    // connections, so only when its last one closes.
    bool pidStillConnected = false;
    for (const auto& [other, c] : m_clients)
        if (c.pid == client.pid) pidStillConnected = true;
    // With two connections from pid 500, closing the first keeps the assertions of 500 and closing
    // the second releases them.
    if (!pidStillConnected) m_machine.releaseAssertionsOf(client.pid);
}

// Only reports the delay; the sender of the reply does the waiting, and handle itself returns at
// once.
double SimService::replyDelaySeconds() const {
    return m_machine.hasFault(Fault::SlowReply) ? kSlowReplySeconds : 0.0;
}

// Turns every failure it finds into a reply with an error text. The id is checked first, because
// the client matches replies by it; a request without a usable one is answered under id 0.
Json SimService::handle(ClientId id, const Json& request) {
    Json reply = Json::object();
    // The contains test has to come before the lookup: request is const, so the [] operator cannot
    // add a missing key and must not be used on one.
    if (!request.is_object() || !request.contains("id") || !request["id"].is_number_integer())
        return Json{{"id", 0}, {"error", "a request needs an integer \"id\""}};
    reply["id"] = request["id"];
    if (m_clients.find(id) == m_clients.end()) {
        reply["error"] = "unknown client";
        return reply;
    }
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        reply["error"] = "a request needs a string \"op\"";
        return reply;
    }
    // A request without args is treated as one with an empty object, while args of another type
    // are refused in call. Being a const object that lives on, kNoArgs lets the choice below bind
    // by reference, so large args are not copied.
    static const Json kNoArgs = Json::object();
    auto argsIt = request.find("args");
    auto result = call(id, op->get_ref<const std::string&>(), argsIt == request.end() ? kNoArgs : *argsIt);
    if (result)
        reply["reply"] = std::move(*result);
    else
        reply["error"] = result.errorMessage();
    return reply;
}

Result<Json> SimService::call(ClientId id, std::string_view op, const Json& args) {
    auto client = m_clients.find(id);
    if (client == m_clients.end()) return makeError("unknown client");
    m_machine.noteRequest(client->second.pid);
    if (!args.is_object()) return makeError("\"args\" must be an object");
    return dispatch(client->second, op, args);
}

// Calling rfind with position 0 is a test for a prefix: it matches at the start or not at all. No
// prefix here begins another, so their order does not matter. The ops hello and subscribe are
// answered on the spot because they need the client, which machineOp is not given.
Result<Json> SimService::dispatch(Client& client, std::string_view op, const Json& args) {
    if (op.rfind("registry.", 0) == 0) return registryOp(client, op, args);
    if (op.rfind("connection.", 0) == 0) return connectionOp(client, op, args);
    if (op.rfind("power.", 0) == 0 || op.rfind("assertion.", 0) == 0) return powerOp(client, op, args);
    if (op.rfind("darwin.", 0) == 0 || op.rfind("distributed.", 0) == 0) return notifyOp(client, op, args);
    if (op.rfind("library.", 0) == 0 || op.rfind("ioreport.", 0) == 0 || op.rfind("proc.", 0) == 0)
        return systemLibraryOp(client, op, args);
    if (op == "hello") return Json{{"preset", m_machine.preset().name}, {"pid", client.pid}};
    if (op == "subscribe") {
        auto topic = stringArg(args, "topic");
        if (!topic) return topic.error();
        if (!knownTopics().count(*topic)) return makeError("unknown topic " + *topic);
        // Subscribing again changes nothing for the client, as route only tests whether the topic
        // is present. The subscription goes with the client's record in disconnect.
        client.topics.insert(*topic);
        return Json(true);
    }
    return machineOp(op, args);
}

Result<Json> SimService::machineOp(std::string_view op, const Json& args) {
    if (op == "sysctl") {
        auto name = stringArg(args, "name");
        if (!name) return name.error();
        auto v = m_machine.sysctl(*name);
        if (!v) return v.error();
        return platform::json::toJson(*v);
    }
    if (op == "state") return m_machine.state();
    if (op == "watch") return Json(m_machine.watchLine());
    if (op == "ctl") {
        auto words = stringListArg(args, "args");
        if (!words) return words.error();
        // A command that fails is still a successful reply, with the failure in exitCode. An error
        // reply means the word list itself was unusable.
        return commandJson(runControlCommand(m_machine, *words));
    }
    if (op == "tool.run") {
        auto tool = stringArg(args, "tool");
        auto words = stringListArg(args, "args");
        if (!tool) return tool.error();
        if (!words) return words.error();
        const ToolStandIn* standIn = findToolStandIn(*tool);
        if (!standIn || !standIn->run) return makeError("no stand-in for the tool " + *tool);
        return commandJson(standIn->run(m_machine, *words));
    }
    if (op == "charging.get") {
        return Json{{"limit", m_machine.systemChargeLimit()},
                    {"optimized", m_machine.optimizedCharging()},
                    {"supported", m_machine.preset().systemChargeLimitSupported},
                    {"optimizedSupported", m_machine.preset().optimizedChargingSupported},
                    {"powerui", m_machine.powerUIStatus()}};
    }
    // Both keys are optional: a request with only optimized leaves the limit alone, and one with
    // neither changes nothing and still answers true. The limits 80 and 100 are accepted; with 79
    // the request fails and a valid optimized value beside it is not applied either.
    if (op == "charging.set") {
        // Check both before changing either.
        auto limit = args.find("limit");
        auto optimized = args.find("optimized");
        if (limit != args.end() &&
            (!limit->is_number_integer() || limit->get<std::int64_t>() < 80 || limit->get<std::int64_t>() > 100))
            return makeError("the system charge limit is 80 to 100");
        if (optimized != args.end() && !optimized->is_boolean()) return makeError("\"optimized\" must be a boolean");
        if (limit != args.end())
            platform::ignoreError(m_machine.setSystemChargeLimit(limit->get<int>()), "checked above");
        if (optimized != args.end()) m_machine.setOptimizedCharging(optimized->get<bool>());
        return Json(true);
    }
    if (op == "workspace.runningApplications") {
        Json list = Json::array();
        for (const auto& a : m_machine.runningApplications())
            list.push_back({{"bundleIdentifier", a.bundleIdentifier},
                            {"name", a.name},
                            {"pid", a.pid},
                            {"bundlePath", a.bundlePath}});
        return list;
    }
    if (op == "workspace.appearance") return m_machine.desktopState();
    if (op == "workspace.open") {
        auto url = stringArg(args, "url");
        if (!url) return url.error();
        if (url->empty()) return makeError("nothing to open");
        // Tested before recording, so a failed open does not appear among the machine's opened
        // URLs.
        if (m_machine.hasFault(Fault::OpenFails)) return makeError("no application opens " + *url);
        m_machine.recordOpenedURL(*url);
        return Json(true);
    }
    return makeError("unknown op " + std::string(op));
}

Result<Json> SimService::systemLibraryOp(Client& client, std::string_view op, const Json& args) {
    if (op == "library.open") {
        auto path = stringArg(args, "path");
        if (!path) return path.error();
        auto symbols = m_machine.librarySymbols(*path);
        if (!symbols) return makeError("image not found: " + *path);
        return Json{{"symbols", *symbols}};
    }
    if (op == "proc.table") return processTableJson(client.pid);
    // The ops above take no group, so they are answered before this check; the remaining ones all
    // work on one channel group.
    auto group = stringArg(args, "group");
    if (!group) return group.error();
    auto channels = m_machine.energyChannels(*group);
    if (op == "ioreport.channels") {
        // A group without channels is answered with null here, with false by ioreport.subscribe
        // and with an empty list by ioreport.sample. For the last two, null means that the
        // matching fault is set.
        if (channels.empty()) return Json(nullptr);
        Json list = Json::array();
        for (const auto& c : channels)
            list.push_back({{"subgroup", c.subgroup}, {"name", c.name}, {"unit", c.unit}, {"format", c.format}});
        return list;
    }
    if (op == "ioreport.subscribe") {
        if (m_machine.hasFault(Fault::IOReportSubscribeFails)) return Json(nullptr);
        return Json(!channels.empty());
    }
    if (op == "ioreport.sample") {
        if (m_machine.hasFault(Fault::IOReportSampleFails)) return Json(nullptr);
        Json rows = Json::array();
        for (const auto& c : channels) {
            Json row{
                {"group", *group}, {"subgroup", c.subgroup}, {"name", c.name}, {"unit", c.unit}, {"format", c.format}};
            // Rows of other formats carry no raw key, so a reader has to look at the format or
            // test for the key.
            if (c.format == 1) row["raw"] = c.counter;
            rows.push_back(std::move(row));
        }
        return rows;
    }
    return makeError("unknown op " + std::string(op));
}

// One request lists every process with its accounting, so a reader's pass over all of them
// costs one round trip.
Json SimService::processTableJson(int selfPid) const {
    Json list = Json::array();
    for (const auto& [pid, p] : m_machine.processTable().processes()) {
        // CPU time is split 80 to 20 into user and system: 2 s become 1600000000 ns and 400000000
        // ns. Energy goes out in two units, so 1.5 J appear as 1500000000 nJ and as 1500000 µJ.
        // The casts cut off any fraction.
        double cpuNs = p.cpuSeconds * 1e9;
        // For /usr/bin/top this gives top. A path without a slash is kept whole, because rfind
        // then returns npos and adding 1 wraps round to 0.
        auto name = p.path.substr(p.path.rfind('/') + 1);
        list.push_back({{"pid", pid},
                        {"path", p.path},
                        // The kernel keeps the first 16 bytes of the executable's name.
                        {"name", name.substr(0, 16)},
                        {"start", p.startAbstime},
                        {"userNs", static_cast<std::uint64_t>(cpuNs * 0.8)},
                        {"systemNs", static_cast<std::uint64_t>(cpuNs * 0.2)},
                        {"energyNj", static_cast<std::uint64_t>(p.energyJoules * 1e9)},
                        {"billedUj", static_cast<std::uint64_t>(p.energyJoules * 1e6)},
                        {"responsible", p.responsiblePid}});
    }
    return Json{{"self", selfPid}, {"v6", !m_machine.hasFault(Fault::RusageV6Missing)}, {"processes", list}};
}

Result<std::optional<platform::Value>> SimService::propertyListOp(Client& client, std::string_view op,
                                                                  const Json& args) {
    if (op == "registry.firstService") return firstServiceOp(client, args);
    auto entry = unsignedArg(args, "entry");
    if (!entry) return entry.error();
    return entryPropertiesOp(client, op, *entry, args);
}

// The first service of a class and its properties, each read and counted as the one-by-one
// request for it would be: all of them, or the named ones (those that cannot be read left out).
// Null when no service matches.
Result<std::optional<platform::Value>> SimService::firstServiceOp(Client& client, const Json& args) {
    auto cls = stringArg(args, "class");
    if (!cls) return cls.error();
    std::vector<std::string> keys;
    if (args.contains("keys")) {
        auto named = stringListArg(args, "keys");
        if (!named) return named.error();
        keys = std::move(*named);
    }
    const auto services = m_machine.matchingServices(*cls);
    if (services.empty()) return std::optional<platform::Value>();
    const iokit::EntryId entry = services.front();
    platform::Dictionary properties;
    if (keys.empty()) {
        auto all = entryPropertiesOp(client, "registry.properties", entry, Json::object());
        if (!all) return all.error();
        if (*all && (*all)->dictionaryPtr()) properties = std::move(*(*all)->dictionaryPtr());
    }
    for (const auto& key : keys) {
        auto value = entryPropertiesOp(client, "registry.property", entry, Json{{"key", key}});
        if (value && *value) properties[key] = std::move(**value);
    }
    return std::optional<platform::Value>(platform::Value(
        platform::Dictionary{{"entry", platform::Value(entry)}, {"properties", std::move(properties)}}));
}

Result<std::optional<platform::Value>> SimService::entryPropertiesOp(Client& client, std::string_view op,
                                                                     iokit::EntryId entry, const Json& args) {
    const bool battery = m_machine.className(entry) == std::optional<std::string>(platform::iokit::kSmartBatteryClass);
    if (op == "registry.properties") {
        if (battery) m_machine.noteBatteryRead(client.pid);
        auto props = m_machine.properties(entry);
        if (!props) return props.error();
        return std::optional<platform::Value>(platform::Value(std::move(*props)));
    }
    // One key (IORegistryEntryCreateCFProperty): counted apart from the whole-entry reads.
    auto key = stringArg(args, "key");
    if (!key) return key.error();
    if (battery) m_machine.noteBatteryPropertyRead(client.pid);
    return m_machine.property(entry, *key);
}

Result<platform::Value> SimService::callForValue(ClientId id, std::string_view op, const Json& args) {
    auto client = m_clients.find(id);
    if (client == m_clients.end() || !args.is_object() || !isPropertyListOp(op)) {
        auto reply = call(id, op, args);
        if (!reply) return reply.error();
        return platform::json::fromJson(*reply);
    }
    m_machine.noteRequest(client->second.pid);
    auto value = propertyListOp(client->second, op, args);
    if (!value) return value.error();
    if (!*value) return platform::Value();
    datesAsSeconds(**value);
    return std::move(**value);
}

Result<Json> SimService::registryOp(Client& client, std::string_view op, const Json& args) {
    if (op == "registry.match") {
        auto cls = stringArg(args, "class");
        if (!cls) return cls.error();
        return Json(m_machine.matchingServices(*cls));
    }
    if (isPropertyListOp(op)) {
        auto value = propertyListOp(client, op, args);
        if (!value) return value.error();
        return *value ? platform::json::toJson(**value) : Json(nullptr);
    }
    auto entry = unsignedArg(args, "entry");
    if (!entry) return entry.error();
    if (op == "registry.parent") {
        auto p = m_machine.parent(*entry);
        return p ? Json(*p) : Json(nullptr);
    }
    if (op == "registry.children") return Json(m_machine.children(*entry));
    if (op == "registry.path") {
        auto p = m_machine.path(*entry);
        return p ? Json(*p) : Json(nullptr);
    }
    if (op == "registry.conformsTo") {
        auto cls = stringArg(args, "class");
        if (!cls) return cls.error();
        return Json(m_machine.conformsTo(*entry, *cls));
    }
    if (op == "registry.class") {
        auto c = m_machine.className(*entry);
        return c ? Json(*c) : Json(nullptr);
    }
    if (op == "registry.open") {
        auto type = unsignedArg(args, "type");
        if (!type) return type.error();
        auto cls = m_machine.className(*entry);
        if (!cls) return makeError("no such service");
        Connection c{Connection::Kind::Other};
        if (*cls == iokit::kSmcClass)
            c.kind = Connection::Kind::Smc;
        else if (*cls == iokit::kRootDomainClass)
            c.kind = Connection::Kind::RootDomain;
        else
            return makeError(*cls + " has no user client");
        if (*type != 0)
            return makeError(platform::formatC("%s has no user client of type %llu", cls->c_str(),
                                               static_cast<unsigned long long>(*type)));
        std::uint64_t id = m_nextConnection++;
        client.connections[id] = c;
        return Json{{"connection", id}};
    }
    return makeError("unknown op " + std::string(op));
}

Result<Json> SimService::connectionOp(Client& client, std::string_view op, const Json& args) {
    auto id = unsignedArg(args, "connection");
    if (!id) return id.error();
    auto it = client.connections.find(*id);
    if (op == "connection.close") {
        if (it != client.connections.end()) client.connections.erase(it);
        return Json(true);
    }
    const Json notOpen{{"status", iokit::kIOReturnNotOpen}};
    if (op == "connection.structs") {
        // Each call as "connection.struct" answers it, in order, in one reply.
        auto inputs = args.find("inputs");
        if (inputs == args.end() || !inputs->is_array()) return makeError("\"inputs\" must be a list");
        for (const auto& input : *inputs)
            if (!input.is_binary()) return makeError("\"inputs\" must hold binary call records");
        Json replies = Json::array();
        if (it == client.connections.end()) {
            for (std::size_t i = 0; i < inputs->size(); ++i) replies.push_back(notOpen);
            return replies;
        }
        auto selector = unsignedArg(args, "selector");
        if (!selector) return selector.error();
        for (const auto& input : *inputs) replies.push_back(structCall(it->second, *selector, input.get_binary()));
        return replies;
    }
    if (it == client.connections.end()) return notOpen;
    auto selector = unsignedArg(args, "selector");
    if (!selector) return selector.error();
    if (op == "connection.struct") {
        auto input = args.find("input");
        if (input == args.end() || !input->is_binary()) return makeError("\"input\" must be binary");
        return structCall(it->second, *selector, input->get_binary());
    }
    if (op == "connection.scalar") {
        auto input = args.find("input");
        if (input == args.end() || !input->is_array()) return makeError("\"input\" must be a list");
        std::vector<std::uint64_t> values;
        for (const auto& v : *input) {
            if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
                return makeError("\"input\" must hold non-negative integers");
            values.push_back(v.get<std::uint64_t>());
        }
        if (it->second.kind != Connection::Kind::RootDomain) return Json{{"status", iokit::kIOReturnUnsupported}};
        return Json{{"status", m_machine.rootDomainCall(static_cast<std::uint32_t>(*selector), values)},
                    {"output", Json::array()}};
    }
    return makeError("unknown op " + std::string(op));
}

// One struct-method call on a connection: {"status"}, with "output" when it succeeded.
Json SimService::structCall(const Connection& connection, std::uint64_t selector,
                            const std::vector<std::uint8_t>& bytes) {
    if (connection.kind != Connection::Kind::Smc || selector != platform::smc::kStructSelector)
        return Json{{"status", iokit::kIOReturnUnsupported}};
    if (bytes.size() != platform::smc::kCallRecordSize) return Json{{"status", iokit::kIOReturnBadArgument}};
    platform::smc::CallRecord request, reply;
    std::copy(bytes.begin(), bytes.end(), request.bytes.begin());
    iokit::IOReturn status = m_machine.smcCall(request, reply);
    Json out{{"status", status}};
    if (status == iokit::kIOReturnSuccess)
        out["output"] = Json::binary(std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()));
    return out;
}

Result<Json> SimService::powerOp(Client& client, std::string_view op, const Json& args) {
    if (op == "power.source") return Json(m_machine.providingPowerSource());
    if (op == "power.lowPowerMode") return Json(m_machine.lowPowerMode());
    if (op == "power.register") {
        std::uint64_t reg = m_machine.registerSystemPower();
        // Kept with the client as well as in the machine: route uses it to find whom a power event
        // is for, and disconnect to withdraw what the client left behind.
        client.powerRegistrations.insert(reg);
        return Json{{"registration", reg}};
    }
    // Accepts only registrations held by this client, so one client cannot answer a power change
    // or unregister on behalf of another.
    auto regArg = [&]() -> Result<std::uint64_t> {
        auto reg = unsignedArg(args, "registration");
        if (!reg) return reg.error();
        if (!client.powerRegistrations.count(*reg)) return makeError("not this client's registration");
        return *reg;
    };
    if (op == "power.unregister") {
        auto reg = regArg();
        if (!reg) return reg.error();
        client.powerRegistrations.erase(*reg);
        m_machine.unregisterSystemPower(*reg);
        return Json(true);
    }
    if (op == "power.allow" || op == "power.cancel") {
        auto reg = regArg();
        if (!reg) return reg.error();
        auto nid = args.find("notificationId");
        if (nid == args.end() || !nid->is_number_integer()) return makeError("\"notificationId\" must be an integer");
        // The id is the one sent in the systemPower event, handed back with the client's answer;
        // it is signed, so negative values are let through.
        auto n = static_cast<std::intptr_t>(nid->get<std::int64_t>());
        return Json(op == "power.allow" ? m_machine.allowPowerChange(*reg, n) : m_machine.cancelPowerChange(*reg, n));
    }
    if (op == "assertion.create") {
        auto type = stringArg(args, "type");
        auto name = stringArg(args, "name");
        auto level = unsignedArg(args, "level");
        if (!type) return type.error();
        if (!name) return name.error();
        if (!level) return level.error();
        // The assertion is recorded under the pid and not under the connection, so a release may
        // come over another connection of the same process.
        auto id = m_machine.createAssertion(client.pid, *type, static_cast<std::uint32_t>(*level), *name);
        if (!id) return id.error();
        return Json{{"assertion", *id}};
    }
    if (op == "assertion.release") {
        auto id = unsignedArg(args, "assertion");
        if (!id) return id.error();
        return Json(m_machine.releaseAssertion(client.pid, static_cast<platform::AssertionId>(*id)));
    }
    if (op == "assertion.list") return platform::json::toJson(platform::Value(m_machine.assertionsByProcess()));
    return makeError("unknown op " + std::string(op));
}

// The client is unnamed because a post is not tied to its sender. A client subscribed to the topic
// gets its own notifications back, as route does not leave the sender out.
Result<Json> SimService::notifyOp(Client&, std::string_view op, const Json& args) {
    auto name = stringArg(args, "name");
    if (!name) return name.error();
    if (name->empty()) return makeError("a notification needs a name");
    if (op == "darwin.post") {
        m_machine.postDarwin(*name);
        return Json(true);
    }
    if (op == "distributed.post") {
        std::string object;
        // An object that is not a string is ignored and leaves the text empty, whereas a userInfo
        // of the wrong type below is an error.
        if (auto o = args.find("object"); o != args.end() && o->is_string()) object = o->get<std::string>();
        platform::Dictionary userInfo;
        if (auto u = args.find("userInfo"); u != args.end()) {
            if (!u->is_object()) return makeError("\"userInfo\" must be an object");
            auto v = platform::json::fromJson(*u);
            if (auto* d = v.dictionaryPtr()) userInfo = *d;
        }
        m_machine.postDistributed(*name, object, userInfo);
        return Json(true);
    }
    return makeError("unknown op " + std::string(op));
}

// The message has an event key and no id, which tells it apart from the replies built in handle.
// With an empty sink the event is discarded.
void SimService::send(ClientId id, const std::string& name, Json args) {
    if (m_sink) m_sink(id, Json{{"event", name}, {"args", std::move(args)}});
}

// Runs inside whatever machine call raised the event, and walks m_clients while sending. The sink
// must therefore not connect or disconnect clients before it returns; the daemon keeps to this by
// posting its drops to the loop.
void SimService::route(const MachineEvent& e) {
    using Kind = MachineEvent::Kind;
    for (auto& [id, client] : m_clients) {
        switch (e.kind) {
            case Kind::SystemPower:
                // Goes by registration and not by topic, so only the client holding it is told and
                // can answer with the notification id.
                if (client.powerRegistrations.count(e.registration))
                    send(id, "systemPower",
                         {{"registration", e.registration},
                          {"message", e.message},
                          {"notificationId", e.notificationId}});
                break;
            case Kind::PowerSourceChanged:
                if (client.topics.count("powerSource")) send(id, "powerSource", Json::object());
                break;
            case Kind::Workspace:
                if (client.topics.count("workspace")) send(id, "workspace", {{"event", workspaceName(e.workspace)}});
                break;
            case Kind::LowPowerMode:
                if (client.topics.count("lowPowerMode")) send(id, "lowPowerMode", {{"enabled", e.enabled}});
                break;
            case Kind::Darwin:
                if (client.topics.count("darwin")) send(id, "darwin", {{"name", e.name}});
                break;
            case Kind::Distributed:
                if (client.topics.count("distributed"))
                    send(id, "distributed",
                         {{"name", e.name},
                          {"object", e.object},
                          {"userInfo", platform::json::toJson(platform::Value(e.userInfo))}});
                break;
            case Kind::Appearance:
                // The state is read from the machine at the time of sending, not taken from the
                // event.
                if (client.topics.count("ui")) send(id, "appearance", m_machine.desktopState());
                break;
            case Kind::ApplicationActivated:
                // The event's general fields are reused here: name holds the bundle identifier and
                // object the application's name.
                if (client.topics.count("ui"))
                    send(id, "applicationActivated",
                         {{"bundleIdentifier", e.name}, {"name", e.object}, {"pid", e.pid}});
                break;
            case Kind::ActiveSpaceChanged:
                if (client.topics.count("ui")) send(id, "activeSpaceChanged", Json::object());
                break;
        }
    }
}

}  // namespace sim
