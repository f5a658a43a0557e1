/*
 * Opens, feeds and closes the floating power graph panel and remembers where the user put it. show
 * restores the stored place, fills in the current samples and then follows the watts history. A
 * non-null m_panel means the graph is open, and the other methods rely on that. There are two ways
 * to close: hide destroys the panel at once, while windowWillClose defers it because Qt is still
 * using the panel.
 */
#include "app/window/desktop_graph/desktop_power_graph_controller.h"

#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "app/window/desktop_graph/desktop_power_graph_view.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/floating_window.h"
#include "platform/qt/screen_model.h"
#include "platform/user_defaults.h"

namespace voltaro::window {

namespace {

GraphScreens graphScreens(const platform::qt::ScreenModel& model) {
    GraphScreens screens;
    // Without a main screen that frame keeps its default, while the list still takes in whatever
    // screens exist.
    if (auto main = model.mainScreen()) screens.mainVisibleFrame = main->visibleFrame;
    for (const auto& screen : model.screens()) screens.visibleFrames.push_back(screen.visibleFrame);
    return screens;
}

}  // namespace

DesktopPowerGraphController::DesktopPowerGraphController(Environment environment)
    : m_environment(std::move(environment)) {
    if (m_environment.defaultsDomain.empty()) m_environment.defaultsDomain = platform::UserDefaults::kStandardDomain;
}

DesktopPowerGraphController::~DesktopPowerGraphController() {
    hide();
}

bool DesktopPowerGraphController::isDark() const {
    return m_environment.appearance && m_environment.appearance->isDark();
}

// Does nothing if the panel is open or the battery service is gone; the service is held weakly, so
// it is locked for the length of this call.
void DesktopPowerGraphController::show() {
    if (m_panel) return;
    auto service = m_batteryService.lock();
    if (!service) return;
    auto& defaults = platform::UserDefaults::domain(m_environment.defaultsDomain);
    const QPointF origin = desktopGraphOrigin(defaults.string(kDesktopPowerGraphFrameKey), kDesktopGraphDefaultSize,
                                              graphScreens(m_environment.screens));

    m_panel = std::make_unique<DesktopPowerGraphView>(m_environment.icons);
    m_panel->setObjectName(QStringLiteral("DesktopPowerGraphPanel"));
    m_panel->setWindowTitle(QStringLiteral("Voltaro desktop power graph"));
    platform::qt::makeFloatingCompanion(*m_panel);
    m_panel->setDark(isDark());
    if (auto* appearance = m_environment.appearance)
        QObject::connect(appearance, &platform::qt::AppearanceProvider::appearanceChanged, m_panel.get(),
                         [view = m_panel.get(), appearance] { view->setDark(appearance->isDark()); });
    m_panel->setGeometry(m_environment.screens.toQt(QRectF(origin, kDesktopGraphDefaultSize)).toRect());
    m_panel->onClose = [this] {
        if (m_onClose) m_onClose();
    };
    m_panel->onWindowClosed = [this] { windowWillClose(); };
    if (WattsHistory* history = m_environment.wattsHistoryOf ? m_environment.wattsHistoryOf(*service) : nullptr) {
        const auto& now = history->get();
        // The current history is shown directly, so the sink below drops its first delivery to
        // avoid setting the same samples twice.
        m_panel->setSamples(desktopGraphSamples(now), desktopGraphCurrentText(now));
        m_history = history->sink(
            [view = m_panel.get()](const std::vector<telemetry::MetricSample>& watts) {
                view->setSamples(desktopGraphSamples(watts), desktopGraphCurrentText(watts));
            },
            {.dropFirst = true});
    }
    // The panel learns whether it is masked before it is first shown.
    bool masked = false;
    platform::qt::prepareFloatingCompanion(*m_panel, masked);
    m_panel->setMasked(masked);
    m_panel->show();
    m_panel->raise();
    // Only moves from here on are stored; the opening place is no change.
    m_lastOrigin = desktopGraphOriginText(origin);
    m_panel->onGeometryChanged = [this] { windowGeometryChanged(); };
}

void DesktopPowerGraphController::hide() {
    if (!m_panel) return;
    // The sink holds a raw pointer to the panel, so it must be cancelled before the panel goes.
    // Clearing the callbacks keeps hiding from storing a position or entering windowWillClose.
    m_history.cancel();
    m_panel->onGeometryChanged = nullptr;
    m_panel->onWindowClosed = nullptr;
    m_panel->hide();
    m_panel.reset();
}

void DesktopPowerGraphController::windowGeometryChanged() {
    if (!m_panel) return;
    // Converted back from Qt's coordinates, the reverse of the toQt call in show, so the stored
    // text can be read by desktopGraphOrigin.
    const QRectF frame = m_environment.screens.fromQt(QRectF(m_panel->geometry()));
    std::string text = desktopGraphOriginText(frame.topLeft());
    // Compares the formatted text, so resizes and repeated events at one place cause no write.
    if (text == m_lastOrigin) return;
    m_lastOrigin = text;
    platform::ignoreError(
        platform::UserDefaults::domain(m_environment.defaultsDomain).set(kDesktopPowerGraphFrameKey, text),
        "the defaults domain logs a failed write; the panel stays where it is");
}

// Releasing the panel empties m_panel at once, so show can open a new one before the old one is
// deleted.
void DesktopPowerGraphController::windowWillClose() {
    if (!m_panel) return;
    m_history.cancel();
    m_panel->onGeometryChanged = nullptr;
    m_panel->onWindowClosed = nullptr;
    // The close event is still being delivered to the panel: release it afterwards. Qt closes
    // every window when the application quits, and a window manager may close it too: only the
    // close button is the user turning the graph off, so the setting stays as it is.
    m_panel.release()->deleteLater();
}

}  // namespace voltaro::window
