#include "app/control/clamshell_link.h"

#include <memory>
#include <mutex>

#include "app/control/xpc_client.h"
#include "platform/latch.h"
#include "platform/system_log.h"

namespace voltaro::control {

ClamshellLink ClamshellLink::of(XPCClient& client) {
    // The shared client outlives every window and the quit step; a client of a test is kept
    // by its owner for as long as the link is used.
    return ClamshellLink{
        [&client](std::function<void(std::optional<bool>)> done) { client.getClamshellSleepDisabled(std::move(done)); },
        [&client](bool disabled, std::function<void(bool, std::string)> done) {
            client.setClamshellSleepDisabled(disabled, std::move(done));
        }};
}

const char* clamshellQuitOutcomeName(ClamshellQuitOutcome outcome) {
    switch (outcome) {
        case ClamshellQuitOutcome::untouched:
            return "untouched";
        case ClamshellQuitOutcome::restored:
            return "restored";
        case ClamshellQuitOutcome::failed:
            return "failed";
        case ClamshellQuitOutcome::unanswered:
            return "unanswered";
    }
    return "unanswered";
}

namespace {

// One reply slot that a late reply may still fill after the wait has given up.
template <class T>
struct QuitSlot {
    std::mutex mutex;
    T value{};
    platform::Latch done;

    void fill(T v) {
        {
            std::lock_guard lock(mutex);
            value = std::move(v);
        }
        done.signal();
    }
    std::optional<T> waitUntil(platform::Runtime& runtime, platform::MonoTime deadline) {
        const platform::Duration left = deadline - runtime.now();
        if (!done.isSignalled() && (left <= platform::Duration::zero() || !done.wait(runtime, left)))
            return std::nullopt;
        std::lock_guard lock(mutex);
        return value;
    }
};

}  // namespace

ClamshellQuitOutcome restoreClamshellSleepAtQuit(platform::Runtime& runtime, const ClamshellLink& link,
                                                 platform::Duration budget) {
    if (!link.query || !link.write) return ClamshellQuitOutcome::unanswered;
    const platform::MonoTime deadline = runtime.now() + budget;

    auto asked = std::make_shared<QuitSlot<std::optional<bool>>>();
    link.query([asked](std::optional<bool> disabled) { asked->fill(disabled); });
    auto answer = asked->waitUntil(runtime, deadline);
    if (!answer || !*answer) {
        platform::systemLog("App", "退出时未能询问合盖禁睡状态");
        return ClamshellQuitOutcome::unanswered;
    }
    if (!**answer) return ClamshellQuitOutcome::untouched;

    using WriteReply = std::pair<bool, std::string>;
    auto written = std::make_shared<QuitSlot<WriteReply>>();
    link.write(false, [written](bool success, std::string message) { written->fill({success, std::move(message)}); });
    auto reply = written->waitUntil(runtime, deadline);
    if (!reply) {
        platform::systemLog("App", "退出时恢复合盖睡眠未获应答");
        return ClamshellQuitOutcome::unanswered;
    }
    platform::systemLog("App", "退出时恢复合盖睡眠：" + reply->second);
    return reply->first ? ClamshellQuitOutcome::restored : ClamshellQuitOutcome::failed;
}

}  // namespace voltaro::control
