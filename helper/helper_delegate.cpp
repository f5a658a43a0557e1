#include "helper/helper_delegate.h"

namespace voltaro::helper {

bool HelperDelegate::shouldAcceptNewConnection(platform::ipc::Listener&, platform::ipc::ServerConnection& connection) {
    if (!m_service) {
        m_service = m_factory();
        if (!m_service) return false;
        m_dispatcher = std::make_shared<HelperDispatcher>(*m_service);
    }
    connection.setExportedObject(m_dispatcher);
    return true;
}

}  // namespace voltaro::helper
