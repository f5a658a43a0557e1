// What only a real X display shows, on an Xvfb of the test's own: the menu-bar strip is a dock
// with a top strut and clicks on the release over its item, and the global monitor hears
// other applications' presses (XInput 2 raw events, no grab) but not presses on our windows.
#include <gtest/gtest.h>

#include <QtGui/qguiapplication_platform.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include "platform/backends.h"
#include "platform/process.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/event_monitor.h"
#include "platform/qt/menu_bar_strip.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/window_hints.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/xvfb.h"

namespace {

using namespace platform;
using namespace platform::qt;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One X server for the whole program: the application connects to it once.
struct X11Session {
    fs::path folder = fs::temp_directory_path() / ("voltaro-x11-test-" + std::to_string(::getpid()));
    voltaro::testing::XvfbDisplay display{folder};
    ~X11Session() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Starts the server on the first call and keeps it until the program ends.
X11Session& session() {
    static X11Session s;
    return s;
}

using voltaro::testing::spinUntil;

// Sends real input through the X server. It returns when xdotool has exited, which says nothing
// about the event having reached Qt, so callers spin until they see the effect. Several commands
// may be chained in one call, as in moving and then clicking.
void xdotool(std::vector<std::string> arguments) {
    ProcessRequest request;
    request.executable = "/usr/bin/xdotool";
    request.arguments = std::move(arguments);
    request.mapToolPath = false;
    auto result = runProcess(request);
    ASSERT_TRUE(result) << result.errorMessage();
    ASSERT_TRUE(result->succeeded()) << result->standardError;
}

// The 0 asks the server to create a name it does not know, so XCB_ATOM_NONE comes back only when
// the request itself fails. The caller owns xcb replies and has to free them.
xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// Reads up to 32 values of 32 bits each, which fits atoms as well as cardinals. The length comes
// in bytes, so a strut of 48 bytes gives 12 values. A property that is missing or of another type
// has no value and gives an empty list, as a failed request does.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type) {
    xcb_atom_t property = atomNamed(c, name);
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 32), nullptr);
    if (!reply) return {};
    auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    std::vector<std::uint32_t> out(values, values + xcb_get_property_value_length(reply) / 4);
    std::free(reply);
    return out;
}

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
        if (!session().display.started()) GTEST_SKIP() << "no Xvfb";
        // Qt reads these variables when the application is created, so they only help if none
        // exists yet. An application already running elsewhere than on X11 is caught by the
        // platformName check below and the test is skipped.
        if (!QCoreApplication::instance()) {
            ::setenv("DISPLAY", session().display.display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            // No session bus: the X11 platform's desktop extras (accessibility, themes) stay off it.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (session().folder / "no-bus").string()).c_str(), 1);
        }
        voltaro::testing::guiApplication();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application is not on X11";
        resetBackends();
        appearance = std::make_unique<AppearanceProvider>(workspace(), runtime.main());
        screens = std::make_unique<ScreenModel>(workspace(), runtime.main());
    }
    void TearDown() override {
        screens.reset();
        appearance.reset();
    }
    // Qt's own connection, borrowed: never disconnect it. The server handles one connection's
    // requests in order, so a property read here sees what Qt has already sent.
    xcb_connection_t* connection() {
        return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }

    VirtualRuntime runtime;
    std::unique_ptr<AppearanceProvider> appearance;
    std::unique_ptr<ScreenModel> screens;
};

TEST_F(X11Test, TheStripIsADockWithATopStrutAndClicksOnTheRelease) {
    MenuBarStripItem item(*appearance, *screens);
    QImage glyph(60, 30, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::red);
    glyph.setDevicePixelRatio(2);
    item.setImage(glyph);
    QWidget* strip = item.stripWidget();
    ASSERT_TRUE(spinUntil([&] { return strip->windowHandle()->isExposed(); }, 5s));
    EXPECT_EQ(strip->geometry(), QRect(0, 0, 1440, 24));

    const auto window = static_cast<xcb_window_t>(strip->winId());
    auto type = cardinals(connection(), window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
    ASSERT_EQ(type.size(), 1u);
    EXPECT_EQ(type[0], atomNamed(connection(), "_NET_WM_WINDOW_TYPE_DOCK"));
    // Twelve numbers: four edge widths, then a start and an end for each edge. The ends count in,
    // so a strip over 1440 pixels runs from 0 to 1439.
    auto strut = cardinals(connection(), window, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL);
    ASSERT_EQ(strut.size(), 12u);
    EXPECT_EQ(strut[2], 24u) << "top";
    EXPECT_EQ(strut[8], 0u) << "top start x";
    EXPECT_EQ(strut[9], 1439u) << "top end x";

    std::vector<StatusItemClick> clicks;
    QObject::connect(&item, &StatusItem::clicked, [&](const StatusItemClick& c) { clicks.push_back(c); });
    // In place before the click, so the zero below means the press was left out and not missed.
    int global = 0;
    Cancellable monitor = addGlobalEventMonitor([&](const MonitoredEvent&) { ++global; });
    // The strip sits at the screen's origin, so its layout coordinates serve as screen coordinates
    // for xdotool.
    const QPoint centre = item.layout().item.center().toPoint();
    xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return !clicks.empty(); }, 5s));
    EXPECT_EQ(clicks[0].button, StatusItemButton::Left);
    EXPECT_EQ(clicks[0].position, QPointF(centre.x(), 900 - centre.y()));
    // In the bottom-left frame the 24 pt strip spans 876 to 900. The item is as wide as the 60
    // pixel glyph at ratio 2, 30, plus 12, and ends at 1432, 8 short of the right edge.
    EXPECT_EQ(item.anchorRect(), QRectF(1390, 876, 42, 24));
    // Nothing signals that an event did not come, so wait long enough for a stray one.
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(global, 0) << "a press on our own strip is no other application's";
}

TEST_F(X11Test, TheGlobalMonitorHearsPressesOutsideOurWindowsWithoutAGrab) {
    QWidget window;
    window.setGeometry(100, 100, 200, 200);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5s));

    std::vector<MonitoredEvent> global;
    int local = 0;
    Cancellable g = addGlobalEventMonitor([&](const MonitoredEvent& e) { global.push_back(e); });
    // Only the right press counts, since other events may reach this monitor too; PassOn leaves
    // the event to the window.
    Cancellable l = addLocalEventMonitor([&](const MonitoredEvent& e) {
        if (e.type == MonitoredEventType::RightMouseDown) ++local;
        return EventDisposition::PassOn;
    });

    xdotool({"mousemove", "800", "600", "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return !global.empty(); }, 5s));
    EXPECT_EQ(global[0].type, MonitoredEventType::LeftMouseDown);
    // Monitored events keep the top-left frame, unlike a status item's click, which would report
    // this spot as (800, 300).
    EXPECT_EQ(global[0].position, QPointF(800, 600));

    const QPoint inside = window.mapToGlobal(QPoint(50, 50));
    xdotool({"mousemove", std::to_string(inside.x()), std::to_string(inside.y()), "click", "3"});
    ASSERT_TRUE(spinUntil([&] { return local > 0; }, 5s));
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(global.size(), 1u) << "our own window's press is local";

    g.cancel();
    xdotool({"mousemove", "900", "700", "click", "1"});
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(global.size(), 1u) << "a cancelled monitor hears nothing";
}

TEST_F(X11Test, AWindowOnEveryWorkspaceIsStickyAndOutOfTheTaskbarAndPager) {
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setGeometry(500, 300, 200, 100);
    // Asking for the id creates the native window, without which windowHandle() is null, so the
    // hints can be set before the first show.
    panel.winId();
    setOnEveryWorkspace(*panel.windowHandle());
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return panel.windowHandle()->isExposed(); }, 5s));
    const auto window = static_cast<xcb_window_t>(panel.winId());
    EXPECT_EQ(cardinals(connection(), window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
              std::vector<std::uint32_t>{0xFFFFFFFF});
    // ABOVE comes from Qt for the stay-on-top flag and STICKY from setOnEveryWorkspace, so finding
    // them together shows that neither writer wiped out the other's states.
    auto states = cardinals(connection(), window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    for (const char* name :
         {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
        EXPECT_NE(std::find(states.begin(), states.end(), atomNamed(connection(), name)), states.end()) << name;

    // Shown again, as the popover is each time it opens: each state stays listed once.
    panel.hide();
    // The hints are set again while the earlier ones may still be on the window; adding without
    // looking would list them twice.
    setOnEveryWorkspace(*panel.windowHandle());
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return panel.windowHandle()->isExposed(); }, 5s));
    states = cardinals(connection(), window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_EQ(std::count(states.begin(), states.end(), atomNamed(connection(), name)), 1) << name;
}

// The Dock switch's stand-in: a normal window is kept out of the task bar before it is first
// shown and put back while shown, each state listed once.
TEST_F(X11Test, AWindowGoesOutOfTheTaskbarAndBackIn) {
    QWidget window;
    window.setGeometry(300, 200, 240, 160);
    window.winId();
    setShownInTaskbar(*window.windowHandle(), false);
    setShownInTaskbar(*window.windowHandle(), false);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }, 5s));
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t skip = atomNamed(connection(), "_NET_WM_STATE_SKIP_TASKBAR");
    auto states = cardinals(connection(), id, "_NET_WM_STATE", XCB_ATOM_ATOM);
    EXPECT_EQ(std::count(states.begin(), states.end(), skip), 1) << "out of the task bar";

    setShownInTaskbar(*window.windowHandle(), true);
    // Read at once, so the state has to be gone when the call returns; no later turn of the event
    // loop is waited for.
    states = cardinals(connection(), id, "_NET_WM_STATE", XCB_ATOM_ATOM);
    EXPECT_EQ(std::count(states.begin(), states.end(), skip), 0) << "back in the task bar";
}

TEST_F(X11Test, ACompositorIsTheOwnerOfTheScreensCompositingSelection) {
    EXPECT_FALSE(windowsAreComposited()) << "a bare Xvfb has no compositor";

    // Stand in for a compositor: a connection of its own takes _NET_WM_CM_S0.
    xcb_connection_t* compositor = xcb_connect(session().display.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(compositor));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(compositor)).data;
    xcb_window_t owner = xcb_generate_id(compositor);
    // A selection must belong to a window. This one is never mapped, and being input-only it needs
    // depth 0.
    xcb_create_window(compositor, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(compositor, owner, atomNamed(compositor, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    // Requests wait in the connection's buffer. Asking for a reply sends them and returns after
    // the server has handled those before it, so Qt's separate connection can see the owner on the
    // next line without spinning.
    std::free(xcb_get_input_focus_reply(compositor, xcb_get_input_focus(compositor), nullptr));  // a round trip
    EXPECT_TRUE(windowsAreComposited());

    xcb_disconnect(compositor);  // the selection goes with its owner
    // The server notices the closed connection in its own time, so this one is polled.
    EXPECT_TRUE(spinUntil([] { return !windowsAreComposited(); }, 5s));
}

// The handler cancels the monitor that is calling it, which means ending the source in the middle
// of its own delivery. The first click must count once, the second not at all, and a later monitor
// must get events flowing again.
TEST_F(X11Test, AGlobalMonitorMayEndItselfWhileItHearsAPress) {
    int heard = 0;
    // Declared before it is assigned so the handler can capture it; events come only from a
    // turning event loop, so it is filled in by then.
    Cancellable monitor;
    monitor = addGlobalEventMonitor([&](const MonitoredEvent&) {
        ++heard;
        monitor.cancel();  // the last monitor: the source goes, but not under its own feet
    });
    xdotool({"mousemove", "700", "500", "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return heard == 1; }, 5s));
    xdotool({"click", "1"});
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(heard, 1);
    Cancellable again = addGlobalEventMonitor([&](const MonitoredEvent&) { ++heard; });
    xdotool({"click", "1"});
    EXPECT_TRUE(spinUntil([&] { return heard == 2; }, 5s)) << "a new monitor hears again";
}

}  // namespace
