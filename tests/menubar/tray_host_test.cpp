// The status item in Debian's own tray host: lxqt-panel with its StatusNotifier plugin, on an
// X server and a session bus of the test's own, and the status item controller bound to the
// StatusNotifierItem as the application binds it. The panel is clicked with xdotool and
// looked at on screen.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/process.h"
#include "platform/qt/colour_contrast.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/sni_status_item.h"
#include "platform/qt/window_hints.h"
#include "tests/menubar/status_bar_fixture.h"
#include "tests/support/private_bus.h"
#include "tests/support/tray_host.h"
#include "tests/support/xvfb.h"

namespace {

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using voltaro::testing::kLxqtPanel;
constexpr const char* kXdotool = "/usr/bin/xdotool";

// One X server, bus and panel for the whole program: the application connects to them once.
struct TraySession {
    fs::path folder = fs::temp_directory_path() / ("voltaro-tray-host-test-" + std::to_string(::getpid()));
    voltaro::testing::XvfbDisplay display{folder};
    voltaro::testing::PrivateBus bus{folder / "bus"};
    std::unique_ptr<voltaro::testing::Process> panel;

    TraySession() {
        if (!display.started() || !bus.started() || !fs::exists(kLxqtPanel)) return;
        panel = voltaro::testing::startLxqtPanel(folder, display.display(), bus.address());
    }
    ~TraySession() {
        if (panel) panel->stop(5s);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

TraySession& session() {
    static TraySession s;
    return s;
}

using platform::qt::contrastRatio;
using platform::qt::relativeLuminance;
using voltaro::testing::spinUntil;

// The item as the panel draws it: where it is, the panel's own colour around it, and how far
// the glyph's body stands from that colour.
struct DrawnItem {
    QRect box;  // X screen pixels
    QRgb background = 0;
    double bodyContrast = 0;
};

std::optional<DrawnItem> findDrawnItem() {
    const auto docks = platform::qt::otherProcessDockFrames();
    if (docks.empty()) return std::nullopt;
    const QRect dock = docks.front();
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, dock.x(), dock.y(), dock.width(), dock.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // The panel's colour: what most of it shows.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    const double bg = relativeLuminance(background);
    QRect box;
    std::vector<double> ratios;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double r = contrastRatio(relativeLuminance(image.pixel(x, y)), bg);
            if (r < 1.2) continue;
            box |= QRect(x, y, 1, 1);
            ratios.push_back(r);
        }
    if (ratios.size() < 20) return std::nullopt;
    // The body: the strong half of what the glyph draws (its edges are antialiased, its
    // percentage text and level fill are small), not one lucky pixel.
    std::sort(ratios.begin(), ratios.end());
    return DrawnItem{box.translated(dock.topLeft()), background, ratios[ratios.size() / 2]};
}

// The panel's end around the item, into $TRAY_HOST_SHOTS when set (scripts/shots sets it), for a
// look by eye.
void saveShot(const char* name, const QRect& item) {
    const char* dir = std::getenv("TRAY_HOST_SHOTS");
    if (!dir) return;
    const auto docks = platform::qt::otherProcessDockFrames();
    if (docks.empty()) return;
    const QRect dock = docks.front();
    const QRect area = QRect(dock.x(), dock.y(), std::max(200, item.right() + 60 - dock.x()), dock.height()) & dock;
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QString::fromUtf8(dir) + "/" + name + ".png");
}

void xdotool(std::vector<std::string> arguments) {
    platform::ProcessRequest request;
    request.executable = kXdotool;
    request.arguments = std::move(arguments);
    request.mapToolPath = false;
    auto result = platform::runProcess(request);
    ASSERT_TRUE(result) << result.errorMessage();
    ASSERT_TRUE(result->succeeded()) << result->standardError;
}

class TrayHostTest : public StatusBarControllerTest {
protected:
    std::unique_ptr<platform::qt::ScreenModel> screens;
    platform::qt::SniStatusItem* sni = nullptr;

    void SetUp() override {
        if (!fs::exists(kLxqtPanel)) GTEST_SKIP() << "lxqt-panel is not installed (scripts/setup installs it)";
        if (!fs::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
        if (!session().display.started()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session().bus.started()) << session().bus.log();
        if (!QCoreApplication::instance()) {
            ::setenv("DISPLAY", session().display.display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", session().bus.address().c_str(), 1);
        }
        StatusBarControllerTest::SetUp();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application is not on X11";
        if (!spinUntil([] { return watcherPresent(); }, 15s))
            GTEST_SKIP() << "lxqt-panel did not start its tray:\n" << session().panel->log();
        screens = std::make_unique<platform::qt::ScreenModel>(workspace, runtime.main());
        statusItemFactory = [this] {
            auto made = std::make_unique<platform::qt::SniStatusItem>(QDBusConnection::sessionBus(), *screens);
            sni = made.get();
            return std::unique_ptr<platform::qt::StatusItem>(std::move(made));
        };
        settings.rightClickBehavior.set(voltaro::core::RightClickBehavior::quickToggle);
        battery.published.set(reading(64));  // on battery: the glyph in its body colour
        make();
        advance(2);
    }
    void TearDown() override {
        controller.reset();
        // The host sees the item go before the next test's item comes.
        spinUntil([] { return false; }, 300ms);
        screens.reset();
    }
    static bool watcherPresent() {
        auto* bus = QDBusConnection::sessionBus().interface();
        return bus && bus->isServiceRegistered("org.kde.StatusNotifierWatcher");
    }
    // The item's own property as a host reads it.
    QVariant property(const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(sni->serviceName(), platform::qt::kStatusNotifierItemPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString(name);
        QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The item as drawn once `done` holds for it, or as last drawn at the deadline.
    std::optional<DrawnItem> waitForDrawnItem(const std::function<bool(const DrawnItem&)>& done = {}) {
        std::optional<DrawnItem> drawn;
        spinUntil([&] {
            advance(0.1);  // the controller's redraws run on the virtual clock
            drawn = findDrawnItem();
            return drawn && (!done || done(*drawn));
        }, 10s);
        return drawn;
    }
};

TEST_F(TrayHostTest, TheGlyphStandsOutFromThePanelInBothAppearances) {
    for (bool appearanceDark : {false, true}) {
        SCOPED_TRACE(appearanceDark ? "dark appearance" : "light appearance");
        dark = appearanceDark;
        controller->refreshIconForMenuBarAppearance();
        // The host fetches the new icon when it hears of it.
        auto drawn = waitForDrawnItem([](const DrawnItem& d) { return d.bodyContrast >= 3.0; });
        ASSERT_TRUE(drawn) << "the panel never drew the item\n" << session().panel->log();
        saveShot(appearanceDark ? "tray-host-dark" : "tray-host-light", drawn->box);
        EXPECT_GE(drawn->bodyContrast, 3.0) << "panel " << QColor(drawn->background).name().toStdString();
    }
}

TEST_F(TrayHostTest, TheToolTipHoldsTheReadings) {
    auto tip = qdbus_cast<platform::qt::SniToolTip>(property("ToolTip").value<QDBusArgument>());
    EXPECT_EQ(tip.title, QString::fromUtf8("Voltaro · 64%"));
    EXPECT_EQ(tip.description, QString::fromUtf8("95%      42次      30.0°C      --"));
    EXPECT_FALSE(property("Menu").isValid()) << "a menu object keeps the host from calling ContextMenu";
}

TEST_F(TrayHostTest, ARightClickOnTheHostReachesTheRightClickRule) {
    auto drawn = waitForDrawnItem();
    ASSERT_TRUE(drawn) << "the panel never drew the item\n" << session().panel->log();
    const QPoint centre = drawn->box.center();
    xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "3"});
    EXPECT_TRUE(spinUntil([&] { return charge.disables == 1; }, 5s)) << "ContextMenu never came";
    EXPECT_FALSE(panel->visible);
    // And the left click still opens the popover.
    xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    EXPECT_TRUE(spinUntil([&] {
        advance(0.5);
        return panel->visible;
    }, 5s)) << "Activate never opened the popover";
}

}  // namespace
