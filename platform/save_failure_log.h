#pragma once
// SaveFailureLog: one file's failed saves, logged once per streak. A disk that stays full fails
// every retry; the log says so when the streak starts and again when a save succeeds, not at
// every attempt in between. Any thread.
#include <atomic>
#include <string>

#include "platform/result.h"

namespace platform {

class SaveFailureLog {
public:
    // `component` is the log's tag; `what` names the file in the lines ("history file").
    SaveFailureLog(std::string component, std::string what);

    // Notes the outcome of one save and returns it unchanged.
    const Status& record(const Status& outcome);
    bool failing() const { return m_failing.load(); }

private:
    std::string m_component;
    std::string m_what;
    std::atomic<bool> m_failing{false};
};

}  // namespace platform
