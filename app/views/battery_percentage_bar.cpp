/*
 * Draws the battery level as a filled capsule with a draggable limit marker and offers the same
 * control to assistive technology. The owner pushes readings in through setInputs and hears of a
 * chosen limit through the two callbacks; the widget never writes the stored limit itself. While a
 * drag runs, the dragged limit overrides the stored one in the marker and in the accessible value.
 * Painting also records where the glyph and sailing icon went, which the help lookup reads later.
 * Sizes, colours, texts and limit arithmetic come from the percentage_bar functions.
 */
#include "app/views/battery_percentage_bar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QToolTip>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/views/component_edge_shadow.h"
#include "app/views/power_flow_shapes.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::views {

namespace pb = percentage_bar;

namespace {

// Half the shorter side is the radius, so the ends stay round whichever way the shape is longer:
// the 5 by 34 marker gets 2.5, and a fill narrower than the track's height gets half its own
// width.
QPainterPath capsule(const QRectF& r) {
    QPainterPath p;
    double radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

}  // namespace

// The icon provider is kept by reference and used at every paint, so it must outlive the bar.
BatteryPercentageBar::BatteryPercentageBar(const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_icons(icons) {
    // Before anything asks for the bar's element (setting its name does), or Qt caches a plain one.
    installBatteryPercentageBarAccessibility();
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(int(pb::kHeight + 2 * pb::kHitOutset));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(pb::accessibilityLabel());
    // Until setInputs is called the help is built from the default Inputs, with a limit of 80.
    refreshToolTip();
}

QSize BatteryPercentageBar::sizeHint() const {
    return {int(390 + 2 * pb::kHitOutset), int(pb::kHeight + 2 * pb::kHitOutset)};
}

QRectF BatteryPercentageBar::barRect() const {
    return QRectF(rect()).adjusted(pb::kHitOutset, pb::kHitOutset, -pb::kHitOutset, -pb::kHitOutset);
}

// A running drag is left alone: m_draggingLimit still wins in shownLimit, so new readings can
// arrive without moving the marker under the pointer.
void BatteryPercentageBar::setInputs(const Inputs& inputs) {
    m_inputs = inputs;
    refreshToolTip();
    update();
}

MenuBarChargeState BatteryPercentageBar::chargeState() const {
    return classifyChargeState(m_inputs.status, m_inputs.isDischarging, m_inputs.adapterPresent);
}

void BatteryPercentageBar::refreshToolTip() {
    // The help shows the stored limit even while a drag runs.
    setToolTip(pb::helpText(m_inputs.status.percentage, m_inputs.chargeLimit));
}

// Steps from the stored limit, not from one being dragged, and only reports the result. The shown
// value changes once the owner passes the new limit back through setInputs. The callback is tested
// first because calling an empty std::function throws.
void BatteryPercentageBar::accessibilityIncrement() {
    if (onLimitChange) onLimitChange(pb::adjustedLimit(m_inputs.chargeLimit, +1, m_inputs.limitRange));
}

void BatteryPercentageBar::accessibilityDecrement() {
    if (onLimitChange) onLimitChange(pb::adjustedLimit(m_inputs.chargeLimit, -1, m_inputs.limitRange));
}

// x is in widget coordinates, so the outset is taken off to get a position within the bar. A
// pointer beyond either end is fine, as dragValue clamps. This reports a preview only; the limit
// itself is sent by dragEnded.
void BatteryPercentageBar::dragChanged(double x) {
    int value = pb::dragValue(x - pb::kHitOutset, barRect().width(), m_inputs.limitRange);
    m_draggingLimit = value;
    update();
    if (onLimitPreviewChange) onLimitPreviewChange(value);
}

void BatteryPercentageBar::dragEnded(double x) {
    int value = pb::dragValue(x - pb::kHitOutset, barRect().width(), m_inputs.limitRange);
    // Sent while m_draggingLimit is still set. If the owner answers at once with setInputs, the
    // stored limit is already new when the drag value is dropped, and the marker stays put. If the
    // owner does not take the limit over, the marker returns to the stored one.
    if (onLimitChange) onLimitChange(value);
    m_draggingLimit.reset();
    update();
    // An empty preview tells the listener that the drag is over; it comes after the final limit.
    if (onLimitPreviewChange) onLimitPreviewChange(std::nullopt);
}

void BatteryPercentageBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Set before the first preview, and needed by the move and release handlers, which pass events
    // to QWidget when no drag was started here. The press itself already moves the marker to the
    // pointer.
    m_dragging = true;
    dragChanged(event->position().x());
    event->accept();
}

void BatteryPercentageBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return QWidget::mouseMoveEvent(event);
    dragChanged(event->position().x());
    event->accept();
}

void BatteryPercentageBar::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end it; only the left button does.
    if (!m_dragging || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    dragEnded(event->position().x());
    event->accept();
}

// Collects the glyph's parts with their widths first and draws them afterwards, since the group
// can be centred only when its total width is known. Although const, it updates the mutable
// rectangles that helpAt reads.
void BatteryPercentageBar::paintGlyph(QPainter& p, const QRectF& bar) const {
    MenuBarChargeState state = chargeState();
    const QColor ink = white(0.9);
    struct Item {
        double width;
        std::function<void(const QRectF&)> draw;
    };
    std::vector<Item> items;
    // Both states without an adapter omit the plug. Supplementing shows the plug alone; charging
    // and idle add a symbol after it.
    if (state != MenuBarChargeState::discharging && state != MenuBarChargeState::onBattery)
        items.push_back({pb::kPlugWidth, [&](const QRectF& r) {
                             QRectF box(r.x(), r.center().y() - pb::kPlugHeight / 2, pb::kPlugWidth, pb::kPlugHeight);
                             p.fillPath(PowerPlugGlyph{}.path(box), ink);
                         }});
    auto symbol = [&](const QString& name, double size) {
        double w = m_icons.size(name, size).width();
        // The name, size and width are copied because the drawing runs after this helper has
        // returned; the painter, icons and ink outlive the list and are captured by reference.
        items.push_back({w, [&, name, size, w](const QRectF& r) {
                             m_icons.paint(p, name, QRectF(r.x(), r.center().y() - size / 2, w, size), ink);
                         }});
    };
    auto dash = [&](double w) {
        items.push_back({w, [&, w](const QRectF& r) {
                             QRectF box(r.x(), r.center().y() - 1.5, w, 3);
                             QPainterPath path;
                             path.addRoundedRect(box, 1.5, 1.5);
                             p.fillPath(path, ink);
                         }});
    };
    switch (state) {
        case MenuBarChargeState::charging:
            symbol(QStringLiteral("plus"), 10);
            break;
        case MenuBarChargeState::pluggedIdle:
            symbol(QStringLiteral("pause.fill"), 11);
            break;
        case MenuBarChargeState::supplementing:
            break;
        case MenuBarChargeState::discharging:
            dash(9);
            break;
        case MenuBarChargeState::onBattery:
            dash(15);
            break;
    }
    const double glyphSpacing = 2, groupSpacing = 10;
    double glyphWidth = 0;
    // Spacing is counted only between parts. A single 15-wide dash therefore has a glyph width of
    // 15 and, on a bar centred at 195 without the sailing icon, starts at 187.5.
    for (std::size_t i = 0; i < items.size(); ++i) glyphWidth += items[i].width + (i ? glyphSpacing : 0);
    double sailWidth = m_inputs.isSailing ? m_icons.size(QStringLiteral("paperplane.fill"), 17).width() : 0;
    double total = glyphWidth + (m_inputs.isSailing ? groupSpacing + sailWidth : 0);
    double x = bar.center().x() - total / 2;
    m_glyphRect = QRectF(x, bar.y(), glyphWidth, bar.height());
    for (auto& item : items) {
        item.draw(QRectF(x, bar.y(), item.width, bar.height()));
        x += item.width + glyphSpacing;
    }
    // Cleared at every paint, or the old icon area would go on giving sailing help after sailing
    // ends.
    m_sailRect.reset();
    if (m_inputs.isSailing) {
        // Computed afresh because the loop above leaves x one glyph spacing past the last part.
        x = bar.center().x() - total / 2 + glyphWidth + groupSpacing;
        m_sailRect = QRectF(x, bar.center().y() - 8.5, sailWidth, 17);
        m_icons.paint(p, QStringLiteral("paperplane.fill"), *m_sailRect, ink);
    }
}

// The areas date from the last paint, but the state text comes from the current inputs. Before the
// first paint both areas are empty and the bar's own help is returned.
QString BatteryPercentageBar::helpAt(const QPointF& point) const {
    if (m_sailRect && m_sailRect->contains(point)) return pb::sailingHelpText();
    if (m_glyphRect.width() > 0 && m_glyphRect.contains(point)) return chargeStateText(chargeState());
    return toolTip();
}

bool BatteryPercentageBar::event(QEvent* event) {
    // The state glyph and the sailing icon carry help of their own, over the bar's.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), helpAt(help->pos()), this);
        // Returning true without calling QWidget::event keeps Qt from showing the plain tool tip
        // in place of this one.
        return true;
    }
    return QWidget::event(event);
}

void BatteryPercentageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bar's frame; the widget is 4 pt larger on every side, which is its hit area.
    p.translate(barRect().topLeft());
    const double w = barRect().width();
    // Centres the 24-high track in the 36-high bar, so it runs from y = 6 to 30.
    const QRectF track(0, (pb::kHeight - pb::kTrackHeight) / 2, w, pb::kTrackHeight);
    const bool dark = m_inputs.dark;
    QColor primary = dark ? QColor(Qt::white) : QColor(Qt::black);
    primary.setAlphaF(0.14f);
    p.fillPath(capsule(track), primary);

    double fill = pb::fillWidth(w, m_inputs.status.percentage);
    if (fill > 0) {
        QColor colour = pb::fillColour(chargeState(), dark);
        QLinearGradient gradient(track.topLeft(), track.bottomLeft());
        QColor top = colour;
        top.setAlphaF(0.85f);
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, colour);
        p.fillPath(capsule(QRectF(0, track.y(), fill, track.height())), gradient);
    }
    p.setPen(QPen(white(0.3), 0.6));
    // Insetting by 0.3, half the pen's width, keeps the whole stroke inside the track's edge.
    p.drawPath(capsule(track.adjusted(0.3, 0.3, -0.3, -0.3)));

    p.setPen(white(0.9));
    p.setFont(uiFont(14, QFont::DemiBold, this));
    p.drawText(QRectF(pb::kLevelTextInset, track.y(), w, track.height()), Qt::AlignLeft | Qt::AlignVCenter,
               pb::levelText(m_inputs.status.percentage));
    paintGlyph(p, track);

    // With a width of 390 and a limit of 80 the centre is 310.2, so the marker spans 307.7 to
    // 312.7. It is painted last, over the fill, text and glyph, and stands out 5 above and below
    // the track.
    double centre = pb::markerCentre(w, shownLimit());
    QRectF marker(centre - pb::kMarkerWidth / 2, (pb::kHeight - pb::kMarkerHeight) / 2, pb::kMarkerWidth,
                  pb::kMarkerHeight);
    ComponentEdgeShadow::paintLayer(p, capsule(marker), {0.22, 1.5, 0.5});
    p.fillPath(capsule(marker), Qt::white);
}

namespace {

// Presents the bar to assistive technology as one slider without children. It holds no values of
// its own: each query reads the bar's current inputs, and the actions go through the bar's
// increment and decrement.
class BarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarAccessible(BatteryPercentageBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}
    BatteryPercentageBar* bar() const { return static_cast<BatteryPercentageBar*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast to the value interface must come before the conversion to void*: with several
        // base classes its address differs from that of this object. Other interfaces, such as the
        // actions, are left to QAccessibleWidget.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const auto& in = bar()->inputs();
        switch (t) {
            case QAccessible::Name:
                return pb::accessibilityLabel();
            case QAccessible::Value:
                // The value follows a running drag, while the help below keeps to the stored
                // limit.
                return pb::accessibilityValue(bar()->shownLimit(), in.status.percentage, bar()->chargeState());
            case QAccessible::Help:
                return pb::helpText(in.status.percentage, in.chargeLimit);
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QVariant currentValue() const override { return bar()->shownLimit(); }
    // Direct writes are ignored; the limit changes through the two actions.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return bar()->inputs().limitRange.upper; }
    QVariant minimumValue() const override { return bar()->inputs().limitRange.lower; }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction()) bar()->accessibilityIncrement();
        if (name == QAccessibleActionInterface::decreaseAction()) bar()->accessibilityDecrement();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The bar has no meta-object of its own, so it is recognised by its type, not its class name.
QAccessibleInterface* barFactory(const QString&, QObject* object) {
    // Returning null for other objects lets Qt go on to its other factories. Qt owns the element
    // returned for a bar.
    if (object && object->isWidgetType())
        if (auto* bar = dynamic_cast<BatteryPercentageBar*>(object)) return new BarAccessible(bar);
    return nullptr;
}

}  // namespace

void installBatteryPercentageBarAccessibility() {
    // The static's initialiser runs on the first call only, so later bars pass straight through.
    static const bool installed = [] {
        QAccessible::installFactory(barFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace voltaro::views
