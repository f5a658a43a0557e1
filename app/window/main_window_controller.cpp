/*
 * Keeps one top-level window for the controller's whole life and reduces what Qt tells about it to
 * a single on-screen flag. The nested window forwards expose, state and hide events to
 * updateVisibility(), which passes the flag to the content and, on a change, to the dependencies'
 * callback. showWindow() fits the frame while the window is still hidden, then raises it. Changes
 * of the setting, the system appearance or the accent meet in applyAppearanceMode(), which
 * rebuilds the palette.
 */
#include "app/window/main_window_controller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app/core/app_notifications.h"
#include "app/core/settings_manager.h"
#include "app/window/main_content_view.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_clamp.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace voltaro::window {

// The top-level window: reports its exposure and minimising to the controller.
class MainWindowController::Window final : public QWidget {
public:
    explicit Window(std::function<void()> onVisibilityEvent) : m_onVisibilityEvent(std::move(onVisibilityEvent)) {}

    // Expose events go to the native QWindow, not to the widget, so the filter sits on the handle.
    // Without a handle this does nothing, so winId() must have run first.
    void watchExposure() {
        if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
    }

protected:
    // The base result lets the event continue to the window. The queued call has the widget as its
    // context, so Qt drops it if the widget is destroyed first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            // After the window has taken the event, so isExposed() tells the new state.
            QMetaObject::invokeMethod(
                this, [this] { m_onVisibilityEvent(); }, Qt::QueuedConnection);
        }
        return QWidget::eventFilter(watched, event);
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange) m_onVisibilityEvent();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        m_onVisibilityEvent();
    }

private:
    std::function<void()> m_onVisibilityEvent;
};

MainWindowController::MainWindowController(WindowServices services, MainWindowDependencies dependencies,
                                           PageFactories pages)
    : m_services(std::move(services)),
      m_dependencies(std::move(dependencies)),
      m_appearance(m_dependencies.workspace, m_dependencies.runtime.main()),
      m_screens(m_dependencies.workspace, m_dependencies.runtime.main()),
      m_environment{m_dependencies.runtime, m_icons, m_appearance, m_screens} {
    // The window.
    auto first = firstSection(m_dependencies.defaults.string(kDebugSectionKey));
    m_window = std::make_unique<Window>([this] { updateVisibility(); });
    m_window->setObjectName("mainWindow");
    m_window->setWindowTitle(QStringLiteral("Voltaro"));
    // The unique_ptr owns the window, so Qt must not delete it on closing.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new MainContentView(m_services, m_environment, std::move(pages), first, m_window.get());
    layout->addWidget(m_content);
    m_window->setMinimumSize(kMainWindowMinimumWidth, kMainWindowMinimumHeight);
    m_window->resize(kMainWindowWidth, kMainWindowHeight);
    m_window->setAutoFillBackground(true);
    // Creates the native window while still hidden, so that watchExposure() finds a handle. It
    // follows the assignment of m_content because the events it enables reach updateVisibility(),
    // which dereferences that pointer.
    m_window->winId();
    m_window->watchExposure();
    centre();

    // "openSettings" shows the window as showWindow() does.
    m_cancellables += m_dependencies.notifications.addObserver(core::kOpenSettingsNotification, nullptr,
                                                               &m_dependencies.runtime.main(),
                                                               [this](const platform::Notification&) { showWindow(); });

    // The appearance, now and on every change.
    if (m_services.settingsManager) {
        auto& setting = m_services.settingsManager->appearance;
        m_cancellables +=
            setting.sink([this](const core::AppearanceMode& mode) { applyAppearanceMode(mode); }, {.dropFirst = true});
        applyAppearanceMode(setting.get());
    } else {
        applyAppearanceMode(core::AppearanceMode::system);
    }
    QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::systemAppearanceChanged, m_window.get(),
                     [this] { applyAppearanceMode(m_mode); });
    QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::accentChanged, m_window.get(),
                     [this] { applyAppearanceMode(m_mode); });
}

MainWindowController::~MainWindowController() {
    // The callbacks capture this and use m_window, so they are cut off before the window is
    // destroyed.
    m_cancellables.cancelAll();
    QObject::disconnect(&m_appearance, nullptr, m_window.get(), nullptr);
    m_window.reset();
}

void MainWindowController::showWindow() {
    // Must precede show(), because the clamp returns at once for a visible window.
    clampToSafeAreaIfHidden();
    if (m_window->isMinimized()) m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    if (m_dependencies.activate) {
        m_dependencies.activate(*m_window);
    } else {
        m_window->activateWindow();
    }
}

QWidget& MainWindowController::window() const {
    return *m_window;
}

// Stays true for a minimised or fully covered window, unlike the flag that updateVisibility()
// reports.
bool MainWindowController::isVisible() {
    return m_window->isVisible();
}

void MainWindowController::clampToSafeAreaIfHidden() {
    if (m_window->isVisible()) return;
    QRectF frame = m_screens.fromQt(QRectF(m_window->frameGeometry()));
    // A centre that lies on no screen, as after a monitor is unplugged, falls back to the main
    // screen.
    std::optional<platform::qt::ScreenFacts> screen = m_screens.screenContaining(frame.center());
    if (!screen) screen = m_screens.mainScreen();
    if (!screen) return;
    QMargins decorations(m_window->geometry().left() - m_window->frameGeometry().left(),
                         m_window->geometry().top() - m_window->frameGeometry().top(),
                         m_window->frameGeometry().right() - m_window->geometry().right(),
                         m_window->frameGeometry().bottom() - m_window->geometry().bottom());
    // The visible frame wins over the minimum size, on this screen only.
    QSize room = screen->visibleFrame.size().toSize().shrunkBy(decorations);
    // Lowered before setGeometry(), since Qt would enlarge a smaller size to the minimum. With
    // 1280 x 600 visible and a title bar 30 high, the room is 570 high and the minimum 920 x 570.
    // Starting from the constants each time restores 640 on a larger screen.
    m_window->setMinimumSize(std::min(kMainWindowMinimumWidth, room.width()),
                             std::min(kMainWindowMinimumHeight, room.height()));
    QRectF fitted = clampToVisibleFrame(frame, screen->visibleFrame);
    if (fitted == frame) return;
    // Back to Qt's frame, then to the content inside the frame's decorations.
    QRect inner = m_screens.toQt(fitted).toRect().marginsRemoved(decorations);
    m_window->setGeometry(inner);
}

void MainWindowController::centre() {
    std::optional<platform::qt::ScreenFacts> screen = m_screens.mainScreen();
    if (!screen) return;
    QRectF visible = screen->visibleFrame;
    QSizeF size = m_window->frameGeometry().size();
    // move() places the frame's corner, so the frame's size is centred, not the content's. A 1000
    // x 680 frame in a 1920 x 1040 area starting at 0, 0 gets 460, 180.
    QRectF frame(visible.center().x() - size.width() / 2, visible.center().y() - size.height() / 2, size.width(),
                 size.height());
    QRect qtFrame = m_screens.toQt(frame).toRect();
    m_window->move(qtFrame.topLeft());
}

void MainWindowController::applyAppearanceMode(core::AppearanceMode mode) {
    // Kept so that the system and accent signals can apply the same mode again; a fixed light or
    // dark mode still picks up a new accent.
    m_mode = mode;
    switch (mode) {
        case core::AppearanceMode::light:
            m_dark = false;
            break;
        case core::AppearanceMode::dark:
            m_dark = true;
            break;
        case core::AppearanceMode::system:
            m_dark = m_appearance.systemAppearance() == platform::qt::Appearance::Dark;
            break;
    }
    m_window->setPalette(windowPalette(m_dark, m_appearance.accentColor()));
}

void MainWindowController::updateVisibility() {
    QWindow* handle = m_window->windowHandle();
    bool visible = m_window->isVisible() && handle && handle->isExposed() && !m_window->isMinimized();
    m_content->setOnScreen(visible);
    if (m_reported && *m_reported == visible) return;
    // Nothing to report before the window first appears.
    if (!m_reported && !visible) return;
    // Stored before the callback, so a nested call with the same state returns above instead of
    // reporting twice.
    m_reported = visible;
    if (m_dependencies.reportVisible) m_dependencies.reportVisible(visible);
}

}  // namespace voltaro::window
