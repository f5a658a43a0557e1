#pragma once
// SingleInstance: one running instance of a program per user. The first start holds an
// exclusive lock on "<name>.lock" in the given folder and listens on "<name>.sock"; a later
// start finds the lock taken, sends its message (such as "reopen") to the running instance,
// waits for the acknowledgement and exits. Only peers of the same user are heard.
//
// Not for: the helper link or any request that needs an answer beyond the acknowledgement.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/executor.h"
#include "platform/result.h"

namespace platform {

enum class InstanceRole { primary, secondary };

class SingleInstance {
public:
    using Handler = std::function<void(const std::string& message)>;

    SingleInstance(std::filesystem::path folder, std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Primary when this process got the lock (kept until destruction), secondary when another
    // holds it; an error when the folder or the lock file cannot be used.
    Result<InstanceRole> claim();
    // Primary only: serves later starts; each message is handed to onMessage on `queue`.
    Status listen(Executor& queue, Handler onMessage);
    // Secondary only: delivers the message, retrying while the primary is still starting.
    Status send(const std::string& message, std::chrono::milliseconds timeout);

    std::filesystem::path socketPath() const;

private:
    void serve(Executor& queue, const Handler& onMessage);
    void answer(int client, Executor& queue, const Handler& onMessage);

    std::filesystem::path m_folder;
    std::string m_name;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
};

}  // namespace platform
