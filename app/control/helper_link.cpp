/*
 * Puts the platform's IPC connection behind the HelperLink interface, so users of a link need not
 * know the transport. openHelperLink creates the implementation, which forwards handlers, resume
 * and invalidate to a privileged connection and builds helper proxies on it with the caller's
 * error handler.
 */
#include "app/control/helper_link.h"

#include "platform/ipc/connection.h"

namespace voltaro {

namespace {

class IpcHelperLink final : public HelperLink {
public:
    explicit IpcHelperLink(const std::string& machServiceName)
        : m_connection(machServiceName, platform::ipc::ConnectionOptions::Privileged) {}

    void setInterruptionHandler(std::function<void()> handler) override {
        m_connection.setInterruptionHandler(std::move(handler));
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        m_connection.setInvalidationHandler(std::move(handler));
    }
    void resume() override { m_connection.resume(); }
    void invalidate() override { m_connection.invalidate(); }
    std::shared_ptr<helper::HelperProtocol> remoteObjectProxy(ErrorHandler errorHandler) override {
        return helper::makeHelperProxy(m_connection, std::move(errorHandler));
    }

private:
    // Held by value, so the connection object lives exactly as long as the link.
    platform::ipc::Connection m_connection;
};

}  // namespace

std::shared_ptr<HelperLink> openHelperLink(const std::string& machServiceName) {
    return std::make_shared<IpcHelperLink>(machServiceName);
}

}  // namespace voltaro
