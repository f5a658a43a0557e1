#pragma once
// PopoverPanel: the calls the status item makes on the panel that carries the popover, so the
// controller runs on virtual time with a recording panel in tests and on the real window
// (menu_bar_panel.h) in the application.
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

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
    // The window's frame in the screen (bottom-left frame); none while it has no window.
    virtual std::optional<QRectF> windowFrame() const = 0;
    virtual void setWindowFrame(const QRectF& frame) = 0;
    // When another application's press last closed the panel, on the runtime's monotonic
    // clock; none if none ever did.
    virtual std::optional<platform::MonoTime> outsidePressCloseAt() const = 0;
};

// The popover's content as the status item drives it: created once with the height budget and
// the two callbacks, measured for the panel's size, laid out before it shows, and the source of
// the pointer events the edit-mode gestures read (in the content's coordinates, origin top
// left, which is the "popoverContent" space shifted by nothing: the padded content fills it).
class PopoverContent {
public:
    struct Setup {
        double maximumHeight = 852;
        std::function<void()> onOpenSettings;
        std::function<void()> onContentSizeChange;
    };
    struct PointerEvent {
        enum class Type { press, move, release };
        Type type = Type::press;
        QPointF location;
    };

    virtual ~PopoverContent() = default;
    // The content's fitting size within the bounds.
    virtual QSizeF fittingSize(const QSizeF& bounds) = 0;
    virtual void layoutNow() = 0;
    virtual QSizeF bounds() const = 0;
    virtual void makeKey() = 0;
    // Primary-button presses, moves and releases over the content; observed, never consumed.
    virtual void setPointerObserver(std::function<void(const PointerEvent&)> observer) = 0;
};

}  // namespace voltaro::menubar
