/*
 * Each notice method only supplies its text and identifier and hands them to send. There the
 * centre is looked up, its settings are requested, and the request is added from the settings
 * callback. The methods therefore return without telling the caller whether a notice was shown.
 * The callbacks capture the centre and the strings but not the service.
 */
#include "app/core/notification_service.h"

#include "platform/user_notifications.h"

namespace voltaro::core {

using platform::AuthorizationStatus;

// The object is never deleted, so no destructor runs at exit while other code may still hold the
// reference.
NotificationService& NotificationService::shared() {
    static NotificationService* service = new NotificationService();  // lives for the process
    return *service;
}

std::shared_ptr<platform::UserNotificationCenter> NotificationService::center() {
    return m_center ? m_center : platform::currentUserNotificationCenter();
}

void NotificationService::requestAuthorizationIfNeeded() {
    auto target = center();
    target->getNotificationSettings([target](platform::NotificationSettings settings) {
        // A user who has already allowed or refused is not asked again.
        if (settings.authorizationStatus != AuthorizationStatus::NotDetermined) return;
        // The answer is ignored because send reads the current settings before every post.
        target->requestAuthorization(platform::AuthorizationOption::Alert | platform::AuthorizationOption::Sound,
                                     [](bool, std::string) {});
    });
}

void NotificationService::send(std::string title, std::string body, std::string identifier) {
    auto target = center();
    // The strings are moved into the callback and the centre is held by shared pointer, so both
    // stay valid if the callback runs after send has returned.
    target->getNotificationSettings([target, title = std::move(title), body = std::move(body),
                                     identifier = std::move(identifier)](platform::NotificationSettings settings) {
        auto status = settings.authorizationStatus;
        if (status != AuthorizationStatus::Authorized && status != AuthorizationStatus::Provisional) return;
        platform::NotificationRequest request{identifier, {title, body, true}};
        target->add(std::move(request));
    });
}

void NotificationService::topUpWhileUnplugged() {
    send("无法充满", "当前未连接电源。连接电源后才能充电至 100%。", "topup-unplugged");
}

void NotificationService::topUpWhileCalibration() {
    send("校准进行中", "电池校准正在运行，「充满」会被跳过。校准完成后再使用。", "topup-calibration");
}

void NotificationService::dischargeWhileUnplugged() {
    send("无法开始放电", "当前未连接电源，电池已在自行放电。连接电源后再使用放电模式。", "discharge-unplugged");
}

// The limit goes into the text as given, without a range check: 80 reads "已放电至 80% 充电上限".
void NotificationService::dischargeCompleted(std::int64_t limit) {
    send("放电完成",
         "已放电至 " + std::to_string(limit) + "% 充电上限，已切换为直通供电：电源直接供电，电池不充电也不放电。",
         "discharge-completed");
}

// Start and end share one identifier; only the body differs.
void NotificationService::dischargeInfo(bool started) {
    send("放电模式",
         started ? "已开始主动放电，电池将放电至设定的充电上限，到达后自动转入直通供电。"
                 : "放电模式已结束，恢复正常充电策略。",
         "discharge-info");
}

void NotificationService::settingsExported(const std::string& path) {
    send("设置文件已导出", path, "settings-exported");
}

void NotificationService::debugInfoSaved(const std::string& path) {
    send("调试文件已保存", path, "debug-saved");
}

void NotificationService::helperInstallSuccess() {
    send("特权辅助工具", "特权辅助工具安装成功，放电与充电控制已就绪。", "helper-install-success");
}

}  // namespace voltaro::core
