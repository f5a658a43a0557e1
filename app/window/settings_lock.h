#pragma once
// The settings lock of the main window: locked while both lockSettingsWhileSleepDisabled and
// completelyDisableSleep are on and the user has not unlocked this session. An unlock lasts
// until completelyDisableSleep next changes, in either direction; nothing is stored, so a new
// launch starts locked whenever both settings are on.
#include <functional>

#include "platform/cancellable.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window {

class SettingsLock {
public:
    explicit SettingsLock(core::SettingsManager& settings);

    bool isLocked() const;
    bool isUnlockedThisSession() const { return m_unlocked; }
    // The banner's "解锁".
    void unlock();
    // Called with the new state whenever isLocked() changes.
    std::function<void(bool locked)> onChange;

private:
    void update();

    core::SettingsManager& m_settings;
    bool m_unlocked = false;
    bool m_lastSleepDisabled;
    bool m_lastLocked;
    platform::CancellableSet m_tokens;
};

}  // namespace voltaro::window
