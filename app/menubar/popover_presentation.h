#pragma once
// The popover half of the status item's decisions, apart from windows: the content size the
// panel takes, the content height budget, the move out from under a display notch, the new
// widget order of a reorder drag, and the press and pan recognisers of the edit-mode gestures
// (on the runtime's clock). Geometry of screens and windows is the bottom-left frame.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/screen_model.h"
#include "platform/runtime.h"

namespace voltaro::menubar {

inline constexpr QSizeF kFirstPopoverContentSize{438, 309};
inline constexpr QSizeF kPopoverSizeSearchBounds{438, 1200};
inline constexpr double kContentSizeThreshold = 0.5;
inline constexpr double kHeightCapMargin = 48;
inline constexpr double kMinimumHeightCap = 320;
inline constexpr double kHeightCapWithoutScreen = 852;
inline constexpr double kLongPressSeconds = 0.5;
inline constexpr double kLongPressAllowedMovement = 16;
inline constexpr double kWidgetReorderSpacingSeconds = 0.18;
inline constexpr double kAutoOpenDelaySeconds = 1.5;
inline constexpr const char* kShowMenuPanelArgument = "--show-menu-panel";

// The visible height minus 48, at least 320; 852 without a screen.
double contentHeightCap(const std::optional<QRectF>& visibleFrame);
// 200 ... 800 wide and 80 ... 1200 high, both inclusive.
bool acceptsContentSize(const QSizeF& fitting);
// The size the panel takes from a fitting size: none when it is outside the bounds or within
// 0.5 pt of the current size in both dimensions.
std::optional<QSizeF> popoverContentSizeChange(const QSizeF& current, const QSizeF& fitting);

// Where the panel window goes so it is not under the notch; none: it stays.
std::optional<QRectF> notchAvoidingFrame(const QRectF& windowFrame, const platform::qt::ScreenFacts& screen);

// The order after dragging `dragged` onto `target`; none when either key is missing.
std::optional<std::vector<std::string>> reorderedWidgetOrder(std::vector<std::string> order, const std::string& dragged,
                                                             const std::string& target);

enum class GestureState { began, changed, ended, cancelled, failed };

// A press held 0.5 s within 16 pt of where it started begins (once); moving further or
// releasing earlier fails it.
class LongPressRecognizer {
public:
    LongPressRecognizer(platform::Runtime& runtime, std::function<void(QPointF)> began);
    ~LongPressRecognizer();
    void pressed(QPointF location);
    void moved(QPointF location);
    void released();

private:
    void reset();
    platform::Runtime& m_runtime;
    std::function<void(QPointF)> m_began;
    std::optional<QPointF> m_start;
    QPointF m_location;
    platform::WorkItem m_timer;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// A drag: begins at the first movement after a press, changes with every further one, ends on
// release. Disabled, it reports nothing.
class PanRecognizer {
public:
    explicit PanRecognizer(std::function<void(GestureState, QPointF)> action) : m_action(std::move(action)) {}
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void pressed(QPointF location);
    void moved(QPointF location);
    void released(QPointF location);

private:
    std::function<void(GestureState, QPointF)> m_action;
    bool m_enabled = false;
    bool m_pressed = false;
    bool m_began = false;
};

}  // namespace voltaro::menubar
