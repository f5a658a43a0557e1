#pragma once
// The link from the platform backends to the simulated Mac: one request at a time per caller,
// any number of callers from any thread, and a stream of events. Two forms: a socket to the
// voltaro-sim daemon (frames of the helper link: a 4-byte big-endian length and one
// MessagePack document) and a direct call into an in-process model for unit tests.
// docs/simulator.md lists the operations.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace platform::sim {

using Json = json::Json;

class Transport {
public:
    using EventHandler = std::function<void(const Json& event)>;

    virtual ~Transport() = default;
    // One request; the reply, or an error for a failed link, a time-out or an error reply.
    virtual Result<Json> call(std::string_view op, Json args = Json::object()) = 0;
    // The same for a request whose reply is a property list (a registry entry's properties, or
    // one of them): the reply as a Value. The in-process form hands the machine's value over
    // as the wire would have delivered it, without building a reply document.
    virtual Result<Value> callForValue(std::string_view op, Json args = Json::object()) {
        auto reply = call(op, std::move(args));
        if (!reply) return reply.error();
        return json::fromJson(*reply);
    }
    // Every event from the machine ({"event", "args"}), on a transport thread (socket) or
    // inside the call that caused it (in process). Set once, before the first subscription.
    virtual void setEventHandler(EventHandler handler) = 0;
    // Runs after the link to the machine was lost and opened again (the daemon restarted), with
    // the first call after that, so a backend can make again what the machine forgot (its
    // root-domain registrations). Subscriptions are made again by the transport itself.
    virtual void onReopen(std::function<void()> hook) { (void)hook; }
};

// Connects to the daemon. Replies wait at most `timeout`. The calls and the events travel on
// connections of their own, so a reply wakes only its caller. A link that breaks is reopened by
// the next call, the events' link also in the background within a second, and the
// subscriptions made so far are made again.
Result<std::shared_ptr<Transport>> connectSocket(const std::filesystem::path& socket,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same link, opened by its first call rather than now.
std::shared_ptr<Transport> socketTransport(const std::filesystem::path& socket,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace platform::sim
