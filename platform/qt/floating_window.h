#pragma once
// The floating companions (the desktop power graph, the flip-dock badge): frameless,
// translucent tool windows at the floating level that never take focus or activate the
// application, on every workspace and out of the taskbar and pager. Not for ordinary windows
// (onboarding, the main window) nor the popover, which takes the keyboard.
class QWidget;

namespace platform::qt {

// Flags, attributes and level; call once on the fresh top-level widget.
void makeFloatingCompanion(QWidget& window);
// The X11 hints on the native window, and the rounded mask when no compositor blends it
// (`masked` is handed the answer). Call before each show: a window manager may drop the
// states of a withdrawn window.
void prepareFloatingCompanion(QWidget& window, bool& masked);

}  // namespace platform::qt
