#pragma once
// The intents socket: the running application serves its automation actions to voltaro-shortcuts
// on paths::privateUserRuntimeDir()/voltaro-intents.sock, on the helper link's own server
// (ipc::Listener) with a loop thread of its own. Peers of other users are closed before a byte is
// read and are told nothing. Frames are the helper link's (platform/ipc/wire.h): one request
//   selector "perform", args [type name, has limit, limit, mode raw value or ""]
// answered by one reply
//   [performed, value, has dialogue, dialogue]
// after which the connection closes; a malformed request (or one whose texts are not UTF-8) gets
// the error "bad request", and a client that sends nothing, or not its whole request, within
// kSilentClientTimeout is closed. Clients are served at once, each on its connection's queue; the
// actions run on the main queue one at a time.
#include <filesystem>
#include <memory>
#include <thread>

#include "app/automation/shortcut_actions.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace platform {
class PollLoop;
}
namespace platform::ipc {
class Listener;
class ListenerDelegate;
}  // namespace platform::ipc

namespace voltaro::automation {

inline constexpr const char* kIntentsSocketName = "voltaro-intents.sock";
inline constexpr const char* kPerformSelector = "perform";
// A client silent for this long, or whose whole request has not come this long after it was
// admitted, is closed; checked every kSweepInterval.
inline constexpr platform::Duration kSilentClientTimeout = std::chrono::seconds(2);
inline constexpr platform::Duration kSweepInterval = std::chrono::milliseconds(250);

// In paths::privateUserRuntimeDir(); an error when no private folder can be had.
platform::Result<std::filesystem::path> intentsSocketPath();

class IntentsServer {
public:
    IntentsServer(platform::Runtime& runtime, ActionEnvironment environment, std::filesystem::path socketPath);
    // Stops serving and closes every connection; an action already posted to the main queue
    // still runs there, and its reply goes nowhere.
    ~IntentsServer();
    IntentsServer(const IntentsServer&) = delete;
    IntentsServer& operator=(const IntentsServer&) = delete;

    platform::Status start();
    const std::filesystem::path& socketPath() const { return m_path; }

private:
    platform::Runtime& m_runtime;
    std::shared_ptr<const ActionEnvironment> m_environment;
    std::filesystem::path m_path;
    std::unique_ptr<platform::PollLoop> m_loop;
    std::unique_ptr<platform::ipc::ListenerDelegate> m_delegate;
    std::unique_ptr<platform::ipc::Listener> m_listener;
    std::thread m_thread;
};

}  // namespace voltaro::automation
