// The popover's notice and banners on the application's real services, through the adapter
// the status item hands the list: the charge service and helper client on the whole charge
// path in one process (the simulated Mac, the real helper service behind an in-process link),
// the notification service, the system check and the update checker, on virtual time. The
// banners' buttons are clicked as a user would; what they do is read from the services and
// from the machine (its record of opened URLs).
#include "app/menubar/popover_banner_adapter.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/popover_widget_list.h"
#include "app/menubar/popover_widget_list_model.h"
#include "app/menubar/popover_widget_parts.h"
#include "app/telemetry/system_check_service.h"
#include "app/updater/update_checker.h"
#include "platform/files.h"
#include "platform/qt/icon_provider.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/control/fake_helper_link.h"
#include "tests/menubar/status_bar_fakes.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

namespace voltaro::menubar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using control::testing::ChargeMachine;
using platform::ServiceStatus;
using telemetry::ChargeLimitDetectionResult;
using telemetry::OptimizedChargingDetectionResult;

QString qs(const char* text) {
    return QString::fromUtf8(text);
}

const char* const kLoginItemsURL = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
const platform::RunningApplicationInfo kOtherTool{"com.tidecap.tidecap-pro", "Tidecap Pro", 700,
                                                  "/Applications/Tidecap Pro.app"};

class BannersOnTheMachine : public ::testing::Test {
protected:
    BannersOnTheMachine() { voltaro::testing::guiApplication(); }

    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    std::unique_ptr<ChargeMachine> machine;
    std::shared_ptr<voltaro::testing::FakeDaemonService> daemon =
        std::make_shared<voltaro::testing::FakeDaemonService>();
    // What the system check reads; a test changes them before it checks again.
    std::optional<ChargeLimitDetectionResult> systemLimit =
        ChargeLimitDetectionResult{true, 80, "manualChargeLimit", "x"};
    std::optional<OptimizedChargingDetectionResult> optimized = OptimizedChargingDetectionResult{true, "x"};
    std::vector<platform::RunningApplicationInfo> running{kOtherTool};
    std::shared_ptr<telemetry::SystemCheckService> systemCheck;
    std::shared_ptr<updater::UpdateChecker> updater;
    std::vector<std::string> revealed;  // the update checker's file-viewer requests
    std::unique_ptr<PopoverBannerAdapter> adapter;
    testing::FakeBattery battery;
    platform::qt::IconProvider icons;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<PopoverWidgetList> list;

    struct Options {
        bool helperRunning = false;
        bool withSystemCheck = true;
        bool withUpdater = true;
        bool serviceManagement = true;  // what the adapter is told about the system
    };

    void TearDown() override {
        list.reset();
        root.reset();
        adapter.reset();
        updater.reset();
        systemCheck.reset();
        machine.reset();
    }

    // The application's services as the delegate makes them, with the helper client's URL
    // opener and daemon registration the machine's and the test's own.
    void start(Options options) {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        machine->ctl({"plug", "96W"});
        if (options.helperRunning) machine->helper.start();
        auto backends = platform::currentBackends();
        telemetry::BatteryService::Options batteryOptions;
        batteryOptions.persistHistory = false;
        machine->battery =
            telemetry::BatteryService::create(runtime, *backends.registry, *backends.powerEvents, batteryOptions);
        auto env = machine->environment();
        env.daemonService = daemon;
        env.openURL = [](const std::string& url) { return platform::openURL(url); };
        machine->xpc = XPCClient::create(env);
        machine->charge = control::ChargeService::create(
            runtime, platform::UserDefaults::standard(),
            control::makeApplicationChargeLinks(*machine->xpc, machine->battery, *machine->notifications));
        machine->battery->start();
        if (options.withSystemCheck) {
            telemetry::SystemCheckSources sources;
            sources.chargeLimit = [this] { return systemLimit; };
            sources.optimizedCharging = [this] { return optimized; };
            sources.runningApplications = [this] { return running; };
            systemCheck = telemetry::SystemCheckService::create(runtime, std::move(sources));
        }
        if (options.withUpdater) {
            updater::UpdateChecker::Dependencies deps{runtime,
                                                      nullptr,
                                                      platform::UserDefaults::standard(),
                                                      machine->notificationCenter,
                                                      nullptr,
                                                      [](const std::string&) {},
                                                      {{"CFBundleShortVersionString", platform::Value("2.4.0")}},
                                                      std::nullopt,
                                                      {},
                                                      [this](const std::string& path) { revealed.push_back(path); }};
            updater = std::make_shared<updater::UpdateChecker>(
                std::move(deps), std::nullopt, std::vector<std::string>{}, false, true, false, 86400, "");
        }
        adapter = std::make_unique<PopoverBannerAdapter>(
            PopoverBannerAdapter::Services{machine->charge, *machine->xpc, *machine->notifications, systemCheck,
                                           updater, daemon, options.serviceManagement});
        root = std::make_unique<QWidget>();
        root->resize(438, 900);
        WidgetListServices services{settings, battery, icons, runtime.main(), adapter.get()};
        list = std::make_unique<PopoverWidgetList>(services, root.get(), root.get());
        list->resize(390, 600);
        root->show();
        runtime.runUntilIdle();
    }

    void advance(platform::Duration span) {
        runtime.advance(span);
        runtime.runUntilIdle();
    }
    bool until(const std::function<bool()>& done, platform::Duration limit = 10s) {
        return runtime.runUntil(done, limit);
    }
    // Where the list's motion ends.
    void settle() {
        advance(platform::seconds(PopoverListMotion::kLayoutSeconds));
        list->applyMotion();
    }
    std::vector<QString> helperButtons() {
        std::vector<QString> titles;
        for (auto* b : list->helperBanner()->buttons()) titles.push_back(b->text());
        return titles;
    }
    QPushButton* helperButton(const char* title) {
        for (auto* b : list->helperBanner()->buttons())
            if (b->text() == qs(title)) return b;
        ADD_FAILURE() << "no helper banner button " << title;
        return nullptr;
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        runtime.runUntilIdle();
    }
    std::vector<std::string> openedURLs() {
        std::vector<std::string> urls;
        const auto state = machine->mac.machine().state();
        for (const auto& url : state["ui"]["opened"]) urls.push_back(url.get<std::string>());
        return urls;
    }
    int notices(const std::string& identifier) {
        int n = 0;
        for (const auto& request : machine->notificationCenter->added()) n += request.identifier == identifier;
        return n;
    }
    // A verified copy staged for `version`, as the download run leaves it.
    std::string stage(const std::string& version) {
        const fs::path staged = sandbox.home() / "staged" / version / "Voltaro.app";
        fs::create_directories(staged);
        updater->latestVersion = version;
        updater->markReadyToInstall({version}, staged.string(), false);
        runtime.runUntilIdle();
        return staged.string();
    }
};

TEST_F(BannersOnTheMachine, AMissingHelperAsksForSetupAndTheInstallConnectsAndAnnouncesIt) {
    daemon->statusAfterRegister = ServiceStatus::Enabled;
    start({});
    // Not installed anywhere: the charge service asks for the banner after 0.9 s.
    EXPECT_FALSE(list->helperBanner()->isVisible());
    advance(1s);
    ASSERT_TRUE(list->helperBanner()->isVisible());
    EXPECT_EQ(list->helperBanner()->text(), qs("放电与 SMC 充电控制需要特权辅助工具（当前：未注册）"));
    EXPECT_EQ(helperButtons(), (std::vector<QString>{qs("安装"), qs("用管理员密码安装")}));
    EXPECT_EQ(adapter->daemonServiceStatus(), 0);

    // The registration goes to the client's daemon service; the helper launchd would start.
    machine->helper.start();
    click(helperButton("安装"));
    EXPECT_EQ(daemon->registerCalls, 1);
    EXPECT_EQ(list->helperBanner()->message(), qs("已提交安装：安装成功"));
    ASSERT_TRUE(until([&] { return machine->xpc->isConnected.get(); })) << "the install never connected";
    runtime.runUntilIdle();
    EXPECT_FALSE(machine->charge->shouldShowHelperSetupBanner.get());
    EXPECT_FALSE(list->helperBanner()->isVisible());
    EXPECT_EQ(notices("helper-install-success"), 1) << "the success is announced once the helper answers";
}

TEST_F(BannersOnTheMachine, AnUnapprovedDaemonOffersRetryAndTheLoginItemsPane) {
    daemon->current = ServiceStatus::RequiresApproval;
    start({});
    // Registered, so installed: the banner waits 2.5 s after the client's last word on the
    // connection, which goes on while it retries.
    advance(2s);
    EXPECT_FALSE(list->helperBanner()->isVisible());
    ASSERT_TRUE(until([&] { return list->helperBanner()->isVisible(); }, 60s));
    EXPECT_EQ(list->helperBanner()->text(), qs("特权辅助工具已部署但未连上（当前：待批准），正在重试…"));
    EXPECT_EQ(helperButtons(), (std::vector<QString>{qs("立即重试"), qs("重新安装"), qs("打开系统设置")}));

    click(helperButton("打开系统设置"));
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{kLoginItemsURL}));

    // Approved in the pane: a retry reaches the helper and the banner goes.
    daemon->current = ServiceStatus::Enabled;
    machine->helper.start();
    QTest::mouseClick(helperButton("立即重试"), Qt::LeftButton);
    EXPECT_EQ(list->helperBanner()->message(), qs("正在重连…"));
    ASSERT_TRUE(until([&] { return !list->helperBanner()->isVisible(); })) << "the retry never connected";
    EXPECT_TRUE(machine->xpc->isConnected.get());
    EXPECT_EQ(notices("helper-install-success"), 0) << "a retry installs nothing";
}

TEST_F(BannersOnTheMachine, TheApprovalStatusIsTheDaemonsOnlyWhereServiceManagementExists) {
    struct Case {
        const char* name;
        bool serviceManagement;
        ServiceStatus daemonStatus;
        int status;
        bool opensSettings;
    };
    const Case cases[] = {
        {"macOS 13, awaiting approval", true, ServiceStatus::RequiresApproval, 2, true},
        {"macOS 13, enabled", true, ServiceStatus::Enabled, 1, false},
        {"macOS 13, not found", true, ServiceStatus::NotFound, 3, false},
        {"before macOS 13, awaiting approval", false, ServiceStatus::RequiresApproval, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        daemon->current = c.daemonStatus;
        start({.serviceManagement = c.serviceManagement});
        EXPECT_EQ(adapter->serviceManagementAvailable(), c.serviceManagement);
        EXPECT_EQ(adapter->daemonServiceStatus(), c.status);
        ASSERT_TRUE(until([&] { return list->helperBanner()->isVisible(); }, 60s));
        const auto titles = helperButtons();
        EXPECT_EQ(std::count(titles.begin(), titles.end(), qs("打开系统设置")), c.opensSettings ? 1 : 0);
    }
}

TEST_F(BannersOnTheMachine, TheHelperBannerStaysAwayWhileTheHelperIsConnected) {
    daemon->current = ServiceStatus::Enabled;
    start({.helperRunning = true});
    ASSERT_TRUE(until([&] { return machine->xpc->isConnected.get(); }));
    EXPECT_TRUE(adapter->helperConnected().get());
    EXPECT_EQ(adapter->daemonStatusText(), "已连接");
    EXPECT_TRUE(adapter->isPrivilegedHelperInstalled());
    advance(5s);
    EXPECT_FALSE(list->helperBanner()->isVisible());
}

TEST_F(BannersOnTheMachine, TheSystemCheckBannerWordsTheWarningsByTheChecksRuleAndOpensBatterySettings) {
    daemon->current = ServiceStatus::Enabled;
    start({.helperRunning = true});
    ASSERT_TRUE(systemCheck->checkResult().get().has_value());
    // The port carries each item's title and whether it warns, in the check's order.
    const std::vector<SystemCheckItem> all{{"充电上限", true}, {"优化电池充电", true}, {"其他充电管理工具", true}};
    ASSERT_EQ(adapter->systemCheckItems().get(), all);
    auto* banner = list->systemCheckBanner();
    ASSERT_TRUE(banner->isVisible());
    // Without the system-limit path the charge-limit item stays in.
    ASSERT_FALSE(adapter->nativeControlReady());
    EXPECT_EQ(banner->summary(), qs("「充电上限、优化电池充电、其他充电管理工具」已开启，可能影响充电控制"));
    // A lone warning the list kept is worded by its full record's own sentence, which the port
    // does not carry.
    EXPECT_EQ(adapter->systemCheckWarningSummary({{"其他充电管理工具", true}}),
              "检测到其他充电管理工具正在运行，可能与本应用争抢充电控制");
    EXPECT_EQ(adapter->systemCheckWarningSummary({{"优化电池充电", true}}), "「优化电池充电」已开启，可能影响充电控制");
    EXPECT_EQ(adapter->systemCheckWarningSummary({}), "");

    click(banner);
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{telemetry::SystemCheckService::kBatterySettingsURL}));

    // The user turns the banner off in the settings; then a clean check would hide it anyway.
    settings.showSystemCheck.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(banner->isVisible());
    settings.showSystemCheck.set(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(banner->isVisible());
    systemLimit = ChargeLimitDetectionResult{false, std::nullopt, std::nullopt, "x"};
    optimized = OptimizedChargingDetectionResult{false, "x"};
    running.clear();
    systemCheck->performCheck();
    runtime.runUntilIdle();
    EXPECT_EQ(
        adapter->systemCheckItems().get(),
        (std::vector<SystemCheckItem>{{"充电上限", false}, {"优化电池充电", false}, {"其他充电管理工具", false}}));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(adapter->systemCheckWarningSummary({{"充电上限", false}}), "");
}

TEST_F(BannersOnTheMachine, TheUpdateBannerShowsAStagedVersionUntilDismissedAndRestartGoesToTheUpdater) {
    daemon->current = ServiceStatus::Enabled;
    start({.helperRunning = true});
    auto* banner = list->updateBanner();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(list->layoutSignature().back(), '0');

    const std::string staged = stage("2.4.1");
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->fullText(), qs(updateBannerText("2.4.1").c_str()));
    EXPECT_EQ(list->layoutSignature().back(), '1');

    // Run from outside an application bundle, the updater shows the staged copy instead.
    click(banner->restartButton());
    EXPECT_EQ(revealed, (std::vector<std::string>{staged}));
    EXPECT_EQ(updater->error.get(), "当前并非从 .app 包启动，无法自动替换");

    click(banner->closeButton());
    EXPECT_TRUE(updater->silentNoticeDismissed.get());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(list->layoutSignature().back(), '0');

    // The next staged copy brings it back.
    stage("2.4.2");
    EXPECT_FALSE(updater->silentNoticeDismissed.get());
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->fullText(), qs(updateBannerText("2.4.2").c_str()));

    // A staged copy that has vanished is not installed: the updater falls back to offering it.
    fs::remove_all(sandbox.home() / "staged");
    click(banner->restartButton());
    EXPECT_EQ(updater->error.get(), "暂存的安装包不存在，请重新下载");
    EXPECT_FALSE(updater->isReadyToInstall.get());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(revealed.size(), 1u);
}

TEST_F(BannersOnTheMachine, WithoutTheCheckOrTheUpdaterTheirBannersNeverShow) {
    start({.withSystemCheck = false, .withUpdater = false});
    EXPECT_FALSE(adapter->systemCheckItems().get().has_value());
    EXPECT_FALSE(adapter->updateReadyToInstall().get());
    EXPECT_FALSE(adapter->silentNoticeDismissed().get());
    EXPECT_EQ(adapter->latestVersion(), std::nullopt);
    adapter->openSystemBatterySettings();
    adapter->installAndRelaunchNow();
    runtime.runUntilIdle();
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_FALSE(list->systemCheckBanner()->isVisible());
    EXPECT_FALSE(list->updateBanner()->isVisible());
    // The helper banner stands on the charge service alone.
    advance(1s);
    EXPECT_TRUE(list->helperBanner()->isVisible());
}

TEST_F(BannersOnTheMachine, TheNoticeAndTheBannersStandUnderTheCardsInTheirFixedOrder) {
    start({});
    advance(1s);
    stage("2.4.1");
    machine->charge->nativeLimitNotice = std::string("系统充电上限为 70%，超出可接管范围（80–100%）。");
    runtime.runUntilIdle();
    settle();
    ASSERT_TRUE(list->notice()->isVisible());
    EXPECT_EQ(list->notice()->text(), qs("系统充电上限为 70%，超出可接管范围（80–100%）。"));
    QWidget* const order[] = {list->notice(), list->helperBanner(), list->systemCheckBanner(), list->updateBanner()};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        ASSERT_TRUE(order[i]->isVisible()) << i;
        if (i > 0) {
            EXPECT_GE(order[i]->y(), order[i - 1]->y() + order[i - 1]->height()) << i;
        }
    }
    // The notice clears with the charge service's.
    machine->charge->nativeLimitNotice = std::nullopt;
    runtime.runUntilIdle();
    EXPECT_FALSE(list->notice()->isVisible());
}

}  // namespace
}  // namespace voltaro::menubar
