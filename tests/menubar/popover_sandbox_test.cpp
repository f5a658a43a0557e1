// The popover as the main road to the charge limit, with the three real programs in a sandbox:
// the simulated Mac, the helper and the application on an X server of the test's own, where
// the item draws itself on the menu-bar strip. The test clicks and types with xdotool at the
// documented places (the item 8 pt from the right end of the strip, the panel at Qt geometry
// 998, 28 on a 1440 x 900 screen, the limit capsule 4 pt into the header's shadow space) and
// reads the stored limit and the SMC keys back; every wait polls against a deadline.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/user_defaults.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/private_bus.h"
#include "tests/support/x11_sandbox.h"

namespace voltaro::menubar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Screen points of the panel's parts (panel at 998, 28; the content's padding 24).
constexpr int kItemX = 1426, kItemY = 12;
constexpr int kCapsuleX = 998 + 24 + 4 + 50, kCapsuleY = 28 + 24 + 4 + 15;
// The switches sit right-aligned before the 38 pt settings button: points safely inside the
// top-up switch ("充满", about 75 pt) and the discharge switch left of it.
constexpr int kTopUpX = 998 + 24 + 390 - 38 - 40, kDischargeX = 998 + 24 + 390 - 38 - 83 - 14;
// The bar's track (382 pt from x 1026) at its middle height; the limit L sits at 3 + L x 3.76.
constexpr int kBarLeft = 998 + 24 + 4, kBarY = 28 + 24 + 38 + 4 + 18;
constexpr int barX(int limit) {
    return kBarLeft + 3 + limit * 376 / 100;
}

class PopoverSandbox : public voltaro::testing::X11Sandbox {
protected:
    int startLimit = 90;
    // Off: the helper is neither running nor registered, as on a first start.
    bool startsHelper = true;
    // Before the application starts, with the simulator up and the battery plugged in.
    virtual void configure() {}

    void SetUp() override {
        X11Sandbox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Plugged and charging at 86 % with the limit at 90 and discharge to the limit off.
        store("chargeLimit", startLimit);
        store("autoDischargeEnabled", false);
        // A first run done and a start at login: the onboarding and main windows, both titled
        // "Voltaro" like the panel, stay closed.
        store("hasCompletedOnboarding", true);
        store("autoLaunch", true);
        ASSERT_TRUE(ctl({"set", "level", "86"}));
        ASSERT_TRUE(ctl({"plug", "96"}));
        configure();
        if (HasFatalFailure() || IsSkipped()) return;
        if (startsHelper) startHelper();
        if (HasFatalFailure()) return;
        launchApp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return visibleWindow("Voltaro menu bar"); }, 30s)) << "no menu-bar strip";
    }

    // The whole screen as the user sees it, into the sandbox (and a copy into
    // $POPOVER_SANDBOX_SHOTS when set, for a look by eye).
    void screenshot(const std::string& name) {
        fs::path file = sandbox.root() / (name + ".png");
        auto r = runTool("/usr/bin/import", {"-window", "root", file.string()});
        if (!r || !r->succeeded()) return;
        if (const char* dir = std::getenv("POPOVER_SANDBOX_SHOTS")) {
            std::error_code ec;
            fs::copy_file(file, fs::path(dir) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
    }
    void type(const std::string& text) { ASSERT_TRUE(xdotool({"type", "--delay", "60", text})); }
    void press(const std::string& keyName) { ASSERT_TRUE(xdotool({"key", keyName})); }
    bool panelShown() { return visibleWindow("Voltaro"); }
    // What an X tool prints about the panel's window ("" when it is not shown).
    std::string describePanel(const char* tool, std::vector<std::string> arguments) {
        auto ids = windowIds("Voltaro");
        return ids.empty() ? "" : describeWindow(tool, ids.front(), std::move(arguments));
    }
    // The panel window's height on screen; 0 when it is not shown.
    int panelHeight() {
        std::string info = describePanel(kXwininfo, {});
        auto at = info.find("Height: ");
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 8);
    }
    std::optional<bool> storedAutoDischarge() {
        platform::UserDefaults::resetAll();
        auto& defaults = platform::UserDefaults::standard();
        if (!defaults.contains("autoDischargeEnabled")) return std::nullopt;
        return defaults.boolean("autoDischargeEnabled");
    }
    void drag(int fromX, int toX, int y) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(fromX), std::to_string(y), "mousedown", "1"}));
        ASSERT_TRUE(xdotool({"mousemove", std::to_string((fromX + toX) / 2), std::to_string(y)}));
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(toX), std::to_string(y), "mouseup", "1"}));
    }
    std::optional<std::int64_t> storedLimit() {
        platform::UserDefaults::resetAll();  // read the application's write from disk
        auto& defaults = platform::UserDefaults::standard();
        if (!defaults.contains("chargeLimit")) return std::nullopt;
        return defaults.integer("chargeLimit");
    }
};

TEST_F(PopoverSandbox, ATypedLimitHoldsTheBatteryAndEscapeInAnEditSendsNothing) {
    click(kItemX, kItemY);
    ASSERT_TRUE(waitFor([&] { return panelShown(); }, 5s)) << "the popover did not open";
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 10s)) << "not charging below the limit";

    click(kCapsuleX, kCapsuleY);
    type("85");
    press("Return");
    EXPECT_TRUE(waitFor([&] { return storedLimit() == 85; }, 2s)) << "chargeLimit was not stored";
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 2s)) << "no hold within 2 s";

    click(kCapsuleX, kCapsuleY);
    type("81");
    press("Escape");
    EXPECT_FALSE(waitFor([&] { return storedLimit() != 85; }, 1s)) << "Escape in the edit sent the limit";
    EXPECT_TRUE(panelShown()) << "Escape in the edit closed the popover";
    click(998 + 200, 28 + 130);  // an empty part of the popover: nothing is being edited
    EXPECT_EQ(storedLimit(), 85);

    press("Escape");
    EXPECT_TRUE(waitFor([&] { return !panelShown(); }, 3s)) << "Escape outside an edit left the popover open";
}

TEST_F(PopoverSandbox, ThePanelIsOnEveryWorkspaceAndShapedOnAServerWithoutACompositor) {
    if (!fs::exists(kXprop) || !fs::exists(kXwininfo)) GTEST_SKIP() << "no xprop or xwininfo";
    click(kItemX, kItemY);
    ASSERT_TRUE(waitFor([&] { return panelShown(); }, 5s)) << "the popover did not open";
    std::string properties = describePanel(kXprop, {"_NET_WM_DESKTOP", "_NET_WM_STATE"});
    EXPECT_NE(properties.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << properties;
    for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE"})
        EXPECT_NE(properties.find(state), std::string::npos) << state << " in " << properties;
    // Xvfb runs no compositor: the window's bounding shape is its rounded outline.
    std::string shape = describePanel(kXwininfo, {"-shape"});
    EXPECT_NE(shape.find("Window shape extents:  438x"), std::string::npos) << shape;
    EXPECT_EQ(shape.find("No window shape defined"), std::string::npos) << shape;
}

class PopoverSandboxAt85 : public PopoverSandbox {
protected:
    void SetUp() override {
        startLimit = 85;
        PopoverSandbox::SetUp();
    }
};

TEST_F(PopoverSandboxAt85, TheDischargeSwitchTheTopUpAndTheMarker) {
    click(kItemX, kItemY);
    ASSERT_TRUE(waitFor([&] { return panelShown(); }, 5s)) << "the popover did not open";
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 10s)) << "not held above the limit";

    // Discharge to the limit: a forced discharge that ends at 85 % and turns itself off.
    click(kDischargeX, kCapsuleY);
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 3s)) << "no forced discharge";
    EXPECT_EQ(storedAutoDischarge(), true);
    ASSERT_TRUE(ctl({"speed", "60"}));
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "00"; }, 60s)) << "the discharge never ended";
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 5s)) << "not held after the discharge";
    EXPECT_TRUE(waitFor([&] { return storedAutoDischarge() == false; }, 2s)) << "the switch stayed on";
    ASSERT_TRUE(ctl({"speed", "1"}));

    // The top-up: the limit goes to 100 and charging resumes.
    click(kTopUpX, kCapsuleY);
    EXPECT_TRUE(waitFor([&] { return storedLimit() == 100; }, 2s)) << "no top-up";
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 3s)) << "charging did not resume";

    // Dragging the marker from 100 to 92 sets 92 when it is released.
    drag(barX(100), barX(92), kBarY);
    EXPECT_TRUE(waitFor([&] { return storedLimit() == 92; }, 2s)) << "the release did not set the limit";
    EXPECT_TRUE(panelShown());
}

// A first start without the helper: neither running nor registered. The notification server
// is served from the test's thread on a bus of the test's own. Only the diagram sits above the
// banners (the cards are switched off), so the helper banner's buttons are at fixed places.
// The helper banner under the diagram: its buttons' row, "安装" and "打开系统设置" on it.
constexpr int kHelperButtonsY = 420, kInstallX = 1035, kOpenSettingsX = 1180;
// A point of the banner's orange fill right of its text.
constexpr int kHelperFillX = 1390, kHelperFillY = 398;

class PopoverHelperSetupSandbox : public PopoverSandbox {
protected:
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication qtApp{argc, argv};
    std::unique_ptr<voltaro::testing::PrivateBus> bus;
    voltaro::testing::FakeNotificationServer notifications;

    void configure() override {
        startsHelper = false;
        if (!voltaro::testing::PrivateBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
        if (!fs::exists("/usr/bin/import")) GTEST_SKIP() << "ImageMagick is not installed";
        bus = std::make_unique<voltaro::testing::PrivateBus>(sandbox.root() / "bus");
        ASSERT_TRUE(bus->started()) << bus->log();
        sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus->address());
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "notices");
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(notifications.serve(connection));
        pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
        for (const char* card : {"showHighUsageInPopover", "showSpecsInPopover", "showPortsInPopover"})
            store(card, false);
    }
    // The helper the approval starts belongs to the simulated launchd: the fixture stops it.
    void TearDown() override {
        PopoverSandbox::TearDown();
        QDBusConnection::disconnectFromBus("notices");
    }
    int successNotices() {
        int count = 0;
        for (const auto& shown : notifications.shown())
            if (shown.body == "特权辅助工具安装成功，放电与充电控制已就绪。") ++count;
        return count;
    }
    // The banner's fill is orange over the popover's grey: red well above blue.
    bool helperBannerShown() {
        screenshot("probe");
        const std::string pixel =
            toolOutput("/usr/bin/convert", {(sandbox.root() / "probe.png").string(), "-crop",
                                            "1x1+" + std::to_string(kHelperFillX) + "+" + std::to_string(kHelperFillY),
                                            "-format", "%[fx:int(255*r)] %[fx:int(255*b)]", "info:"});
        int red = 0, blue = 0;
        if (std::sscanf(pixel.c_str(), "%d %d", &red, &blue) != 2) return false;
        return red > blue + 20;
    }
};

TEST_F(PopoverHelperSetupSandbox, InstallApprovalAndRetryEndInOneSuccessNotice) {
    click(kItemX, kItemY);
    ASSERT_TRUE(waitFor([&] { return panelShown(); }, 5s)) << "the popover did not open";
    ASSERT_TRUE(waitFor([&] { return helperBannerShown(); }, 5s)) << "no helper banner";
    screenshot("banner-helper-not-installed-sandbox");

    const int beforeInstall = panelHeight();
    click(kInstallX, kHelperButtonsY);
    // Registered and awaiting approval: the message line comes, and the approval button opens
    // the login-items pane.
    ASSERT_TRUE(waitFor([&] { return panelHeight() > beforeInstall; }, 10s)) << "no message after the install";
    // The buttons are where they stay once the panel's height stops changing (a busy machine lays
    // the banner out late).
    int lastHeight = -1, sameReadings = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const int height = panelHeight();
            sameReadings = height == lastHeight ? sameReadings + 1 : 0;
            lastHeight = height;
            return sameReadings >= 6;  // 300 ms unchanged
        },
        10s))
        << "the panel's height never settled";
    screenshot("banner-helper-approval-sandbox");
    click(kOpenSettingsX, kHelperButtonsY);
    EXPECT_TRUE(waitFor(
        [&] {
            auto urls = openedURLs();
            return std::find(urls.begin(), urls.end(),
                             "x-apple.systempreferences:com.apple.LoginItems-Settings.extension") != urls.end();
        },
        10s))
        << "the login-items pane was not opened";
    // Registered is not installed: nothing is noticed before the helper answers.
    EXPECT_FALSE(waitFor([&] { return successNotices() > 0; }, 1500ms)) << "a success notice before the approval";

    ASSERT_TRUE(ctl({"approve-daemon"}));
    click(kInstallX, kHelperButtonsY);  // "立即重试" now stands where "安装" stood
    EXPECT_TRUE(waitFor([&] { return !helperBannerShown(); }, 15s)) << "the banner stayed";
    EXPECT_TRUE(waitFor([&] { return successNotices() > 0; }, 10s)) << "no success notice";
    waitFor([] { return false; }, 2s);
    EXPECT_EQ(successNotices(), 1);
    screenshot("banner-helper-gone-sandbox");
}

// On battery with the specs and power-mode cards (the high-usage card, whose rows come with its
// first measurement, is off so nothing moves): the power-mode row is the second card.
constexpr int kPowerModeX = 1200, kPowerModeY = 498;

// The right click's quick toggle: charging off at once, and held off against the engine's own
// decisions while simulated time runs on.
class QuickToggleSandbox : public PopoverSandbox {
protected:
    void configure() override { store("rightClickBehavior", std::string("quickToggle")); }
};

TEST_F(QuickToggleSandbox, ARightClickOnTheStripHoldsChargingOffForTenSimulatedMinutes) {
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 10s)) << "not charging below the limit";
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(kItemX), std::to_string(kItemY), "click", "3"}));
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 3s)) << "the right click did not stop charging";
    EXPECT_FALSE(panelShown()) << "the quick toggle opened the popover";
    ASSERT_TRUE(ctl({"speed", "60"}));
    // Ten simulated minutes are ten seconds at 60x: charging stays off the whole time.
    const bool resumed = waitFor([&] { return key("CH0B") != "02"; }, 10s);
    ASSERT_TRUE(ctl({"speed", "1"}));
    EXPECT_FALSE(resumed) << "a charge decision undid the quick toggle";
}

class PopoverCardsSandbox : public PopoverSandbox {
protected:
    std::optional<bool> systemLowPowerMode() {
        auto s = ctl({"state"});
        if (!s || !s->contains("system") || !(*s)["system"].contains("lowPowerMode")) return std::nullopt;
        return (*s)["system"]["lowPowerMode"].get<bool>();
    }
    void configure() override {
        store("popoverShowPowerMode", true);
        store("showHighUsageInPopover", false);
        ASSERT_TRUE(ctl({"unplug"}));
    }
};

TEST_F(PopoverCardsSandbox, APortDeviceBringsThePortsCardAndThePowerModeCardSwitchesTheShownState) {
    click(kItemX, kItemY);
    ASSERT_TRUE(waitFor([&] { return panelShown(); }, 5s)) << "the popover did not open";
    // No port is connected on battery.
    ASSERT_TRUE(waitFor([&] { return panelHeight() > 0; }, 3s));
    waitFor([] { return false; }, 1s);
    const int onBattery = panelHeight();
    screenshot("cards-on-battery");

    ASSERT_TRUE(ctl({"device", "attach", "2", "4.5", "iPhone"}));
    EXPECT_TRUE(waitFor([&] { return panelHeight() > onBattery + 60; }, 8s))
        << "no ports card for the attached device: " << panelHeight() << " against " << onBattery;
    screenshot("cards-ports-iphone");
    ASSERT_TRUE(ctl({"device", "detach", "2"}));
    EXPECT_TRUE(waitFor([&] { return panelHeight() == onBattery; }, 8s)) << "the ports card stayed";

    // The switch follows the label: off → on, and on (switched outside) → off.
    click(kPowerModeX, kPowerModeY);
    EXPECT_TRUE(waitFor([&] { return systemLowPowerMode() == true; }, 5s)) << "not switched on";
    ASSERT_TRUE(ctl({"lowpower", "off"}));
    ASSERT_TRUE(ctl({"lowpower", "on"}));
    waitFor([] { return false; }, 2s);
    screenshot("cards-power-mode-on");
    click(kPowerModeX, kPowerModeY);
    EXPECT_TRUE(waitFor([&] { return systemLowPowerMode() == false; }, 5s)) << "not switched off";

    // Plugged in, the MagSafe inlet is a connected port.
    ASSERT_TRUE(ctl({"plug", "96"}));
    EXPECT_TRUE(waitFor([&] { return panelHeight() > onBattery + 60; }, 8s)) << "no ports card for the inlet";
    screenshot("cards-ports-magsafe");
}

}  // namespace
}  // namespace voltaro::menubar::testing
