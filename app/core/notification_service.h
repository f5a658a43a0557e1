#pragma once
// NotificationService: the application's fixed local notifications, one method per notice,
// each with its fixed identifier, title and body. Permission is asked once at launch; every
// post first asks the centre for its current settings and goes out only while the user has
// allowed notices (authorised or provisional). Nothing is queued, retried or reported.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class UserNotificationCenter;
}

namespace voltaro::core {

class NotificationService {
public:
    // The process's service; it posts to the installed centre.
    static NotificationService& shared();

    // Without a centre it uses platform::currentUserNotificationCenter() at each call.
    explicit NotificationService(std::shared_ptr<platform::UserNotificationCenter> center = nullptr)
        : m_center(std::move(center)) {}

    void requestAuthorizationIfNeeded();

    void topUpWhileUnplugged();
    void topUpWhileCalibration();
    void dischargeWhileUnplugged();
    void dischargeCompleted(std::int64_t limit);
    void dischargeInfo(bool started);
    void settingsExported(const std::string& path);
    void debugInfoSaved(const std::string& path);
    void helperInstallSuccess();

private:
    void send(std::string title, std::string body, std::string identifier);
    std::shared_ptr<platform::UserNotificationCenter> center();

    std::shared_ptr<platform::UserNotificationCenter> m_center;
};

}  // namespace voltaro::core
