/*
 * Works out popover sizes, window moves and widget orders from the arguments alone; an empty
 * result tells the caller to leave things as they are. The two recognisers keep state between
 * calls and expect pressed(), then moved(), then released(). The long press waits on a main-queue
 * timer that a far move, a release or a new press cancels, while the pan reports straight from the
 * events.
 */
#include "app/menubar/popover_presentation.h"

#include <algorithm>
#include <cmath>

namespace voltaro::menubar {

double contentHeightCap(const std::optional<QRectF>& visibleFrame) {
    if (!visibleFrame) return kHeightCapWithoutScreen;
    return std::max(visibleFrame->height() - kHeightCapMargin, kMinimumHeightCap);
}

bool acceptsContentSize(const QSizeF& s) {
    return s.width() >= 200 && s.width() <= 800 && s.height() >= 80 && s.height() <= 1200;
}

std::optional<QSizeF> popoverContentSizeChange(const QSizeF& current, const QSizeF& fitting) {
    if (!acceptsContentSize(fitting)) return std::nullopt;
    if (std::abs(fitting.width() - current.width()) > kContentSizeThreshold ||
        std::abs(fitting.height() - current.height()) > kContentSizeThreshold)
        return fitting;
    return std::nullopt;
}

namespace {
// Bottom-left frame: a rectangle's top is its max y.
double top(const QRectF& r) {
    return r.y() + r.height();
}
bool intersectsBand(const QRectF& area, const QRectF& band) {
    return area.x() < band.x() + band.width() && band.x() < area.x() + area.width() && area.y() < top(band) &&
           band.y() < top(area);
}
}  // namespace

std::optional<QRectF> notchAvoidingFrame(const QRectF& window, const platform::qt::ScreenFacts& screen) {
    double inset = screen.topSafeAreaInset;
    if (inset <= 0) return std::nullopt;
    const QRectF& frame = screen.frame;
    // With y as the lower edge, the band starts one inset below the screen's top and ends at it.
    QRectF band(frame.x(), top(frame) - inset, frame.width(), inset);
    double gapStart = frame.x(), gapEnd = frame.x() + frame.width();
    if (auto left = screen.auxiliaryTopLeftArea; left && left->width() > 0 && intersectsBand(*left, band))
        gapStart = std::max(gapStart, left->x() + left->width());
    if (auto right = screen.auxiliaryTopRightArea; right && right->width() > 0 && intersectsBand(*right, band))
        gapEnd = std::min(gapEnd, right->x());
    if (!(gapEnd > gapStart)) return std::nullopt;
    double safeTop = top(frame) - inset;
    bool underNotch = top(window) > safeTop && window.x() < gapEnd && window.x() + window.width() > gapStart;
    if (!underNotch) return std::nullopt;
    // With the screen's top at 900 and an inset of 32, safeTop is 868, and a window whose top is
    // at 880 moves down by 12.
    QRectF moved = window.translated(0, -(top(window) - safeTop));
    // A window too tall for the space under the band would leave the screen at the bottom, so it
    // stays put.
    if (moved.y() < frame.y()) return std::nullopt;
    return moved;
}

std::optional<std::vector<std::string>> reorderedWidgetOrder(std::vector<std::string> order, const std::string& dragged,
                                                             const std::string& target) {
    auto from = std::find(order.begin(), order.end(), dragged);
    auto to = std::find(order.begin(), order.end(), target);
    if (from == order.end() || to == order.end()) return std::nullopt;
    // Taken before the removal, so a downward drag lands after the target and an upward one before
    // it: in a, b, c, dragging a onto c gives b, c, a, and c onto a gives c, a, b.
    std::size_t targetIndex = std::size_t(to - order.begin());
    order.erase(from);
    targetIndex = std::min(targetIndex, order.size());
    order.insert(order.begin() + std::ptrdiff_t(targetIndex), dragged);
    return order;
}

LongPressRecognizer::LongPressRecognizer(platform::Runtime& runtime, std::function<void(QPointF)> began)
    : m_runtime(runtime), m_began(std::move(began)) {}

LongPressRecognizer::~LongPressRecognizer() {
    m_timer.cancel();
}

void LongPressRecognizer::reset() {
    m_timer.cancel();
    m_timer = {};
    m_start.reset();
}

void LongPressRecognizer::pressed(QPointF location) {
    reset();
    m_start = location;
    m_location = location;
    std::weak_ptr<int> alive = m_alive;
    m_timer = m_runtime.main().postAfter(platform::seconds(kLongPressSeconds), [this, alive] {
        if (alive.expired() || !m_start) return;
        QPointF at = m_location;
        // Cleared before the callback, so further moves of the same press are ignored and it
        // begins once.
        m_timer = {};
        m_start.reset();
        if (m_began) m_began(at);
    });
}

void LongPressRecognizer::moved(QPointF location) {
    if (!m_start) return;
    m_location = location;
    // Measured from the press point, not from the last move, so slow drift adds up.
    QPointF d = location - *m_start;
    if (std::hypot(d.x(), d.y()) > kLongPressAllowedMovement) reset();
}

void LongPressRecognizer::released() {
    reset();
}

void PanRecognizer::setEnabled(bool enabled) {
    // Reported while m_began still stands. Enabling clears the flags too, so a press already held
    // then needs a new pressed().
    if (!enabled && m_began && m_action) m_action(GestureState::cancelled, {});
    m_enabled = enabled;
    m_pressed = m_began = false;
}

void PanRecognizer::pressed(QPointF) {
    if (!m_enabled) return;
    m_pressed = true;
    m_began = false;
}

void PanRecognizer::moved(QPointF location) {
    if (!m_enabled || !m_pressed) return;
    GestureState state = m_began ? GestureState::changed : GestureState::began;
    m_began = true;
    if (m_action) m_action(state, location);
}

void PanRecognizer::released(QPointF location) {
    if (!m_enabled || !m_pressed) return;
    m_pressed = false;
    // The flag falls before the report, so an action that disables the recogniser from here does
    // not get a cancelled as well.
    bool began = m_began;
    m_began = false;
    if (began && m_action) m_action(GestureState::ended, location);
}

}  // namespace voltaro::menubar
