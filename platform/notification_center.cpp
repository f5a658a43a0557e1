/*
 * Keeps a mutex-guarded list of observers and delivers each posting to those that match by name
 * and sender. post() copies the matches under the lock and calls or queues the handlers after
 * releasing it, so a handler may itself post, add or cancel observers without deadlock.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

Cancellable NotificationCenter::addObserver(std::string name, const void* object, Executor* queue, Handler handler) {
    auto observer = std::make_shared<Observer>(Observer{std::move(name), object, queue, std::move(handler)});
    {
        std::lock_guard lock(m_mutex);
        m_observers.push_back(observer);
    }
    // A weak reference keeps the cancel closure from prolonging the observer's life, and makes a
    // second cancel do nothing once the observer is gone. The closure also holds a plain pointer
    // to the centre, which must still exist when it runs.
    std::weak_ptr<Observer> weak = observer;
    return Cancellable([this, weak] {
        auto o = weak.lock();
        if (!o) return;
        std::lock_guard lock(m_mutex);
        o->active = false;
        std::erase(m_observers, o);
    });
}

void NotificationCenter::post(std::string name, const void* object, Dictionary userInfo) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& o : m_observers) {
            if (o->name == name && (o->object == nullptr || o->object == object)) targets.push_back(o);
        }
    }
    if (targets.empty()) return;
    auto note = std::make_shared<const Notification>(Notification{std::move(name), object, std::move(userInfo)});
    for (const auto& o : targets) {
        std::weak_ptr<Observer> weak = o;
        auto deliver = [weak, note] {
            auto target = weak.lock();
            // An observer cancelled by an earlier handler of the same posting is still held by
            // targets, so the weak pointer locks; the active flag is what stops the call.
            if (target && target->active) target->handler(*note);
        };
        if (o->queue)
            o->queue->post(deliver);
        else
            deliver();
    }
}

std::size_t NotificationCenter::observerCount(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_observers.begin(), m_observers.end(),
                                                  [&](const auto& o) { return o->name == name; }));
}

}  // namespace platform
