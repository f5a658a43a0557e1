#pragma once
// The decisions of the popover panel, apart from its window: where it opens under the anchor,
// whether a content-size change animates or applies at once (top edge fixed), what an event
// does while it is shown, and the generation-counted state machine that lets only the newest
// fade or resize act when its animation ends. All geometry is in the screen frame with a
// bottom-left origin, in points; the window (menu_bar_panel.h) converts once.
//
// Pure and main-thread only; times are the runtime's monotonic clock.
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "platform/clock.h"

namespace voltaro::menubar {

// Any behaviour but applicationDefined closes the panel on outside presses, menus and the
// activation of another application.
enum class PopoverBehavior { applicationDefined, transient, semitransient };

inline constexpr QSizeF kInitialPanelContentSize{438, 307};
// Without any screen the panel is placed on a screen of this size at the origin.
inline constexpr QRectF kFallbackVisibleFrame{0, 0, 1440, 900};
inline constexpr double kPanelScreenMargin = 4;
inline constexpr double kFadeInSeconds = 0.16;
inline constexpr double kFadeOutSeconds = 0.1;
inline constexpr double kResizeAnimationSeconds = 0.2;

// The frame the panel opens in: centred under the anchor, 4 pt inside the visible frame, its
// top 4 pt below the lower of the anchor's bottom and the visible frame's top.
QRectF panelShowFrame(const QRectF& anchor, const std::optional<QRectF>& visibleFrame, const QSizeF& contentSize);

struct ResizeRequest {
    QSizeF oldSize;
    QSizeF newSize;
    QRectF windowFrame;  // the current frame
    std::optional<QRectF> visibleFrame;
    bool windowVisible = false;
    bool animates = true;
    std::optional<double> secondsSinceLastResize;  // none: never resized
    std::optional<double> secondsSinceLastShow;    // none: never shown
};

struct ResizePlan {
    enum class Kind { unchanged, animated, immediate };
    Kind kind = Kind::unchanged;
    QRectF target;  // the frame to reach (immediate: the window's frame after the change)
};

ResizePlan panelResizePlan(const ResizeRequest& request);

// What the local monitor does with one of this application's presses or key presses.
enum class LocalEventAction { passOn, closeAndPassOn, closeAndConsume };

struct LocalEventFacts {
    enum class Type { leftMouseDown, rightMouseDown, keyDown };
    Type type = Type::leftMouseDown;
    bool hasWindow = false;       // the event is aimed at a window
    bool isAnchorWindow = false;  // ... which is the anchor's (or neither has one)
    bool isPanelWindow = false;   // ... which is the panel's own
    int windowLevel = 0;          // that window's level (0 without a window)
    int panelLevel = 101;
    bool isEscape = false;
    // A text field in the panel is being edited: its Escape ends the edit, not the panel.
    bool isEditingText = false;
    PopoverBehavior behavior = PopoverBehavior::transient;
};

LocalEventAction localEventAction(const LocalEventFacts& facts);
// Another application's press, a menu that began tracking.
bool closesOnOutsideEvent(PopoverBehavior behavior);
// Another application became active; a missing process id leaves the panel open.
bool closesOnActivation(PopoverBehavior behavior, std::optional<int> activatedPid, int ownPid);
// Whether a click on the item may open the panel. Where the item is drawn by another process,
// the host's own press reaches the panel first as an outside press and closes it; the click
// that follows within `guardSeconds` is that same press and must not reopen it.
bool itemClickOpensPanel(std::optional<double> secondsSinceOutsidePressClose, bool pressesArriveAsOutsidePresses,
                         double guardSeconds);

// Show and close requests, and resizes, each counted so a finished animation acts only when no
// newer request came.
class MenuBarPanelState {
public:
    enum class Phase { hidden, fadingIn, shown, fadingOut };

    Phase phase() const { return m_phase; }
    int generation() const { return m_generation; }
    int resizeGeneration() const { return m_resizeGeneration; }
    std::optional<platform::MonoTime> lastShowAt() const { return m_lastShowAt; }
    // When another application's press last closed the panel (none: never).
    std::optional<platform::MonoTime> outsidePressCloseAt() const { return m_outsidePressCloseAt; }
    void noteOutsidePressClose(platform::MonoTime now) { m_outsidePressCloseAt = now; }

    // Returns the generation the fade-in completes with.
    int beginShow(platform::MonoTime now);
    // True when the delegate hears of the show (no newer request, the window still visible).
    bool finishFadeIn(int generation, bool windowVisible);
    // None when the window is not visible (nothing happens, no delegate call).
    std::optional<int> beginClose(bool windowVisible);
    // True when the window is ordered out and the delegate hears of the close.
    bool finishFadeOut(int generation);

    // Records the change and decides it; the plan's resize generation is resizeGeneration().
    ResizePlan resize(ResizeRequest request, platform::MonoTime now);
    // True when the frame must be set to the target at once (the animation fell short).
    bool finishResize(int resizeGeneration, double windowHeight, double contentHeight) const;

private:
    Phase m_phase = Phase::hidden;
    int m_generation = 0;
    int m_resizeGeneration = 0;
    std::optional<platform::MonoTime> m_lastShowAt;
    std::optional<platform::MonoTime> m_lastResizeAt;
    std::optional<platform::MonoTime> m_outsidePressCloseAt;
};

}  // namespace voltaro::menubar
