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

void HelperInstallFlow::retry() {
    ++m_generation;
    m_pending.reset();
    setMessage("正在重连…");
    m_services.retryConnection();
}

void HelperInstallFlow::install() {
    unsigned generation = ++m_generation;
    m_pending.reset();
    setMessage(std::nullopt);
    std::weak_ptr<bool> alive = m_alive;
    m_services.installPrivilegedHelper([this, alive, generation](bool success, std::string message) {
        m_main.post([this, alive, generation, success, message] {
            if (alive.lock()) completed(generation, success, message, true);
        });
    });
}

void HelperInstallFlow::installWithAdmin() {
    unsigned generation = ++m_generation;
    m_pending.reset();
    setMessage("正在请求管理员授权…");
    std::weak_ptr<bool> alive = m_alive;
    m_services.installHelperWithAdminPrivileges([this, alive, generation](bool success, std::string message) {
        m_main.post([this, alive, generation, success, message] {
            if (alive.lock()) completed(generation, success, message, false);
        });
    });
}

void HelperInstallFlow::openSettings() {
    m_services.openLoginItemsSettings();
}

void HelperInstallFlow::completed(unsigned generation, bool success, const std::string& message, bool submitted) {
    // A newer action owns the message line now.
    if (generation != m_generation) return;
    setMessage(success && submitted ? "已提交安装：" + message : message);
    if (!success) return;
    if (m_services.helperConnected().get()) {
        m_services.helperInstallSuccess();
        return;
    }
    m_pending = generation;
}

void HelperInstallFlow::connectionChanged(bool connected) {
    if (!connected || !m_pending || *m_pending != m_generation) return;
    m_pending.reset();
    m_services.helperInstallSuccess();
}

}  // namespace voltaro::menubar
