#pragma once
// HelperDelegate: the listener delegate. The listener's admission check (the peer's executable
// against the authorised-client list) has already passed when it is asked; it exports the one
// HelperService, created on the first accepted connection, through the protocol's dispatcher.
#include <functional>
#include <memory>

#include "helper/helper_protocol.h"
#include "helper/helper_service.h"
#include "platform/ipc/listener.h"

namespace voltaro::helper {

class HelperDelegate final : public platform::ipc::ListenerDelegate {
public:
    using ServiceFactory = std::function<std::unique_ptr<HelperService>()>;
    explicit HelperDelegate(ServiceFactory factory) : m_factory(std::move(factory)) {}

    bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                   platform::ipc::ServerConnection& connection) override;

    // The service once a connection was accepted, else null.
    HelperService* service() const { return m_service.get(); }

private:
    ServiceFactory m_factory;
    std::unique_ptr<HelperService> m_service;
    std::shared_ptr<HelperDispatcher> m_dispatcher;
};

}  // namespace voltaro::helper
