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
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/user_defaults.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/private_bus.h"
#include "tests/support/tray_host.h"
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
        ASSERT_TRUE(waitFor([&] { return itemShown(); }, 30s)) << "the status item never showed";
    }
    // Without a tray host the item draws on the menu-bar strip.
    virtual bool itemShown() { return visibleWindow("Voltaro menu bar"); }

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
    // Whether what the reading returns stays the same for a second before the deadline (content
    // that comes late has been laid out, a window has stopped moving).
    template <class Reading>
    bool holdsStill(Reading reading, std::chrono::milliseconds deadline = 10s) {
        std::optional<decltype(reading())> last;
        int sameReadings = 0;
        auto since = std::chrono::steady_clock::now();
        return waitFor(
            [&] {
                auto now = reading();
                if (last != now) {
                    sameReadings = 0;
                    since = std::chrono::steady_clock::now();
                } else {
                    ++sameReadings;
                }
                last = now;
                // Six readings alone can fall inside one stall of a starved application's animation.
                return sameReadings >= 6 && std::chrono::steady_clock::now() - since >= 1s;
            },
            deadline);
    }
    bool heightSettles() {
        return holdsStill([&] { return panelHeight(); }) && panelHeight() > 0;
    }
    // What ImageMagick prints of a rectangle of the screen as it is now, with these arguments
    // after the crop, the output last ("" when it could not look).
    std::string probe(int x, int y, int width, int height, std::vector<std::string> arguments) {
        screenshot("probe");
        arguments.insert(arguments.begin(), {(sandbox.root() / "probe.png").string(), "-crop",
                                             std::to_string(width) + "x" + std::to_string(height) + "+" +
                                                 std::to_string(x) + "+" + std::to_string(y)});
        return toolOutput("/usr/bin/convert", std::move(arguments));
    }
    // The grey levels (0 to 255) of a screen line one pixel wide or high, in order.
    std::vector<int> greyLine(int x, int y, int width, int height) {
        std::istringstream lines(probe(x, y, width, height, {"-colorspace", "Gray", "-depth", "8", "txt:-"}));
        std::vector<int> grey;
        for (std::string line; std::getline(lines, line);) {
            int column = 0, row = 0, value = 0;
            if (std::sscanf(line.c_str(), "%d,%d: (%d", &column, &row, &value) == 3) grey.push_back(value);
        }
        return grey;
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
        const std::string pixel = probe(kHelperFillX, kHelperFillY, 1, 1, {"-format", "%[fx:int(255*r)] %[fx:int(255*b)]", "info:"});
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
    ASSERT_TRUE(heightSettles()) << "the panel's height never settled";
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

    void rightClickHoldsChargingOffForTenSimulatedMinutes(int itemX, int itemY) {
        ASSERT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 10s)) << "not charging below the limit";
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(itemX), std::to_string(itemY), "click", "3"}));
        ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 5s)) << "the right click did not stop charging";
        EXPECT_FALSE(panelShown()) << "the quick toggle opened the popover";
        ASSERT_TRUE(ctl({"speed", "60"}));
        // Ten simulated minutes are ten seconds at 60x: charging stays off the whole time.
        const bool resumed = waitFor([&] { return key("CH0B") != "02"; }, 10s);
        ASSERT_TRUE(ctl({"speed", "1"}));
        EXPECT_FALSE(resumed) << "a charge decision undid the quick toggle";
    }
};

TEST_F(QuickToggleSandbox, ARightClickOnTheStripHoldsChargingOffForTenSimulatedMinutes) {
    rightClickHoldsChargingOffForTenSimulatedMinutes(kItemX, kItemY);
}

// The same right click through Debian's own tray host: lxqt-panel on the test's display and a
// bus of the test's own, where the item registers; the panel calls the item's ContextMenu.
class QuickToggleTrayHostSandbox : public QuickToggleSandbox {
protected:
    static constexpr const char* kDbusSend = "/usr/bin/dbus-send";
    std::unique_ptr<voltaro::testing::PrivateBus> bus;
    std::unique_ptr<voltaro::testing::Process> panel;

    void configure() override {
        QuickToggleSandbox::configure();
        if (!fs::exists(voltaro::testing::kLxqtPanel))
            GTEST_SKIP() << "lxqt-panel is not installed (scripts/setup installs it)";
        if (!voltaro::testing::PrivateBus::installed() || !fs::exists(kDbusSend))
            GTEST_SKIP() << "dbus-daemon or dbus-send is not installed";
        if (!fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/convert"))
            GTEST_SKIP() << "ImageMagick is not installed";
        bus = std::make_unique<voltaro::testing::PrivateBus>(sandbox.root() / "bus");
        ASSERT_TRUE(bus->started()) << bus->log();
        sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus->address());
        panel = voltaro::testing::startLxqtPanel(sandbox.root() / "tray", display->display(), bus->address());
        // The application looks for a host once, at its start.
        if (!waitFor([&] { return watcherPresent(); }, 15s))
            GTEST_SKIP() << "lxqt-panel did not start its tray:\n" << panel->log();
    }
    void TearDown() override {
        QuickToggleSandbox::TearDown();
        if (panel) panel->stop(5s);
    }
    bool watcherPresent() {
        return toolOutput(kDbusSend, {"--bus=" + bus->address(), "--print-reply", "--dest=org.freedesktop.DBus",
                                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                      "string:org.kde.StatusNotifierWatcher"})
                   .find("boolean true") != std::string::npos;
    }
    bool itemShown() override {
        return app->log().find("on the StatusNotifier host") != std::string::npos && drawnItemX().has_value();
    }
    // Where the panel, at the bottom of the screen, draws the item: the middle of what stands
    // out from the panel's own colour along its middle row.
    static constexpr int kPanelRowY = 900 - voltaro::testing::kLxqtPanelHeight / 2;
    std::optional<int> drawnItemX() {
        const std::vector<int> grey = greyLine(0, kPanelRowY, 400, 1);
        if (grey.empty()) return std::nullopt;
        std::map<int, int> counts;
        for (int value : grey) ++counts[value];
        const int background =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        int first = -1, last = -1;
        for (int x = 0; x < int(grey.size()); ++x)
            if (std::abs(grey[x] - background) > 24) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0 || last - first < 4) return std::nullopt;
        return (first + last) / 2;
    }
};

TEST_F(QuickToggleTrayHostSandbox, ARightClickThroughTheTrayHostHoldsChargingOffForTenSimulatedMinutes) {
    const auto itemX = drawnItemX();
    ASSERT_TRUE(itemX) << "the panel never drew the item";
    screenshot("tray-host-quick-toggle");
    rightClickHoldsChargingOffForTenSimulatedMinutes(*itemX, kPanelRowY);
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

// The diagram's tiles with the real application: plugged in with an iPhone drawing 4.5 W on
// port 2, the outputs column shows CPU, GPU, USB (while it draws more than 0.1 W), the port
// output and the other hardware. The high-usage card, whose rows come late, is off, so nothing
// above the specs card moves. Tiles are found on screen, as their heights follow the readings.
struct ScreenPoint {
    int x, y;
};
// Columns through the right edge of the computer's column and of the outputs column (4 pt
// inside the tiles, clear of their glyphs), and the diagram's rows on screen.
constexpr int kMiddleColumnX = 1236, kOutputColumnX = 1404, kDiagramTop = 130, kDiagramHeight = 260;
// Inside the popover and outside either details window: the content's left padding.
constexpr ScreenPoint kPopoverPadding{1010, 380};
// A part of the specs card with nothing on it.
constexpr ScreenPoint kSpecsCard{1330, 420};

class PopoverDiagramSandbox : public PopoverSandbox {
protected:
    void configure() override {
        if (!fs::exists("/usr/bin/import") || !fs::exists("/usr/bin/convert"))
            GTEST_SKIP() << "ImageMagick is not installed";
        store("showHighUsageInPopover", false);
        ASSERT_TRUE(ctl({"device", "attach", "2", "4.5", "iPhone"}));
    }
    void SetUp() override {
        PopoverSandbox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        click(kItemX, kItemY);
        ASSERT_TRUE(waitFor([&] { return panelShown(); }, 5s)) << "the popover did not open";
        ASSERT_TRUE(waitFor([&] { return outputsShown(); }, 5s)) << "the diagram shows no outputs";
        ASSERT_TRUE(heightSettles()) << "the panel's height never settled";
        closedHeight = panelHeight();
    }
    // Waits until the tiles stand still: a change of layout fades one into the other.
    bool tilesSettle() {
        return holdsStill([&] { return std::pair(tileCentres(kOutputColumnX), tileCentres(kMiddleColumnX)); });
    }
    int closedHeight = 0;  // the panel's height out of edit mode

    // The vertical centres of the tiles a screen column crosses, top first. A tile's fill is the
    // popover's grey; its top edge is a light line just under a shadow, its bottom a shadow.
    std::vector<int> tileCentres(int x) {
        const std::vector<int> grey = greyLine(x, kDiagramTop, 1, kDiagramHeight);
        std::vector<int> centres;
        std::optional<int> top;
        for (std::size_t y = 2; y < grey.size(); ++y) {
            if (grey[y] >= 215 && std::min(grey[y - 1], grey[y - 2]) <= 208) top = int(y);
            if (top && grey[y] <= 200 && grey[y - 1] > 205) {
                centres.push_back(kDiagramTop + (*top + int(y)) / 2);
                top.reset();
            }
        }
        return centres;
    }
    // Expanded, the outputs column holds four or five tiles; collapsed, the battery and the
    // computer stand there.
    bool outputsShown() { return tileCentres(kOutputColumnX).size() >= 4; }
    // The computer's tile: the last of its column, which is the outputs column when collapsed.
    std::optional<ScreenPoint> macBookTile() {
        const int x = outputsShown() ? kMiddleColumnX : kOutputColumnX;
        const auto centres = tileCentres(x);
        if (centres.empty()) return std::nullopt;
        return ScreenPoint{x - 20, centres.back()};
    }
    // The outputs column's tile `fromEnd` places from its end (0: the other hardware, 1: the
    // port output).
    std::optional<ScreenPoint> outputTile(std::size_t fromEnd) {
        const auto centres = tileCentres(kOutputColumnX);
        if (centres.size() < 4) return std::nullopt;
        return ScreenPoint{kOutputColumnX - 20, centres[centres.size() - 1 - fromEnd]};
    }
    std::optional<ScreenPoint> cpuTile() {
        const auto centres = tileCentres(kOutputColumnX);
        if (centres.size() < 4) return std::nullopt;
        return ScreenPoint{kOutputColumnX - 20, centres.front()};
    }
    // The edit panel under the cards makes the popover taller.
    bool inEditMode() { return panelHeight() > closedHeight + 60; }
    // Return, the edit panel's done button, once the popover has grown to its edit-mode height.
    void endEditMode() {
        ASSERT_TRUE(heightSettles()) << "the popover never settled in edit mode";
        screenshot("diagram-edit-mode");
        press("Return");
        ASSERT_TRUE(waitFor([&] { return !inEditMode(); }, 5s))
            << "edit mode did not end: " << panelHeight() << " against " << closedHeight;
        ASSERT_TRUE(heightSettles()) << "the panel's height never settled";
    }
    // A details window of this width (280 for the other hardware, 300 for the ports); the
    // application's windows carry its class, the details no title of their own.
    std::optional<voltaro::testing::WindowGeometry> details(int width) {
        for (const auto& w : geometries(windowIdsOfClass("Voltaro")))
            if (w.width == width) return w;
        return std::nullopt;
    }
    using PopoverSandbox::click;
    void click(ScreenPoint at) { click(at.x, at.y); }
    // Holds the primary button at the point while the condition stays false, for at most the
    // time given, then lets go; whether the condition came.
    bool holdUntil(ScreenPoint at, const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
        if (!xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousedown", "1"})) return false;
        const bool came = waitFor(condition, deadline);
        EXPECT_TRUE(xdotool({"mouseup", "1"}));
        return came;
    }
};

// A tile that acts, and what its action shows.
struct ActingTile {
    const char* name;
    int detailsWidth;  // 0: the tile toggles the outputs
    std::size_t fromEnd;  // details: its place from the end of the outputs column
};

void PrintTo(const ActingTile& tile, std::ostream* os) {
    *os << tile.name;
}

class DiagramTiles : public PopoverDiagramSandbox, public ::testing::WithParamInterface<ActingTile> {
protected:
    std::optional<ScreenPoint> tile() {
        return GetParam().detailsWidth == 0 ? macBookTile() : outputTile(GetParam().fromEnd);
    }
};

// The acting tiles are controls: a press held on one does its action when it is let go and
// never starts edit mode, while the same hold on the CPU tile, which does nothing, or on a
// card starts edit mode.
TEST_P(DiagramTiles, ALongPressDoesTheTilesActionOnlyAndAShortClickDoesItToo) {
    const ActingTile& acting = GetParam();
    // How long a hold the application needs on this machine to see a long press.
    ASSERT_TRUE(tilesSettle()) << "the diagram kept moving";
    const auto cpu = cpuTile();
    ASSERT_TRUE(cpu) << "no CPU tile";
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(holdUntil(*cpu, [&] { return inEditMode(); }, 10s)) << "a long press on the CPU tile";
    const auto needed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_TRUE(outputsShown()) << "the press on the CPU tile collapsed the outputs";
    endEditMode();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(holdUntil(kSpecsCard, [&] { return inEditMode(); }, 10s)) << "a long press on a card";
    endEditMode();
    if (HasFatalFailure()) return;

    // Three times the hold that was just a long press, and at least 1.5 s.
    const auto hold = std::max<std::chrono::milliseconds>(3 * needed, 1500ms);
    ASSERT_TRUE(tilesSettle()) << "the diagram kept moving";
    const auto at = tile();
    ASSERT_TRUE(at) << "no " << acting.name << " tile";
    EXPECT_FALSE(holdUntil(*at, [&] { return inEditMode(); }, hold)) << "the long press entered edit mode";
    if (acting.detailsWidth == 0) {
        EXPECT_TRUE(waitFor([&] { return !outputsShown(); }, 3s)) << "the long press did not collapse the outputs";
        screenshot("diagram-collapsed-after-long-press");
        for (bool expands : {true, false, true}) {
            ASSERT_TRUE(tilesSettle()) << "the diagram kept moving";
            const auto now = tile();
            ASSERT_TRUE(now) << "no computer tile";
            click(*now);
            EXPECT_TRUE(waitFor([&] { return outputsShown() == expands; }, 3s))
                << "a click did not " << (expands ? "expand" : "collapse") << " the outputs";
        }
    } else {
        ASSERT_TRUE(waitFor([&] { return details(acting.detailsWidth).has_value(); }, 3s))
            << "the long press opened no details";
        // Beside the tile, centred on it.
        ASSERT_TRUE(holdsStill([&] {
            const auto w = details(acting.detailsWidth);
            return w ? std::array{w->x, w->y, w->width, w->height} : std::array{0, 0, 0, 0};
        })) << "the details kept moving";
        const auto shown = details(acting.detailsWidth);
        ASSERT_TRUE(shown);
        EXPECT_NEAR(shown->y + shown->height / 2, at->y, 4) << "the details are not centred on their tile";
        EXPECT_LE(shown->x + shown->width, at->x - 16) << "the details cover their tile";
        screenshot(std::string("diagram-details-") + acting.name);
        // Escape closes the details and leaves the popover open.
        press("Escape");
        EXPECT_TRUE(waitFor([&] { return !details(acting.detailsWidth); }, 3s)) << "Escape left the details open";
        EXPECT_FALSE(waitFor([&] { return !panelShown(); }, 500ms)) << "Escape closed the popover";

        click(*at);
        ASSERT_TRUE(waitFor([&] { return details(acting.detailsWidth).has_value(); }, 3s))
            << "a click opened no details";
        click(kPopoverPadding);
        EXPECT_TRUE(waitFor([&] { return !details(acting.detailsWidth); }, 3s))
            << "a click outside left the details open";
        EXPECT_FALSE(waitFor([&] { return !panelShown(); }, 500ms)) << "the click inside closed the popover";
    }
    // None of it was a long press.
    EXPECT_EQ(panelHeight(), closedHeight) << "the popover went into edit mode";
    EXPECT_TRUE(outputsShown());
}

INSTANTIATE_TEST_SUITE_P(Tiles, DiagramTiles,
                         ::testing::Values(ActingTile{"MacBook", 0, 0}, ActingTile{"Port", 300, 1},
                                           ActingTile{"Other", 280, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voltaro::menubar::testing
