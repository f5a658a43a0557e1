#pragma once
// The intents socket: the running application serves its automation actions to voltaro-shortcuts
// on paths::userRuntimeDir()/voltaro-intents.sock. Peers of other users are closed before a byte
// is read (SO_PEERCRED). Frames are the helper link's (platform/ipc/wire.h): one request
//   selector "perform", args [type name, has limit, limit, mode raw value or ""]
// answered by one reply
//   [performed, value, has dialogue, dialogue]
// after which the connection closes. Requests run on the main queue one at a time.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/automation/shortcut_actions.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace voltaro::automation {

inline constexpr const char* kIntentsSocketName = "voltaro-intents.sock";
inline constexpr const char* kPerformSelector = "perform";

std::filesystem::path intentsSocketPath();

class IntentsServer {
public:
    IntentsServer(platform::Runtime& runtime, ActionEnvironment environment,
                  std::filesystem::path socketPath = intentsSocketPath());
    // Stops serving and joins the thread; a request waiting for the main queue is abandoned.
    ~IntentsServer();
    IntentsServer(const IntentsServer&) = delete;
    IntentsServer& operator=(const IntentsServer&) = delete;

    platform::Status start();
    const std::filesystem::path& socketPath() const { return m_path; }

private:
    void serve();
    void handle(int fd);
    std::optional<ActionResult> runOnMain(const ActionRequest& request);

    // Shared with work posted to the main queue, which may run after the server has gone.
    struct Shared {
        ActionEnvironment environment;
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;
    };

    platform::Runtime& m_runtime;
    std::shared_ptr<Shared> m_shared;
    std::filesystem::path m_path;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace voltaro::automation
