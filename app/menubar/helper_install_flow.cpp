/*
 * Runs the helper banner's actions and decides when an install may be announced. Two counters tell
 * late results apart: m_generation rises with each retry or install and guards the message line,
 * while m_installGeneration rises with installs only and guards the notification. A successful
 * install is announced at once if the helper is already connected; otherwise it waits in m_pending
 * until connectionChanged() reports a connection.
 */
#include "app/menubar/helper_install_flow.h"

#include "app/menubar/popover_banner_services.h"

namespace voltaro::menubar {

HelperInstallFlow::HelperInstallFlow(PopoverBannerServices& services, platform::Executor& main)
    : m_services(services), m_main(main) {
    std::weak_ptr<bool> alive = m_alive;
    m_cancellables += m_services.helperConnected().sink(
        [this, alive](const bool& connected) {
            if (alive.lock()) connectionChanged(connected);
        },
        {.dropFirst = true});
}

HelperInstallFlow::~HelperInstallFlow() {
    m_cancellables.cancelAll();
    *m_alive = false;
}

void HelperInstallFlow::setMessage(std::optional<std::string> message) {
    m_message = std::move(message);
    if (onChange) onChange();
}

// A retry owns the message line but keeps a pending notice: the retry is how an approved
// helper gets connected.
void HelperInstallFlow::retry() {
    ++m_generation;
    setMessage("正在重连…");
    m_services.retryConnection();
}

void HelperInstallFlow::install() {
    // Takes a new number from both counters, so results of earlier actions no longer match.
    Action action{++m_generation, ++m_installGeneration};
    m_pending.reset();
    setMessage(std::nullopt);
    std::weak_ptr<bool> alive = m_alive;
    m_services.installPrivilegedHelper([this, alive, action](bool success, std::string message) {
        m_main.post([this, alive, action, success, message] {
            if (alive.lock()) completed(action, success, message, true);
        });
    });
}

void HelperInstallFlow::installWithAdmin() {
    Action action{++m_generation, ++m_installGeneration};
    m_pending.reset();
    setMessage("正在请求管理员授权…");
    std::weak_ptr<bool> alive = m_alive;
    m_services.installHelperWithAdminPrivileges([this, alive, action](bool success, std::string message) {
        m_main.post([this, alive, action, success, message] {
            if (alive.lock()) completed(action, success, message, false);
        });
    });
}

void HelperInstallFlow::openSettings() {
    m_services.openLoginItemsSettings();
}

void HelperInstallFlow::completed(Action action, bool success, const std::string& message, bool submitted) {
    // A newer action owns the message line now; only a newer install drops the notice.
    if (action.message == m_generation) setMessage(success && submitted ? "已提交安装：" + message : message);
    // If a retry follows install 1, the counters stand at 2 and 1: the install's message is
    // dropped, but its success still counts here. A second install would make them 2 and 2 and end
    // it.
    if (!success || action.install != m_installGeneration) return;
    if (m_services.helperConnected().get()) {
        m_services.helperInstallSuccess();
        return;
    }
    m_pending = action.install;
}

void HelperInstallFlow::connectionChanged(bool connected) {
    if (!connected || !m_pending || *m_pending != m_installGeneration) return;
    // Cleared before the call, so a connection that drops and returns does not announce the same
    // install again.
    m_pending.reset();
    m_services.helperInstallSuccess();
}

}  // namespace voltaro::menubar
