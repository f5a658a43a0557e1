// Event monitors: the local one sees this application's presses and keys before their window
// and may consume them, menus count as menu tracking, global presses reach global monitors,
// and a token's end is the monitor's end. Window levels ride on the window.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "platform/qt/event_monitor.h"
#include "platform/qt/window_level.h"
#include "tests/support/gui_application.h"

namespace {

using namespace platform::qt;
using platform::Cancellable;

// Counts what gets past the monitors. The handlers do not call the base class, which would ignore
// a key and let it travel on to a parent.
class KeyCounter final : public QWidget {
public:
    int keys = 0;
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct EventMonitorTest : ::testing::Test {
    void SetUp() override { voltaro::testing::guiApplication(); }
    // Delivered as the platform does: to the window first.
    static void press(QWindow* window, Qt::MouseButton button) {
        // Sent to the QWindow and not to the widget, because the monitor must see the event before
        // the window hands it to its widget. The point (5, 5) lies inside the 50 x 50 widget.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), window->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
    }
    static void key(QWindow* window, int qtKey) {
        QKeyEvent e(QEvent::KeyPress, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
    }
};

TEST_F(EventMonitorTest, LocalMonitorSeesPressesAndKeysOnceAndMayConsume) {
    KeyCounter widget;
    widget.resize(50, 50);
    widget.show();
    widget.setFocus();
    // A widget has a window handle only once its native window exists, so this must come after
    // show().
    QWindow* window = widget.windowHandle();
    ASSERT_NE(window, nullptr);

    std::vector<MonitoredEvent> seen;
    bool consumeEscape = true;
    Cancellable monitor = addLocalEventMonitor([&](const MonitoredEvent& e) {
        seen.push_back(e);
        return consumeEscape && e.keyCode == kKeyCodeEscape ? EventDisposition::Consume : EventDisposition::PassOn;
    });
    press(window, Qt::LeftButton);
    press(window, Qt::RightButton);
    press(window, Qt::MiddleButton);  // not watched
    // Qt sends the second press of a double click as an event type of its own; a monitor that knew
    // MouseButtonPress alone would miss it.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(5, 5), window->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &second);
    key(window, Qt::Key_A);
    key(window, Qt::Key_Escape);
    // Left, right, double click, A and Escape; the middle button is left out.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2].type, MonitoredEventType::LeftMouseDown) << "a double click's second press";
    // Drops the double click so that the indices below read 0 left, 1 right, 2 A, 3 Escape.
    seen.erase(seen.begin() + 2);
    EXPECT_EQ(seen[0].type, MonitoredEventType::LeftMouseDown);
    EXPECT_EQ(seen[0].window, window);
    EXPECT_EQ(seen[0].position, window->mapToGlobal(QPointF(5, 5)));
    EXPECT_EQ(seen[1].type, MonitoredEventType::RightMouseDown);
    EXPECT_EQ(seen[2].type, MonitoredEventType::KeyDown);
    EXPECT_EQ(seen[2].qtKey, Qt::Key_A);
    EXPECT_EQ(seen[3].keyCode, kKeyCodeEscape);
    EXPECT_EQ(widget.keys, 1) << "Escape was consumed, A passed on";
    // Left, right, middle and the double click, whose default handler in QWidget calls
    // mousePressEvent(). The middle press is not reported to the monitor but still reaches the
    // widget.
    EXPECT_EQ(widget.presses, 4) << "everything passed on (a double click is a press to a widget)";

    monitor.cancel();
    key(window, Qt::Key_Escape);
    // Still the four left after the erase. The widget's key count rises to 2, since nothing
    // consumes Escape any more.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(widget.keys, 2);
}

TEST_F(EventMonitorTest, AnyMenuShownIsMenuTracking) {
    int tracking = 0;
    Cancellable observer = observeMenuTracking([&] { ++tracking; });
    QMenu menu;
    menu.addAction("Quit");
    // popup() returns at once, where exec() would block the test in the menu's own loop.
    menu.popup(QPoint(10, 10));
    EXPECT_EQ(tracking, 1);
    menu.hide();
    QWidget plain;
    plain.show();
    EXPECT_EQ(tracking, 1) << "a plain window is no menu";
    observer.cancel();
    menu.popup(QPoint(10, 10));
    EXPECT_EQ(tracking, 1);
}

TEST_F(EventMonitorTest, GlobalPressesReachGlobalMonitorsOnly) {
    std::vector<MonitoredEvent> global;
    int local = 0;
    Cancellable g = addGlobalEventMonitor([&](const MonitoredEvent& e) { global.push_back(e); });
    Cancellable l = addLocalEventMonitor([&](const MonitoredEvent&) {
        ++local;
        return EventDisposition::PassOn;
    });
    MonitoredEvent press;
    press.type = MonitoredEventType::RightMouseDown;
    press.position = QPointF(700, 300);
    // Stands for a press outside the application: it belongs to no window of ours, so `window`
    // stays null and the local monitor must not be called.
    deliverGlobalPress(press);
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(global[0].type, MonitoredEventType::RightMouseDown);
    EXPECT_EQ(global[0].window, nullptr);
    EXPECT_EQ(local, 0);
    g.cancel();
    deliverGlobalPress(press);
    EXPECT_EQ(global.size(), 1u);
}

TEST_F(EventMonitorTest, WindowLevelsRideOnTheWindow) {
    QWidget panel;
    QWidget plain;
    // Creates the native window without showing it, so the 0 below is read from a real window
    // whose level was never set, not from a null handle.
    plain.winId();
    setWindowLevel(panel, WindowLevel::PopUpMenu);
    // A null handle reads as 0, so 101 also shows that setWindowLevel() left the panel with a
    // window, though it was never shown.
    EXPECT_EQ(windowLevel(panel.windowHandle()), 101);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(windowLevel(plain.windowHandle()), 0);
    EXPECT_EQ(windowLevel(nullptr), 0);
    // Going back to Normal must undo both halves, the stored level and the stay-on-top flag.
    setWindowLevel(panel, WindowLevel::Normal);
    EXPECT_FALSE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(windowLevel(panel.windowHandle()), 0);
}

}  // namespace
