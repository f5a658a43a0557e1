#pragma once
// Event monitors, as the panel that closes on outside presses needs them:
// - the local monitor sees this application's left and right presses and key presses before
//   their window does (an application-wide event filter); its handler may consume an event;
// - the global monitor sees presses in other applications, without grabbing the pointer (X11:
//   XInput 2 raw button events on the root window; presses over our own windows are local and
//   not reported); where the display cannot tell (offscreen, Wayland) it reports nothing;
// - menu tracking: any QMenu of this application shown.
// Each returns a token; destroying it removes the monitor. Main thread only.
#include <QPointF>
#include <functional>

#include "platform/cancellable.h"

class QWindow;

namespace platform::qt {

enum class MonitoredEventType { LeftMouseDown, RightMouseDown, KeyDown };

// The macOS virtual key code of Escape, which the panel's key handling speaks.
inline constexpr int kKeyCodeEscape = 53;

struct MonitoredEvent {
    MonitoredEventType type = MonitoredEventType::LeftMouseDown;
    QWindow* window = nullptr;  // the window the event is aimed at; none for a global event
    int keyCode = -1;           // KeyDown: the macOS virtual key code (kKeyCodeEscape), -1 unknown
    int qtKey = 0;              // KeyDown: the Qt::Key
    QPointF position;           // presses: the global position in Qt's coordinates (ScreenModel::fromQt)
};

enum class EventDisposition { PassOn, Consume };

using LocalEventHandler = std::function<EventDisposition(const MonitoredEvent&)>;
using GlobalEventHandler = std::function<void(const MonitoredEvent&)>;

Cancellable addLocalEventMonitor(LocalEventHandler handler);
Cancellable addGlobalEventMonitor(GlobalEventHandler handler);
// The application's menu-did-begin-tracking notice: any QMenu shown.
Cancellable observeMenuTracking(std::function<void()> handler);

// For tests and for backends that learn of outside presses in their own way (a StatusNotifier
// host's click): delivers a press to every global monitor as if another application had it.
void deliverGlobalPress(const MonitoredEvent& event);

}  // namespace platform::qt
