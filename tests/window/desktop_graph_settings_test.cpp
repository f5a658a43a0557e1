// The other page's desktop-graph switch end to end in one process, on virtual time: the
// application delegate launched on the real main window and the real desktop power graph
// (their components as the application makes them) over the in-process simulated Mac. The
// switch is clicked on the page as a user would; the graph's own window answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/shell/app_delegate.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/battery_service_port.h"
#include "app/views/switch_toggle.h"
#include "app/window/desktop_graph/desktop_power_graph_component.h"
#include "app/window/desktop_graph/desktop_power_graph_controller.h"
#include "app/window/desktop_graph/desktop_power_graph_view.h"
#include "app/window/main_content_view.h"
#include "app/window/main_window_component.h"
#include "app/window/main_window_controller.h"
#include "platform/backends.h"
#include "platform/login_items.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"
#include "sim/in_process_machine.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

// Of the application's components, the two this switch joins, made as the application makes
// them, and the battery service on the machine that the graph draws from.
class WindowAndGraph final : public core::AppComponents {
public:
    std::shared_ptr<core::BatteryServicePort> makeBatteryService() override {
        auto backends = platform::currentBackends();
        telemetry::BatteryService::Options options;
        options.persistHistory = false;
        battery = std::make_shared<telemetry::BatteryServiceAppPort>(telemetry::BatteryService::create(
            platform::Runtime::current(), *backends.registry, *backends.powerEvents, options));
        return battery;
    }
    std::shared_ptr<core::MainWindowPort> makeMainWindowController(
        const std::shared_ptr<core::SettingsManager>& settings, core::LaunchAtLoginService& launchAtLogin) override {
        WindowServices services;
        services.batteryService = battery ? battery->service() : nullptr;
        services.settingsManager = settings;
        services.launchAtLoginService = &launchAtLogin;
        window = makeMainWindowComponent(std::move(services));
        return window;
    }
    std::shared_ptr<core::DesktopPowerGraphPort> makeDesktopPowerGraphController() override {
        graph = makeDesktopPowerGraphComponent();
        return graph;
    }
    std::shared_ptr<telemetry::BatteryServiceAppPort> battery;
    std::shared_ptr<core::MainWindowPort> window;
    std::shared_ptr<core::DesktopPowerGraphPort> graph;
};

class DesktopGraphSwitch : public ::testing::Test {
protected:
    DesktopGraphSwitch() {
        voltaro::testing::guiApplication();
        mac.install();
    }
    ~DesktopGraphSwitch() override {
        delegate.reset();
        components.window.reset();
        components.graph.reset();
        components.battery.reset();
        runtime.runUntilIdle();
    }

    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    sim::InProcessMachine mac{runtime};
    core::AppLogger logger{&runtime, sandbox.home() / "Library/Logs/Voltaro"};
    std::shared_ptr<platform::RecordingUserNotificationCenter> notices =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
    core::NotificationService notifications{notices};
    WindowAndGraph components;
    std::shared_ptr<core::AppDelegate> delegate;
    views::SwitchToggle* toggle = nullptr;

    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
    void launch() {
        store("hasCompletedOnboarding", true);
        delegate = std::make_shared<core::AppDelegate>(core::AppDelegate::Dependencies{
            runtime,
            logger,
            notifications,
            components,
            platform::UserDefaults::kStandardDomain,
            "1.0.0",
            {core::LaunchAtLoginService::Path::loginItem, platform::mainAppLoginItem(), {}, {}}});
        delegate->applicationDidFinishLaunching();
        runtime.runUntilIdle();
    }
    // Launches, opens the main window on the other page and finds the switch there.
    void launchAndOpenTheOtherPage() {
        launch();
        auto* window = dynamic_cast<LazyMainWindowPort*>(components.window.get());
        ASSERT_TRUE(window) << "the delegate made no main window";
        auto* controller = &window->controller();
        ASSERT_TRUE(graphController()) << "the delegate made no desktop graph";
        controller->showWindow();
        controller->content().select(SidebarSection::other);
        runtime.runUntilIdle();
        ASSERT_TRUE(controller->isVisible());
        toggle = controller->content().currentPage()->findChild<views::SwitchToggle*>("desktopGraphToggle");
        ASSERT_TRUE(toggle) << "no desktop-graph switch on the other page";
    }
    DesktopPowerGraphController* graphController() {
        return dynamic_cast<DesktopPowerGraphController*>(components.graph.get());
    }
    // The graph's own window on screen, found as any window is.
    QWidget* graphWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Voltaro desktop power graph")) return w;
        return nullptr;
    }
    // The main window among the application's top-level widgets, shown or not.
    static QWidget* builtMainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("mainWindow")) return w;
        return nullptr;
    }
    bool stored() { return platform::UserDefaults::standard().boolean("showDesktopPowerGraph"); }
    void click() {
        QTest::mouseClick(toggle, Qt::LeftButton);
        runtime.runUntilIdle();
    }
};

TEST_F(DesktopGraphSwitch, TheSwitchShowsAndHidesTheRealGraphAndItsCloseButtonTurnsTheSwitchOff) {
    launchAndOpenTheOtherPage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(graphWindow(), nullptr) << "off by default";

    click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(stored());
    QWidget* shown = graphWindow();
    ASSERT_NE(shown, nullptr) << "the switch did not bring up the graph";
    EXPECT_EQ(shown, graphController()->panel());
    EXPECT_EQ(shown->size(), QSize(260, 130));

    click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(stored());
    EXPECT_EQ(graphWindow(), nullptr) << "the switch did not take the graph away";

    // On again, then closed on the graph itself: the setting and the page's switch follow.
    click();
    ASSERT_NE(graphWindow(), nullptr);
    DesktopPowerGraphView* panel = graphController()->panel();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(panel, &enter);
    ASSERT_TRUE(panel->closeButtonShown());
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->closeButtonRect().center().toPoint());
    runtime.runUntilIdle();
    EXPECT_EQ(graphWindow(), nullptr);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(toggle->isChecked()) << "the page's switch shows the graph closed";
}

TEST_F(DesktopGraphSwitch, AStoredOnOpensTheGraphAtLaunchAndThePageShowsItOn) {
    store("showDesktopPowerGraph", true);
    launchAndOpenTheOtherPage();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(graphWindow(), nullptr);
    EXPECT_TRUE(toggle->isChecked());
    click();
    EXPECT_EQ(graphWindow(), nullptr);
    EXPECT_FALSE(stored());
}

// Started at login the application shows no window, so it builds none (nor its pages and their
// timers) until the user asks for it.
TEST_F(DesktopGraphSwitch, StartedAtLoginTheMainWindowIsBuiltOnlyWhenFirstAskedFor) {
    store("autoLaunch", true);
    launch();
    runtime.advance(std::chrono::seconds(1));  // past the launch's 0.5 s step
    runtime.runUntilIdle();
    EXPECT_EQ(builtMainWindow(), nullptr) << "a window nobody asked for was built";
    auto* window = dynamic_cast<LazyMainWindowPort*>(components.window.get());
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());

    platform::NotificationCenter::defaultCenter().post(core::kOpenSettingsNotification);
    runtime.runUntilIdle();
    QWidget* built = builtMainWindow();
    ASSERT_NE(built, nullptr) << "\"openSettings\" built no window";
    EXPECT_TRUE(built->isVisible());
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace voltaro::window
