#include "app/window/care/clamshell_control.h"

#include "app/control/xpc_client.h"
#include "app/core/user_facing_text.h"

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

// A write that lost its link after it was sent changes no state: the switch keeps the helper's
// last known answer and stays usable, and the status line says the helper was not reached. Any
// other failure asks the helper again, so the switch shows what it really has.
void ClamshellControl::setClamshellSleepDisabled(bool disabled) {
    if (!m_link.write) return;
    std::weak_ptr<ClamshellControl*> weak = m_self;
    auto& runtime = m_runtime;
    const bool sentOnALink = !m_link.reachable || m_link.reachable();
    m_link.write(disabled, [weak, &runtime, disabled, sentOnALink](bool success, std::string message) {
        const bool linkLost = !success && sentOnALink && message == XPCClient::kNotConnectedText;
        runtime.main().post([weak, disabled, success, linkLost, message = std::move(message)] {
            auto self = weak.lock();
            if (!self || !*self) return;
            ClamshellControl& control = **self;
            control.state.modify([&](ClamshellState& s) {
                s.clamshellStatusMessage =
                    core::userFacingText(message, XPCClient::kNotConnectedText, "BatteryCareView");
                if (success) {
                    s.clamshellSleepDisabled = disabled;
                    s.clamshellStateKnown = true;
                }
            });
            if (!success && !linkLost) control.refreshClamshellState();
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
