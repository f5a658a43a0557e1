#pragma once
// FlipDockGestures: the badge's three recognisers on one view, fed with the raw pointer: a
// click, a press held for 1.0 s on the runtime's clock (once, when it is reached) and a pan that
// reports began, changed and ended with its translation. A press that travels farther than the
// click slop before the second is up is no long press; a pan that starts after the long press
// fired still pans, so the user may hold and drag in one go. Main thread only.
#include <QPointF>
#include <functional>

#include "platform/executor.h"

namespace voltaro::window {

enum class PanState { began, changed, ended, cancelled };

class FlipDockGestures {
public:
    struct Handlers {
        std::function<void()> onClick;
        std::function<void()> onLongPress;
        std::function<void(PanState, QPointF translation)> onPan;
    };

    static constexpr platform::Duration kMinimumPressDuration = std::chrono::milliseconds(1000);
    // Movement below this is still a click or a press, not a pan.
    static constexpr double kSlop = 3;

    FlipDockGestures(platform::Executor& main, Handlers handlers);
    ~FlipDockGestures();
    FlipDockGestures(const FlipDockGestures&) = delete;
    FlipDockGestures& operator=(const FlipDockGestures&) = delete;

    // Positions in any fixed frame (the view's own): only differences count.
    void press(QPointF position);
    void move(QPointF position);
    void release(QPointF position);
    // The pointer was taken away (the window closed, a grab was lost).
    void cancel();

private:
    platform::Executor& m_main;
    Handlers m_handlers;
    platform::WorkItem m_pressTimer;
    QPointF m_start;
    bool m_pressed = false;
    bool m_longPressFired = false;
    bool m_panning = false;
};

}  // namespace voltaro::window
