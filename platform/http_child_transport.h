#pragma once
// The HTTP transport of the application: each transfer runs in a child process of its own,
// VoltaroFetch, the bundle's executable beside the application's. The child runs the Qt
// Network backend (platform/qt/qt_http_transport.h) with the transport policy, the body bound
// and both time-outs, reports over a pipe in the frames of platform/http_child_protocol.h and
// exits when its transfer ends, so the application itself never loads a TLS stack and keeps
// nothing of one between checks.
//
// Every call ends exactly once, on the main queue and never inside the call: with the child's
// answer, or with an error when the child cannot start, dies, writes anything but well-formed
// frames, or outlives the request's time-outs (then it is killed). A download's file is made
// here (createDownloadFile) and handed to the child as its descriptor 3; it is removed on every
// failure. The child also ends when this process does: its standard input is the lifeline, and
// its end of the socket sees the close.
//
// Each transfer is watched by a thread of its own that ends with it (after its child is
// reaped); none runs between transfers.
#include <filesystem>
#include <memory>

#include "platform/executor.h"
#include "platform/http.h"

namespace platform {

class HttpChildTransport final : public HttpTransport {
public:
    HttpChildTransport(Executor& main, std::filesystem::path executable);
    // Closes the transport.
    ~HttpChildTransport() override;
    HttpChildTransport(const HttpChildTransport&) = delete;
    HttpChildTransport& operator=(const HttpChildTransport&) = delete;

    void get(HttpRequest request, std::function<void(HttpResult)> completion) override;
    void download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                  std::function<void(DownloadResult)> completion) override;

    // Kills the children still running and waits until they are reaped; their calls, and every
    // later one, end with Cancelled. For the owner's end, while completions may still hold the
    // transport.
    void close();

    struct State;
    struct Transfer;

private:
    void start(std::shared_ptr<Transfer> transfer);

    std::shared_ptr<State> m_state;
};

// The transfer child of the running bundle: VoltaroFetch in the folder of the application's
// own executable (Contents/MacOS).
std::filesystem::path bundledFetchExecutable();

}  // namespace platform
