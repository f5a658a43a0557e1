#pragma once
// The helper's lid-closed sleep switch as the application uses it: one query and one write,
// each completing exactly once on any thread, and the quit step that gives lid-closed sleep
// back when the helper still holds it off.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime.h"

namespace voltaro {
class XPCClient;
}

namespace voltaro::control {

struct ClamshellLink {
    // Whether the helper disabled lid-closed sleep; none without a connection or an answer.
    std::function<void(std::function<void(std::optional<bool> disabled)>)> query;
    // disabled true: lid-closed sleep off; done(success, message).
    std::function<void(bool disabled, std::function<void(bool success, std::string message)>)> write;
    // Whether a request can reach the helper now (none: always). A write sent while it can
    // that ends unreached lost its link on the way, not at the start.
    std::function<bool()> reachable;

    // Through the client's wrappers.
    static ClamshellLink of(XPCClient& client);
};

enum class ClamshellQuitOutcome {
    untouched,   // the helper reports lid-closed sleep as the system's
    restored,    // it was off and is back
    failed,      // the helper refused to restore it
    unanswered,  // no connection, or no answer within the budget
};
const char* clamshellQuitOutcomeName(ClamshellQuitOutcome outcome);

inline constexpr platform::Duration kClamshellQuitBudget = std::chrono::seconds(1);

// At quit: asks the helper at once and, when it has lid-closed sleep off, restores it. The
// replies are waited for on the runtime's clock, `budget` in all from the question, so a
// silent helper cannot hold up the exit; the wait may start later (other quit steps run
// meanwhile) and then has only what is left of the budget.
class ClamshellQuitRestore {
public:
    ClamshellQuitRestore(platform::Runtime& runtime, ClamshellLink link,
                         platform::Duration budget = kClamshellQuitBudget);
    ClamshellQuitRestore(const ClamshellQuitRestore&) = delete;
    ClamshellQuitRestore& operator=(const ClamshellQuitRestore&) = delete;
    // Waits for the answer, sends the restore when needed and waits for its reply; once.
    ClamshellQuitOutcome finish();

    struct Slots;

private:
    platform::Runtime& m_runtime;
    ClamshellLink m_link;
    platform::MonoTime m_deadline;
    std::shared_ptr<Slots> m_slots;
    std::optional<ClamshellQuitOutcome> m_outcome;
};

// Both steps at once.
ClamshellQuitOutcome restoreClamshellSleepAtQuit(platform::Runtime& runtime, const ClamshellLink& link,
                                                 platform::Duration budget = kClamshellQuitBudget);

}  // namespace voltaro::control
