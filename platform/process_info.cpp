#include "platform/process_info.h"

#include <mutex>

#include "platform/notification_center.h"

namespace platform {

namespace {

// Runs the backend's handler where the change arrives; the notification centre then hands it
// to each observer's own queue.
class ArrivalThread final : public Executor {
public:
    void post(Task task) override { task(); }
    void postAt(MonoTime, WorkItem item, Task task) override {
        if (item.beginRun()) task();
    }
    const Clock& clock() const override { return SystemClock::instance(); }
    bool isCurrent() const override { return false; }
};

struct Follower {
    std::mutex mutex;
    ArrivalThread arrival;
    Cancellable subscription;
};

Follower& follower() {
    // Never destroyed: a backend may report a change while the process exits.
    static auto* f = new Follower();
    return *f;
}

}  // namespace

ProcessInfo& ProcessInfo::processInfo() {
    static ProcessInfo info;
    return info;
}

bool ProcessInfo::isLowPowerModeEnabled() const {
    return powerEvents().isLowPowerModeEnabled();
}

void ProcessInfo::followPowerEvents(const std::shared_ptr<PowerEvents>& events) {
    auto& f = follower();
    std::lock_guard lock(f.mutex);
    f.subscription.cancel();
    if (!events) return;
    f.subscription = events->observeLowPowerMode(f.arrival, [](bool) {
        NotificationCenter::defaultCenter().post(kProcessInfoPowerStateDidChangeNotification, &processInfo());
    });
}

}  // namespace platform
