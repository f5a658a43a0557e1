/*
 * Wraps the client's clamshell calls as three callables and gives lid-closed sleep back while the
 * application quits. The constructor sends the question and fixes one deadline; finish() waits for
 * the answer, writes false when the answer is true, and waits for that reply against the same
 * deadline. Replies land in shared slots, a locked value plus a latch, where the replying thread
 * and the waiting thread meet.
 */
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
        },
        [&client] { return client.isConnected.get(); }};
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
        // Signalled after the value is stored and the lock released, so a waiter woken here finds
        // the value complete and the mutex free.
        done.signal();
    }
    std::optional<T> waitUntil(platform::Runtime& runtime, platform::MonoTime deadline) {
        // Worked out anew on each call: with a budget of 1 s and 0.7 s gone, the wait lasts at
        // most 0.3 s. The latch is tested before the time, so a reply already in is returned even
        // past the deadline.
        const platform::Duration left = deadline - runtime.now();
        if (!done.isSignalled() && (left <= platform::Duration::zero() || !done.wait(runtime, left)))
            return std::nullopt;
        std::lock_guard lock(mutex);
        return value;
    }
};

}  // namespace

struct ClamshellQuitRestore::Slots {
    QuitSlot<std::optional<bool>> asked;
    QuitSlot<std::pair<bool, std::string>> written;
};

ClamshellQuitRestore::ClamshellQuitRestore(platform::Runtime& runtime, ClamshellLink link, platform::Duration budget)
    : m_runtime(runtime),
      m_link(std::move(link)),
      m_deadline(runtime.now() + budget),
      m_slots(std::make_shared<Slots>()) {
    if (!m_link.query || !m_link.write) {
        m_outcome = ClamshellQuitOutcome::unanswered;
        return;
    }
    // The reply may come after the wait has given up: the slots outlive this object.
    m_link.query([slots = m_slots](std::optional<bool> disabled) { slots->asked.fill(disabled); });
}

ClamshellQuitOutcome ClamshellQuitRestore::finish() {
    // The first outcome is kept, so a repeated call sends no second write.
    if (m_outcome) return *m_outcome;
    auto answer = m_slots->asked.waitUntil(m_runtime, m_deadline);
    // An empty outer optional means the wait ran out, an empty inner one that the state could not
    // be learned; in both cases nothing is written.
    if (!answer || !*answer) {
        platform::systemLog("App", "退出时未能询问合盖禁睡状态");
        return *(m_outcome = ClamshellQuitOutcome::unanswered);
    }
    if (!**answer) return *(m_outcome = ClamshellQuitOutcome::untouched);
    // Sent even when the answer used up the budget. The outcome may then be unanswered although
    // the helper still carries the write out.
    m_link.write(false, [slots = m_slots](bool success, std::string message) {
        slots->written.fill({success, std::move(message)});
    });
    auto reply = m_slots->written.waitUntil(m_runtime, m_deadline);
    if (!reply) {
        platform::systemLog("App", "退出时恢复合盖睡眠未获应答");
        return *(m_outcome = ClamshellQuitOutcome::unanswered);
    }
    platform::systemLog("App", "退出时恢复合盖睡眠：" + reply->second);
    return *(m_outcome = reply->first ? ClamshellQuitOutcome::restored : ClamshellQuitOutcome::failed);
}

ClamshellQuitOutcome restoreClamshellSleepAtQuit(platform::Runtime& runtime, const ClamshellLink& link,
                                                 platform::Duration budget) {
    return ClamshellQuitRestore(runtime, link, budget).finish();
}

}  // namespace voltaro::control
