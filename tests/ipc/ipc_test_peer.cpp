// A second program for the helper-link tests: "serve" runs a listener with a recording service in
// its own process (so a test can kill it mid-call); "ping" is a client whose executable a test
// can copy and re-own to check admission.
//   ipc_test_peer serve <socket> <authorised executable> <reply|hold>
//   ipc_test_peer ping <socket>     prints "reply <text>", "error <text>" or "invalidated"
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "helper/helper_protocol.h"
#include "platform/ipc/listener.h"
#include "platform/poll_loop.h"
#include "tests/ipc/recording_helper_service.h"

using namespace platform;
using namespace voltaro;

namespace {

class ExportEverything final : public ipc::ListenerDelegate {
public:
    explicit ExportEverything(std::shared_ptr<ipc::ExportedObject> object) : m_object(std::move(object)) {}
    bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& c) override {
        c.setExportedObject(m_object);
        return true;
    }

private:
    std::shared_ptr<ipc::ExportedObject> m_object;
};

int serve(const std::string& socket, const std::string& authorised, const std::string& mode) {
    signal(SIGPIPE, SIG_IGN);
    testing::RecordingHelperService service;
    if (mode == "hold") service.setMode(testing::RecordingHelperService::Mode::Hold);
    ExportEverything delegate(std::make_shared<helper::HelperDispatcher>(service));
    PollLoop loop;
    ipc::Listener listener(loop, std::filesystem::path(socket),
                           ipc::AdmissionPolicy{{authorised}, ipc::OwnershipCheck::None});
    listener.setDelegate(&delegate);
    if (auto started = listener.resume(); !started) {
        std::fprintf(stderr, "cannot listen: %s\n", started.errorMessage().c_str());
        return 1;
    }
    loop.run();
    return 0;
}

int ping(const std::string& socket) {
    ipc::Connection connection{std::filesystem::path(socket)};
    std::promise<std::string> outcome;
    std::once_flag once;
    auto finish = [&](std::string text) { std::call_once(once, [&] { outcome.set_value(std::move(text)); }); };
    connection.setInvalidationHandler([&] { finish("invalidated"); });
    connection.resume();
    auto proxy = helper::makeHelperProxy(connection, [&](const Error& e) { finish("error " + e.message); });
    proxy->ping([&](std::string reply) { finish("reply " + reply); });
    auto result = outcome.get_future();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::printf("timeout\n");
        return 1;
    }
    std::printf("%s\n", result.get().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "ping") == 0) return ping(argv[2]);
    std::fprintf(stderr, "usage: ipc_test_peer serve <socket> <authorised> <reply|hold> | ping <socket>\n");
    return 2;
}
