/*
 * Colours and draws text labels, symbol labels, pill buttons and a segmented picker. The labels
 * and the picker bake palette colours into stored state (a palette, a pixmap, style sheets), so
 * each rebuilds it when the palette changes, while a pill asks its look function again at every
 * paint. A click on another segment only reports its index; the selection moves when the owner
 * calls setSelected.
 */
#include "app/window/settings/settings_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window::settings {

QColor roleColor(TextRole role, const QPalette& palette) {
    switch (role) {
        case TextRole::primary:
            return palette.color(QPalette::WindowText);
        case TextRole::secondary:
            return secondaryLabel(palette);
        case TextRole::accent:
            return palette.color(QPalette::Highlight);
        case TextRole::orange:
            return orangeColor();
        case TextRole::red:
            return redColor();
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new role is not handled.
    return palette.color(QPalette::WindowText);
}

RoleLabel::RoleLabel(const QString& text, double pixels, QFont::Weight weight, TextRole role, bool wrap,
                     QWidget* parent)
    : QLabel(text, parent), m_role(role) {
    // Otherwise QLabel guesses the format, and text that looks like markup would be rendered as
    // such.
    setTextFormat(Qt::PlainText);
    setFont(views::uiFont(pixels, weight));
    setWordWrap(wrap);
    tint();
}

void RoleLabel::setRole(TextRole role) {
    m_role = role;
    tint();
}

void RoleLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) tint();
}

void RoleLabel::tint() {
    // The label's own palette already carries the colour of its last role, so a red label set to
    // primary would read red back. The parent's palette still has the window's colours.
    QColor wanted = roleColor(m_role, parentWidget() ? parentWidget()->palette() : palette());
    // setPalette raises another PaletteChange, which comes back here through changeEvent. The
    // second pass finds the colour in place and stops.
    if (palette().color(QPalette::WindowText) == wanted) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, wanted);
    p.setColor(QPalette::Text, wanted);
    setPalette(p);
}

// The icon provider is kept by reference and must outlive the label.
SymbolLabel::SymbolLabel(const platform::qt::IconProvider& icons, QString symbol, double size, TextRole role,
                         QWidget* parent)
    : QLabel(parent), m_icons(icons), m_symbol(std::move(symbol)), m_size(size) {
    // The role is turned into a colour at each painting, not once here, so the symbol follows a
    // palette that changes later.
    m_tint = [role](const QPalette& p) { return roleColor(role, p); };
    setAlignment(Qt::AlignCenter);
    paintSymbol();
}

void SymbolLabel::setTint(std::function<QColor(const QPalette&)> tint) {
    m_tint = std::move(tint);
    paintSymbol();
}

void SymbolLabel::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    paintSymbol();
}

void SymbolLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The pixmap holds finished colours, so a new palette shows only after the symbol is drawn
    // again.
    if (event->type() == QEvent::PaletteChange) paintSymbol();
}

void SymbolLabel::paintSymbol() {
    // Drawn for the screen's pixel ratio so that it stays sharp on dense displays.
    QImage image = m_icons.image(m_symbol, m_size, m_tint(palette()), devicePixelRatioF());
    setPixmap(QPixmap::fromImage(image));
}

PillButton::PillButton(const platform::qt::IconProvider& icons, QString symbol, QString title, QFont font,
                       double symbolSize, QMargins padding, double radius, QWidget* parent)
    : QAbstractButton(parent),
      m_icons(icons),
      m_symbol(std::move(symbol)),
      m_symbolSize(symbolSize),
      m_padding(padding),
      m_radius(radius) {
    setText(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    // A layout gives the pill exactly its size hint, so whatever changes the hint has to call
    // updateGeometry, as setPillTitle does.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setPillTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

// Must add up the same parts that paintEvent lays out. A title 40 wide with a 12 symbol, the
// spacing of 5 and paddings of 10 gives 40 + 17 + 20 = 77, and a dot adds 5 + 5 for 87.
QSize PillButton::sizeHint() const {
    QFontMetricsF fm(font());
    double w = fm.horizontalAdvance(text());
    double h = std::max(fm.height(), m_symbolSize);
    if (!m_symbol.isEmpty()) w += m_symbolSize + m_spacing;
    if (look && look(palette()).dot) w += m_spacing + 5;
    return {int(std::ceil(w)) + m_padding.left() + m_padding.right(),
            int(std::ceil(h)) + m_padding.top() + m_padding.bottom()};
}

void PillButton::paintEvent(QPaintEvent*) {
    // Without a look function the pill takes the palette's plain button colours and no border.
    PillLook l =
        look ? look(palette())
             : PillLook{palette().color(QPalette::Button), Qt::transparent, 0, palette().color(QPalette::ButtonText)};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Holds for everything drawn below. Pressing dims the look's own opacity further: 0.5 becomes
    // 0.35.
    p.setOpacity(l.opacity * (isDown() ? 0.7 : 1.0));
    QRectF r = QRectF(rect());
    double radius = m_radius < 0 ? r.height() / 2 : m_radius;
    p.setPen(Qt::NoPen);
    p.setBrush(l.fill);
    p.drawRoundedRect(r, radius, radius);
    if (l.border.alpha() > 0 && l.borderWidth > 0) {
        // A pen is centred on its outline, so the outline moves in by half the width to keep the
        // border inside the widget. The corner radius shrinks with it: width 1 and radius 8 give
        // 7.5.
        double inset = l.borderWidth / 2;
        QRectF b = r.adjusted(inset, inset, -inset, -inset);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(l.border, l.borderWidth));
        double br = std::max(0.0, radius - inset);
        p.drawRoundedRect(b, br, br);
    }
    double x = m_padding.left();
    const double cy = r.height() / 2;
    if (!m_symbol.isEmpty()) {
        QImage image = m_icons.image(m_symbol, m_symbolSize, l.foreground, devicePixelRatioF());
        QSizeF s = image.deviceIndependentSize();
        // The image is centred in a square of the symbol size, so the title starts at the same
        // place however narrow the symbol is.
        p.drawImage(QPointF(x + (m_symbolSize - s.width()) / 2, cy - s.height() / 2), image);
        x += m_symbolSize + m_spacing;
    }
    p.setFont(font());
    p.setPen(l.foreground);
    QFontMetricsF fm(font());
    double tw = fm.horizontalAdvance(text());
    // The extra pixel keeps rounding from clipping the last letter.
    p.drawText(QRectF(x, 0, tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += tw;
    if (l.dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(*l.dot);
        p.drawEllipse(QRectF(x + m_spacing, cy - 2.5, 5, 5));
    }
}

SegmentedPicker::SegmentedPicker(const std::vector<QString>& labels, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* segment = new QPushButton(labels[i], this);
        segment->setCheckable(true);
        segment->setFont(views::uiFont(12));
        segment->setAccessibleName(labels[i]);
        connect(segment, &QPushButton::clicked, this, [this, i] {
            int index = int(i);
            setSelected(m_selected);  // a click never unchecks by itself
            // Choosing the current segment reports nothing. For another one the owner has to call
            // setSelected, or the old segment stays checked.
            if (index != m_selected && onChosen) onChosen(index);
        });
        row->addWidget(segment, 1);
        m_segments.push_back(segment);
    }
    // Needs the finished list, since the last segment is told by the count.
    restyle();
}

// Does not call onChosen, so the owner can call it from there without a loop. An index that
// matches no segment, such as -1, leaves them all unchecked.
void SegmentedPicker::setSelected(int index) {
    m_selected = index;
    for (std::size_t i = 0; i < m_segments.size(); ++i) m_segments[i]->setChecked(int(i) == index);
    restyle();
}

void SegmentedPicker::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SegmentedPicker::restyle() {
    // Colours taken from the palette now: a style sheet's palette() is fixed at polish time and
    // would keep the light look after the window turns dark.
    const QPalette p = palette();
    // HexArgb writes alpha first, as #AARRGGBB, a form style sheets read; the faint edge colour
    // below depends on it.
    const QString base = p.color(QPalette::Base).name(QColor::HexArgb);
    const QString text = p.color(QPalette::WindowText).name(QColor::HexArgb);
    const QString accent = p.color(QPalette::Highlight).name(QColor::HexArgb);
    QColor edge = p.color(QPalette::WindowText);
    edge.setAlphaF(0.2);
    const QString border = edge.name(QColor::HexArgb);
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        // Only the outer corners are round: left ones on the first segment, right ones on the
        // last, none between, so the row reads as one control.
        QString radius =
            i == 0 ? "border-top-left-radius:6px;border-bottom-left-radius:6px;"
                   : (i + 1 == m_segments.size() ? "border-top-right-radius:6px;border-bottom-right-radius:6px;" : "");
        m_segments[i]->setStyleSheet(
            QString("QPushButton{padding:3px 10px;border:1px solid %1;background:%2;color:%3;%4}"
                    "QPushButton:checked{background:%5;color:white;}")
                .arg(border, base, text, radius, accent));
    }
}

}  // namespace voltaro::window::settings
