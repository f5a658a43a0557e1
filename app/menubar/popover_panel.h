#pragma once
// PopoverPanel: the calls the status item makes on the panel that carries the popover, so the
// controller runs on virtual time with a recording panel in tests and on the real window
// (menu_bar_panel.h) in the application.
#include <QRectF>
#include <QSizeF>
#include <functional>

#include "app/menubar/menu_bar_panel_model.h"

class QWindow;

namespace voltaro::menubar {

class PopoverPanel {
public:
    struct Delegate {
        std::function<void()> popoverDidShow;   // the fade-in finished
        std::function<void()> popoverDidClose;  // the fade-out finished, the window is out
    };

    virtual ~PopoverPanel() = default;
    virtual bool isVisible() const = 0;
    // Opens under the anchor (bottom-left frame); presses in anchorWindow are the item's own.
    virtual void show(const QRectF& anchor, QWindow* anchorWindow) = 0;
    virtual void performClose() = 0;
    virtual void setBehavior(PopoverBehavior behavior) = 0;
    virtual PopoverBehavior behavior() const = 0;
    virtual void setAnimates(bool animates) = 0;
    virtual bool animates() const = 0;
    virtual QSizeF contentSize() const = 0;
    virtual void setContentSize(const QSizeF& size) = 0;
    virtual void setDelegate(Delegate delegate) = 0;
};

}  // namespace voltaro::menubar
