#pragma once
// ipc::Connection: the client end of an XPC-like link over a Unix-domain stream socket.
//
//   ipc::Connection connection("com.voltaro.VoltaroHelper", ipc::ConnectionOptions::Privileged);
//   connection.setInterruptionHandler([] { ... });   // the peer went away after connecting
//   connection.setInvalidationHandler([] { ... });   // cannot connect, refused, or invalidated
//   connection.resume();
//   auto proxy = connection.remoteObjectProxy([](const platform::Error& e) { ... });
//   proxy->send("pingWithReply:", Json::array(), [](const Json& reply) { ...; return success(); });
//
// Every call ends exactly once for its caller: its reply handler, or the proxy's error handler
// (transport failure, interruption, invalidation, an error frame, a reply the handler rejects).
// Replies and all handlers run on the connection's own queue, a thread of its own, never on the
// main thread; move results to the main queue before changing state. Calls made before resume()
// wait for it. After an interruption the next call connects again; after invalidation every
// call fails at once. Typed proxies are generated on top of RemoteProxy (helper/helper_protocol.h).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/executor.h"
#include "platform/ipc/wire.h"
#include "platform/result.h"

namespace platform::ipc {

// Privileged names the system-wide service, as on macOS: the process serving the socket must run
// as root (or as this user, for a helper run unprivileged in tests and the demo), else the
// connection is invalidated before anything is sent.
enum class ConnectionOptions { None, Privileged };

using ErrorHandler = std::function<void(const Error&)>;
// Receives the reply's parameters; an error it returns goes to the proxy's error handler.
using ReplyHandler = std::function<Status(const Json& reply)>;

class ConnectionCore;

// The sending side of a connection, bound to one error handler. Copies of the shared pointer
// keep the connection's core alive; calls after invalidation fail through the error handler.
class RemoteProxy {
public:
    RemoteProxy(std::shared_ptr<ConnectionCore> core, ErrorHandler errorHandler);
    void send(std::string_view selector, Json args, ReplyHandler onReply) const;

private:
    std::shared_ptr<ConnectionCore> m_core;
    std::shared_ptr<const ErrorHandler> m_errorHandler;
};

class Connection {
public:
    // The socket of a Mach service name (paths::machServiceSocket).
    Connection(std::string_view machServiceName, ConnectionOptions options = ConnectionOptions::None);
    Connection(const char* machServiceName, ConnectionOptions options = ConnectionOptions::None)
        : Connection(std::string_view(machServiceName), options) {}
    // A socket at an explicit path (tests, tools).
    explicit Connection(const std::filesystem::path& socketPath);
    // Invalidates the connection and waits until its handlers have run, so none runs after the
    // destructor returns (pending calls end through their error handlers). Do not destroy a
    // connection from a thread its queue's handlers are waiting for.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set before resume(); each runs on the connection's queue.
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    void resume();
    // Ends the connection for good: pending calls fail, the invalidation handler runs once.
    void invalidate();

    std::shared_ptr<RemoteProxy> remoteObjectProxy(ErrorHandler errorHandler);

    // The queue where replies and handlers run.
    Executor& queue();
    const std::filesystem::path& socketPath() const;
    // Calls sent and not yet ended.
    std::size_t pendingCallCount() const;

private:
    std::shared_ptr<ConnectionCore> m_core;
};

}  // namespace platform::ipc
