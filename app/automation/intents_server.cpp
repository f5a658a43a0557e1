#include "app/automation/intents_server.h"

#include "platform/ipc/listener.h"
#include "platform/ipc/wire.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"

namespace voltaro::automation {

namespace ipc = platform::ipc;

namespace {

std::optional<ActionRequest> requestOf(const std::string& selector, const ipc::Json& a) {
    if (selector != kPerformSelector) return std::nullopt;
    if (!a.is_array() || a.size() != 4 || !a[0].is_string() || !a[1].is_boolean() || !a[2].is_number_integer() ||
        !a[3].is_string())
        return std::nullopt;
    // Text that is not UTF-8 would be echoed into a reply no reader accepts.
    auto typeName = ipc::WireTraits<std::string>::decode(a[0]);
    auto mode = ipc::WireTraits<std::string>::decode(a[3]);
    if (!typeName || !mode) return std::nullopt;
    ActionRequest request;
    request.typeName = std::move(*typeName);
    if (a[1].get<bool>()) request.limit = a[2].get<std::int64_t>();
    if (!mode->empty()) request.mode = std::move(*mode);
    return request;
}

// Checks a request on its connection's queue and runs the action on the main queue, which
// answers from there.
class PerformRequests final : public ipc::ExportedObject {
public:
    PerformRequests(platform::Runtime& runtime, std::shared_ptr<const ActionEnvironment> environment)
        : m_runtime(runtime), m_environment(std::move(environment)) {}

    void handleRequest(const std::string& selector, const ipc::Json& args, ipc::ReplyBlock reply) override {
        auto request = requestOf(selector, args);
        if (!request) return reply.fail("bad request");
        m_runtime.main().post([environment = m_environment, request = std::move(*request), reply] {
            auto result = runAction(*environment, request);
            reply(ipc::Json::array(
                {result.performed, result.value, result.dialog.has_value(), result.dialog.value_or("")}));
        });
    }

private:
    // The listener waits for running handlers before it goes, so the runtime outlives every call.
    platform::Runtime& m_runtime;
    std::shared_ptr<const ActionEnvironment> m_environment;
};

}  // namespace

platform::Result<std::filesystem::path> intentsSocketPath() {
    auto folder = platform::paths::privateUserRuntimeDir();
    if (!folder) return folder.error();
    return *folder / kIntentsSocketName;
}

IntentsServer::IntentsServer(platform::Runtime& runtime, ActionEnvironment environment,
                             std::filesystem::path socketPath)
    : m_runtime(runtime),
      m_environment(std::make_shared<const ActionEnvironment>(std::move(environment))),
      m_path(std::move(socketPath)) {}

IntentsServer::~IntentsServer() {
    if (m_thread.joinable()) {
        m_loop->stop();
        m_thread.join();
    }
    // Off the loop now that it stopped: closes the socket and every connection, and waits for
    // their handlers, which only post to the main queue.
    m_listener.reset();
}

platform::Status IntentsServer::start() {
    if (m_listener) return platform::makeError("intents socket: already started");
    m_loop = std::make_unique<platform::PollLoop>();
    m_delegate =
        std::make_unique<ipc::OneRequestPerConnection>(std::make_shared<PerformRequests>(m_runtime, m_environment));
    auto listener = std::make_unique<ipc::Listener>(*m_loop, m_path, ipc::AdmissionPolicy::sameUser());
    ipc::Listener::Limits limits;
    // No call is open while a client is silent, and none of its connections is kept then.
    limits.idleTimeout = kSilentClientTimeout;
    limits.idleKeptPerUser = 0;
    // A client trickling its request is never silent: the whole request has the same time.
    limits.requestDeadline = kSilentClientTimeout;
    limits.idleSweepInterval = kSweepInterval;
    listener->setLimits(limits);
    listener->setDelegate(m_delegate.get());
    if (auto resumed = listener->resume(); !resumed) return resumed;
    m_listener = std::move(listener);
    m_thread = std::thread([loop = m_loop.get()] { loop->run(); });
    return {};
}

}  // namespace voltaro::automation
