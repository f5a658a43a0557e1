#pragma once
// SimService: the simulator's side of the wire. It answers requests of its clients (the
// programs' platform backends, the control CLI, the tool stand-ins) against one Machine and
// routes the machine's events to the clients that asked for them. The daemon runs it behind
// its socket; the in-process form calls it directly. docs/simulator.md describes the protocol.
//
// Request {"id", "op", "args"}; reply {"id", "reply"} or {"id", "error"}; event
// {"event", "args"}. A malformed request gets an error and changes nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "sim/machine.h"

namespace sim {

using ClientId = std::uint64_t;

class SimService {
public:
    using Json = platform::json::Json;
    using EventSink = std::function<void(ClientId client, const Json& event)>;

    SimService(Machine& machine, EventSink sink);
    ~SimService();
    SimService(const SimService&) = delete;
    SimService& operator=(const SimService&) = delete;

    ClientId connect(int pid);
    // Drops the client's registrations, subscriptions, open connections and assertions.
    void disconnect(ClientId client);
    Json handle(ClientId client, const Json& request);
    // One request's reply, or its error, as handle() gives them but without the envelope: for a
    // client in this process, which builds no request document.
    platform::Result<Json> call(ClientId client, std::string_view op, const Json& args);
    // The same reply as the Value a client decodes from it; a registry entry's properties, or
    // one of them, are handed over without building the reply.
    platform::Result<platform::Value> callForValue(ClientId client, std::string_view op, const Json& args);
    // Seconds to hold every reply while the slow-reply fault is on (host time).
    double replyDelaySeconds() const;

    Machine& machine() { return m_machine; }

private:
    struct Connection {
        enum class Kind { Smc, RootDomain, Other } kind;
    };
    struct Client {
        int pid = 0;
        std::set<std::string> topics;
        std::set<std::uint64_t> powerRegistrations;
        std::map<std::uint64_t, Connection> connections;
    };

    platform::Result<Json> dispatch(Client& client, std::string_view op, const Json& args);
    platform::Result<Json> machineOp(std::string_view op, const Json& args);
    platform::Result<Json> registryOp(Client& client, std::string_view op, const Json& args);
    // "registry.properties", "registry.property" and "registry.firstService": a property list,
    // or nothing for a missing key or service.
    platform::Result<std::optional<platform::Value>> propertyListOp(Client& client, std::string_view op,
                                                                    const Json& args);
    platform::Result<std::optional<platform::Value>> firstServiceOp(Client& client, const Json& args);
    platform::Result<std::optional<platform::Value>> entryPropertiesOp(Client& client, std::string_view op,
                                                                       platform::iokit::EntryId entry,
                                                                       const Json& args);
    platform::Result<Json> connectionOp(Client& client, std::string_view op, const Json& args);
    Json structCall(const Connection& connection, std::uint64_t selector, const std::vector<std::uint8_t>& bytes);
    platform::Result<Json> powerOp(Client& client, std::string_view op, const Json& args);
    platform::Result<Json> notifyOp(Client& client, std::string_view op, const Json& args);
    // The system libraries the programs open: the energy-reporting library, the process
    // accounting.
    platform::Result<Json> systemLibraryOp(Client& client, std::string_view op, const Json& args);
    Json processTableJson(int selfPid) const;
    void route(const MachineEvent& event);
    void send(ClientId id, const std::string& name, Json args);

    Machine& m_machine;
    EventSink m_sink;
    int m_subscription = 0;
    std::map<ClientId, Client> m_clients;
    ClientId m_nextClient = 1;
    std::uint64_t m_nextConnection = 1;
};

}  // namespace sim
