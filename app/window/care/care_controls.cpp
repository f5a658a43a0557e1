/*
 * Implements the small custom-painted controls used on the cards: a stepped slider, bars, symbols,
 * a button, a dot and a state row. The slider works on grid indexes internally and converts to
 * real values at its edges, keeping user moves, which are reported through onStep, apart from
 * programmatic ones, which are silent. The painted controls store what they are given, skip the
 * repaint in most setters when nothing changed, and draw from that state. Symbols differ in that
 * they render a pixmap in advance, so they have to render again when the palette changes.
 */
#include "app/window/care/care_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window {

// The slider's range is in grid indexes, so a step of 1 means one grid step. With tracking on,
// valueChanged arrives during a drag and not just on release.
CareSlider::CareSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTracking(true);
    setSingleStep(1);
    setPageStep(1);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractSlider::valueChanged, this, [this](int index) { userMoved(index); });
}

// Converts the grid to an index range. For minimum 20, maximum 50 and step 5 the range is 0 to 6;
// a maximum of 52 also gives 6, because the division drops the remainder and the last reachable
// value stays 50.
void CareSlider::setGrid(SliderGrid grid) {
    // A step below 1 would divide by zero or reverse the range, and a maximum below the minimum
    // would make the range negative.
    grid.step = std::max(grid.step, 1);
    grid.maximum = std::max(grid.maximum, grid.minimum);
    m_grid = grid;
    // The range first, under the blocker: a narrower range clamps the value, and that is no
    // user's change.
    const QSignalBlocker blocker(this);
    setRange(0, (grid.maximum - grid.minimum) / grid.step);
    // The range change may have clamped the value, so the next user move has to be measured from
    // where the slider now stands.
    m_shownIndex = value();
}

// Shows a value from the owner without reporting it back. On a grid from 20 in steps of 5, a
// stored 35 gives index (35 - 20) / 5 = 3.
void CareSlider::showStored(double stored) {
    const int index = (snapToGrid(stored, m_grid) - m_grid.minimum) / m_grid.step;
    // Updated even when the slider is already in place, so the starting point for the next user
    // move matches the stored value.
    m_shownIndex = index;
    if (value() == index && sliderPosition() == index) return;
    const QSignalBlocker blocker(this);
    setValue(index);
}

// The reverse of the conversion in showStored(): on that grid, index 3 reads as 20 + 3 * 5 = 35.
int CareSlider::shownValue() const {
    return m_grid.minimum + value() * m_grid.step;
}

// Reports a move as a series of grid values. Going from index 2 to 5 on a grid from 20 in steps of
// 5 calls onStep with 35, 40 and 45; the starting value is not repeated.
void CareSlider::userMoved(int index) {
    const int from = m_shownIndex;
    // Recorded before any callback, because onStep may lead to showStored(), which overwrites
    // m_shownIndex. The loop uses the local from and index, so it is not disturbed.
    m_shownIndex = index;
    if (!onStep || index == from) return;
    // Every grid value on the way, as a drag over them would report one by one; a write may
    // sync the slider back (a clamp), which does not change the way.
    const int direction = index > from ? 1 : -1;
    // Ends when i reaches index, which relies on the check above having ruled out index == from;
    // otherwise the loop would step past its end.
    for (int i = from + direction;; i += direction) {
        onStep(m_grid.minimum + i * m_grid.step);
        if (i == index) break;
    }
}

SegmentBar::SegmentBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentBar::setColors(std::vector<CareColor> colors) {
    if (colors == m_colors) return;
    m_colors = std::move(colors);
    update();
}

// Splits the width evenly, for example four colours over 200 pixels take 50 each. The empty check
// also keeps the width division from dividing by zero.
void SegmentBar::paintEvent(QPaintEvent*) {
    if (m_colors.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // The clip rounds the outer ends of the bar, while the segments themselves are plain
    // rectangles.
    p.setClipPath(capsule);
    const double width = r.width() / double(m_colors.size());
    for (std::size_t i = 0; i < m_colors.size(); ++i) {
        // Edges on the same fractions for neighbours, so no seam shows between them.
        const double left = r.left() + width * double(i);
        const double right = r.left() + width * double(i + 1);
        p.fillRect(QRectF(left, r.top(), right - left, r.height()), careColor(m_colors[i], palette()));
    }
}

void SegmentBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

CareSymbol::CareSymbol(const platform::qt::IconProvider& icons, QString name, double pointSize, CareColor color,
                       QWidget* parent)
    : QLabel(parent), m_icons(icons), m_name(std::move(name)), m_pointSize(pointSize), m_color(color) {
    setAlignment(Qt::AlignCenter);
    paintSymbol();
}

// A fixed tint hides m_color, so an equal colour can be skipped only when no fixed tint is set.
// Setting a colour also ends the fixed tint.
void CareSymbol::setColor(CareColor color) {
    if (color == m_color && !m_fixed.isValid()) return;
    m_color = color;
    m_fixed = QColor();
    paintSymbol();
}

// Takes priority over the hue colour until setColor() clears it. An invalid QColor brings the hue
// colour back.
void CareSymbol::setFixedTint(const QColor& tint) {
    m_fixed = tint;
    paintSymbol();
}

// The pixmap has the old tint baked in, so a repaint alone would not change it.
void CareSymbol::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintSymbol();
}

void CareSymbol::paintSymbol() {
    const QColor tint = m_fixed.isValid() ? m_fixed : careColor(m_color, palette());
    setPixmap(QPixmap::fromImage(m_icons.image(m_name, m_pointSize, tint, devicePixelRatioF())));
}

CareButton::CareButton(const platform::qt::IconProvider& icons, const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), m_icons(icons), m_look(std::move(look)) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(m_look.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The font, symbol and padding all feed sizeHint(), so the layout is told as well. setColors()
// affects no sizes and just repaints.
void CareButton::setLook(Look look) {
    m_look = std::move(look);
    updateGeometry();
    update();
}

void CareButton::setColors(const QColor& fill, const QColor& foreground) {
    if (fill == m_look.fill && foreground == m_look.foreground) return;
    m_look.fill = fill;
    m_look.foreground = foreground;
    update();
}

// Symbol sizes are rounded up so that a fractional width is not cut off. With text 50 wide, a
// symbol 11.4 wide, gap 6 and padX 10, the width is 50 + 12 + 6 + 20 = 88. The gap counts only
// when there is a symbol.
QSize CareButton::sizeHint() const {
    const QFontMetrics metrics(m_look.font);
    const QSizeF symbol = m_look.symbol.isEmpty() ? QSizeF() : m_icons.size(m_look.symbol, m_look.symbolSize);
    const int textWidth = metrics.horizontalAdvance(text());
    const int content = textWidth + (symbol.isEmpty() ? 0 : int(std::ceil(symbol.width())) + m_look.gap);
    const int height = std::max(metrics.height(), int(std::ceil(symbol.height())));
    return {content + 2 * m_look.padX, height + 2 * m_look.padY};
}

// Draws the background, then the pressed shade, then symbol and text as one centred group. Its
// measurements must follow the same rules as sizeHint(), or the content would no longer fit the
// hinted size.
void CareButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    const QRectF r(rect());
    QPainterPath shape;
    shape.addRoundedRect(r, m_look.radius, m_look.radius);
    // A valid end colour switches to a left-to-right gradient that starts at the fill, so
    // setColors() still controls the left side.
    if (m_look.gradientEnd.isValid()) {
        QLinearGradient gradient(r.topLeft(), r.topRight());
        gradient.setColorAt(0, m_look.fill);
        gradient.setColorAt(1, m_look.gradientEnd);
        p.fillPath(shape, gradient);
    } else {
        p.fillPath(shape, m_look.fill);
    }
    if (isDown()) p.fillPath(shape, QColor(0, 0, 0, 40));

    const QFontMetrics metrics(m_look.font);
    const QSizeF symbol = m_look.symbol.isEmpty() ? QSizeF() : m_icons.size(m_look.symbol, m_look.symbolSize);
    const double textWidth = metrics.horizontalAdvance(text());
    const double content = textWidth + (symbol.isEmpty() ? 0 : symbol.width() + m_look.gap);
    // In a button 200 wide, content 68 wide starts at 66. A stretched button therefore keeps its
    // symbol and text together in the middle.
    double x = r.left() + (r.width() - content) / 2;
    if (!symbol.isEmpty()) {
        const QRectF bounds(x, r.center().y() - symbol.height() / 2, symbol.width(), symbol.height());
        m_icons.paint(p, m_look.symbol, bounds, m_look.foreground);
        x += symbol.width() + m_look.gap;
    }
    p.setFont(m_look.font);
    p.setPen(m_look.foreground);
    // The extra pixel of width gives the text some slack against rounding.
    p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

CareProgressBar::CareProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CareProgressBar::setFraction(double fraction) {
    // std::clamp would let NaN through, and NaN never equals itself, so the check below would
    // repaint on every call. Infinity also ends up as 0 here, not as a full bar.
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (fraction == m_fraction) return;
    m_fraction = fraction;
    update();
}

void CareProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = r.height() / 2;
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(r, radius, radius);
    if (m_fraction <= 0) return;
    p.setBrush(palette().color(QPalette::Highlight));
    // The filled part is never narrower than the bar is high, which keeps its ends round: at 200
    // by 6, a fraction of 0.01 would be 2 wide and is drawn 6 wide, while 0.45 gives 90. Zero has
    // already returned, leaving the bare track.
    p.drawRoundedRect(QRectF(r.left(), r.top(), std::max(r.height(), r.width() * m_fraction), r.height()), radius,
                      radius);
}

CareDot::CareDot(int diameter, QWidget* parent) : QWidget(parent) {
    setFixedSize(diameter, diameter);
}

void CareDot::setColor(CareColor color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void CareDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(careColor(m_color, palette()));
    p.drawEllipse(QRectF(rect()));
}

CareStateRow::CareStateRow(QWidget* parent)
    : QWidget(parent),
      m_row(new QHBoxLayout(this)),
      m_dot(new CareDot(8, this)),
      m_label(new CareLabel({}, CareText::subheadline, this)) {
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    m_row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_row->addWidget(m_label, 0, Qt::AlignVCenter);
    // The stretch comes last here so that widgets appended later by addTrailing() are pushed to
    // the right edge.
    m_row->addStretch(1);
}

// The row becomes the widget's parent, and so its owner. Several trailing widgets appear left to
// right in the order they were added.
void CareStateRow::addTrailing(QWidget* widget) {
    widget->setParent(this);
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

void CareStateRow::setState(const std::string& text, CareColor dotColor, CareColor textColor) {
    m_dot->setColor(dotColor);
    m_label->setText(QString::fromStdString(text));
    m_label->setColor(textColor);
}

// Returns the box together with its column, so the caller adds rows to the column and places the
// box. The column is the box's layout and is deleted with it.
CarePanel makeCarePanel(const char* objectName, QWidget* parent) {
    auto* box = new CareBox(10, parent);
    box->setObjectName(objectName);
    box->setFill({CareHue::background, 0.5});
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    return {box, column};
}

}  // namespace voltaro::window
