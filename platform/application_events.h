#pragma once
// The application's activation notices, posted on the default NotificationCenter by the
// application shell (from Qt's application state) and observed by the services.
namespace platform {

inline constexpr const char* kApplicationDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActive = "NSApplicationWillResignActiveNotification";

}  // namespace platform
