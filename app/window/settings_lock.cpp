/*
 * Tracks whether the settings are locked and reports only real transitions. Changes of either
 * setting and an unlock lead to update(), which recomputes the state and compares it with the last
 * one reported.
 */
#include "app/window/settings_lock.h"

#include "app/core/settings_manager.h"

namespace voltaro::window {

// The initializer order matters: isLocked() reads m_settings and m_unlocked, which are declared,
// and so initialized, before m_lastLocked.
SettingsLock::SettingsLock(core::SettingsManager& settings)
    : m_settings(settings), m_lastSleepDisabled(settings.completelyDisableSleep.get()), m_lastLocked(isLocked()) {
    // Each delivery carries the value set, so a change and its reversal are two changes.
    m_tokens += settings.completelyDisableSleep.sink(
        [this](const bool& on) {
            // A repeated equal value isn't a change and leaves the unlock standing. The reset
            // comes before update(), which reads the flag.
            if (on != m_lastSleepDisabled) m_unlocked = false;
            m_lastSleepDisabled = on;
            update();
        },
        {.dropFirst = true});
    m_tokens += settings.lockSettingsWhileSleepDisabled.sink([this](const bool&) { update(); }, {.dropFirst = true});
}

bool SettingsLock::isLocked() const {
    return m_settings.lockSettingsWhileSleepDisabled.get() && m_settings.completelyDisableSleep.get() && !m_unlocked;
}

void SettingsLock::unlock() {
    m_unlocked = true;
    update();
}

void SettingsLock::update() {
    bool locked = isLocked();
    if (locked == m_lastLocked) return;
    // Stored before the callback, so a callback that changes a setting compares against the
    // current state.
    m_lastLocked = locked;
    if (onChange) onChange(locked);
}

}  // namespace voltaro::window
