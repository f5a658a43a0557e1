#pragma once
// The names of the application's own notices on the default notification centre: the
// delegate observes them, and the status item and the windows post or observe them too.
#include "platform/application_events.h"

namespace voltaro::core {

inline constexpr const char* kOpenSettingsNotification = "openSettings";
inline constexpr const char* kTestFlipDockAnimationNotification = "testFlipDockAnimation";
inline constexpr const char* kDidBecomeActiveNotification = platform::kApplicationDidBecomeActive;

}  // namespace voltaro::core
