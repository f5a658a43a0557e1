#pragma once
// HelperDelegate: the listener delegate. The listener's admission check (the peer's executable
// against the authorised-client list) has already passed when it is asked; it exports the one
// HelperService, created on the first accepted connection, through the protocol's dispatcher.
//
// It also counts the accepted connections: when the last one ends, no client is left to end a
// forced discharge, so the service ends it (a new client takes over from that safe state).
// Each connection exports a session of its own that forwards to the dispatcher; the listener
// releases it with the connection, which is how the end of a connection is seen here.
#include <functional>
#include <memory>

#include "helper/helper_protocol.h"
#include "helper/helper_service.h"
#include "platform/executor.h"
#include "platform/ipc/listener.h"

namespace voltaro::helper {

class HelperDelegate final : public platform::ipc::ListenerDelegate {
public:
    using ServiceFactory = std::function<std::unique_ptr<HelperService>()>;
    // `mainQueue` is the listener's loop, where the delegate and the service live.
    HelperDelegate(ServiceFactory factory, platform::Executor& mainQueue);
    ~HelperDelegate() override;

    bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                   platform::ipc::ServerConnection& connection) override;

    // The service once a connection was accepted, else null.
    HelperService* service() const { return m_service.get(); }
    // Accepted connections not yet ended; read it on the main queue.
    int clientCount() const;

private:
    struct Clients;
    class ClientSession;

    ServiceFactory m_factory;
    std::unique_ptr<HelperService> m_service;
    std::shared_ptr<HelperDispatcher> m_dispatcher;
    std::shared_ptr<Clients> m_clients;
};

}  // namespace voltaro::helper
