#pragma once
// X11 window hints that Qt has no call for, set on the window's own X window through libxcb, and
// the one window fact Qt does not follow there: whether the window is fully covered.
// Each does nothing where the window is not on X11 (offscreen, Wayland) or libxcb is missing;
// the window then is a plain frameless window. Call after the window has its native handle
// and before it is shown, when the window manager reads them.
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRect>
#include <QWindow>
#include <functional>
#include <vector>

namespace platform::qt {

// A dock (the window manager neither decorates nor moves it, and keeps it above normal
// windows) that reserves `topPoints` at the top of its screen on every workspace, so
// maximised windows stay clear of it.
void setDockWithTopStrut(QWindow& window, double topPoints);

// On every workspace (sticky) and out of the taskbar and the pager: the popover panel and the
// floating companions. Call before the window is first shown.
void setOnEveryWorkspace(QWindow& window);

// In the taskbar or out of it (_NET_WM_STATE_SKIP_TASKBAR), for the desktop's nearest thing
// to the Dock icon: set on the window before it is shown, and asked of the window manager
// while it is shown.
void setShownInTaskbar(QWindow& window, bool shown);

// Whether a compositor blends translucent windows with what lies under them. On X11 a
// compositor owns the _NET_WM_CM_S<screen> selection; without one a translucent window's
// clear pixels show black, so rounded windows mask themselves to their shape. Elsewhere
// (offscreen, Wayland) windows are always composited.
bool windowsAreComposited();

// The frames (X screen pixels) of the mapped dock windows of other processes: the desktop's
// panels, which draw the tray. Empty where there is no X server.
std::vector<QRect> otherProcessDockFrames();

// Follows whether the window is fully covered by others, which an X server without a compositor
// tells (VisibilityNotify) and Qt does not turn into exposure. Never covered where the window is
// not on X11 or is composited (its pixels are kept then).
class ObscuredWatch final : public QAbstractNativeEventFilter {
public:
    ObscuredWatch(QWindow& window, std::function<void()> onChange);
    ~ObscuredWatch() override;
    ObscuredWatch(const ObscuredWatch&) = delete;
    ObscuredWatch& operator=(const ObscuredWatch&) = delete;

    bool isObscured() const { return m_obscured; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWindow> m_window;
    std::function<void()> m_onChange;
    unsigned m_id = 0;
    bool m_obscured = false;
};

}  // namespace platform::qt
