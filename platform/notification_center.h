#pragma once
// NotificationCenter: in-process notifications by name, with an optional sender object and a
// user-info dictionary. An observer names the queue it wants to be called on; without one it
// is called synchronously by post(). Cross-process notifications (distributed, Darwin) are
// separate services of their own.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cancellable.h"
#include "platform/executor.h"
#include "platform/value.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // The process's default centre.
    static NotificationCenter& defaultCenter();

    // object == nullptr observes every sender; queue == nullptr calls inside post().
    Cancellable addObserver(std::string name, const void* object, Executor* queue, Handler handler);
    void post(std::string name, const void* object = nullptr, Dictionary userInfo = {});
    std::size_t observerCount(const std::string& name);

private:
    struct Observer {
        std::string name;
        const void* object;
        Executor* queue;
        Handler handler;
        bool active = true;
    };
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
};

}  // namespace platform
