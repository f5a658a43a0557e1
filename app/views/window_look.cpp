#include "app/views/window_look.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace voltaro::views {

namespace {

constexpr const char* kFilterName = "voltaroWindowLook";

// Tooltips keep the palette QToolTip gives them.
bool takesLook(const QWidget& widget) {
    return widget.isWindow() && widget.windowType() != Qt::ToolTip && widget.parentWidget() != nullptr;
}

void followOpener(QWidget& window) {
    if (takesLook(window)) takeLook(window, *window.parentWidget());
}

class WindowLookFilter final : public QObject {
public:
    explicit WindowLookFilter(QObject* parent) : QObject(parent) { setObjectName(kFilterName); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Polish:
            case QEvent::Show:
            case QEvent::ParentChange:
                if (watched->isWidgetType()) followOpener(*static_cast<QWidget*>(watched));
                break;
            case QEvent::PaletteChange:
                // Qt carries a palette down to the children inside a window only: carry it on to
                // the windows this widget opened.
                if (watched->isWidgetType()) {
                    for (QObject* child : watched->children())
                        if (child->isWidgetType()) followOpener(*static_cast<QWidget*>(child));
                }
                break;
            default:
                break;
        }
        return false;
    }
};

}  // namespace

void installWindowLook(QApplication& application) {
    if (application.findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly)) return;
    application.installEventFilter(new WindowLookFilter(&application));
}

void takeLook(QWidget& window, const QWidget& opener) {
    QPalette look = opener.palette();
    // Every role, as set: a palette with roles left unset would fall back to Qt's defaults in
    // a window of its own.
    look.setResolveMask(~QPalette::ResolveMask(0));
    if (window.testAttribute(Qt::WA_SetPalette) && window.palette() == look) return;
    window.setPalette(look);
}

}  // namespace voltaro::views
