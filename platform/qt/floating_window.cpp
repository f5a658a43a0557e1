/*
 * Splits the set-up of a companion window by what each part needs: widget flags and attributes
 * first, then hints that require a native window.
 */
#include "platform/qt/floating_window.h"

#include <QWidget>
#include <QWindow>

#include "platform/qt/window_hints.h"
#include "platform/qt/window_level.h"

namespace platform::qt {

void makeFloatingCompanion(QWidget& window) {
    window.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setFocusPolicy(Qt::NoFocus);
    setWindowLevel(window, WindowLevel::Floating);
}

void prepareFloatingCompanion(QWidget& window, bool& masked) {
    // Asking for the id forces the native window to be created; until then windowHandle() can be
    // null.
    window.winId();
    if (QWindow* handle = window.windowHandle()) setOnEveryWorkspace(*handle);
    masked = !windowsAreComposited();
}

}  // namespace platform::qt
