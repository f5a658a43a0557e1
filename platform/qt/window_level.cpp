#include "platform/qt/window_level.h"

#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace platform::qt {

namespace {
constexpr const char* kLevelProperty = "voltaroWindowLevel";
}

void setWindowLevel(QWindow& window, WindowLevel level) {
    window.setProperty(kLevelProperty, static_cast<int>(level));
    window.setFlag(Qt::WindowStaysOnTopHint, level != WindowLevel::Normal);
}

void setWindowLevel(QWidget& window, WindowLevel level) {
    // The hint belongs to the widget too, or the next setWindowFlags() would drop it.
    window.setWindowFlag(Qt::WindowStaysOnTopHint, level != WindowLevel::Normal);
    window.winId();
    if (QWindow* handle = window.windowHandle()) setWindowLevel(*handle, level);
}

int windowLevel(const QWindow* window) {
    if (!window) return 0;
    return window->property(kLevelProperty).toInt();
}

}  // namespace platform::qt
