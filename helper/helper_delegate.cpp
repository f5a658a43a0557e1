/*
 * Creates the service when the first connection arrives, gives each accepted connection a session
 * that forwards its requests, and has the service end a forced discharge once the last session is
 * gone. The count rises on acceptance and falls in a task posted by the session's destructor.
 * Sessions hold the count weakly, so a task that runs after the delegate has gone finds nothing
 * and stops.
 */
#include "helper/helper_delegate.h"

#include <atomic>

#include "helper/call_lanes.h"

namespace voltaro::helper {

// Sessions end on any thread and post their end to the main queue, where the service lives.
struct HelperDelegate::Clients {
    Clients(platform::Executor& queue, std::function<void()> lastGone)
        : mainQueue(queue), onLastGone(std::move(lastGone)) {}
    platform::Executor& mainQueue;
    std::function<void()> onLastGone;
    std::atomic<int> count{0};
};

class HelperDelegate::ClientSession final : public platform::ipc::ExportedObject {
public:
    ClientSession(std::shared_ptr<HelperDispatcher> dispatcher, std::shared_ptr<Clients> clients, CallLanes lanes)
        : m_dispatcher(std::move(dispatcher)), m_clients(clients), m_lanes(lanes), m_lane(lanes.openLane()) {}
    ~ClientSession() override {
        // In the connection's lane: after every request it already handed to the main queue.
        m_lanes.post(*m_lane, [weak = m_clients] {
            auto clients = weak.lock();
            // fetch_sub returns the count before the subtraction: with two clients the first to
            // end sees 2 and stops here, the second sees 1 and goes on.
            if (!clients || clients->count.fetch_sub(1) > 1) return;
            if (clients->onLastGone) clients->onLastGone();
        });
    }
    void handleRequest(const std::string& selector, const platform::ipc::Json& args,
                       platform::ipc::ReplyBlock reply) override {
        CallLanes::Scope inLane(*m_lane);
        m_dispatcher->handleRequest(selector, args, std::move(reply));
    }

private:
    std::shared_ptr<HelperDispatcher> m_dispatcher;
    std::weak_ptr<Clients> m_clients;
    CallLanes m_lanes;  // a handle: the lanes outlive the service
    std::shared_ptr<CallLanes::Lane> m_lane;
};

HelperDelegate::HelperDelegate(ServiceFactory factory, platform::Executor& mainQueue)
    : m_factory(std::move(factory)), m_clients(std::make_shared<Clients>(mainQueue, [this] {
          // m_clients is declared last and so destroyed first, before the service this callback
          // reaches through `this`.
          if (m_service) m_service->endForcedDischargeWithoutClient();
      })) {}

HelperDelegate::~HelperDelegate() = default;

bool HelperDelegate::shouldAcceptNewConnection(platform::ipc::Listener&, platform::ipc::ServerConnection& connection) {
    if (!m_service) {
        m_service = m_factory();
        // A null service refuses this connection only; m_service stays empty, so the next
        // connection calls the factory again.
        if (!m_service) return false;
        m_dispatcher = std::make_shared<HelperDispatcher>(*m_service);
    }
    // Counted before the session exists, so its end can never be subtracted before it was added.
    ++m_clients->count;
    connection.setExportedObject(std::make_shared<ClientSession>(m_dispatcher, m_clients, m_service->callLanes()));
    return true;
}

int HelperDelegate::clientCount() const {
    return m_clients->count.load();
}

}  // namespace voltaro::helper
