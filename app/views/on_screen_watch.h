#pragma once
// OnScreenWatch: whether a widget's window can be seen, for animations that should stop when it
// cannot. A shown widget counts as on screen until its window says otherwise: minimised, or
// told by the window system that nothing of it is exposed (on another workspace, unmapped) or
// that others cover it whole (without a compositor). The owner calls attach() from its showEvent, so the watch
// follows the window the widget is in now, and is told on every change.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

#include "platform/qt/window_hints.h"

namespace voltaro::views {

class OnScreenWatch final : public QObject {
public:
    OnScreenWatch(QWidget& widget, std::function<void()> onChange);

    void attach();
    bool onScreen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_widget;
    std::function<void()> m_onChange;
    QPointer<QWidget> m_topLevel;
    QPointer<QWindow> m_window;
    std::unique_ptr<platform::qt::ObscuredWatch> m_obscured;
    // What the window system last said of the window's exposure; none before it said anything.
    std::optional<bool> m_exposed;
};

}  // namespace voltaro::views
