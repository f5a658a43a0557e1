/*
 * Resolves the page's colour and font styles and paints the frames, labels and boxes that cards
 * are built from. Colours are kept as roles or hues and turned into a QColor against the current
 * palette, so a switch between light and dark needs no new calls from the owner. Boxes resolve
 * them while painting, whereas labels write the result into their own palette and must redo it
 * when the palette changes. The card base passes palette changes on to refresh(), where a card can
 * recompute colours it handed out as fixed values.
 */
#include "app/window/care/care_card.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/views/ui_fonts.h"

namespace voltaro::window {

// Picks the base colour for the hue, then applies the opacity.
QColor careColor(CareColor color, const QPalette& palette) {
    const bool dark = isDarkPalette(palette);
    QColor out;
    switch (color.hue) {
        case CareHue::blue:
            out = systemColor(SystemColor::blue, dark);
            break;
        case CareHue::purple:
            out = systemColor(SystemColor::purple, dark);
            break;
        case CareHue::orange:
            out = systemColor(SystemColor::orange, dark);
            break;
        case CareHue::green:
            out = systemColor(SystemColor::green, dark);
            break;
        case CareHue::red:
            out = systemColor(SystemColor::red, dark);
            break;
        case CareHue::yellow:
            out = systemColor(SystemColor::yellow, dark);
            break;
        case CareHue::secondary:
            out = secondaryLabel(palette);
            break;
        case CareHue::gray:
            out = dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
            break;
        case CareHue::background:
            out = palette.color(QPalette::Base);
            break;
        case CareHue::clear:
            // Returns before the opacity step, so clear has alpha 0 whatever opacity it carries.
            // CareBox relies on this to recognise that it has no stroke.
            return Qt::transparent;
    }
    // Multiplies instead of replacing, so a base colour that is already translucent keeps its own
    // transparency. An opaque purple at 0.3 ends at alpha 0.3; a base at 0.5 would end at 0.15.
    out.setAlphaF(out.alphaF() * color.opacity);
    return out;
}

QColor outlinedRimColor(const QPalette& palette) {
    QColor rim = palette.color(QPalette::WindowText);
    rim.setAlphaF(0.06);
    return rim;
}

// Adding the content to the layout makes this frame its parent, and a null content leaves an empty
// padded frame. The Maximum vertical policy stops the frame from growing taller than its content
// needs.
CareCardFrame::CareCardFrame(CareFrame style, QWidget* content, QWidget* parent)
    : QWidget(parent), m_style(style), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCareFramePadding, kCareFramePadding, kCareFramePadding, kCareFramePadding);
    layout->setSpacing(0);
    if (content) layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

// The standard style fills the full rectangle without a pen. The outlined style needs the
// half-pixel inset so that its 1-wide rim is not cut off at the widget's edge.
void CareCardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = palette().color(QPalette::Base);
    if (m_style == CareFrame::standard) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCareFrameRadius, kCareFrameRadius);
        p.fillPath(path, fill);
        return;
    }
    // The stroke is centred on the shape's edge, half of it inside.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(fill);
    p.setPen(QPen(outlinedRimColor(palette()), 1));
    p.drawRoundedRect(r, kCareFrameRadius, kCareFrameRadius);
}

// For a headline, Normal stands for "no weight given" and becomes DemiBold, so a headline cannot
// be had in Normal weight. Other styles use the weight as passed.
QFont careFont(CareText style, QFont::Weight weight) {
    switch (style) {
        case CareText::headline:
            return views::uiFont(13, weight == QFont::Normal ? QFont::DemiBold : weight);
        case CareText::subheadline:
            return views::uiFont(11, weight);
        case CareText::caption:
        case CareText::caption2:
            return views::uiFont(10, weight);
    }
    return views::uiFont(13, weight);
}

// Plain text is forced so that markup characters in a value are shown literally. The role is still
// primary here, so tint() leaves the inherited palette in place.
CareLabel::CareLabel(const QString& text, CareText style, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFont(careFont(style));
    tint();
}

void CareLabel::setSecondary() {
    m_role = Role::secondary;
    tint();
}

void CareLabel::setPrimary() {
    m_role = Role::primary;
    tint();
}

void CareLabel::setAccent() {
    m_role = Role::accent;
    tint();
}

// Stores the colour's name, not its resolved value, so tint() can choose the light or dark variant
// again later.
void CareLabel::setSystemColor(SystemColor color) {
    m_role = Role::system;
    m_system = color;
    tint();
}

void CareLabel::setColor(CareColor color) {
    m_role = Role::care;
    m_care = color;
    tint();
}

// Unlike the other roles, this colour stays the same when the palette changes.
void CareLabel::setFixedColor(const QColor& color) {
    m_role = Role::fixed;
    m_fixed = color;
    tint();
}

// tint() calls setPalette(), which itself sends a PaletteChange to this label. Without the
// m_tinting check, that event would re-enter tint().
void CareLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_tinting) tint();
}

// Applies the current role to the WindowText entry of the label's palette. Primary works the other
// way: it removes the label's own palette.
void CareLabel::tint() {
    QColor colour;
    switch (m_role) {
        case Role::primary: {
            // The inherited label colour: drop our own so the parent's shows through.
            if (!testAttribute(Qt::WA_SetPalette)) return;
            m_tinting = true;
            // A default-constructed palette has no entries set, so Qt clears the label's override
            // and inheritance takes over again.
            setPalette(QPalette());
            m_tinting = false;
            return;
        }
        case Role::secondary:
            colour = secondaryLabel(palette());
            break;
        case Role::accent:
            colour = palette().color(QPalette::Highlight);
            break;
        case Role::system:
            colour = systemColor(m_system, isDarkPalette(palette()));
            break;
        case Role::care:
            colour = careColor(m_care, palette());
            break;
        case Role::fixed:
            colour = m_fixed;
            break;
    }
    // Skips the palette write, and the change event it would cause, when the colour is already
    // right.
    if (palette().color(QPalette::WindowText) == colour) return;
    m_tinting = true;
    // Starts from the current palette so that the entries other than WindowText keep their values.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
    m_tinting = false;
}

CareBox::CareBox(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

// An unchanged fill returns early, so cards can set it on every refresh without causing repaints.
void CareBox::setFill(CareColor fill) {
    if (fill == m_fill) return;
    m_fill = fill;
    update();
}

void CareBox::setStroke(CareColor stroke, double width) {
    if (stroke == m_stroke && width == m_strokeWidth) return;
    m_stroke = stroke;
    m_strokeWidth = width;
    update();
}

// Both colours are resolved here, at paint time. A stroke with alpha 0 is treated as absent, so
// the fill then reaches the widget's edge.
void CareBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor stroke = careColor(m_stroke, palette());
    const bool stroked = stroke.alpha() > 0;
    // A stroke is centred on the edge: inset by half its width to keep it inside.
    const double inset = stroked ? m_strokeWidth / 2 : 0;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setBrush(careColor(m_fill, palette()));
    if (stroked)
        p.setPen(QPen(stroke, m_strokeWidth));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, m_radius, m_radius);
}

// The margins are zero because the surrounding frame supplies the padding. Top alignment keeps the
// rows together and leaves spare height below them.
BatteryCareCard::BatteryCareCard(int spacing, QWidget* parent) : QWidget(parent), m_rows(new QVBoxLayout(this)) {
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(spacing);
    m_rows->setAlignment(Qt::AlignTop);
}

BatteryCareCard::~BatteryCareCard() = default;

// Recolouring child labels inside refresh() changes their palettes and not the card's, so this
// does not loop.
void BatteryCareCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace voltaro::window
