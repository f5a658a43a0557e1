#include "app/window/care/clamshell_control.h"

namespace voltaro::window {

ClamshellControl::ClamshellControl(platform::Runtime& runtime, control::ClamshellLink link)
    : m_runtime(runtime), m_link(std::move(link)), m_self(std::make_shared<ClamshellControl*>(this)) {}

ClamshellControl::~ClamshellControl() {
    *m_self = nullptr;
}

// Replies may arrive on a connection thread: only the block posted to the main queue touches
// the state.
void ClamshellControl::refreshClamshellState() {
    if (!m_link.query) return;
    std::weak_ptr<ClamshellControl*> weak = m_self;
    auto& runtime = m_runtime;
    m_link.query([weak, &runtime](std::optional<bool> disabled) {
        runtime.main().post([weak, disabled] {
            auto self = weak.lock();
            if (!self || !*self) return;
            (*self)->state.modify([&](ClamshellState& s) {
                if (!disabled) {
                    s.clamshellStateKnown = false;
                    return;
                }
                s.clamshellSleepDisabled = *disabled;
                s.clamshellStateKnown = true;
            });
        });
    });
}

void ClamshellControl::setClamshellSleepDisabled(bool disabled) {
    if (!m_link.write) return;
    std::weak_ptr<ClamshellControl*> weak = m_self;
    auto& runtime = m_runtime;
    m_link.write(disabled, [weak, &runtime, disabled](bool success, std::string message) {
        runtime.main().post([weak, disabled, success, message = std::move(message)] {
            auto self = weak.lock();
            if (!self || !*self) return;
            ClamshellControl& control = **self;
            control.state.modify([&](ClamshellState& s) {
                s.clamshellStatusMessage = message;
                if (success) {
                    s.clamshellSleepDisabled = disabled;
                    s.clamshellStateKnown = true;
                }
            });
            if (!success) control.refreshClamshellState();
        });
    });
}

void ClamshellControl::switchFlipped(bool on) {
    if (!state.get().clamshellStateKnown) return;
    if (on) {
        state.modify([](ClamshellState& s) { s.showClamshellConfirmation = true; });
        return;
    }
    setClamshellSleepDisabled(false);
}

void ClamshellControl::confirm() {
    state.modify([](ClamshellState& s) { s.showClamshellConfirmation = false; });
    setClamshellSleepDisabled(true);
}

void ClamshellControl::cancel() {
    state.modify([](ClamshellState& s) { s.showClamshellConfirmation = false; });
}

}  // namespace voltaro::window
