#pragma once
// DashboardCard: the base of every dashboard card. A card paints itself: the surface (the
// ultra-thin material, the scheme's tint over it, the 0.5 pt rim, corner radius 14), then its
// content in the rectangle padded 12 pt, through paintContent. It spans the width its slot
// offers, content at the leading edge.
//
// Hover lift: while the pointer rests on the card it grows about its centre by its scale (none
// with reduce motion) and casts a shadow, on the spring of dashboard_palette.h (at once with
// reduce motion). Widgets clip to their own rectangle, so while lifted the card is drawn by a
// layer over its lift host (its parent unless set), raised above the neighbouring cards and
// large enough for the 16 pt shadow; the layer lets the pointer through to the card.
//
// Subclass and override paintContent (and sizeHint for the content's size); call update() when
// the content changes. The light or dark scheme comes from the widget's palette (window_palette.h).
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/window/widgets/dashboard_palette.h"

class QVariantAnimation;

namespace voltaro::window {

class DashboardCard : public QWidget {
public:
    explicit DashboardCard(double hoverScale = kCardHoverScale, QWidget* parent = nullptr);
    ~DashboardCard() override;

    double hoverScale() const { return m_scale; }
    void setReduceMotion(bool on);
    bool reduceMotion() const { return m_reduceMotion; }
    // The widget the lifted card is drawn over; the parent widget by default.
    void setLiftHost(QWidget* host);
    // The one opaque colour the card lies on, where its host paints one (none: unknown). While
    // lifted, the layer then draws the card's liftOpaqueRect opaque, and nothing under it
    // repaints with the content there.
    void setPageColour(std::optional<QColor> colour);
    const std::optional<QColor>& pageColour() const { return m_pageColour; }

    bool isHovering() const { return m_hovering; }
    // The hover flag as the pointer sets it (tests drive it without a pointer).
    void setHovering(bool hovering);
    // The lift drawn now, and the end state of a running change at once.
    const HoverLift& lift() const { return m_lift; }
    void finishLift();
    bool isLiftAnimating() const;

    bool isDark() const;
    QRectF contentRect() const;
    // The card as it rests (surface and content), without lift, into `painter` at the card's
    // own coordinates.
    void paintCard(QPainter& painter);

    // The surface's one colour (the tint over the material) inside its rim.
    static QColor surfaceFill(bool dark);

protected:
    virtual void paintContent(QPainter& painter, const QRectF& contentRect);
    // The card leaves its resting place for the lift layer, or comes back to it.
    virtual void liftedChanged(bool lifted) { (void)lifted; }
    virtual void pageColourChanged() {}
    // The part of the card (its coordinates) whose every change while lifted is repainted
    // through updateShown: the lift layer draws it opaque. None by default: a child that updates
    // itself is repainted through the translucent layer.
    virtual QRect liftOpaqueRect() const { return {}; }
    // A child moved or resized while lifted: the layer is placed and drawn again.
    void liftedContentMoved();
    // Repaints `rect` of a descendant where the card shows it now: in place at rest, where the
    // lift layer draws it scaled while lifted.
    void updateShown(QWidget& descendant, const QRect& rect);
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    template <class Key>
    class CachedPicture;
    class LiftLayer;
    class LiftInterior;
    // The two halves of paintCard: the surface, then the content.
    void paintSurface(QPainter& painter);
    void paintContentOnly(QPainter& painter);
    void applyLift(const HoverLift& lift);
    void placeLayer();

    double m_scale;
    bool m_reduceMotion = false;
    bool m_hovering = false;
    HoverLift m_lift;
    HoverLift m_from;
    HoverLift m_to;
    QVariantAnimation* m_animation;
    QPointer<QWidget> m_host;
    std::optional<QColor> m_pageColour;
    LiftLayer* m_layer = nullptr;
    std::unique_ptr<CachedPicture<bool>> m_surface;  // keyed by the scheme
};

}  // namespace voltaro::window
