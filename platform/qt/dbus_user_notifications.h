#pragma once
// User notifications on the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). A notice with an identifier shown before replaces that one (replaces_id).
// Without a session bus or a notification service the state is denied and nothing is sent;
// the desktop has no per-application permission, so a reachable service counts as authorised.
// Every call runs on the given queue (blocking bus calls stay off the main thread), and every
// answer is delivered there.
#include <map>
#include <mutex>
#include <string>

#include "platform/user_notifications.h"

class QDBusConnection;

namespace platform::qt {

class DBusUserNotificationCenter final : public UserNotificationCenter {
public:
    explicit DBusUserNotificationCenter(Executor& queue, std::string applicationName = "Voltaro");

    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
    void requestAuthorization(unsigned options, std::function<void(bool, std::string)> completion) override;
    void add(NotificationRequest request, std::function<void(std::string)> completion = {}) override;

private:
    bool serviceAvailable();
    std::string notify(const NotificationRequest& request);
    bool rendersMarkup(QDBusConnection& bus);

    Executor& m_queue;
    std::string m_applicationName;
    std::mutex m_mutex;
    std::map<std::string, unsigned> m_shownIds;  // identifier -> the service's notice id
};

}  // namespace platform::qt
