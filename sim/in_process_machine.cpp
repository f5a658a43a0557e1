/*
 * Runs the simulated machine and its service inside the calling process. Requests, control
 * commands and the one-second tick take one mutex, first advance the model by the runtime's time
 * since the last such call, and then do their work. A transport is one client of the service and
 * shares ownership of the core, so it can outlive the machine object that made it. Events go back
 * through the handler the transport registered when it connected.
 */
#include "sim/in_process_machine.h"

#include <unistd.h>

#include "platform/sim/sim_backends.h"

namespace sim {

using platform::Runtime;
using platform::sim::Json;
using platform::sim::Transport;

// The model and its service behind one lock; clients reach it through InProcessTransport.
class InProcessMachine::Core {
public:
    Core(Runtime& runtime, MachinePreset preset)
        : m_runtime(runtime),
          m_machine(std::move(preset)),
          m_lastSync(runtime.now()),
          m_service(m_machine, [this](ClientId id, const Json& event) { deliver(id, event); }) {}

    // Assumes m_mutex is held. 2 s of runtime at speed 60 advance the model by 120 s. While the
    // clock is held nothing advances, but m_lastSync still moves on, so the held time is not made
    // up when the clock runs again.
    void sync() {
        platform::MonoTime now = m_runtime.now();
        if (now > m_lastSync && m_machine.clockMode() == ClockMode::Running)
            m_machine.advance(platform::toSeconds(now - m_lastSync) * m_machine.speed());
        m_lastSync = now;
    }

    template <class F>
    auto locked(F&& f) {
        std::lock_guard lock(m_mutex);
        sync();
        return f();
    }

    ClientId connect(int pid, Transport::EventHandler* handler) {
        return locked([&] {
            auto id = m_service.connect(pid);
            m_handlers[id] = handler;
            return id;
        });
    }
    void disconnect(ClientId id) {
        locked([&] {
            m_handlers.erase(id);
            m_service.disconnect(id);
            return 0;
        });
    }
    platform::Result<Json> call(ClientId id, std::string_view op, const Json& args) {
        return locked([&] { return m_service.call(id, op, args); });
    }
    platform::Result<platform::Value> callForValue(ClientId id, std::string_view op, const Json& args) {
        return locked([&] { return m_service.callForValue(id, op, args); });
    }
    Machine& machineUnlocked() { return m_machine; }
    std::mutex& mutex() { return m_mutex; }

private:
    // When an event is raised during a locked call, the handler runs with m_mutex held. The mutex
    // is not recursive, so a handler must not call its transport from there. A client without a
    // handler misses the event.
    void deliver(ClientId id, const Json& event) {
        auto it = m_handlers.find(id);
        if (it != m_handlers.end() && it->second && *it->second) (*it->second)(event);
    }

    Runtime& m_runtime;
    Machine m_machine;
    platform::MonoTime m_lastSync;
    SimService m_service;
    std::mutex m_mutex;
    std::map<ClientId, Transport::EventHandler*> m_handlers;
};

namespace {

// What a MessagePack round trip changes in a document: a non-negative signed integer comes
// back unsigned (everything else keeps its type and value).
void asAfterWire(Json& j) {
    switch (j.type()) {
        case Json::value_t::number_integer:
            // 5 becomes unsigned 5, while -5 stays signed.
            if (auto n = j.get<std::int64_t>(); n >= 0) j = static_cast<std::uint64_t>(n);
            break;
        case Json::value_t::array:
        case Json::value_t::object:
            for (auto& item : j) asAfterWire(item);
            break;
        default:
            break;
    }
}

class InProcessTransport final : public Transport {
public:
    InProcessTransport(std::shared_ptr<InProcessMachine::Core> core, int pid) : m_core(std::move(core)) {
        // The core keeps the address of m_handler, not a copy, so setEventHandler can replace the
        // handler later without connecting again.
        m_client = m_core->connect(pid, &m_handler);
    }
    ~InProcessTransport() override { m_core->disconnect(m_client); }

    platform::Result<Json> call(std::string_view op, Json args) override {
        // The service's own arguments and reply, handed over without an envelope or an
        // encoding; both get the types the wire would give them, so a client meets what the
        // daemon's clients do.
        asAfterWire(args);
        auto reply = m_core->call(m_client, op, args);
        if (reply) asAfterWire(*reply);
        return reply;
    }
    platform::Result<platform::Value> callForValue(std::string_view op, Json args) override {
        asAfterWire(args);
        return m_core->callForValue(m_client, op, args);
    }
    void setEventHandler(EventHandler handler) override { m_handler = std::move(handler); }

private:
    std::shared_ptr<InProcessMachine::Core> m_core;
    ClientId m_client = 0;
    EventHandler m_handler;
};

}  // namespace

InProcessMachine::InProcessMachine(Runtime& runtime, MachinePreset preset)
    : m_core(std::make_shared<Core>(runtime, std::move(preset))) {
    // The repeating item holds only a weak reference: it must not keep the core alive, and a tick
    // after the core is gone does nothing.
    std::weak_ptr<Core> weak = m_core;
    m_tick = runtime.main().scheduleRepeating(std::chrono::seconds(1), [weak] {
        if (auto core = weak.lock()) core->locked([] { return 0; });
    });
}

InProcessMachine::~InProcessMachine() {
    m_tick.cancel();
    if (m_previous) platform::installBackends(*m_previous);
}

Machine& InProcessMachine::machine() {
    m_core->locked([] { return 0; });
    return m_core->machineUnlocked();
}

CommandResult InProcessMachine::ctl(const std::vector<std::string>& args) {
    // The lock covers the whole command, so no tick or client request comes between its steps.
    return m_core->locked([&] { return runControlCommand(m_core->machineUnlocked(), args); });
}

std::shared_ptr<Transport> InProcessMachine::transport(int pid) {
    return std::make_shared<InProcessTransport>(m_core, pid);
}

platform::Backends InProcessMachine::backends(int pid) {
    return platform::sim::makeBackends(transport(pid));
}

void InProcessMachine::install() {
    auto previous = platform::installBackends(backends(static_cast<int>(::getpid())));
    // Only the first install keeps what it replaced; a second one would otherwise save this
    // machine's own backends and restore those.
    if (!m_previous) m_previous = std::move(previous);
}

}  // namespace sim
