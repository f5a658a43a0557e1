#pragma once
// Window levels as the views name them: normal 0, floating 3, pop-up menu 101. A window
// above 0 stays on top; the level also orders our own windows among themselves (a key press
// aimed at a window at or above the panel's level is not the panel's). Stored on the QWindow,
// so any code that holds the window can ask.
class QWidget;
class QWindow;

namespace platform::qt {

enum class WindowLevel : int { Normal = 0, Floating = 3, PopUpMenu = 101 };

// Sets the level and the stay-on-top hint that goes with it (the widget's window handle is
// made if it has none yet).
void setWindowLevel(QWidget& window, WindowLevel level);
void setWindowLevel(QWindow& window, WindowLevel level);
// 0 for a window never given one, and for none.
int windowLevel(const QWindow* window);

}  // namespace platform::qt
