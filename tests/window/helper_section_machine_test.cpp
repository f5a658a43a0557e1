// The "其他" page's privileged-helper section against the real programs: voltaro-sim serving
// the machine, the real VoltaroHelper started through the simulator's launchctl by the
// osascript stand-in, and the application's charge service and helper client on a real main
// queue this thread runs together with Qt's events. The buttons are clicked as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/control/charge_service.h"
#include "app/control/charge_service_bindings.h"
#include "app/control/helper_install_scripts.h"
#include "app/control/xpc_client.h"
#include "app/core/notification_service.h"
#include "app/telemetry/apple_battery_gauging_monitor.h"
#include "app/telemetry/battery_service.h"
#include "app/window/settings/helper_section_model.h"
#include "app/window/settings/menubar_sections.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/backends.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/service_management.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"
#include "platform/workspace.h"
#include "sim/launchd_model.h"
#include "tests/support/gui_application.h"
#include "tests/support/helper_client.h"
#include "tests/support/machine_processes.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"
#include "tests/window/page_platform.h"

namespace voltaro::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace voltaro::window::settings;

// A root helper admits only root-owned clients on its own list: run as nobody.
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);

// Joins real processes to in-process services. Replies from the helper client arrive on the main
// queue and widgets live on Qt's events, and both run only while this thread pumps them, so a test
// must wait with until() or pump() and never by sleeping.
class HelperSectionOnTheMachine : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the processes and services below work inside its
    // directories and environment.
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<voltaro::testing::Process> simulator;
    platform::PollLoop loop;
    // Built on the loop, which therefore has to be declared before it.
    platform::ThreadedRuntime runtime{loop};
    std::shared_ptr<platform::RecordingUserNotificationCenter> notificationCenter;
    std::unique_ptr<core::NotificationService> notifications;
    std::shared_ptr<telemetry::BatteryService> battery;
    std::shared_ptr<XPCClient> client;
    std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> gauging;
    std::shared_ptr<control::ChargeService> charge;
    std::optional<testing::PagePlatform> pagePlatform;
    std::unique_ptr<PageTimer> timer;
    std::unique_ptr<QWidget> page;

    void SetUp() override {
        voltaro::testing::guiApplication();
        ASSERT_TRUE(fs::exists(voltaro::testing::simBinary()));
        ASSERT_TRUE(fs::exists(voltaro::testing::appBundle() / "Contents/Resources/VoltaroHelper.sha256"));
        // Set before the simulator starts, so that processes launched later can inherit it. The
        // client here is the test program itself, hence its own path on the helper's list.
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        simulator = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
        ASSERT_TRUE(simulator->started());
        // A started process is not yet a serving one; the first answered command shows that it can
        // take the next.
        ASSERT_TRUE(
            voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }, 15s))
            << "the simulator never answered";
        ASSERT_TRUE(voltaro::testing::simulatorCtl({"plug", "96W"}));

        notificationCenter = std::make_shared<platform::RecordingUserNotificationCenter>(
            runtime.main(), platform::AuthorizationStatus::Authorized);
        // Installed before the services below are created, so notifications are recorded in memory
        // instead of going to the desktop.
        platform::setUserNotificationCenter(notificationCenter);
        notifications = std::make_unique<core::NotificationService>(notificationCenter);
        auto backends = platform::currentBackends();
        telemetry::BatteryService::Options options;
        options.persistHistory = false;
        battery = telemetry::BatteryService::create(runtime, *backends.registry, *backends.powerEvents, options);
        auto env = voltaro::testing::realHelperClientEnvironment(runtime);
        env.defaults = &platform::UserDefaults::standard();
        // The test program does not run from the application bundle, so the client is pointed at
        // the built one. The daemon service on the next line reads this path and must come after
        // it.
        env.bundlePath = voltaro::testing::appBundle();
        env.daemonService = platform::daemonService(env.bundlePath, XPCClient::kDaemonPlistName);
        client = XPCClient::create(env);
        gauging = telemetry::AppleBatteryGaugingMonitor::create(runtime, *backends.registry, *backends.darwinNotify);
        charge = control::ChargeService::create(
            runtime, platform::UserDefaults::standard(),
            control::makeApplicationChargeLinks(*client, battery, *notifications, gauging));
        battery->start();
        gauging->start();
        // The page obtains its helper section through this factory, so it has to be set before
        // openOtherPage() builds the page. It captures the fixture, which is why TearDown() clears
        // it.
        setHelperSectionServicesFactory(
            [this](const WindowServices&) { return makeHelperSectionServices(charge, *client); });
        pagePlatform.emplace(runtime);
    }
    // Runs even when SetUp() stopped at a failed assertion, so members may still be empty. The
    // page goes first because it uses the timer and the services; the services follow, users
    // before what they use.
    void TearDown() override {
        page.reset();
        timer.reset();
        setHelperSectionServicesFactory(nullptr);
        pagePlatform.reset();
        charge.reset();
        gauging.reset();
        client.reset();
        battery.reset();
        // Lets work already queued on the main queue finish before the notification service, which
        // the charge links were given, is destroyed.
        pump(200ms);
        notifications.reset();
        platform::setUserNotificationCenter(nullptr);
        // The launched jobs are stopped while the simulator that serves them their machine is
        // still running.
        sim::launchd::stopAll();
        if (simulator) simulator->stop();
        if (HasFailure()) {
            voltaro::testing::showLog("simulator", simulator.get());
            std::cerr << "--- helper log\n"
                      << platform::files::readFile(InstallLayout::current().standardErrorLog()).valueOr("") << "\n";
        }
    }

    // Runs the main queue and Qt's events on this thread.
    void pumpOnce() {
        // One turn serves both sides: the main queue for answers from the services, then Qt for
        // painting and widget events. Leaving either out would stall the waits below.
        loop.runOnce(5ms);
        QCoreApplication::processEvents();
    }
    void pump(platform::Duration span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) pumpOnce();
    }
    // Tests the condition before each turn, so one that already holds costs no time, and once more
    // after the deadline, so a change made by the last turn still counts. The limit is real time,
    // as other processes do the work.
    bool until(const std::function<bool()>& done, platform::Duration limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            pumpOnce();
        }
        return done();
    }
    // Asks the simulated machine itself, not the application's view of it. No answer, or a state
    // without the field, reads as false.
    bool charging(const char* field) {
        auto state = voltaro::testing::simulatorCtl({"state"});
        return state && (*state)["charging"].value(field, false);
    }

    void openOtherPage() {
        // The page keeps using this timer, so it is created before the page and destroyed after
        // it.
        timer = std::make_unique<PageTimer>(runtime.main());
        WindowServices services;
        services.batteryService = battery;
        services.chargeService = charge;
        page.reset(
            makeWindowPages().build(PageContext{SidebarSection::other, services, pagePlatform->environment, *timer}));
        ASSERT_TRUE(page);
        // A fixed light palette and accent, so the colours sampled from the status box do not
        // depend on the desktop's theme.
        page->setPalette(windowPalette(false, QColor(0, 122, 255)));
        page->resize(720, 1400);
        page->show();
        pump(100ms);
    }
    template <class W>
    W* child(const char* name) {
        // Null when the page has no such child; the text helpers below use the result directly and
        // need an open page.
        return page->findChild<W*>(name);
    }
    QString message() { return child<QLabel>("helperMessage")->text(); }
    QString title() { return child<QLabel>("helperStatusTitle")->text(); }
    QString detail() { return child<QLabel>("helperStatusDetail")->text(); }
    // Finds a button by its exact label and skips hidden ones, so a null result means the user is
    // not offered that action. It needs the page shown, because a child of a hidden window is not
    // visible either.
    QPushButton* button(const char* title) {
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(title) && b->isVisible()) return b;
        return nullptr;
    }
    // The box's fill as painted: orange for a missing helper, green otherwise.
    bool boxIsOrange() {
        QWidget* box = child<QWidget>("helperStatusBox");
        QImage shot = box->grab().toImage();
        // Samples near the left edge at half height, away from the text. Red must lead green by
        // more than 8, so a neutral grey counts as neither orange nor green.
        QColor c = shot.pixelColor(4, shot.height() / 2);
        return c.red() > c.green() + 8;
    }
    bool boxIsGreen() {
        QWidget* box = child<QWidget>("helperStatusBox");
        QImage shot = box->grab().toImage();
        QColor c = shot.pixelColor(4, shot.height() / 2);
        return c.green() > c.red() + 8;
    }
};

// Takes the helper through its whole life: absent, installed with the administrator's password,
// connected, used to hold charging off, and removed. Each stage relies on the one before, so the
// steps that later ones build on are assertions that end the test.
TEST_F(HelperSectionOnTheMachine, AdministratorInstallTurnsTheBoxGreenAndRemovalRestoresChargingAndOrange) {
    openOtherPage();
    ASSERT_TRUE(child<QWidget>("helperStatusBox"));
    EXPECT_EQ(title(), "帮助程序未安装");
    EXPECT_TRUE(boxIsOrange());
    EXPECT_FALSE(button("卸载帮助程序"));

    QPushButton* admin = button("用管理员密码安装");
    ASSERT_TRUE(admin);
    admin->click();
    // The progress text is waited for separately, since the final message replaces it and the
    // disabled button can only be seen while the request runs.
    EXPECT_TRUE(until([&] { return message() == "正在请求管理员授权…"; }, 2s)) << message().toStdString();
    EXPECT_FALSE(admin->isEnabled()) << "a second press must do nothing while the request runs";
    ASSERT_TRUE(until([&] { return message() == "已通过管理员权限安装并启动 Helper"; }, 60s))
        << message().toStdString();
    // An installed and started helper is not yet a connected one; the client gets there on its
    // own, so this needs its own wait.
    ASSERT_TRUE(until([&] { return client->isConnected.get(); }, 30s)) << "the client never connected";
    ASSERT_TRUE(until([&] { return detail() == "已连接：放电与 SMC 充电控制可用"; }, 10s)) << detail().toStdString();
    EXPECT_EQ(title(), "帮助程序已安装");
    EXPECT_TRUE(boxIsGreen());

    // Charging held off through the helper, so the removal has something to restore.
    std::optional<bool> held;
    // The answer comes through the pumped queue. The optional tells "no answer yet" from
    // "refused": first wait for a value, then check that it is true.
    client->disableCharging([&](bool ok, std::string) { held = ok; });
    ASSERT_TRUE(until([&] { return held.has_value(); }, 15s));
    ASSERT_TRUE(*held);
    // The helper's yes is not enough: the simulated machine must report the inhibition too, or the
    // later check for its removal would prove nothing.
    ASSERT_TRUE(until([&] { return charging("inhibited"); }, 10s));

    QPushButton* remove = button("卸载帮助程序");
    ASSERT_TRUE(remove);
    remove->click();
    // The click returns before the confirmation is answered, and a short pump lets the alert
    // appear as a child of the page, where the test can find and press its button.
    pump(50ms);
    auto* alert = page->findChild<QMessageBox*>("uninstallHelperAlert");
    ASSERT_TRUE(alert);
    auto* confirm = alert->findChild<QPushButton*>("uninstallConfirm");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), "卸载");
    confirm->click();
    EXPECT_TRUE(until([&] { return message() == "正在卸载（可能需要一次管理员授权）…"; }, 2s))
        << message().toStdString();
    ASSERT_TRUE(until([&] { return title() == "帮助程序未安装"; }, 60s)) << message().toStdString();
    // Read once, without waiting: by the time the title says the helper is gone, charging must
    // already be allowed, as nothing is left to restore it later.
    EXPECT_FALSE(charging("inhibited")) << "charging allowed again";
    // The title can change before the box is repainted, so the colour gets a short wait of its
    // own.
    EXPECT_TRUE(until([&] { return boxIsOrange(); }, 5s));
    EXPECT_TRUE(button("用管理员密码安装"));
    // The launch plist has to be gone as well, not just the running helper.
    EXPECT_FALSE(fs::exists(InstallLayout::current().installedPlist("com.voltaro.VoltaroHelper")));
}

}  // namespace
}  // namespace voltaro::window
