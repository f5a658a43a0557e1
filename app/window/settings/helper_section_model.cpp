/*
 * Turns the helper's state into what the section displays, and runs install and removal requests
 * one at a time. helperSectionLook() maps plain facts to box, texts and buttons. HelperSectionFlow
 * raises busy, sets or clears the message and calls the services; the completion ends in apply()
 * on the main queue. Since a request can outlast the flow, its completion checks a weak reference
 * to m_alive before touching any member.
 */
#include "app/window/settings/helper_section_model.h"

#include "app/control/charge_service.h"
#include "app/control/xpc_client.h"

namespace voltaro::window::settings {

namespace {

// Works through the input once, so the ampersand of an entity just written is not escaped again:
// a<b&c becomes a&lt;b&amp;c. UTF-8 text passes through unchanged, because the bytes of a
// multi-byte character never equal these ASCII characters.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

class ChargeServiceHelperServices final : public HelperSectionServices {
public:
    ChargeServiceHelperServices(std::shared_ptr<control::ChargeService> charge, XPCClient& client)
        : m_charge(std::move(charge)), m_client(client) {}

    // A null charge service reads as not installed.
    bool isInstalled() const override { return m_charge && m_charge->isPrivilegedHelperInstalled(); }
    bool isConnected() const override { return m_client.isConnected.get(); }
    std::string daemonStatusText() const override { return m_client.daemonStatusText(); }
    bool approvalPending() const override { return m_client.daemonNeedsApproval(); }
    platform::Cancellable observe(std::function<void()> changed) override {
        // Two subscriptions have to travel in one Cancellable, so they share a set that the
        // returned lambda keeps alive. Both drop their first value: the observer hears of changes,
        // not of the state at the time of subscribing.
        auto tokens = std::make_shared<platform::CancellableSet>();
        *tokens += m_client.isConnected.sink([changed](bool) { changed(); }, {.dropFirst = true});
        *tokens += m_client.isHelperInstalled.sink([changed](bool) { changed(); }, {.dropFirst = true});
        return platform::Cancellable([tokens] { tokens->cancelAll(); });
    }
    void install(Completion done) override {
        if (m_charge) m_charge->installPrivilegedHelper(std::move(done));
    }
    void installWithAdmin(Completion done) override {
        if (m_charge) m_charge->installPrivilegedHelperWithAdmin(std::move(done));
    }
    void uninstall(Completion done) override {
        if (m_charge) m_charge->uninstallPrivilegedHelper(std::move(done));
    }
    void openLoginItemsSettings() override { m_client.openLoginItemsSettings(); }

private:
    std::shared_ptr<control::ChargeService> m_charge;
    XPCClient& m_client;
};

}  // namespace

std::unique_ptr<HelperSectionServices> makeHelperSectionServices(std::shared_ptr<control::ChargeService> charge,
                                                                 XPCClient& client) {
    return std::make_unique<ChargeServiceHelperServices>(std::move(charge), client);
}

// Installation is tested first, so connected has no effect without it. The daemon's status text
// appears just in the installed but unconnected case, and approvalPending counts just when nothing
// is installed: there it adds openSettings as a third button after the two install buttons.
HelperSectionLook helperSectionLook(const HelperFacts& facts) {
    HelperSectionLook look;
    if (facts.installed) {
        look.box = facts.connected ? HelperBox::connected : HelperBox::installedNotConnected;
        look.symbol = "checkmark.shield.fill";
        look.title = "帮助程序已安装";
        look.detail = facts.connected ? std::string("已连接：放电与 SMC 充电控制可用")
                                      : "已安装但尚未连接（守护进程：" + facts.daemonStatusText + "）——正在自动重连";
        look.buttons = {HelperButton::uninstall};
        return look;
    }
    look.box = HelperBox::notInstalled;
    look.symbol = "exclamationmark.triangle.fill";
    look.title = "帮助程序未安装";
    look.detail =
        "放电、SMC 充电控制与合盖禁睡将无法使用。请用下方按钮安装：推荐「用管理员密码安装」，一次授权立即生效。";
    look.buttons = {HelperButton::install, HelperButton::installWithAdmin};
    if (facts.approvalPending) look.buttons.push_back(HelperButton::openSettings);
    look.showsNote = true;
    return look;
}

const char* helperButtonTitle(HelperButton button) {
    switch (button) {
        case HelperButton::uninstall:
            return "卸载帮助程序";
        case HelperButton::install:
            return "安装";
        case HelperButton::installWithAdmin:
            return "用管理员密码安装";
        case HelperButton::openSettings:
            return "打开系统设置";
    }
    return "";
}

// Each piece is escaped before the code tags are joined on, because escaping the finished string
// would turn the tags into visible text. The command contains both kinds of quote, which come out
// as &quot; and &#39;.
std::string helperHintHtml() {
    return htmlEscaped("若仍无法连接，可在终端执行 ") + "<code>" + htmlEscaped(kHelperLogCommand) + "</code>" +
           htmlEscaped(" 查看守护进程日志。");
}

HelperSectionFlow::HelperSectionFlow(HelperSectionServices& services, platform::Executor& main,
                                     platform::Published<std::optional<std::string>>& message)
    : m_services(services), m_main(main), m_message(message) {}

HelperSectionFlow::~HelperSectionFlow() {
    *m_alive = false;
}

// Sets the message before clearing busy, so an observer that reacts to the end of a request
// already finds its final text.
void HelperSectionFlow::apply(std::string message) {
    m_message.set(std::move(message));
    busy.set(false);
}

void HelperSectionFlow::install() {
    if (busy.get()) return;
    // Raised before the service is called. A completion that runs inside the call would otherwise
    // clear the flag first and leave it set afterwards.
    busy.set(true);
    m_message.set(std::nullopt);
    std::weak_ptr<bool> alive = m_alive;
    // The registration completes inside the call: one hop to the main queue before applying.
    m_services.install([this, &main = m_main, alive](bool success, std::string message) {
        main.post([this, alive, success, message = std::move(message)]() mutable {
            if (alive.expired()) return;
            // Success puts the prefix in front of the service's message, while a failure shows
            // that message alone.
            apply(success ? kInstallSubmittedPrefix + message : std::move(message));
        });
    });
}

void HelperSectionFlow::installWithAdmin() {
    if (busy.get()) return;
    busy.set(true);
    m_message.set(std::string(kAdminInstallProgress));
    std::weak_ptr<bool> alive = m_alive;
    // The completion captures the executor separately because reading m_main through this would
    // fail once the flow is gone; the executor therefore has to outlive the request. The alive
    // check sits inside the posted task, since the flow can also end while that task is waiting in
    // the queue.
    m_services.installWithAdmin([this, &main = m_main, alive](bool, std::string message) {
        main.post([this, alive, message = std::move(message)]() mutable {
            if (alive.expired()) return;
            apply(std::move(message));
        });
    });
}

void HelperSectionFlow::uninstall() {
    if (busy.get()) return;
    busy.set(true);
    m_message.set(std::string(kUninstallProgress));
    std::weak_ptr<bool> alive = m_alive;
    // Delivered on the main queue already.
    m_services.uninstall([this, alive](bool, std::string message) {
        if (alive.expired()) return;
        apply(std::move(message));
    });
}

void HelperSectionFlow::openLoginItemsSettings() {
    m_services.openLoginItemsSettings();
}

}  // namespace voltaro::window::settings
