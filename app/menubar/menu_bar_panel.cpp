#include "app/menubar/menu_bar_panel.h"

#include <unistd.h>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QWindow>

#include "app/menubar/native_glass_surface.h"
#include "platform/qt/event_monitor.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/window_hints.h"
#include "platform/qt/window_level.h"
#include "platform/workspace.h"

namespace voltaro::menubar {

namespace {

constexpr double kBackdropRadius = 40;
// A radius this much larger moves the curve about 0.8 pt inward at the corner's middle.
constexpr double kMaskCurveInset = 2;
constexpr int kPanelLevel = static_cast<int>(platform::qt::WindowLevel::PopUpMenu);

// There is no default case, so a compiler that checks enum switches can point out a new event type
// here. Until it gets a case, such a type would be treated as a key press.
LocalEventFacts::Type factType(platform::qt::MonitoredEventType type) {
    switch (type) {
        case platform::qt::MonitoredEventType::LeftMouseDown:
            return LocalEventFacts::Type::leftMouseDown;
        case platform::qt::MonitoredEventType::RightMouseDown:
            return LocalEventFacts::Type::rightMouseDown;
        case platform::qt::MonitoredEventType::KeyDown:
            break;
    }
    return LocalEventFacts::Type::keyDown;
}

}  // namespace

KeyPanel::KeyPanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Voltaro"));
    platform::qt::setWindowLevel(*this, platform::qt::WindowLevel::PopUpMenu);
}

// update() only schedules a repaint, so the new backdrop appears when paintEvent next runs.
void KeyPanel::setPaintsBackdrop(bool paints, bool dark) {
    m_paintsBackdrop = paints;
    m_dark = dark;
    update();
}

void KeyPanel::setMaskedToShape(bool masked) {
    if (masked == m_maskedToShape) return;
    m_maskedToShape = masked;
    updateMask();
}

void KeyPanel::releaseNativeWindow() {
    if (isVisible() || !testAttribute(Qt::WA_WState_Created)) return;
    destroy();
}

void KeyPanel::updateMask() {
    if (!m_maskedToShape) {
        clearMask();
        return;
    }
    // The backdrop's and the glass host's corners, drawn a little inside along the
    // curve: a partly covered edge pixel would show its blend with black, not with the desktop.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kBackdropRadius + kMaskCurveInset, kBackdropRadius + kMaskCurveInset);
    // A region covers whole pixels, so the mask's edge is hard and the antialiased corners of the
    // backdrop are cut rather than blended.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void KeyPanel::paintEvent(QPaintEvent*) {
    if (!m_paintsBackdrop) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The pen is one unit wide and centred on the path. Half a unit of inset puts the whole
    // hairline inside the widget; on the bare rectangle its outer half would be clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kBackdropRadius, kBackdropRadius);
    // The popover material: a translucent window fill with a hairline edge.
    painter.fillPath(shape,
                     m_dark ? QColor::fromRgbF(0.16, 0.16, 0.17, 0.94) : QColor::fromRgbF(0.97, 0.97, 0.97, 0.94));
    painter.setPen(m_dark ? QColor::fromRgbF(1, 1, 1, 0.14) : QColor::fromRgbF(0, 0, 0, 0.12));
    painter.drawPath(shape);
}

void KeyPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only direct children are stretched to the window. Widgets deeper down are laid out by their
    // own parents, as TopAnchoredContentBox does with its content.
    for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
    // The mask is built from rect(), so one left from the old size would cut off a window that has
    // grown.
    if (m_maskedToShape) updateMask();
}

TopAnchoredContentBox::TopAnchoredContentBox(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
    m_content->setParent(this);
}

// The content is measured again only when the box itself is resized. A size hint of 300 in a box
// 200 high gives content 300 high from the top, its lower part clipped; a hint of 20, or the -1 of
// a widget without one, gives the box's own 200.
void TopAnchoredContentBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() <= 1 || height() <= 1) return;
    double fitting = m_content->sizeHint().height();
    double wanted = (fitting >= 40) ? fitting : height();
    // The tolerance of half a unit skips a setGeometry that would change nothing after rounding.
    if (std::abs(m_content->height() - wanted) > 0.5 || std::abs(m_content->width() - width()) > 0.5)
        m_content->setGeometry(0, 0, width(), static_cast<int>(std::lround(wanted)));
}

// The runtime, screens and workspace are kept by reference and must outlive the panel.
MenuBarPanel::MenuBarPanel(platform::Runtime& runtime, platform::qt::ScreenModel& screens,
                           platform::Workspace& workspace, Options options)
    : m_runtime(runtime),
      m_screens(screens),
      m_workspace(workspace),
      m_options(options),
      m_window(std::make_unique<KeyPanel>()) {
    m_window->setPaintsBackdrop(!options.glassHost, options.dark);
    m_window->resize(m_contentSize.toSize());
}

MenuBarPanel::~MenuBarPanel() {
    removeMonitors();
}

void MenuBarPanel::setContent(QWidget* content) {
    // The old host goes first, and the content box takes its child content with it, so the widget
    // passed in must not be the one already hosted. On the first call the pointer is null and
    // delete does nothing.
    delete m_host;
    auto* box = new TopAnchoredContentBox(content);
    if (m_options.glassHost) {
        m_glass = new NativeMenuGlassView(box, m_window.get());
        m_host = m_glass;
    } else {
        box->setParent(m_window.get());
        m_host = box;
    }
    // KeyPanel sizes its children only when it is resized, so a host added later needs its
    // geometry set here. It also needs show(), because a child added to a visible parent stays
    // hidden.
    m_host->setGeometry(m_window->rect());
    m_host->show();
}

bool MenuBarPanel::isVisible() const {
    return m_window->isVisible();
}

// The screen is chosen by the rectangle's centre, then the main screen is tried. With no screen at
// all the result is empty: panelShowFrame then uses its fallback frame, and panelResizePlan
// applies no lower limit.
std::optional<QRectF> MenuBarPanel::visibleFrameFor(const QRectF& rect) const {
    if (auto screen = m_screens.screenContaining(rect.center())) return screen->visibleFrame;
    if (auto main = m_screens.mainScreen()) return main->visibleFrame;
    return std::nullopt;
}

QRectF MenuBarPanel::frameInScreen() const {
    return m_screens.fromQt(QRectF(m_window->geometry()));
}

void MenuBarPanel::setFrameInScreen(const QRectF& frame) {
    m_window->setGeometry(m_screens.toQt(frame).toRect());
}

// Stopping an animation midway does not emit finished, so the callback of an interrupted fade
// never runs. With no duration, done() runs before this function returns, so callers must have
// finished their own setup first.
void MenuBarPanel::fade(double seconds, double to, std::function<void()> done) {
    if (m_fade) m_fade->stop();
    if (seconds <= 0) {
        m_window->setWindowOpacity(to);
        done();
        return;
    }
    // No start value is set, so the fade begins at the current opacity: closing at 0.6 during a
    // fade-in goes from 0.6 to 0 without a jump.
    auto* animation = new QPropertyAnimation(m_window.get(), "windowOpacity", this);
    animation->setDuration(static_cast<int>(seconds * 1000));
    animation->setEndValue(to);
    QObject::connect(animation, &QPropertyAnimation::finished, this, std::move(done));
    // The animation deletes itself once stopped, and the QPointer then becomes null, so the stop()
    // at the top never reaches a dead object.
    m_fade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MenuBarPanel::show(const QRectF& anchor, QWindow* anchorWindow) {
    m_anchorWindow = anchorWindow;
    // Taking a new generation first makes any fade-out still under way stale, so it can no longer
    // hide the window.
    int generation = m_state.beginShow(m_runtime.now());
    setFrameInScreen(panelShowFrame(anchor, visibleFrameFor(anchor), m_contentSize));
    // The opacity is set before the window is shown; otherwise it could appear at full strength
    // for a moment before the fade-in.
    m_window->setWindowOpacity(m_animates ? 0 : 1);
    if (!m_window->isVisible()) prepareWindow();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    installMonitors();
    fade(m_animates ? kFadeInSeconds : 0, 1, [this, generation] {
        if (m_state.finishFadeIn(generation, m_window->isVisible()) && m_delegate.popoverDidShow)
            m_delegate.popoverDidShow();
    });
}

void MenuBarPanel::prepareWindow() {
    // The hints must be on the native window before the window manager maps it.
    m_window->winId();
    if (QWindow* handle = m_window->windowHandle()) platform::qt::setOnEveryWorkspace(*handle);
    // The answer is asked for again each time the window is shown from hidden, so a compositor
    // that started or stopped in between is noticed.
    auto composited =
        m_options.windowsAreComposited ? m_options.windowsAreComposited : &platform::qt::windowsAreComposited;
    m_window->setMaskedToShape(!composited());
}

void MenuBarPanel::performClose() {
    auto generation = m_state.beginClose(m_window->isVisible());
    if (!generation) return;
    removeMonitors();
    fade(m_animates ? kFadeOutSeconds : 0, 0, [this, g = *generation] {
        if (!m_state.finishFadeOut(g)) return;
        m_window->hide();
        m_window->releaseNativeWindow();
        if (m_delegate.popoverDidClose) m_delegate.popoverDidClose();
    });
}

std::optional<QRectF> MenuBarPanel::windowFrame() const {
    if (!m_window->isVisible()) return std::nullopt;
    return frameInScreen();
}

void MenuBarPanel::setWindowFrame(const QRectF& frame) {
    setFrameInScreen(frame);
}

void MenuBarPanel::setContentSize(const QSizeF& size) {
    QSizeF old = m_contentSize;
    // The size is stored even while the panel is hidden, and the next show() uses it.
    m_contentSize = size;
    QRectF frame = frameInScreen();
    ResizePlan plan =
        m_state.resize({old, size, frame, visibleFrameFor(frame), m_window->isVisible(), m_animates}, m_runtime.now());
    // Setting the same size again returns before the stop below, so a resize already running
    // towards that size goes on.
    if (plan.kind == ResizePlan::Kind::unchanged) return;
    // A resize still animating would carry the window on to its old target.
    if (m_resize) m_resize->stop();
    if (plan.kind == ResizePlan::Kind::immediate) {
        setFrameInScreen(plan.target);
        return;
    }
    auto* animation = new QPropertyAnimation(m_window.get(), "geometry", this);
    animation->setDuration(static_cast<int>(kResizeAnimationSeconds * 1000));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(m_screens.toQt(plan.target).toRect());
    int generation = m_state.resizeGeneration();
    // The height is compared with the content size at the time the animation ends, while the
    // target is the one captured at its start. The generation check keeps the two from belonging
    // to different resizes.
    QObject::connect(animation, &QPropertyAnimation::finished, this, [this, generation, target = plan.target] {
        if (m_state.finishResize(generation, m_window->height(), m_contentSize.height())) setFrameInScreen(target);
    });
    m_resize = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Runs at each show, including one while the panel is already visible, so the old monitors are
// removed first and never pile up. The handlers hold a QPointer and do nothing once the panel is
// gone.
void MenuBarPanel::installMonitors() {
    removeMonitors();
    QPointer<MenuBarPanel> self(this);
    m_localMonitor = platform::qt::addLocalEventMonitor([self](const platform::qt::MonitoredEvent& event) {
        if (!self) return platform::qt::EventDisposition::PassOn;
        QWindow* panelWindow = self->m_window->windowHandle();
        LocalEventFacts facts;
        facts.type = factType(event.type);
        facts.hasWindow = event.window != nullptr;
        // Two null pointers compare equal, so without an anchor window an event aimed at no window
        // counts as the anchor's and passes on, Escape included.
        facts.isAnchorWindow = event.window == self->m_anchorWindow.data();
        // The null check matters here: without it an event with no window would match a panel that
        // has no native window yet.
        facts.isPanelWindow = event.window && event.window == panelWindow;
        facts.windowLevel = platform::qt::windowLevel(event.window);
        facts.panelLevel = kPanelLevel;
        facts.isEscape = event.keyCode == platform::qt::kKeyCodeEscape || event.qtKey == Qt::Key_Escape;
        facts.isEditingText = self->m_isEditingText && self->m_isEditingText();
        facts.behavior = self->m_behavior;
        switch (localEventAction(facts)) {
            case LocalEventAction::passOn:
                return platform::qt::EventDisposition::PassOn;
            case LocalEventAction::closeAndPassOn:
                self->closeSoon();
                return platform::qt::EventDisposition::PassOn;
            case LocalEventAction::closeAndConsume:
                self->closeSoon();
                return platform::qt::EventDisposition::Consume;
        }
        return platform::qt::EventDisposition::PassOn;
    });
    m_globalMonitor = platform::qt::addGlobalEventMonitor([self](const platform::qt::MonitoredEvent&) {
        if (!self || !closesOnOutsideEvent(self->m_behavior)) return;
        // The press's own time: the item's host may report the same press as a click soon after.
        self->m_state.noteOutsidePressClose(self->m_runtime.now());
        self->closeSoon();
    });
    m_menuObserver = platform::qt::observeMenuTracking([self] {
        if (self && closesOnOutsideEvent(self->m_behavior)) self->closeSoon();
    });
    m_activationObserver = m_workspace.observeApplicationActivated(
        m_runtime.main(), [self](const platform::RunningApplicationInfo& application) {
            // A process id of zero or less is treated as unknown, and closesOnActivation then
            // leaves the panel open.
            std::optional<int> pid;
            if (application.pid > 0) pid = application.pid;
            if (self && closesOnActivation(self->m_behavior, pid, static_cast<int>(::getpid()))) self->closeSoon();
        });
}

void MenuBarPanel::closeSoon() {
    // A monitor's handler must not remove the monitor it runs in: close on the next turn.
    QPointer<MenuBarPanel> self(this);
    // One user action can post several closes, such as a press that also activates another
    // application. Extra calls are harmless: beginClose refuses them once the window is hidden,
    // and during a fade-out they only restart it.
    m_runtime.main().post([self] {
        if (self) self->performClose();
    });
}

// Also called before the first installation and from the destructor of a panel never shown, so
// cancel() has to accept handles that were never set.
void MenuBarPanel::removeMonitors() {
    m_localMonitor.cancel();
    m_globalMonitor.cancel();
    m_menuObserver.cancel();
    m_activationObserver.cancel();
}

}  // namespace voltaro::menubar
