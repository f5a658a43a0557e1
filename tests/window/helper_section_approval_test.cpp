// The other page's privileged-helper section on the real charge service and helper client, on
// the whole charge path in one process (the simulated Mac, the real helper service behind an
// in-process link), with the daemon's registration the test's own: a second press while the
// first install runs registers nothing more, and a registration that awaits the user's approval
// already counts as installed (green, "待批准"), so the section offers no approval button; the
// helper connects once the daemon is approved.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/window/settings/helper_section_model.h"
#include "app/window/settings/menubar_sections.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/control/fake_helper_link.h"
#include "tests/window/window_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace voltaro::window;
using namespace voltaro::window::settings;
using platform::ServiceStatus;
using voltaro::control::testing::ChargeMachine;

class HelperApprovalOnTheMachine : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    std::unique_ptr<ChargeMachine> machine;
    std::shared_ptr<voltaro::testing::FakeDaemonService> daemon =
        std::make_shared<voltaro::testing::FakeDaemonService>();
    PageTimer timer{runtime.main()};
    std::unique_ptr<QWidget> page;

    // The application's client and charge service with the URL opener the application gives
    // the client (so anything opened is on the machine's record) and the test's daemon
    // registration; no helper runs yet.
    void SetUp() override {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        auto env = machine->environment();
        env.daemonService = daemon;
        env.openURL = [](const std::string& url) { return platform::openURL(url); };
        machine->xpc = voltaro::XPCClient::create(env);
        machine->charge = voltaro::control::ChargeService::create(
            runtime, platform::UserDefaults::standard(),
            voltaro::control::makeApplicationChargeLinks(*machine->xpc, nullptr, *machine->notifications));
        setHelperSectionServicesFactory(
            [this](const WindowServices&) { return makeHelperSectionServices(machine->charge, *machine->xpc); });
        runtime.runUntilIdle();
    }
    void TearDown() override {
        page.reset();
        setHelperSectionServicesFactory(nullptr);
        machine.reset();
    }
    void openOtherPage() {
        WindowServices s = services();
        s.chargeService = machine->charge;
        page.reset(makeWindowPages().build(PageContext{SidebarSection::other, s, environment, timer}));
        ASSERT_TRUE(page);
        page->setPalette(windowPalette(false, QColor(0, 122, 255)));
        page->resize(720, 1400);
        page->show();
        runtime.runUntilIdle();
    }
    QString message() { return page->findChild<QLabel*>("helperMessage")->text(); }
    QString title() { return page->findChild<QLabel*>("helperStatusTitle")->text(); }
    QString detail() { return page->findChild<QLabel*>("helperStatusDetail")->text(); }
    QPushButton* button(const char* title) {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(title) && b->isVisible()) return b;
        return nullptr;
    }
    std::vector<std::string> openedURLs() {
        std::vector<std::string> urls;
        const auto state = machine->mac.machine().state();
        for (const auto& url : state["ui"]["opened"]) urls.push_back(url.get<std::string>());
        return urls;
    }
};

TEST_F(HelperApprovalOnTheMachine, ADoublePressRegistersOnceAndARegistrationAwaitingApprovalCountsAsInstalled) {
    openOtherPage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(title(), "帮助程序未安装");
    EXPECT_FALSE(button("打开系统设置")) << "nothing awaits approval yet";
    QPushButton* install = button("安装");
    ASSERT_TRUE(install);

    // Two presses before the first registration's answer is applied.
    QTest::mouseClick(install, Qt::LeftButton);
    QTest::mouseClick(install, Qt::LeftButton);
    runtime.runUntilIdle();
    EXPECT_EQ(daemon->registerCalls, 1) << "the second press registered again";
    EXPECT_EQ(message(), "已提交安装：已提交注册，请在 系统设置 > 通用 > 登录项与扩展 中允许 Voltaro 后台运行");

    // The daemon now awaits approval (status 2): a registered daemon is an installed helper.
    ASSERT_EQ(daemon->status(), ServiceStatus::RequiresApproval);
    EXPECT_EQ(title(), "帮助程序已安装");
    EXPECT_EQ(detail(), "已安装但尚未连接（守护进程：待批准）——正在自动重连");
    EXPECT_TRUE(button("卸载帮助程序"));
    EXPECT_FALSE(button("打开系统设置"));
    EXPECT_FALSE(button("安装"));

    // Approved there, launchd starts the helper: the section turns to installed and connected.
    daemon->current = ServiceStatus::Enabled;
    machine->helper.start();
    machine->xpc->retryConnection();
    ASSERT_TRUE(runtime.runUntil([&] { return machine->xpc->isConnected.get(); }, 10s));
    runtime.runUntilIdle();
    EXPECT_EQ(title(), "帮助程序已安装");
    EXPECT_EQ(detail(), "已连接：放电与 SMC 充电控制可用");
    EXPECT_TRUE(openedURLs().empty()) << "nothing was opened on the way";
}

}  // namespace
