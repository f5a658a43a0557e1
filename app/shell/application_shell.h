#pragma once
// ApplicationShell: the Qt side of the application object. It turns Qt's application state
// into the activation notification the delegate observes, hands a reopen from a second start
// to the delegate with whether a window is visible, applies the activation policy, and turns
// a termination signal into an orderly quit that runs the shutdown sequence once. The policy
// puts the application's windows in the task bar (regular) or keeps them out (accessory).
#include <QObject>

#include <memory>

#include "app/core/app_components.h"

class QApplication;
class QWindow;
class QSocketNotifier;

namespace voltaro::core {

class AppDelegate;

class ApplicationShell final : public QObject, public ApplicationPort {
public:
    explicit ApplicationShell(QApplication& application);
    ~ApplicationShell() override;

    void attach(std::shared_ptr<AppDelegate> delegate);
    // Services start out assuming an active application. Called after the launch sequence,
    // when their observers exist, it tells them when Qt says otherwise.
    void announceActivationState();
    // Quits the event loop when SIGTERM or SIGINT arrives.
    bool watchTerminationSignals();
    void handleReopen();
    // The shutdown sequence, once, whether the quit came from the loop or a signal.
    void terminate();

    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const { return m_policy; }
    bool hasVisibleWindows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isActive();
    // A window of the application's own: not the menu-bar strip, the popover or a companion.
    static bool isApplicationWindow(const QWindow& window);
    void followActivation();

    QApplication& m_application;
    std::shared_ptr<AppDelegate> m_delegate;
    bool m_active = true;  // as the services assume at launch
    QSocketNotifier* m_signalNotifier = nullptr;
    ActivationPolicy m_policy = ActivationPolicy::accessory;
};

}  // namespace voltaro::core
