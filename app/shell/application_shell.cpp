#include "app/shell/application_shell.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include "app/shell/app_delegate.h"
#include "platform/application_events.h"
#include "platform/notification_center.h"
#include "platform/qt/window_hints.h"
#include "platform/system_log.h"
#include "platform/termination_signals.h"

namespace voltaro::core {

ApplicationShell::ApplicationShell(QApplication& application) : m_application(application) {
    // A menu-bar application keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(&m_application, &QGuiApplication::applicationStateChanged, this, [this] { followActivation(); });
    connect(&m_application, &QGuiApplication::focusWindowChanged, this, [this] { followActivation(); });
    connect(&m_application, &QCoreApplication::aboutToQuit, this, [this] { terminate(); });
    m_application.installEventFilter(this);
}

ApplicationShell::~ApplicationShell() = default;

void ApplicationShell::attach(std::shared_ptr<AppDelegate> delegate) {
    m_delegate = std::move(delegate);
}

// A window that takes no focus (the menu-bar strip, the floating companions) never makes the
// application active, as the menu bar and the desktop's own panels do not; some platforms
// (offscreen) report every window shown as activated.
bool ApplicationShell::isActive() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    QWindow* focus = QGuiApplication::focusWindow();
    return focus == nullptr || !focus->flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

void ApplicationShell::followActivation() {
    bool active = isActive();
    if (active == m_active) return;
    m_active = active;
    platform::NotificationCenter::defaultCenter().post(active ? platform::kApplicationDidBecomeActive
                                                              : platform::kApplicationWillResignActive);
}

void ApplicationShell::announceActivationState() {
    // With no window open Qt never reports a change, so the services would stay on the
    // active cadence: say once that the application is not active.
    if (isActive() || !m_active) return;
    m_active = false;
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillResignActive);
}

bool ApplicationShell::watchTerminationSignals() {
    auto fd = platform::installTerminationSignalPipe();
    if (!fd) {
        platform::systemLog("Voltaro", "termination signals not watched: " + fd.errorMessage(),
                            platform::LogLevel::Warning);
        return false;
    }
    m_signalNotifier = new QSocketNotifier(*fd, QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [fd = *fd] {
        int number = platform::takeTerminationSignal(fd);
        platform::systemLog("Voltaro", "quitting on signal " + std::to_string(number));
        QCoreApplication::quit();
    });
    return true;
}

void ApplicationShell::handleReopen() {
    platform::systemLog("Voltaro", "reopened by a second start");
    if (m_delegate) m_delegate->applicationShouldHandleReopen(hasVisibleWindows());
}

void ApplicationShell::terminate() {
    if (m_delegate) m_delegate->applicationWillTerminate();
}

// As on the Mac, the menu bar's item and the floating companions (windows that take no focus)
// are not the application's windows: with only the strip showing, a reopen shows the main window.
bool ApplicationShell::hasVisibleWindows() const {
    for (auto* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && !(window->flags() & Qt::WindowDoesNotAcceptFocus)) return true;
    return false;
}

// The desktop's nearest thing to the Dock icon is the task bar: with the regular policy the
// application's own windows (the main window, its dialogs) stand in it, with the accessory
// policy they do not. The menu-bar strip, the popover and the companions stay out either way.
void ApplicationShell::setActivationPolicy(ActivationPolicy policy) {
    m_policy = policy;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (isApplicationWindow(*window)) platform::qt::setShownInTaskbar(*window, policy == ActivationPolicy::regular);
}

bool ApplicationShell::isApplicationWindow(const QWindow& window) {
    const Qt::WindowType type = window.type();
    return (type == Qt::Window || type == Qt::Dialog) && !window.flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

// Each window of the application takes the policy before the window manager first sees it.
bool ApplicationShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowHandle() && isApplicationWindow(*widget->windowHandle()))
            platform::qt::setShownInTaskbar(*widget->windowHandle(), m_policy == ActivationPolicy::regular);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace voltaro::core
