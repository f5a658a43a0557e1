#include "app/views/power_flow_sankey_view.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/views/power_flow_accessibility.h"
#include "app/views/power_flow_details_view.h"
#include "app/views/power_flow_painter.h"
#include "app/views/power_flow_shapes.h"
#include "app/views/ui_fonts.h"
#include "app/views/window_look.h"
#include "platform/qt/event_monitor.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/window_level.h"

namespace voltaro::views {

namespace {

// The diagram's one frame rate, for the sweep and for the easing alike: every eased frame
// renders the whole scene again.
constexpr int kSweepIntervalMs = 33;  // 30 fps
constexpr int kAnimationIntervalMs = kSweepIntervalMs;
// Above the popover's pop-up-menu level, so the popover's own rules (outside clicks, keys)
// leave the details window alone.
constexpr auto kDetailsLevel = static_cast<platform::qt::WindowLevel>(102);

double easeInOut(double t) {
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

}  // namespace

PowerFlowSankeyView::PowerFlowSankeyView(platform::Runtime& runtime, const platform::qt::IconProvider& icons,
                                         PowerFlowSankeyModel::Inputs inputs, QWidget* parent)
    : QWidget(parent), m_runtime(runtime), m_icons(icons) {
    inputs.hasHorizontalConnector = hasHorizontalConnector([&icons](const QString& name) { return icons.has(name); });
    m_model = std::make_unique<PowerFlowSankeyModel>(runtime, std::move(inputs));
    m_model->onChange = [this] { modelChanged(); };
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Before anything asks for the element: a default one would be cached for good.
    installPowerFlowAccessibility();
    setAccessibleName(QStringLiteral("电源流向"));
    m_sweepMoment = runtime.wallNow();
    m_onScreen = new OnScreenWatch(*this, [this] { updateTimers(); });
    m_sweepTimer.setInterval(kSweepIntervalMs);
    QObject::connect(&m_sweepTimer, &QTimer::timeout, this, [this] { sweepFrame(); });
    m_animationTimer.setInterval(kAnimationIntervalMs);
    QObject::connect(&m_animationTimer, &QTimer::timeout, this, [this] {
        const double elapsed = platform::toSeconds(m_runtime.now() - m_animationStart);
        if (elapsed >= m_animationSeconds) finishAnimations();
        repaintAll();
    });
}

PowerFlowSankeyView::~PowerFlowSankeyView() {
    m_model->onChange = nullptr;
    if (m_details) delete m_details.data();
}

QSize PowerFlowSankeyView::sizeHint() const {
    const auto& size = m_model->inputs().size;
    return {int(3 * size.nodeWidth + 4 * size.gap + 2 * 118 + 2 * kPadding),
            int(std::ceil(size.height + 2 * kPadding + kNoticeOverhang))};
}

QSize PowerFlowSankeyView::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

QRectF PowerFlowSankeyView::diagramRect() const {
    return {kPadding, kPadding, std::max(width() - 2 * kPadding, 0.0), m_model->inputs().size.height};
}

PowerFlowScene PowerFlowSankeyView::currentScene() const {
    return m_model->scene(diagramRect().width());
}

void PowerFlowSankeyView::setInputs(const PowerFlowSankeyModel::Inputs& inputs) {
    PowerFlowSankeyModel::Inputs in = inputs;
    in.hasHorizontalConnector = m_model->inputs().hasHorizontalConnector;
    m_model->setInputs(std::move(in));
}

void PowerFlowSankeyView::setDark(bool dark) {
    if (dark == m_dark) return;
    m_layers.reset();
    m_dark = dark;
    if (auto* details = dynamic_cast<PowerFlowDetailsView*>(m_details.data()))
        details->setDark(dark);
    else if (m_details && m_detailsShowPorts && m_portDetailsRefresh)
        m_portDetailsRefresh(m_details, m_model->components());
    repaintAll();
}

void PowerFlowSankeyView::setGround(std::optional<QColor> colour) {
    if (colour == m_ground) return;
    m_ground = colour;
    m_groundImage = {};
    // Opaque, the widgets under it are not painted where it is.
    setAttribute(Qt::WA_OpaquePaintEvent, m_ground.has_value());
    update();
}

void PowerFlowSankeyView::setReduceMotion(bool on) {
    m_model->setReduceMotion(on);
}

void PowerFlowSankeyView::setSweepProgress(std::optional<double> progress) {
    m_model->setFrozenProgress(progress);
}

const PowerFlowScene& PowerFlowSankeyView::targetScene() {
    if (!m_target) m_target = currentScene();
    return *m_target;
}

PowerFlowScene PowerFlowSankeyView::displayedScene(double* fade) {
    const PowerFlowScene& target = targetScene();
    *fade = 1;
    if (!m_from || m_animationSeconds <= 0) return target;
    const double t = std::clamp(platform::toSeconds(m_runtime.now() - m_animationStart) / m_animationSeconds, 0.0, 1.0);
    if (m_fading) {
        *fade = easeInOut(t);
        return target;
    }
    return interpolatedScene(*m_from, target, easeInOut(t));
}

void PowerFlowSankeyView::modelChanged() {
    // Start from what shows now, so a change during an animation continues from there.
    const PowerFlowScene next = currentScene();
    // Readings come often and mostly change nothing drawn: keep the layers and any running
    // animation as they are.
    const bool redraws = !m_target || !sameDrawing(*m_target, next);
    // The glint starting, stopping or freezing needs a paint; a reading that changes nothing
    // drawn needs none.
    const bool repaints = redraws || m_target->sweep != next.sweep;
    m_target = next;
    if (redraws) m_layers.reset();
    if (redraws && isVisible() && !m_lastPainted.tiles.empty()) {
        const bool layoutChanged = !sameLayout(m_lastPainted, next);
        const double seconds =
            layoutChanged ? m_model->batteryTileAnimationSeconds() : m_model->valueAnimationSeconds();
        // Where nobody can see it (a covered or minimised window) the change shows at once.
        if (seconds > 0 && m_onScreen->onScreen()) {
            m_from = m_lastPainted;
            m_fading = layoutChanged;
            m_animationSeconds = seconds;
            m_animationStart = m_runtime.now();
            m_animationTimer.start();
        } else {
            finishAnimations();
        }
    }
    if (auto* details = dynamic_cast<PowerFlowDetailsView*>(m_details.data()))
        details->setComponents(m_model->components());
    else if (m_details && m_detailsShowPorts && m_portDetailsRefresh)
        m_portDetailsRefresh(m_details, m_model->components());
    updateTimers();
    syncControlRegions();
    placeDetails();
    if (repaints) repaintAll();
}

void PowerFlowSankeyView::repaintAll() {
    m_sweepMoment = m_runtime.wallNow();
    requestPaint(rect());
}

void PowerFlowSankeyView::requestPaint(const QRect& rect) {
    if (m_hostRepaint)
        m_hostRepaint(rect);
    else
        update(rect);
}

QRect PowerFlowSankeyView::litRect(platform::Date moment) {
    const QRectF diagram = diagramRect();
    const PowerFlowPaintStyle style{m_dark, moment, isVisible(), 1};
    const QRectF lit = sweepLitRect(targetScene(), style);
    if (lit.isEmpty()) return {};
    // Whole pixels around it: antialiased edges of the part reach into the next pixel. The whole
    // height of the widget: a host that draws the diagram slightly scaled (a lifted card) still
    // finds the lit stretch's top and bottom rows inside the repainted one.
    const QRect columns = lit.translated(diagram.topLeft()).toAlignedRect().adjusted(-1, 0, 1, 0);
    return {columns.left(), 0, columns.width(), height()};
}

void PowerFlowSankeyView::sweepFrame() {
    // While values ease, their frames repaint everything.
    if (m_animationTimer.isActive()) return;
    const QRect before = litRect(m_sweepMoment);
    m_sweepMoment = m_runtime.wallNow();
    const QRect dirty = before.united(litRect(m_sweepMoment));
    if (!dirty.isEmpty()) requestPaint(dirty);
}

void PowerFlowSankeyView::finishAnimations() {
    m_from.reset();
    m_fading = false;
    m_animationSeconds = 0;
    m_animationTimer.stop();
}

void PowerFlowSankeyView::updateTimers() {
    const auto& context = m_model->sweepContext(diagramRect().width());
    const SweepMask mask =
        sweepMask(context, 0, m_model->inputs().size.height, kBandSweepProfile, m_runtime.wallNow(), isVisible());
    const bool sweeping = mask.mode == SweepMask::Mode::sweeping && m_onScreen->onScreen();
    if (sweeping && !m_sweepTimer.isActive()) m_sweepTimer.start();
    if (!sweeping) m_sweepTimer.stop();
}

void PowerFlowSankeyView::paintEvent(QPaintEvent* event) {
    // A paint of the whole widget (a grab, an expose) may show the moment it happens.
    if (event->region().contains(rect())) m_sweepMoment = m_runtime.wallNow();
    QPainter p(this);
    double fade = 1;
    const PowerFlowScene scene = displayedScene(&fade);
    PowerFlowPaintStyle style{m_dark, m_sweepMoment, isVisible(), p.device()->devicePixelRatioF()};
    // The device's pixels at the diagram's origin, scaled where a host draws the diagram scaled.
    const QPointF origin = diagramRect().topLeft();
    const auto grid = powerFlowLayerGrid(QTransform::fromTranslate(origin.x(), origin.y()) * p.deviceTransform());
    if (m_from || !m_sweepTimer.isActive() || !grid) {
        if (m_ground) p.fillRect(rect(), *m_ground);
        p.translate(diagramRect().topLeft());
        if (fade < 1 && m_from) {
            p.setOpacity(1 - fade);
            paintPowerFlowScene(p, *m_from, m_icons, style);
            p.setOpacity(fade);
        }
        paintPowerFlowScene(p, scene, m_icons, style);
        m_layers.reset();
    } else {
        // While the glint runs only the sweep's mask moves between changes: keep the drawn layers,
        // on the device's pixels, so that a frame copies them unscaled.
        if (!m_layers || m_layers->grid != *grid) {
            m_layers = renderPowerFlowLayers(scene, m_icons, m_dark, *grid);
            m_groundImage = {};
        }
        if (m_ground) p.drawImage(QPointF(0, 0), groundImage(style.devicePixelRatio));
        p.translate(diagramRect().topLeft());
        compositePowerFlowLayers(p, *m_layers, scene, style, !m_ground);
    }
    p.setOpacity(1);
    m_lastPainted = scene;
    p.resetTransform();
    if (scene.dataNotice) {
        p.setFont(uiFont(8, QFont::Normal, this));
        p.setPen(m_dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f));
        p.drawText(QRectF(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignBottom,
                   QString::fromStdString(*scene.dataNotice));
    }
}

const QImage& PowerFlowSankeyView::groundImage(double devicePixelRatio) {
    if (m_groundImage.isNull() || m_groundImage.size() != size() * devicePixelRatio) {
        // Without alpha, so drawing it is a copy of its rows.
        m_groundImage = QImage(size() * devicePixelRatio, QImage::Format_RGB32);
        m_groundImage.setDevicePixelRatio(devicePixelRatio);
        m_groundImage.fill(*m_ground);
        QPainter into(&m_groundImage);
        into.translate(diagramRect().topLeft());
        drawPowerFlowUnder(into, *m_layers);
    }
    return m_groundImage;
}

std::optional<PowerFlowTile> PowerFlowSankeyView::tileAt(const QPointF& point) const {
    const QPointF local = point - diagramRect().topLeft();
    for (auto& tile : currentScene().tiles) {
        const auto& f = tile.frame;
        if (local.x() >= f.x && local.x() < f.right() && local.y() >= f.y && local.y() < f.y + f.height)
            return std::move(tile);
    }
    return std::nullopt;
}

void PowerFlowSankeyView::mouseMoveEvent(QMouseEvent* event) {
    const auto tile = tileAt(event->position());
    setCursor(tile && tile->action != TileAction::none ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void PowerFlowSankeyView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (const auto tile = tileAt(event->position()); tile && tile->action != TileAction::none) {
        activate(tile->node);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PowerFlowSankeyView::activate(telemetry::PowerFlowNode node) {
    const PowerFlowScene scene = currentScene();
    const PowerFlowTile* tile = scene.tile(node);
    if (!tile) return;
    switch (tile->action) {
        case TileAction::none:
            return;
        case TileAction::toggleExpanded:
            m_model->toggleExpanded();
            return;
        case TileAction::portDetails:
            m_model->openPortDetails();
            break;
        case TileAction::otherDetails:
            m_model->openOtherDetails();
            break;
    }
    openDetails(*tile);
}

void PowerFlowSankeyView::openDetails(const PowerFlowTile& tile) {
    // The old window goes quietly: the flags just set belong to the new one.
    if (m_details) {
        QObject::disconnect(m_details, &QObject::destroyed, this, nullptr);
        delete m_details.data();
    }
    QWidget* content = nullptr;
    if (tile.action == TileAction::portDetails) {
        if (m_portDetailsFactory)
            content = m_portDetailsFactory(m_model->components(), toQColor(flow_palette::portGold));
    } else {
        auto* details = new PowerFlowDetailsView(m_icons, m_model->components(), m_model->state().detailsFocus);
        details->setDark(m_dark);
        content = details;
    }
    if (!content) return;
    m_detailsShowPorts = tile.action == TileAction::portDetails;
    m_detailsNode = tile.node;
    content->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    content->setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own, opened from the diagram: it takes the diagram's look.
    takeLook(*content, *this);
    platform::qt::setWindowLevel(*content, kDetailsLevel);
    content->resize(content->sizeHint());
    QObject::connect(content, &QObject::destroyed, this, [this] {
        m_detailsMonitors.cancelAll();
        m_model->closeDetails();
    });
    m_details = content;
    placeDetails();
    content->show();
    // Keys go to the details while they show, so Escape closes them and not the popover.
    content->activateWindow();
    watchDetails();
}

void PowerFlowSankeyView::watchDetails() {
    m_detailsMonitors.cancelAll();
    QPointer<PowerFlowSankeyView> self(this);
    auto close = [self] {
        if (self && self->m_details) self->m_details->close();
    };
    m_detailsMonitors += platform::qt::addLocalEventMonitor([self, close](const platform::qt::MonitoredEvent& event) {
        if (!self || !self->m_details) return platform::qt::EventDisposition::PassOn;
        if (event.type == platform::qt::MonitoredEventType::KeyDown) {
            if (event.qtKey != Qt::Key_Escape) return platform::qt::EventDisposition::PassOn;
            close();
            return platform::qt::EventDisposition::Consume;
        }
        // A press outside the details closes them and goes on to do what it does.
        if (event.window != self->m_details->windowHandle()) close();
        return platform::qt::EventDisposition::PassOn;
    });
    m_detailsMonitors += platform::qt::addGlobalEventMonitor([close](const platform::qt::MonitoredEvent&) { close(); });
}

void PowerFlowSankeyView::placeDetails() {
    if (!m_details || !m_detailsNode) return;
    const PowerFlowScene scene = currentScene();
    const PowerFlowTile* tile = scene.tile(*m_detailsNode);
    if (!tile || !isVisible()) {
        m_details->close();  // its tile has left the diagram
        return;
    }
    // Anchored at the tile's trailing edge, vertically centred on it; where the screen ends
    // first it opens at the leading edge instead, as a popover turns to the side with room.
    const QPointF trailing = diagramRect().topLeft() + QPointF(tile->frame.right(), tile->frame.centerY());
    const QPoint global = mapToGlobal(trailing.toPoint());
    const QSize size = m_details->size();
    QPoint position(global.x() + 6, global.y() - size.height() / 2);
    if (const QScreen* display = screen()) {
        const QRect room = display->availableGeometry();
        if (position.x() + size.width() > room.right()) {
            const int leading = mapToGlobal((diagramRect().topLeft() + QPointF(tile->frame.x, 0)).toPoint()).x();
            position.setX(leading - 6 - size.width());
        }
        position.setY(std::clamp(position.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    }
    if (m_details->pos() != position) m_details->move(position);
}

bool PowerFlowSankeyView::eventFilter(QObject* watched, QEvent* event) {
    // The details move with their tile when the popover moves.
    if (watched == window() && event->type() == QEvent::Move) placeDetails();
    return QWidget::eventFilter(watched, event);
}

bool PowerFlowSankeyView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto tile = tileAt(help->pos()))
            QToolTip::showText(help->globalPos(), QString::fromStdString(tile->tooltip), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void PowerFlowSankeyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_onScreen->attach();
    if (window() != this) window()->installEventFilter(this);
    m_model->appear();
}

void PowerFlowSankeyView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->disappear();
    // The details belong to the diagram on screen.
    if (m_details) m_details->close();
    finishAnimations();
    m_sweepTimer.stop();
}

void PowerFlowSankeyView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    finishAnimations();
    m_layers.reset();
    m_lastPainted = currentScene();
    m_target = m_lastPainted;
    syncControlRegions();
}

void PowerFlowSankeyView::reportControlRegions(QWidget* root, RegionReporter::Frames& frames) {
    m_regionRoot = root;
    m_regionFrames = &frames;
    syncControlRegions();
}

void PowerFlowSankeyView::syncControlRegions() {
    if (!m_regionRoot || !m_regionFrames) return;
    const PowerFlowScene scene = currentScene();
    std::vector<const PowerFlowTile*> interactive;
    for (const auto& tile : scene.tiles)
        if (!tile.exclusionId.empty()) interactive.push_back(&tile);
    // One invisible child per interactive tile carries the tile's frame; a tile that leaves
    // takes its entry with it.
    while (m_regionWidgets.size() > interactive.size()) {
        delete m_regionWidgets.back();
        m_regionWidgets.pop_back();
    }
    for (std::size_t i = 0; i < interactive.size(); ++i) {
        const auto& tile = *interactive[i];
        const QString id = QString::fromStdString(tile.exclusionId);
        if (i >= m_regionWidgets.size() || m_regionWidgets[i]->objectName() != id) {
            if (i < m_regionWidgets.size()) delete m_regionWidgets[i];
            auto* marker = new QWidget(this);
            marker->setObjectName(id);
            marker->setAttribute(Qt::WA_TransparentForMouseEvents);
            if (i < m_regionWidgets.size())
                m_regionWidgets[i] = marker;
            else
                m_regionWidgets.push_back(marker);
            new RegionReporter(marker, m_regionRoot, id, *m_regionFrames);
        }
        const QRectF frame =
            QRectF(tile.frame.x, tile.frame.y, tile.frame.width, tile.frame.height).translated(diagramRect().topLeft());
        m_regionWidgets[i]->setGeometry(frame.toAlignedRect());
        m_regionWidgets[i]->show();
        // An ancestor's move (a scroll) moves no event to the marker.
        if (auto* reporter = m_regionWidgets[i]->findChild<RegionReporter*>()) reporter->report();
    }
    placeDetails();
}

}  // namespace voltaro::views
