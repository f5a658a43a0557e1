#include "app/window/widgets/dashboard_card.h"

#include <QEasingCurve>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

#include "app/window/widgets/window_palette.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

// The spring over its settling time, as Qt's easing takes it (progress over 0 to 1).
double springCurve(qreal progress) {
    return hoverSpring(progress * hoverSpringDuration());
}

QPainterPath cardShape(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, kCardCornerRadius, kCardCornerRadius);
    return path;
}

// Room around the card for the largest lift: the growth plus the shadow's blur and offset.
int liftMargin(const QSize& size, double scale) {
    double growth = (scale - 1) * std::max(size.width(), size.height()) / 2;
    return int(std::ceil(growth + 16 + 7 + 2));
}

}  // namespace

// A picture that stays as it is while the content over it changes (the diagram's sweep repaints
// a stretch of its card 30 times a second): drawn once into an image the size of its widget and
// blitted, which costs a copy of the pixels repainted where a translucent antialiased fill of
// that size costs a pass over them on Qt's thread pool. Made again when its key changes. On an
// opaque `ground` the image is opaque, and drawing it is a copy of its rows.
template <class Key>
class DashboardCard::CachedPicture {
public:
    template <class Paint>
    void draw(QPainter& p, const Key& key, const QSize& size, double devicePixelRatio, Paint&& paint,
              const std::optional<QColor>& ground = std::nullopt) {
        if (m_image.isNull() || key != m_key || size != m_size || devicePixelRatio != m_image.devicePixelRatio()) {
            m_key = key;
            m_size = size;
            m_image =
                QImage(size * devicePixelRatio, ground ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
            m_image.setDevicePixelRatio(devicePixelRatio);
            m_image.fill(ground.value_or(Qt::transparent));
            QPainter into(&m_image);
            paint(into);
        }
        p.drawImage(QPointF(0, 0), m_image);
    }
    void clear() { m_image = {}; }

private:
    QImage m_image;
    Key m_key{};
    QSize m_size;
};

class DashboardCard::LiftLayer final : public QWidget {
public:
    LiftLayer(DashboardCard& card, QWidget* host);
    int margin = 0;
    // Shows the opaque interior over the card's own rectangle, on the page's colour; hides it
    // where the colour is unknown.
    void placeInterior();
    // Repaints `rect` (the layer's coordinates; all of it by default) of the layer and of its
    // interior: Qt repaints no opaque child for its parent's update.
    void repaintLifted(const QRect& rect);
    void repaintLifted() { repaintLifted(this->rect()); }

    // The layer's scale about the card's centre, in the layer's coordinates.
    QTransform scaled() const {
        const QPointF centre = QRectF(margin, margin, m_card.width(), m_card.height()).center();
        QTransform scaled;
        scaled.translate(centre.x(), centre.y());
        scaled.scale(m_card.lift().scale, m_card.lift().scale);
        scaled.translate(-centre.x(), -centre.y());
        return scaled;
    }

    // The lifted card in `region` (the layer's coordinates, the painter's too): the shadow and
    // the surface, on `ground` where it is given, then the content scaled.
    void paintLifted(QPainter& p, const QRegion& region, const std::optional<QColor>& ground) {
        // Told to the card's content, which draws only what reaches into it.
        p.setClipRegion(region);
        const HoverLift& lift = m_card.lift();
        const QRectF card(margin, margin, m_card.width(), m_card.height());
        const QTransform scaled = this->scaled();
        // At rest the shadow and the surface stay as they are while the content changes (the
        // diagram's sweep repaints a stretch of a lifted card 30 times a second): they are
        // drawn once and blitted.
        CachedPicture<Backdrop>& backdrop = ground ? m_opaqueBackdrop : m_backdrop;
        if (m_card.isLiftAnimating()) {
            backdrop.clear();
            if (ground) p.fillRect(region.boundingRect(), *ground);
            paintBackdrop(p, scaled, card);
        } else {
            backdrop.draw(
                p, Backdrop{lift, m_card.size(), m_card.isDark(), ground.value_or(QColor())}, size(),
                devicePixelRatioF(), [&](QPainter& into) { paintBackdrop(into, scaled, card); }, ground);
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(scaled, true);
        p.translate(card.topLeft());
        m_card.paintContentOnly(p);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        paintLifted(p, event->region(), std::nullopt);
    }

private:
    struct Backdrop {
        HoverLift lift;
        QSize card;
        bool dark = false;
        QColor ground;
        bool operator==(const Backdrop&) const = default;
    };

    // The shadow, rings widening to the blur radius, fading out, and the card's surface over it.
    void paintBackdrop(QPainter& p, const QTransform& scaled, const QRectF& card) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(scaled, true);
        const HoverLift& lift = m_card.lift();
        if (lift.shadowOpacity > 0) {
            QRectF shadow = card.translated(0, lift.shadowOffsetY);
            int steps = std::max(1, int(std::ceil(lift.shadowBlur / 2)));
            p.setPen(Qt::NoPen);
            for (int i = steps; i >= 1; --i) {
                double spread = lift.shadowBlur * i / steps;
                double alpha = lift.shadowOpacity * 2.0 / (steps + 1) * (1.0 - double(i - 1) / steps);
                p.setBrush(QColor::fromRgbF(0, 0, 0, std::min(1.0, alpha)));
                double grow = spread / 2;
                p.drawRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), kCardCornerRadius + grow,
                                  kCardCornerRadius + grow);
            }
        }
        p.translate(card.topLeft());
        m_card.paintSurface(p);
        p.restore();
    }

    DashboardCard& m_card;
    CachedPicture<Backdrop> m_backdrop;
    CachedPicture<Backdrop> m_opaqueBackdrop;  // on the page's colour, for the interior
    LiftInterior* m_interior;
};

// Where the lifted card draws its liftOpaqueRect, opaque: under it lie only the page's one colour
// and the card, which does not paint while lifted, so the interior paints that colour with the
// lifted card and nothing under it repaints (a frame of the diagram's sweep repaints a stretch of
// it). Qt repaints no widget under it for a change there, so every change there comes through
// updateShown.
class DashboardCard::LiftInterior final : public QWidget {
public:
    LiftInterior(DashboardCard& card, LiftLayer& layer) : QWidget(&layer), m_card(card), m_layer(layer) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.translate(-pos());
        m_layer.paintLifted(p, event->region().translated(pos()), m_card.pageColour());
    }

private:
    DashboardCard& m_card;
    LiftLayer& m_layer;
};

DashboardCard::LiftLayer::LiftLayer(DashboardCard& card, QWidget* host)
    : QWidget(host), m_card(card), m_interior(new LiftInterior(card, *this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    m_interior->hide();
}

void DashboardCard::LiftLayer::repaintLifted(const QRect& rect) {
    if (!m_interior->isVisible()) return update(rect);
    // The layer paints what the interior leaves, the interior its own part.
    const QRect inside = rect & m_interior->geometry();
    if (inside != rect) update(QRegion(rect) - m_interior->geometry());
    if (!inside.isEmpty()) m_interior->update(inside.translated(-m_interior->pos()));
}

void DashboardCard::LiftLayer::placeInterior() {
    // Where the layer draws the part, scaled, inside the card's own rectangle.
    const QRect card(margin, margin, m_card.width(), m_card.height());
    const QRect part = m_card.liftOpaqueRect().translated(margin, margin);
    const QRect drawn = part.isEmpty() ? QRect() : scaled().mapRect(QRectF(part)).toAlignedRect() & card;
    m_interior->setGeometry(drawn);
    m_interior->setVisible(m_card.pageColour().has_value() && !drawn.isEmpty());
}

DashboardCard::DashboardCard(double hoverScale, QWidget* parent)
    : QWidget(parent),
      m_scale(hoverScale),
      m_animation(new QVariantAnimation(this)),
      m_surface(std::make_unique<CachedPicture<bool>>()) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QEasingCurve curve;
    curve.setCustomType(&springCurve);
    m_animation->setEasingCurve(curve);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyLift(interpolate(m_from, m_to, value.toDouble())); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] { applyLift(m_to); });
}

DashboardCard::~DashboardCard() {
    delete m_layer;
}

void DashboardCard::setReduceMotion(bool on) {
    if (m_reduceMotion == on) return;
    m_reduceMotion = on;
    m_animation->stop();
    m_to = hoverLiftTarget(m_scale, m_hovering, isDark(), m_reduceMotion);
    applyLift(m_to);
}

void DashboardCard::setLiftHost(QWidget* host) {
    m_host = host;
    delete m_layer;
    m_layer = nullptr;
    applyLift(m_lift);
}

void DashboardCard::setPageColour(std::optional<QColor> colour) {
    if (colour == m_pageColour) return;
    m_pageColour = colour;
    pageColourChanged();
    placeLayer();
    if (m_layer) m_layer->repaintLifted();
}

void DashboardCard::setHovering(bool hovering) {
    if (m_hovering == hovering) return;
    m_hovering = hovering;
    m_animation->stop();
    m_from = m_lift;
    m_to = hoverLiftTarget(m_scale, hovering, isDark(), m_reduceMotion);
    if (m_reduceMotion || !isVisible()) {
        applyLift(m_to);
        return;
    }
    m_animation->setDuration(int(std::lround(hoverSpringDuration() * 1000)));
    m_animation->start();
}

void DashboardCard::finishLift() {
    if (m_animation->state() == QAbstractAnimation::Running) m_animation->stop();
    applyLift(m_to);
}

bool DashboardCard::isLiftAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

bool DashboardCard::isDark() const {
    return isDarkPalette(palette());
}

QRectF DashboardCard::contentRect() const {
    return QRectF(rect()).adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
}

void DashboardCard::paintCard(QPainter& painter) {
    paintSurface(painter);
    paintContentOnly(painter);
}

void DashboardCard::paintSurface(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark();
    QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape = cardShape(bounds);
    CardSurface surface = cardSurface(dark);
    painter.fillPath(shape, surfaceFill(dark));
    painter.setPen(QPen(surface.rim, kCardRimWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void DashboardCard::paintContentOnly(QPainter& painter) {
    painter.save();
    paintContent(painter, contentRect());
    painter.restore();
}

void DashboardCard::paintContent(QPainter&, const QRectF&) {}

QColor DashboardCard::surfaceFill(bool dark) {
    // The tint over the material in one pass.
    return platform::qt::layeredFill(cardSurface(dark).tint,
                                     platform::qt::materialFill(platform::qt::Material::ultraThin, dark));
}

void DashboardCard::paintEvent(QPaintEvent*) {
    // While lifted the layer draws the card.
    if (m_layer && m_layer->isVisible()) return;
    QPainter p(this);
    m_surface->draw(p, isDark(), size(), devicePixelRatioF(), [this](QPainter& into) { paintSurface(into); });
    paintContentOnly(p);
}

void DashboardCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void DashboardCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void DashboardCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_hovering = false;
    m_animation->stop();
    m_to = {};
    applyLift(m_to);
}

void DashboardCard::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeLayer();
}

void DashboardCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayer();
}

void DashboardCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A scheme switch changes the tint, rim and shadow without recreating the card.
    if (event->type() == QEvent::PaletteChange) {
        if (m_animation->state() != QAbstractAnimation::Running) {
            m_to = hoverLiftTarget(m_scale, m_hovering, isDark(), m_reduceMotion);
            applyLift(m_to);
        }
        update();
    }
}

void DashboardCard::applyLift(const HoverLift& lift) {
    const bool wasLifted = m_lift != HoverLift{};
    m_lift = lift;
    const bool lifted = lift != HoverLift{};
    if (lifted != wasLifted) liftedChanged(lifted);
    QWidget* host = m_host ? m_host.data() : parentWidget();
    if (lifted && host) {
        if (!m_layer) m_layer = new LiftLayer(*this, host);
        placeLayer();
        m_layer->show();
        m_layer->raise();
        m_layer->repaintLifted();
    } else if (m_layer) {
        m_layer->hide();
    }
    update();
}

void DashboardCard::updateShown(QWidget& descendant, const QRect& rect) {
    if (!m_layer || !m_layer->isVisible()) return descendant.update(rect);
    const QPointF at = descendant.mapTo(this, QPoint(0, 0)) + QPointF(m_layer->margin, m_layer->margin);
    const QTransform scaled = m_layer->scaled();
    // Whole pixels around it, as far as the descendant reaches: the scaled stretch's antialiased
    // edges reach into the next pixel.
    const QRect reach = scaled.mapRect(QRectF(descendant.rect()).translated(at)).toAlignedRect();
    m_layer->repaintLifted(scaled.mapRect(QRectF(rect).translated(at)).toAlignedRect().adjusted(-1, -1, 1, 1) & reach);
}

void DashboardCard::liftedContentMoved() {
    placeLayer();
    if (m_layer && m_layer->isVisible()) m_layer->repaintLifted();
}

void DashboardCard::placeLayer() {
    if (!m_layer) return;
    QWidget* host = m_layer->parentWidget();
    int margin = liftMargin(size(), m_scale);
    m_layer->margin = margin;
    QPoint origin = mapTo(host, QPoint(0, 0));
    m_layer->setGeometry(QRect(origin, size()).adjusted(-margin, -margin, margin, margin));
    m_layer->placeInterior();
}

}  // namespace voltaro::window
