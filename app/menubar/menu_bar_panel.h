#pragma once
// MenuBarPanel: the popover's window. A frameless, translucent tool window at the pop-up level
// that takes keyboard focus, fades in and out, keeps its top edge still while its content
// grows or shrinks, and closes itself on Escape, outside presses, menus and the activation of
// another application (unless its behaviour is application-defined). Every decision is
// MenuBarPanelState's (menu_bar_panel_model.h); this class only runs the animations and the
// monitors, and converts the bottom-left geometry to Qt's once.
//
// The content is hosted in a TopAnchoredContentBox that pins it to the top at its own height;
// on macOS 26 and later (the machine says so) the box sits in the glass host instead of the
// panel's own rounded backdrop.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/menubar/menu_bar_panel_model.h"
#include "app/menubar/popover_panel.h"
#include "platform/cancellable.h"
#include "platform/runtime.h"

class QPropertyAnimation;

namespace platform {
class Workspace;
}
namespace platform::qt {
class ScreenModel;
}

namespace voltaro::menubar {

class NativeMenuGlassView;

// The panel window: can take keyboard focus, never the main window.
class KeyPanel final : public QWidget {
public:
    KeyPanel();
    // The non-glass backdrop (light or dark material); the glass host paints its own.
    void setPaintsBackdrop(bool paints, bool dark);
    // Clips the window to its rounded shape (where no compositor blends its clear corners).
    void setMaskedToShape(bool masked);
    bool isMaskedToShape() const { return m_maskedToShape; }
    // Gives back the hidden window's native window and its backing store (an image of the
    // window's size, shared with the display server); the next show makes them again.
    void releaseNativeWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The host inside always fills the window.
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    bool m_paintsBackdrop = true;
    bool m_dark = false;
    bool m_maskedToShape = false;
};

// Pins the content to the top edge at its fitting height (or the box's height for content
// shorter than 40 pt).
class TopAnchoredContentBox final : public QWidget {
public:
    explicit TopAnchoredContentBox(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
};

class MenuBarPanel final : public QObject, public PopoverPanel {
public:
    struct Options {
        bool glassHost = false;  // macOS 26 or later
        bool dark = false;       // the backdrop of the non-glass host
        // Asked at each show: without a compositor the window is masked to its shape.
        bool (*windowsAreComposited)() = nullptr;  // null: the platform's answer
    };

    MenuBarPanel(platform::Runtime& runtime, platform::qt::ScreenModel& screens, platform::Workspace& workspace,
                 Options options);
    ~MenuBarPanel() override;

    // The popover's content; the panel owns it from then on.
    void setContent(QWidget* content);
    KeyPanel* window() const { return m_window.get(); }
    NativeMenuGlassView* glassView() const { return m_glass; }
    const MenuBarPanelState& state() const { return m_state; }

    bool isVisible() const override;
    void show(const QRectF& anchor, QWindow* anchorWindow) override;
    void performClose() override;
    void setBehavior(PopoverBehavior behavior) override { m_behavior = behavior; }
    PopoverBehavior behavior() const override { return m_behavior; }
    void setAnimates(bool animates) override { m_animates = animates; }
    bool animates() const override { return m_animates; }
    QSizeF contentSize() const override { return m_contentSize; }
    void setContentSize(const QSizeF& size) override;
    void setDelegate(Delegate delegate) override { m_delegate = std::move(delegate); }
    std::optional<QRectF> windowFrame() const override;
    void setWindowFrame(const QRectF& frame) override;
    std::optional<platform::MonoTime> outsidePressCloseAt() const override { return m_state.outsidePressCloseAt(); }
    // Whether a text field of the content is being edited: Escape then belongs to the field.
    void setTextEditingQuery(std::function<bool()> query) { m_isEditingText = std::move(query); }

    void installMonitors();
    void removeMonitors();
    // performClose on the next turn of the main queue (from inside a monitor's handler).
    void closeSoon();

private:
    std::optional<QRectF> visibleFrameFor(const QRectF& rect) const;
    QRectF frameInScreen() const;
    void setFrameInScreen(const QRectF& frame);
    void fade(double seconds, double to, std::function<void()> done);
    // Before each show from hidden: every workspace, and the mask where nothing composites.
    void prepareWindow();

    platform::Runtime& m_runtime;
    platform::qt::ScreenModel& m_screens;
    platform::Workspace& m_workspace;
    Options m_options;
    std::unique_ptr<KeyPanel> m_window;
    QWidget* m_host = nullptr;  // the glass view or the content box, a child of the window
    NativeMenuGlassView* m_glass = nullptr;
    Delegate m_delegate;
    std::function<bool()> m_isEditingText;
    PopoverBehavior m_behavior = PopoverBehavior::transient;
    bool m_animates = true;
    QSizeF m_contentSize = kInitialPanelContentSize;
    QPointer<QWindow> m_anchorWindow;
    MenuBarPanelState m_state;
    QPointer<QPropertyAnimation> m_fade;
    QPointer<QPropertyAnimation> m_resize;
    platform::Cancellable m_localMonitor;
    platform::Cancellable m_globalMonitor;
    platform::Cancellable m_menuObserver;
    platform::Cancellable m_activationObserver;
};

}  // namespace voltaro::menubar
