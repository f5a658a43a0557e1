#pragma once
// User notifications: local notices shown by the desktop, as the platform's user-notification
// centre offers them. A request with the identifier of an earlier one replaces it, so at most
// one notice per identifier shows. Every answer arrives asynchronously on the centre's own
// queue, never inside the call.
//
// Not for: in-process or cross-process notifications between programs (notification_center.h,
// darwin_notify.h). Backends: the freedesktop notification service on the session bus
// (platform/qt/dbus_user_notifications.h) and RecordingUserNotificationCenter below for tests.
// main installs one with setUserNotificationCenter(); until then notices go nowhere (denied).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/executor.h"

namespace platform {

enum class AuthorizationStatus { NotDetermined, Denied, Authorized, Provisional, Ephemeral };

namespace AuthorizationOption {
inline constexpr unsigned Badge = 1u << 0;
inline constexpr unsigned Sound = 1u << 1;
inline constexpr unsigned Alert = 1u << 2;
}  // namespace AuthorizationOption

struct NotificationSettings {
    AuthorizationStatus authorizationStatus = AuthorizationStatus::NotDetermined;
};

struct NotificationContent {
    std::string title;
    std::string body;
    bool defaultSound = false;
};

// Delivered at once: this platform has no triggers.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
};

class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;
    // completion(granted, error text or empty); may be empty.
    virtual void requestAuthorization(unsigned options, std::function<void(bool, std::string)> completion) = 0;
    // completion(error text or empty); may be empty.
    virtual void add(NotificationRequest request, std::function<void(std::string)> completion = {}) = 0;
};

// The installed centre (the current notification centre of the process).
std::shared_ptr<UserNotificationCenter> currentUserNotificationCenter();
std::shared_ptr<UserNotificationCenter> setUserNotificationCenter(std::shared_ptr<UserNotificationCenter> center);

// For tests: keeps what would be shown, with a settable authorisation state. Answers run on
// the given executor (the test's main queue), so a test turns its loop to see them.
class RecordingUserNotificationCenter final : public UserNotificationCenter {
public:
    explicit RecordingUserNotificationCenter(Executor& callbackQueue,
                                             AuthorizationStatus status = AuthorizationStatus::NotDetermined);

    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
    void requestAuthorization(unsigned options, std::function<void(bool, std::string)> completion) override;
    void add(NotificationRequest request, std::function<void(std::string)> completion = {}) override;

    void setAuthorizationStatus(AuthorizationStatus status);
    // What a request for authorisation turns a not-determined state into.
    void setAnswerToRequest(AuthorizationStatus status);
    AuthorizationStatus authorizationStatus() const;

    // Every request added, in order, and what shows now (one per identifier, newest last).
    std::vector<NotificationRequest> added() const;
    std::vector<NotificationRequest> shown() const;
    int authorizationRequests() const;
    unsigned lastRequestedOptions() const;

private:
    Executor& m_queue;
    mutable std::mutex m_mutex;
    AuthorizationStatus m_status;
    AuthorizationStatus m_answer = AuthorizationStatus::Authorized;
    std::vector<NotificationRequest> m_added;
    std::vector<NotificationRequest> m_shown;
    int m_authorizationRequests = 0;
    unsigned m_lastOptions = 0;
};

}  // namespace platform
