#include "platform/sim/sim_backends.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/paths.h"
#include "platform/sim/system_libraries.h"

namespace platform::sim {

namespace {

using iokit::EntryId;
using iokit::IOReturn;

// Routes the machine's events to the handlers registered in this process, each on its own
// executor; subscribes to a topic at the machine the first time it is wanted.
class EventHub : public std::enable_shared_from_this<EventHub> {
public:
    using Handler = std::function<void(const Json& args)>;

    explicit EventHub(std::shared_ptr<Transport> transport) : m_transport(std::move(transport)) {}

    // Must be called once the hub is owned by a shared_ptr, because weak_from_this() is empty
    // before that and each event would then be dropped. The transport gets only a weak reference:
    // the hub owns the transport, so a strong one would make a cycle that frees neither.
    void attach() {
        std::weak_ptr<EventHub> weak = weak_from_this();
        m_transport->setEventHandler([weak](const Json& event) {
            if (auto self = weak.lock()) self->dispatch(event);
        });
    }

    // `key` is the event name, or "systemPower:<registration>"; `topic` what to subscribe to.
    Cancellable add(const std::string& key, const std::string& topic, Executor& queue, Handler handler) {
        bool subscribe = false;
        auto entry = std::make_shared<Entry>();
        entry->queue = &queue;
        entry->handler = std::move(handler);
        int id;
        {
            // The entry is stored before the topic is subscribed, so an event that arrives right
            // after the subscription already finds its handler. The lock ends before the round
            // trip, since dispatch() needs the same mutex to deliver events.
            std::lock_guard lock(m_mutex);
            id = ++m_nextId;
            m_entries[key][id] = entry;
            // An empty topic means the caller has already arranged for the events, as
            // registerNow() does with "power.register". For other topics insert() reports true
            // only on the first request, so later handlers share the subscription.
            if (!topic.empty() && m_topics.insert(topic).second) subscribe = true;
        }
        if (subscribe) ignoreError(m_transport->call("subscribe", Json{{"topic", topic}}), "events simply do not come");
        std::weak_ptr<EventHub> weak = weak_from_this();
        return Cancellable([weak, key, id, entry] {
            // Two steps end a handler: clearing the flag stops tasks that were posted but have not
            // started, and erasing the entry stops later events. A handler that has already passed
            // the flag check runs to its end; cancelling does not wait for it.
            entry->active = false;
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_mutex);
                self->m_entries[key].erase(id);
            }
        });
    }

    // A handler run on the transport's thread as each `key` event arrives, before the queued
    // handlers of add() are posted: a cache of what the event carries is current when they run.
    // Fails when the topic cannot be subscribed (the events would not come).
    Status tap(const std::string& key, const std::string& topic, Handler handler) {
        bool subscribe = false;
        {
            std::lock_guard lock(m_mutex);
            m_taps[key].push_back(std::move(handler));
            subscribe = m_topics.insert(topic).second;
        }
        if (!subscribe) return success();
        auto r = m_transport->call("subscribe", Json{{"topic", topic}});
        if (r) return success();
        std::lock_guard lock(m_mutex);
        // Forgetting the topic lets the next tap() or add() try the subscription again, and
        // removing the handler keeps that retry from running it twice for each event.
        m_topics.erase(topic);
        m_taps[key].pop_back();
        return r.error();
    }

private:
    struct Entry {
        // Not owned: the executor has to outlive the registration and any event being dispatched
        // to it.
        Executor* queue = nullptr;
        Handler handler;
        // Atomic because the cancelling thread clears it while a task on the executor may be
        // reading it, without the hub's mutex.
        std::atomic<bool> active{true};
    };

    // Works out the key, copies the matching handlers under the lock, then runs taps in place and
    // posts the rest. Nothing is called with the mutex held, so a handler may itself add or cancel
    // registrations without deadlock.
    void dispatch(const Json& event) {
        if (!event["event"].is_string()) return;
        std::string key = event["event"].get<std::string>();
        const Json args = event.contains("args") ? event["args"] : Json::object();
        // System power events belong to one registration, so its id becomes part of the key: an
        // event "systemPower" with registration 7 is looked up as "systemPower:7", the key
        // registerNow() used for its handler.
        if (key == "systemPower" && args.contains("registration"))
            key += ":" + std::to_string(args["registration"].get<std::uint64_t>());
        std::vector<std::shared_ptr<Entry>> targets;
        std::vector<Handler> taps;
        {
            std::lock_guard lock(m_mutex);
            // The inner map is ordered by id and ids only grow, so handlers of one key are posted
            // in the order they were added.
            for (auto& [id, e] : m_entries[key]) targets.push_back(e);
            if (auto it = m_taps.find(key); it != m_taps.end()) taps = it->second;
        }
        for (auto& t : taps) t(args);
        for (auto& e : targets)
            e->queue->post([e, args] {
                // Checked when the task runs, not when it is posted, so a cancellation in between
                // still takes effect.
                if (e->active) e->handler(args);
            });
    }

    // Shared with the backends, so requests and event subscriptions use the same link.
    std::shared_ptr<Transport> m_transport;
    std::mutex m_mutex;
    int m_nextId = 0;
    std::map<std::string, std::map<int, std::shared_ptr<Entry>>> m_entries;
    std::map<std::string, std::vector<Handler>> m_taps;
    // Topics already asked for at the machine. Cancelling a handler leaves its topic here, so
    // adding another for the same topic makes no second "subscribe" call.
    std::set<std::string> m_topics;
};

// Accepts both reply forms, an object with a "status" member or a bare number. The code is read as
// 64 bits before the cast, so one with its high bit set, such as 0xE00002BC, is read whole.
// Anything that is not an integer counts as kIOReturnError, so a malformed reply cannot pass for
// success.
IOReturn statusOf(const Json& reply) {
    const Json& s = reply.is_object() ? reply["status"] : reply;
    return s.is_number_integer() ? static_cast<IOReturn>(s.get<std::int64_t>()) : iokit::kIOReturnError;
}

// A registry request's arguments, built member by member: a braced list copies each member
// through a temporary array first, and the port reader makes a hundred of these calls a read.
Json entryArguments(EntryId entry) {
    Json args = Json::object();
    args.emplace("entry", entry);
    return args;
}
// `key` is the name of the extra member, which depends on the request: "key" for
// registry.property, "class" for registry.conformsTo.
Json entryArguments(EntryId entry, const char* key, std::string_view text) {
    Json args = entryArguments(entry);
    args.emplace(key, text);
    return args;
}

class SimUserClient final : public iokit::UserClient {
public:
    SimUserClient(std::shared_ptr<Transport> t, std::uint64_t id) : m_transport(std::move(t)), m_id(id) {}
    ~SimUserClient() override {
        ignoreError(m_transport->call("connection.close", Json{{"connection", m_id}}), "closing");
    }

    IOReturn callStructMethod(std::uint32_t selector, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t> output) override {
        auto r = m_transport->call("connection.struct",
                                   Json{{"connection", m_id}, {"selector", selector}, {"input", binary(input)}});
        if (!r) return iokit::kIOReturnNotOpen;
        return copyReply(*r, output);
    }

    // One request for the whole run; a single call keeps the single call's request.
    void callStructMethods(std::uint32_t selector, std::span<iokit::StructCall> calls) override {
        if (calls.size() < 2) return iokit::UserClient::callStructMethods(selector, calls);
        Json inputs = Json::array();
        for (const auto& c : calls) inputs.push_back(binary(c.input));
        auto r = m_transport->call("connection.structs",
                                   Json{{"connection", m_id}, {"selector", selector}, {"inputs", std::move(inputs)}});
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (!r)
                calls[i].status = iokit::kIOReturnNotOpen;
            else if (!r->is_array() || i >= r->size())
                calls[i].status = iokit::kIOReturnError;
            else
                calls[i].status = copyReply((*r)[i], calls[i].output);
        }
    }

    IOReturn callScalarMethod(std::uint32_t selector, std::span<const std::uint64_t> input,
                              std::vector<std::uint64_t>* output, std::uint32_t outputCount) override {
        // Starts as an explicit array so that a call without inputs sends [] and not null.
        Json in = Json::array();
        for (auto v : input) in.push_back(v);
        auto r =
            m_transport->call("connection.scalar", Json{{"connection", m_id}, {"selector", selector}, {"input", in}});
        if (!r) return iokit::kIOReturnNotOpen;
        // The values are filled in before the status is looked at, so a failing call may still
        // leave output; callers must go by the returned status. At most outputCount values are
        // kept: with a count of 2, a reply of [5, 6, 7] gives {5, 6}.
        if (output) {
            output->clear();
            for (const auto& v : (*r)["output"])
                if (output->size() < outputCount && v.is_number_unsigned()) output->push_back(v.get<std::uint64_t>());
        }
        return statusOf(*r);
    }

private:
    static Json binary(std::span<const std::uint8_t> bytes) {
        return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // A call's {"status", "output"} into the caller's output.
    static IOReturn copyReply(const Json& reply, std::span<std::uint8_t> output) {
        IOReturn status = statusOf(reply);
        if (status != iokit::kIOReturnSuccess) return status;
        const Json& out = reply["output"];
        if (!out.is_binary()) return iokit::kIOReturnError;
        const auto& bytes = out.get_binary();
        if (bytes.size() > output.size()) return iokit::kIOReturnBadArgument;
        std::copy(bytes.begin(), bytes.end(), output.begin());
        return status;
    }

    std::shared_ptr<Transport> m_transport;
    std::uint64_t m_id;
};

class SimRegistry final : public iokit::Registry {
public:
    explicit SimRegistry(std::shared_ptr<Transport> t) : m_transport(std::move(t)) {}

    Result<std::vector<EntryId>> matchingServices(std::string_view className) override {
        auto r = m_transport->call("registry.match", Json{{"class", className}});
        if (!r) return r.error();
        std::vector<EntryId> out;
        for (const auto& v : *r)
            if (v.is_number_unsigned()) out.push_back(v.get<EntryId>());
        return out;
    }
    Result<Dictionary> properties(EntryId entry) override {
        auto r = m_transport->callForValue("registry.properties", entryArguments(entry));
        if (!r) return r.error();
        if (!r->isDictionary()) return makeError("the registry entry's properties are not a dictionary");
        return std::move(*r->dictionaryPtr());
    }
    std::optional<Value> property(EntryId entry, std::string_view key) override {
        // Only a null reply reads as None: no property is missing and present at once.
        auto r = m_transport->callForValue("registry.property", entryArguments(entry, "key", key));
        if (!r || r->isNone()) return std::nullopt;
        return std::move(*r);
    }
    Result<iokit::ServiceProperties> firstServiceProperties(std::string_view className,
                                                            std::span<const std::string_view> keys) override {
        Json args = Json::object();
        args.emplace("class", className);
        if (!keys.empty()) {
            Json names = Json::array();
            for (auto key : keys) names.push_back(key);
            args.emplace("keys", std::move(names));
        }
        auto r = m_transport->callForValue("registry.firstService", std::move(args));
        if (!r) return r.error();
        if (r->isNone()) return makeError("no " + std::string(className) + " service");
        Dictionary* reply = r->dictionaryPtr();
        auto entry = reply ? reply->find("entry") : Dictionary::iterator{};
        auto properties = reply ? reply->find("properties") : Dictionary::iterator{};
        if (!reply || entry == reply->end() || properties == reply->end() || !entry->second.asInt() ||
            *entry->second.asInt() < 0 || !properties->second.isDictionary())
            return makeError("the simulator's first service reply is malformed");
        return iokit::ServiceProperties{static_cast<EntryId>(*entry->second.asInt()),
                                        std::move(*properties->second.dictionaryPtr())};
    }
    std::optional<EntryId> parent(EntryId entry) override {
        auto r = m_transport->call("registry.parent", entryArguments(entry));
        if (!r || !r->is_number_unsigned()) return std::nullopt;
        return r->get<EntryId>();
    }
    std::vector<EntryId> children(EntryId entry) override {
        auto r = m_transport->call("registry.children", entryArguments(entry));
        std::vector<EntryId> out;
        if (!r) return out;
        for (const auto& v : *r)
            if (v.is_number_unsigned()) out.push_back(v.get<EntryId>());
        return out;
    }
    std::optional<std::string> className(EntryId entry) override {
        auto r = m_transport->call("registry.class", entryArguments(entry));
        if (!r || !r->is_string()) return std::nullopt;
        return r->get<std::string>();
    }
    bool conformsTo(EntryId entry, std::string_view name) override {
        auto r = m_transport->call("registry.conformsTo", entryArguments(entry, "class", name));
        return r && r->is_boolean() && r->get<bool>();
    }
    std::optional<std::string> path(EntryId entry) override {
        auto r = m_transport->call("registry.path", entryArguments(entry));
        if (!r || !r->is_string()) return std::nullopt;
        return r->get<std::string>();
    }
    Result<std::unique_ptr<iokit::UserClient>> open(EntryId service, std::uint32_t type) override {
        auto r = m_transport->call("registry.open", Json{{"entry", service}, {"type", type}});
        if (!r) return r.error();
        if (!(*r)["connection"].is_number_unsigned()) return makeError("the simulator opened no connection");
        return std::unique_ptr<iokit::UserClient>(
            new SimUserClient(m_transport, (*r)["connection"].get<std::uint64_t>()));
    }

private:
    std::shared_ptr<Transport> m_transport;
};

class SimSysctl final : public Sysctl {
public:
    explicit SimSysctl(std::shared_ptr<Transport> t) : m_transport(std::move(t)) {}
    Result<Value> value(std::string_view name) override {
        auto r = m_transport->call("sysctl", Json{{"name", name}});
        if (!r) return r.error();
        return json::fromJson(*r);
    }

private:
    std::shared_ptr<Transport> m_transport;
};

// One root-domain registration. A daemon that restarted has forgotten it: the registration
// is made again when the link reopens, and its events follow the new id.
class SimSystemPowerRegistration final : public SystemPowerRegistration {
public:
    // Held strongly by the registration object and weakly by the transport's reopen callback. It
    // is separate from that object so the callback can still check it safely after the object is
    // gone.
    struct State {
        std::shared_ptr<Transport> transport;
        std::shared_ptr<EventHub> hub;
        Executor* queue = nullptr;
        PowerEvents::SystemPowerHandler handler;
        std::mutex mutex;
        // The machine's current id for this registration. 0 means none: it is the value before the
        // first success and again after destruction, when the reopen callback must not register
        // anew.
        std::uint64_t registration = 0;
        Cancellable events;

        // Used for the first registration and again at each reopen. Asks the machine for an id,
        // attaches the handler under that id's key, then records both under the lock. On failure
        // the earlier id and handler stay as they were.
        Status registerNow() {
            auto r = transport->call("power.register");
            if (!r) return r.error();
            if (!(*r)["registration"].is_number_unsigned()) return makeError("the simulator gave no registration");
            auto id = (*r)["registration"].get<std::uint64_t>();
            // The event lambda captures a copy of the handler and not the State. State holds the
            // hub and the hub holds the lambda, so capturing a shared State would make a cycle.
            auto handle = handler;
            auto events = hub->add("systemPower:" + std::to_string(id), "", *queue, [handle](const Json& args) {
                // Both numbers are needed: the message says what is happening, and the
                // notification id is what allowPowerChange() or cancelPowerChange() must send
                // back.
                if (!args["message"].is_number_integer() || !args["notificationId"].is_number_integer()) return;
                handle(args["message"].get<std::uint32_t>(),
                       static_cast<std::intptr_t>(args["notificationId"].get<std::int64_t>()));
            });
            std::lock_guard lock(mutex);
            registration = id;
            this->events = std::move(events);
            return success();
        }
        std::uint64_t current() {
            std::lock_guard lock(mutex);
            return registration;
        }
    };

    explicit SimSystemPowerRegistration(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // Cancels the events and sets the id to 0 in one locked step, so a reopen that comes later
    // sees 0 and leaves the registration dead. The request to the machine follows outside the
    // lock, with the id saved beforehand.
    ~SimSystemPowerRegistration() override {
        std::uint64_t id;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->events.cancel();
            id = m_state->registration;
            m_state->registration = 0;
        }
        ignoreError(m_state->transport->call("power.unregister", Json{{"registration", id}}), "deregistering");
    }
    IOReturn allowPowerChange(std::intptr_t id) override { return answer("power.allow", id); }
    IOReturn cancelPowerChange(std::intptr_t id) override { return answer("power.cancel", id); }

private:
    // Takes the id at the time of the answer, so after a reopen the reply goes out under the new
    // registration and not the one the object began with.
    IOReturn answer(const char* op, std::intptr_t id) {
        auto r = m_state->transport->call(
            op, Json{{"registration", m_state->current()}, {"notificationId", static_cast<std::int64_t>(id)}});
        return r ? statusOf(*r) : iokit::kIOReturnNotOpen;
    }
    std::shared_ptr<State> m_state;
};

// An unknown name gives nullopt, which compares unequal to each WorkspaceEvent, so
// observeWorkspace() ignores events it does not know.
std::optional<WorkspaceEvent> workspaceEventNamed(const std::string& name) {
    if (name == "willSleep") return WorkspaceEvent::WillSleep;
    if (name == "didWake") return WorkspaceEvent::DidWake;
    if (name == "screensDidSleep") return WorkspaceEvent::ScreensDidSleep;
    if (name == "screensDidWake") return WorkspaceEvent::ScreensDidWake;
    return std::nullopt;
}

class SimPowerEvents final : public PowerEvents {
public:
    SimPowerEvents(std::shared_ptr<Transport> t, std::shared_ptr<EventHub> hub)
        : m_transport(std::move(t)), m_hub(std::move(hub)) {}

    Result<std::string> providingPowerSource() override {
        auto r = m_transport->call("power.source");
        if (!r) return r.error();
        if (!r->is_string()) return makeError("the simulator gave no power source");
        return r->get<std::string>();
    }
    Cancellable observePowerSourceChanges(Executor& queue, std::function<void()> handler) override {
        return m_hub->add("powerSource", "powerSource", queue, [handler](const Json&) { handler(); });
    }
    Result<std::unique_ptr<SystemPowerRegistration>> registerForSystemPower(Executor& queue,
                                                                            SystemPowerHandler handler) override {
        auto state = std::make_shared<SimSystemPowerRegistration::State>();
        state->transport = m_transport;
        state->hub = m_hub;
        state->queue = &queue;
        state->handler = std::move(handler);
        // The first registration must succeed or the caller gets the error; only after that is the
        // reopen callback installed. Later failures are not reported, as there is no caller left
        // to tell.
        if (auto s = state->registerNow(); !s) return s.error();
        std::weak_ptr<SimSystemPowerRegistration::State> weak = state;
        m_transport->onReopen([weak] {
            auto live = weak.lock();
            // An id of 0 means the registration was destroyed while something still held its
            // State.
            if (live && live->current() != 0) ignoreError(live->registerNow(), "made again at the next reopen");
        });
        return std::unique_ptr<SystemPowerRegistration>(new SimSystemPowerRegistration(state));
    }
    Cancellable observeWorkspace(WorkspaceEvent event, Executor& queue, std::function<void()> handler) override {
        // The four workspace events share one key and topic, so each observer gets a task for each
        // of them and picks out its own on its executor.
        return m_hub->add("workspace", "workspace", queue, [event, handler](const Json& args) {
            if (!args["event"].is_string()) return;
            if (workspaceEventNamed(args["event"].get<std::string>()) == event) handler();
        });
    }
    Result<AssertionId> createAssertion(const std::string& type, std::uint32_t level,
                                        const std::string& name) override {
        auto r = m_transport->call("assertion.create", Json{{"type", type}, {"level", level}, {"name", name}});
        if (!r) return r.error();
        if (!(*r)["assertion"].is_number_unsigned()) return makeError("the simulator gave no assertion id");
        return (*r)["assertion"].get<AssertionId>();
    }
    IOReturn releaseAssertion(AssertionId id) override {
        auto r = m_transport->call("assertion.release", Json{{"assertion", id}});
        return r ? statusOf(*r) : iokit::kIOReturnNotOpen;
    }
    Result<Dictionary> copyAssertionsByProcess() override {
        auto r = m_transport->call("assertion.list");
        if (!r) return r.error();
        Value v = json::fromJson(*r);
        if (!v.isDictionary()) return makeError("the assertion list is not a dictionary");
        return std::move(*v.dictionaryPtr());
    }
    // As the system keeps it: the last value the machine told, followed through its change
    // notices, so asking (every refresh and control decision) costs no round trip. Asked again
    // after the link to the machine was lost, or while its notices cannot be had.
    bool isLowPowerModeEnabled() override {
        {
            std::lock_guard lock(m_lowPower->mutex);
            if (m_lowPower->known) return *m_lowPower->known;
        }
        // Following starts before the question is asked. In the other order, a change between the
        // answer and the subscription would go unseen and the stale answer would be cached.
        followLowPowerMode();
        auto r = m_transport->call("power.lowPowerMode");
        const bool enabled = r && r->is_boolean() && r->get<bool>();
        std::lock_guard lock(m_lowPower->mutex);
        // A notice that came meanwhile is newer than the answer.
        if (r && m_lowPower->followed && !m_lowPower->known) m_lowPower->known = enabled;
        // With neither a notice nor a usable answer this is false: low power mode counts as off
        // when the machine cannot be asked.
        return m_lowPower->known.value_or(enabled);
    }
    Cancellable observeLowPowerMode(Executor& queue, std::function<void(bool)> handler) override {
        return m_hub->add("lowPowerMode", "lowPowerMode", queue, [handler](const Json& args) {
            if (args["enabled"].is_boolean()) handler(args["enabled"].get<bool>());
        });
    }

private:
    struct LowPowerCache {
        std::mutex mutex;
        // Set once the tap and the reopen callback are both in place, so that they are not
        // installed again on later calls. It stays set when a reopen clears `known`.
        bool followed = false;
        // Empty means the machine has to be asked.
        std::optional<bool> known;
    };

    // Installs the tap that keeps `known` current. The mutex is not held across tap(), because the
    // tap's handler takes it on the transport's thread. If the subscription fails, `followed`
    // stays false and the next isLowPowerModeEnabled() that finds no cached value tries again.
    void followLowPowerMode() {
        {
            std::lock_guard lock(m_lowPower->mutex);
            if (m_lowPower->followed) return;
        }
        std::weak_ptr<LowPowerCache> weak = m_lowPower;
        auto tapped = m_hub->tap("lowPowerMode", "lowPowerMode", [weak](const Json& args) {
            auto cache = weak.lock();
            if (!cache || !args["enabled"].is_boolean()) return;
            std::lock_guard lock(cache->mutex);
            cache->known = args["enabled"].get<bool>();
        });
        if (!tapped) return;
        m_transport->onReopen([weak] {
            if (auto cache = weak.lock()) {
                std::lock_guard lock(cache->mutex);
                // Changes made while the link was down sent no notice here, so the cached value
                // can no longer be relied on.
                cache->known.reset();
            }
        });
        std::lock_guard lock(m_lowPower->mutex);
        m_lowPower->followed = true;
    }

    std::shared_ptr<Transport> m_transport;
    std::shared_ptr<EventHub> m_hub;
    // Shared so that the tap and the reopen callback, which are never removed, can hold it weakly
    // and do nothing once this object is gone.
    std::shared_ptr<LowPowerCache> m_lowPower = std::make_shared<LowPowerCache>();
};

// One object serves both notification interfaces. The machine sends all names of a kind under one
// key, "darwin" or "distributed", and the handlers compare the name themselves, so each
// registration is woken for each notice of its kind.
class SimNotifications final : public DarwinNotify, public DistributedNotifications {
public:
    SimNotifications(std::shared_ptr<Transport> t, std::shared_ptr<EventHub> hub)
        : m_transport(std::move(t)), m_hub(std::move(hub)) {}

    std::uint32_t post(const std::string& name) override {
        if (name.empty()) return kNotifyStatusInvalidName;
        return m_transport->call("darwin.post", Json{{"name", name}}) ? kNotifyStatusOk : kNotifyStatusFailed;
    }
    Registration registerDispatch(const std::string& name, Executor& queue, DarwinNotify::Handler handler) override {
        if (name.empty()) return {kNotifyStatusInvalidName, 0, {}};
        // Tokens start at 1 and are unique within this object. The counter is atomic, so
        // registrations may come from several threads.
        int token = ++m_nextToken;
        auto c = m_hub->add("darwin", "darwin", queue, [name, token, handler](const Json& args) {
            if (args["name"].is_string() && args["name"].get<std::string>() == name) handler(token);
        });
        return {kNotifyStatusOk, token, std::move(c)};
    }
    void post(const DistributedNotification& n) override {
        ignoreError(m_transport->call(
                        "distributed.post",
                        Json{{"name", n.name}, {"object", n.object}, {"userInfo", json::toJson(Value(n.userInfo))}}),
                    "a distributed notice is fire and forget");
    }
    Cancellable addObserver(const std::string& name, Executor& queue,
                            DistributedNotifications::Handler handler) override {
        return m_hub->add("distributed", "distributed", queue, [name, handler](const Json& args) {
            if (!args["name"].is_string() || args["name"].get<std::string>() != name) return;
            DistributedNotification n;
            n.name = name;
            if (args["object"].is_string()) n.object = args["object"].get<std::string>();
            Value info = json::fromJson(args["userInfo"]);
            // User info that is not a dictionary leaves n.userInfo empty; the notice is still
            // delivered.
            if (auto* d = info.dictionaryPtr()) n.userInfo = *d;
            handler(n);
        });
    }

private:
    std::shared_ptr<Transport> m_transport;
    std::shared_ptr<EventHub> m_hub;
    std::atomic<int> m_nextToken{0};
};

// All four numbers or nothing: a rectangle with a missing or non-numeric side is refused as a
// whole, never filled in with zeros.
std::optional<ScreenRect> screenRectFrom(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    for (const char* k : {"x", "y", "width", "height"})
        if (!j.contains(k) || !j[k].is_number()) return std::nullopt;
    return ScreenRect{j["x"].get<double>(), j["y"].get<double>(), j["width"].get<double>(), j["height"].get<double>()};
}

// The machine's "ui" state, as `ctl state` shows it; missing or mistyped parts keep their defaults.
DesktopAppearance desktopFrom(const Json& ui) {
    DesktopAppearance d;
    if (!ui.is_object()) return d;
    auto flag = [&](const char* key) { return ui.contains(key) && ui[key].is_boolean() && ui[key].get<bool>(); };
    d.dark = ui.contains("appearance") && ui["appearance"] == "dark";
    if (ui.contains("accent") && ui["accent"].is_string()) d.accent = ui["accent"].get<std::string>();
    d.reduceMotion = flag("reduceMotion");
    d.reduceTransparency = flag("reduceTransparency");
    if (ui.contains("screen") && ui["screen"].is_object()) {
        const Json& s = ui["screen"];
        auto frame = screenRectFrom(s.value("frame", Json()));
        auto visible = screenRectFrom(s.value("visibleFrame", Json()));
        // A screen is reported only when both rectangles are whole. The inset and the two top
        // areas are optional and may be absent without losing the screen.
        if (frame && visible) {
            ScreenDescription screen{*frame, *visible, 0, std::nullopt, std::nullopt};
            if (s.contains("topInset") && s["topInset"].is_number())
                screen.topSafeAreaInset = s["topInset"].get<double>();
            screen.auxiliaryTopLeftArea = screenRectFrom(s.value("auxiliaryTopLeft", Json()));
            screen.auxiliaryTopRightArea = screenRectFrom(s.value("auxiliaryTopRight", Json()));
            d.screen = screen;
        }
    }
    return d;
}

// Application, space and appearance events have their own keys but share the topic "ui", so the
// hub subscribes to it once for all three.
class SimWorkspace final : public Workspace {
public:
    SimWorkspace(std::shared_ptr<Transport> t, std::shared_ptr<EventHub> hub)
        : m_transport(std::move(t)), m_hub(std::move(hub)) {}

    std::vector<RunningApplicationInfo> runningApplications() override {
        std::vector<RunningApplicationInfo> apps;
        auto r = m_transport->call("workspace.runningApplications");
        if (!r || !r->is_array()) return apps;
        for (const auto& a : *r)
            if (auto app = applicationFrom(a)) apps.push_back(*app);
        return apps;
    }
    Cancellable observeApplicationActivated(Executor& queue, ActivationHandler handler) override {
        return m_hub->add("applicationActivated", "ui", queue, [handler](const Json& args) {
            if (auto app = applicationFrom(args)) handler(*app);
        });
    }
    Cancellable observeActiveSpaceChanged(Executor& queue, std::function<void()> handler) override {
        return m_hub->add("activeSpaceChanged", "ui", queue, [handler](const Json&) { handler(); });
    }
    DesktopAppearance appearance() override {
        auto r = m_transport->call("workspace.appearance");
        return r ? desktopFrom(*r) : DesktopAppearance{};
    }
    Cancellable observeAppearance(Executor& queue, std::function<void(const DesktopAppearance&)> handler) override {
        return m_hub->add("appearance", "ui", queue, [handler](const Json& args) { handler(desktopFrom(args)); });
    }
    // One colour per bundle path, so two bundles' icons tell apart.
    Image iconForFile(const std::string& path, int size) override {
        std::uint32_t hash = 2166136261u;
        // A 32-bit FNV-1a hash; unsigned arithmetic wraps by definition. The bytes are read as
        // unsigned char so that non-ASCII ones do not sign-extend into the upper bits.
        for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
        // The masks clear the top bit of each colour byte and set the next, which keeps each
        // channel within 0x40 to 0x7f: a byte of 0x93 becomes 0x13, then 0x53. An empty path gives
        // 0x5c5d45.
        return solidIcon(size, (hash & 0x7f7f7f) | 0x404040);
    }
    Status recordOpenedURL(const std::string& url) override {
        auto r = m_transport->call("workspace.open", Json{{"url", url}});
        if (!r) return r.error();
        return success();
    }

private:
    // Shared by the running list and the activation event, so both apply the same rule: the bundle
    // identifier and pid are required, the name and bundle path optional. In the list, an entry
    // that fails is left out and the rest are kept.
    static std::optional<RunningApplicationInfo> applicationFrom(const Json& a) {
        if (!a.is_object() || !a.contains("bundleIdentifier") || !a["bundleIdentifier"].is_string() ||
            !a.contains("pid") || !a["pid"].is_number_integer())
            return std::nullopt;
        RunningApplicationInfo app;
        app.bundleIdentifier = a["bundleIdentifier"].get<std::string>();
        if (a.contains("name") && a["name"].is_string()) app.name = a["name"].get<std::string>();
        app.pid = a["pid"].get<int>();
        if (a.contains("bundlePath") && a["bundlePath"].is_string())
            app.bundlePath = a["bundlePath"].get<std::string>();
        return app;
    }

    std::shared_ptr<Transport> m_transport;
    std::shared_ptr<EventHub> m_hub;
};

}  // namespace

// Builds the set around one transport and one hub. The transport refers to the hub only weakly, so
// it lives as long as one of the power, notification or workspace backends does.
Backends makeBackends(std::shared_ptr<Transport> transport) {
    auto hub = std::make_shared<EventHub>(transport);
    hub->attach();
    auto notifications = std::make_shared<SimNotifications>(transport, hub);
    // `notifications` is passed twice because the one object fills both the Darwin and the
    // distributed slot.
    Backends backends{std::make_shared<SimRegistry>(transport), std::make_shared<SimSysctl>(transport),
                      std::make_shared<SimPowerEvents>(transport, hub), notifications, notifications};
    backends.libraries = makeLibraryProvider(transport);
    backends.processes = makeProcessAccounting(transport);
    backends.workspace = std::make_shared<SimWorkspace>(transport, hub);
    return backends;
}

Status installBackends() {
    auto transport = socketTransport(paths::simulatorSocket());
    // Installed before the greeting is sent, so the simulated backends stay in place even when
    // "hello" fails; the returned status only tells the caller whether the machine answered.
    platform::installBackends(makeBackends(transport));
    auto hello = transport->call("hello");
    if (!hello) return hello.error();
    return success();
}

}  // namespace platform::sim
