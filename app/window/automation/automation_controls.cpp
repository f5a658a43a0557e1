/*
 * Paints small widgets by hand and builds a few ready-made ones. tintColor is the shared step that
 * turns a role into a colour; the hand-painted widgets look their colours up inside paintEvent, so
 * a repaint is enough to follow a new palette. TintedLabel differs: QLabel does its painting, so
 * the colour has to be written into the label's own palette and renewed on each palette change.
 * Sizes and painting are computed separately, so the font, padding and spacing used in sizeHint
 * must stay the ones paintEvent uses.
 */
#include "app/window/automation/automation_controls.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window::automation {

QColor systemGreen(bool dark) {
    return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}
QColor systemRed(bool dark) {
    return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}
QColor systemOrange(bool dark) {
    return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}
QColor systemGrey(bool dark) {
    return dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
}

// Light or dark is judged from the palette passed in, so two widgets with different palettes can
// resolve one role differently: green is (48, 209, 88) on a dark palette and (52, 199, 89) on a
// light one. The return after the switch is reached only by a value outside the enum.
QColor tintColor(Tint tint, const QPalette& palette) {
    const bool dark = isDarkPalette(palette);
    switch (tint) {
        case Tint::accent:
            return palette.color(QPalette::Highlight);
        case Tint::secondary:
            return secondaryLabel(palette);
        case Tint::primary:
            return palette.color(QPalette::WindowText);
        case Tint::grey:
            return systemGrey(dark);
        case Tint::green:
            return systemGreen(dark);
        case Tint::red:
            return systemRed(dark);
        case Tint::orange:
            return systemOrange(dark);
    }
    return palette.color(QPalette::WindowText);
}

// The provider is kept by reference and used at every paint, so it must outlive the view. Mouse
// events pass through to the widget underneath, which keeps a symbol laid over a clickable area
// from swallowing its clicks.
SymbolView::SymbolView(const platform::qt::IconProvider& icons, QString name, double pointSize, QSize frame,
                       QWidget* parent)
    : QWidget(parent), m_icons(icons), m_name(std::move(name)), m_pointSize(pointSize) {
    setFixedSize(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A colour given to setColor wins over the tint, whichever of the two was set last.
QColor SymbolView::currentColor() const {
    return m_colour ? *m_colour : tintColor(m_tint, palette());
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_badge) {
        QColor circle = tintColor(*m_badge, palette());
        circle.setAlphaF(0.1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(circle);
        // The circle's diameter is the shorter side, centred on the longer one: a 40 × 30 frame
        // gives d = 30 at x = 5, y = 0.
        const double d = std::min(width(), height());
        painter.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
    }
    const QSizeF size = m_icons.size(m_name, m_pointSize);
    const QRectF bounds((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    m_icons.paint(painter, m_name, bounds, currentColor());
}

// The button draws with m_font, not the widget's font(), so the font is changed through
// setTextFont; sizeHint measures the same m_font.
PageButton::PageButton(const platform::qt::IconProvider& icons, QString text, QString symbol, ButtonLook look,
                       ButtonSize size, QWidget* parent)
    : QAbstractButton(parent), m_icons(icons), m_symbol(std::move(symbol)), m_look(look) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    m_font = views::uiFont(13, QFont::Medium);
    switch (size) {
        case ButtonSize::small:
            m_padX = 8, m_padY = 3;
            break;
        case ButtonSize::regular:
            m_padX = 10, m_padY = 4;
            break;
        case ButtonSize::large:
            m_padX = 14, m_padY = 7;
            break;
    }
    // The plain look overrides the padding just chosen by size, so all three sizes come out alike;
    // a later setPadding still replaces it.
    if (look == ButtonLook::plain) m_padX = m_padY = 2;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A label tint comes first, then a fixed label colour, then the look's own colour.
QColor PageButton::labelColor() const {
    if (m_labelTint) return tintColor(*m_labelTint, palette());
    if (m_labelColour) return *m_labelColour;
    switch (m_look) {
        case ButtonLook::prominent:
            return Qt::white;
        case ButtonLook::tinted:
            return palette().color(QPalette::Highlight);
        case ButtonLook::plain:
        case ButtonLook::bordered:
            return palette().color(QPalette::ButtonText);
    }
    return palette().color(QPalette::ButtonText);
}

// The sum is rounded up before the padding is added, so fractional text widths are not cut. With
// text 51.3 wide, a symbol 12 wide, spacing 4 and horizontal padding 10, 67.3 becomes 68 and the
// hint is 88. Spacing counts only when there is both a symbol and text.
QSize PageButton::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    double height = metrics.height();
    if (!m_symbol.isEmpty()) {
        const QSizeF symbol = m_icons.size(m_symbol, m_symbolSize);
        width += symbol.width() + (text().isEmpty() ? 0 : m_spacing);
        height = std::max(height, symbol.height());
    }
    return QSize(int(std::ceil(width)) + 2 * m_padX, int(std::ceil(height)) + 2 * m_padY);
}

void PageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    // Half a pixel in on each side centres the 1-wide outline on the edge pixels, so it is not
    // clipped by the widget's bounds.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = m_look == ButtonLook::tinted ? 8 : 6;
    QColor fill;
    switch (m_look) {
        case ButtonLook::plain:
            break;
        case ButtonLook::bordered:
            fill = dark ? QColor::fromRgbF(1, 1, 1, 0.12) : QColor::fromRgbF(0, 0, 0, 0.05);
            painter.setPen(QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.10) : QColor::fromRgbF(0, 0, 0, 0.12), 1));
            break;
        case ButtonLook::prominent:
            fill = palette().color(QPalette::Highlight);
            painter.setPen(Qt::NoPen);
            break;
        case ButtonLook::tinted:
            fill = palette().color(QPalette::Highlight);
            fill.setAlphaF(0.15);
            painter.setPen(Qt::NoPen);
            break;
    }
    // The plain look leaves fill invalid, so it draws no background and no pressed state.
    if (fill.isValid()) {
        if (isDown()) fill = fill.darker(115);
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, radius, radius);
    }
    QColor label = labelColor();
    // Alpha is multiplied rather than set, so a label colour that is already translucent fades in
    // proportion: 0.5 becomes 0.2. The symbol shares this colour and dims with the text.
    if (!isEnabled()) label.setAlphaF(label.alphaF() * 0.4);
    const QFontMetricsF metrics(m_font);
    // The content size is the hint without its padding, so symbol and text stay centred as a group
    // when the button is wider than its hint: width 100 with content 68 starts at x = 16.
    const QSize content = sizeHint() - QSize(2 * m_padX, 2 * m_padY);
    double x = (width() - content.width()) / 2.0;
    if (!m_symbol.isEmpty()) {
        const QSizeF symbol = m_icons.size(m_symbol, m_symbolSize);
        m_icons.paint(painter, m_symbol, QRectF(QPointF(x, (height() - symbol.height()) / 2), symbol), label);
        x += symbol.width() + m_spacing;
    }
    if (!text().isEmpty()) {
        painter.setFont(m_font);
        painter.setPen(label);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

TabButton::TabButton(QString text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Selection changes only here; a click merely emits the button's signals, and the owner decides
// which tab is selected.
void TabButton::setSelected(bool selected) {
    m_selected = selected;
    update();
}

// Measured in the semibold face even when unselected, so selecting a tab never changes its width
// or moves its neighbours. The 32 and 20 are the padding of both sides, the 2 is the bar: text
// 52.4 wide gives 53 + 32 = 85.
QSize TabButton::sizeHint() const {
    const QFontMetricsF metrics(views::uiFont(13, QFont::DemiBold));
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 32, int(std::ceil(metrics.height())) + 20 + 2);
}

void TabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor accent = palette().color(QPalette::Highlight);
    painter.setFont(views::uiFont(13, m_selected ? QFont::DemiBold : QFont::Normal));
    painter.setPen(m_selected ? accent : secondaryLabel(palette()));
    // The bar's two rows are kept out of the text area in both states, so the text does not jump
    // when the bar appears.
    painter.drawText(QRect(0, 0, width(), height() - 2), Qt::AlignCenter, text());
    if (m_selected) painter.fillRect(QRect(0, height() - 2, width(), 2), accent);
}

namespace {

class Divider final : public QFrame {
public:
    explicit Divider(QWidget* parent) : QFrame(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool dark = isDarkPalette(palette());
        painter.fillRect(rect(), dark ? QColor::fromRgbF(1, 1, 1, 0.12) : QColor::fromRgbF(0, 0, 0, 0.1));
    }
};

}  // namespace

// The parent owns the divider; without a parent the caller does.
QFrame* makeDivider(QWidget* parent) {
    return new Divider(parent);
}

// QScrollArea::setWidget turns on autoFillBackground for the content widget, so a caller that
// wants the page to show through must turn it off after that call. With no horizontal bar, content
// whose minimum width exceeds the viewport is cut off at the side.
QScrollArea* makePageScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QLabel* makeLabel(const QString& text, double points, QFont::Weight weight, std::optional<Tint> tint, QWidget* parent) {
    QLabel* label = tint ? new TintedLabel(text, *tint, parent) : new QLabel(text, parent);
    // QLabel would otherwise guess the format, and text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::uiFont(points, weight));
    return label;
}

TintedLabel::TintedLabel(const QString& text, Tint tint, QWidget* parent) : QLabel(text, parent), m_tint(tint) {
    applyTint();
}

void TintedLabel::setTint(Tint tint) {
    if (tint == m_tint) return;
    m_tint = tint;
    applyTint();
}

void TintedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // setPalette in applyTint sends PaletteChange back here before it returns; m_applying keeps
    // that event from starting another round.
    if (event->type() == QEvent::PaletteChange && !m_applying) applyTint();
}

void TintedLabel::applyTint() {
    // The role comes from the palette around the label; its own text colour is the one role set.
    const QPalette around = parentWidget() ? parentWidget()->palette() : QPalette();
    // Resolving against the label's own palette would make Tint::primary read back the WindowText
    // written here earlier, and the label would stop following its parent.
    const QColor colour = tintColor(m_tint, around);
    // An equal colour that is merely inherited does not count as applied; the label must have set
    // a palette itself.
    if (palette().color(QPalette::WindowText) == colour && testAttribute(Qt::WA_SetPalette)) return;
    m_applying = true;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, colour);
    setPalette(own);
    m_applying = false;
}

}  // namespace voltaro::window::automation

namespace voltaro::window::automation {

RoundedPanel::RoundedPanel(double radius, double opacity, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_opacity(opacity) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Base);
    // The opacity scales whatever alpha Base already has: 0.8 at opacity 0.5 paints at 0.4.
    fill.setAlphaF(fill.alphaF() * m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

}  // namespace voltaro::window::automation
