/*
 * Works out where the panel goes, how it changes size and which events close it, without touching
 * a window. The free functions depend on their arguments alone, while MenuBarPanelState adds the
 * counters and times that link one request to the next. A begin call returns a number that the
 * caller passes to the matching finish call, which refuses it if the counter has moved on. Shows
 * and closes share one counter, and resizes have their own, so a resize never cancels a fade.
 */
#include "app/menubar/menu_bar_panel_model.h"

#include <algorithm>
#include <cmath>

namespace voltaro::menubar {

// With the fallback frame, a 438 by 307 panel and an anchor centred at x 1310 with its bottom at
// 900, centring gives x 1091, which the right margin lowers to 998. The top is 896 and y is 589.
QRectF panelShowFrame(const QRectF& anchor, const std::optional<QRectF>& visibleFrame, const QSizeF& size) {
    QRectF visible = visibleFrame.value_or(kFallbackVisibleFrame);
    double x = anchor.center().x() - size.width() / 2;
    x = std::max(x, visible.left() + kPanelScreenMargin);
    // On a screen narrower than the panel the right margin wins.
    x = std::min(x, visible.right() - size.width() - kPanelScreenMargin);
    // Bottom-left frame: QRectF's top() is the minimum y, bottom() the maximum.
    double top = std::min(visible.bottom() - kPanelScreenMargin, anchor.top() - kPanelScreenMargin);
    // A panel too tall for the screen keeps its bottom margin and runs past the top: a height of
    // 1000 gives y 4, not -104.
    double y = std::max(top - size.height(), visible.top() + kPanelScreenMargin);
    return {x, y, size.width(), size.height()};
}

ResizePlan panelResizePlan(const ResizeRequest& r) {
    if (r.oldSize == r.newSize) return {};
    const double top = r.windowFrame.y() + r.windowFrame.height();
    const double newHeight = r.newSize.height();
    // Animation needs a height change of at least 2, so a change in width alone applies at once.
    // So does a resize less than 0.12 s after the previous one, or within 0.35 s of a show.
    bool animate = r.windowVisible && r.animates && (!r.secondsSinceLastResize || *r.secondsSinceLastResize >= 0.12) &&
                   std::abs(newHeight - r.oldSize.height()) >= 2 &&
                   (!r.secondsSinceLastShow || *r.secondsSinceLastShow > 0.35);
    if (animate) {
        // A top at 896 and a new height of 400 give y 496. If the lower limit raises y, the top
        // edge moves up instead of staying still.
        double y = top - newHeight;
        if (r.visibleFrame) y = std::max(y, r.visibleFrame->y() + kPanelScreenMargin);
        return {ResizePlan::Kind::animated, QRectF(r.windowFrame.x(), y, r.newSize.width(), newHeight)};
    }
    // A hidden window has no top edge to hold still, and the next show places it afresh, so its y
    // is kept.
    double y = r.windowVisible ? top - newHeight : r.windowFrame.y();
    return {ResizePlan::Kind::immediate, QRectF(r.windowFrame.x(), y, r.newSize.width(), newHeight)};
}

LocalEventAction localEventAction(const LocalEventFacts& f) {
    // Presses on the status item reach the item, whose own action toggles the panel.
    if (f.isAnchorWindow) return LocalEventAction::passOn;
    bool elsewhere = !f.hasWindow || !f.isPanelWindow;
    int level = f.hasWindow ? f.windowLevel : 0;
    if (f.type == LocalEventFacts::Type::keyDown) {
        // Keys aimed at a window at or above the panel's level, such as an open menu, belong to
        // that window, Escape included.
        if (elsewhere && level >= f.panelLevel) return LocalEventAction::passOn;
        if (f.isEscape && f.isEditingText) return LocalEventAction::passOn;
        // The behaviour is not consulted for keys, so Escape closes an applicationDefined panel
        // too.
        if (f.isEscape) return LocalEventAction::closeAndConsume;
        return LocalEventAction::passOn;
    }
    // With the panel at level 101, a press in a window at level 0 closes it and still reaches that
    // window, while a press in another window at 101 leaves it open.
    if (elsewhere && level < f.panelLevel && closesOnOutsideEvent(f.behavior)) return LocalEventAction::closeAndPassOn;
    return LocalEventAction::passOn;
}

bool closesOnOutsideEvent(PopoverBehavior behavior) {
    return behavior != PopoverBehavior::applicationDefined;
}

bool closesOnActivation(PopoverBehavior behavior, std::optional<int> activatedPid, int ownPid) {
    return closesOnOutsideEvent(behavior) && activatedPid && *activatedPid != ownPid;
}

bool itemClickOpensPanel(std::optional<double> secondsSinceOutsidePressClose, bool pressesArriveAsOutsidePresses,
                         double guardSeconds) {
    if (!pressesArriveAsOutsidePresses || !secondsSinceOutsidePressClose) return true;
    // With a guard of 0.3 s, a click 0.1 s after the close is ignored and one at exactly 0.3 s
    // opens the panel.
    return *secondsSinceOutsidePressClose >= guardSeconds;
}

int MenuBarPanelState::beginShow(platform::MonoTime now) {
    ++m_generation;
    m_lastShowAt = now;
    m_phase = Phase::fadingIn;
    return m_generation;
}

bool MenuBarPanelState::finishFadeIn(int generation, bool windowVisible) {
    if (generation != m_generation || !windowVisible) return false;
    m_phase = Phase::shown;
    return true;
}

std::optional<int> MenuBarPanelState::beginClose(bool windowVisible) {
    // Visibility is tested rather than the phase, so a close during a fade-out is accepted and
    // replaces the earlier one.
    if (!windowVisible) return std::nullopt;
    ++m_generation;
    m_phase = Phase::fadingOut;
    return m_generation;
}

bool MenuBarPanelState::finishFadeOut(int generation) {
    // A show during the fade-out changed the generation: the window stays.
    if (generation != m_generation) return false;
    m_phase = Phase::hidden;
    return true;
}

ResizePlan MenuBarPanelState::resize(ResizeRequest request, platform::MonoTime now) {
    if (request.oldSize == request.newSize) return {};
    // Both intervals are taken before m_lastResizeAt is overwritten; the other way round the gap
    // would be zero and no resize would animate.
    if (m_lastResizeAt) request.secondsSinceLastResize = platform::toSeconds(now - *m_lastResizeAt);
    if (m_lastShowAt) request.secondsSinceLastShow = platform::toSeconds(now - *m_lastShowAt);
    m_lastResizeAt = now;
    ++m_resizeGeneration;
    return panelResizePlan(request);
}

bool MenuBarPanelState::finishResize(int resizeGeneration, double windowHeight, double contentHeight) const {
    // The tolerance accepts rounding to whole units: content 307.4 high in a window of 307 needs
    // no correction.
    return resizeGeneration == m_resizeGeneration && std::abs(windowHeight - contentHeight) > 0.5;
}

}  // namespace voltaro::menubar
