/*
 * Turns a run of save outcomes into one warning and one recovery line, with an atomic flag as its
 * only changing state.
 */
#include "platform/save_failure_log.h"

#include "platform/system_log.h"

namespace platform {

SaveFailureLog::SaveFailureLog(std::string component, std::string what)
    : m_component(std::move(component)), m_what(std::move(what)) {}

const Status& SaveFailureLog::record(const Status& outcome) {
    if (!outcome) {
        // exchange() returns the old value, so of several threads failing at once only one logs.
        if (!m_failing.exchange(true)) {
            systemLog(m_component, "saving the " + m_what + " failed: " + outcome.errorMessage() + "; retrying",
                      LogLevel::Warning);
        }
    } else if (m_failing.exchange(false)) {
        systemLog(m_component, "the " + m_what + " is saved again");
    }
    return outcome;
}

}  // namespace platform
