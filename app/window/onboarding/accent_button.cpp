/*
 * Paints a rounded, accent-filled button by hand, with the label and its optional leading symbol
 * centred as one group, and derives the size hint from the same font and symbol measurements.
 */
#include "app/window/onboarding/accent_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window {

namespace {
constexpr double kSymbolGap = 6;
constexpr double kFontSize = 13;
}  // namespace

AccentButton::AccentButton(const QString& text, QWidget* parent) : AccentButton(text, Style{}, parent) {}

AccentButton::AccentButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(std::move(style)) {
    setText(text);
    setFont(views::uiFont(kFontSize, QFont::Normal, this));
    setCursor(Qt::PointingHandCursor);
}

void AccentButton::setAccent(const QColor& accent) {
    m_accent = accent;
    update();
}

QSize AccentButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text()) + 2 * m_style.horizontalPadding;
    if (!m_style.symbol.isEmpty() && m_style.icons)
        width += m_style.icons->size(m_style.symbol, kFontSize).width() + kSymbolGap;
    // Rounded up so that a fractional text width is not cut off. With the default style, a label
    // 40.3 wide and 16 high gives 40.3 + 32 = 72.3, so 73, by 16 + 12 = 28.
    return {int(std::ceil(width)), int(std::ceil(metrics.height() + 2 * m_style.verticalPadding))};
}

void AccentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawOpacity());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_style.cornerRadius, m_style.cornerRadius);
    p.fillPath(shape, m_accent);

    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    QSizeF symbol;
    // Stays empty without a symbol name or an icon provider; then neither the symbol nor its gap
    // takes up space.
    if (!m_style.symbol.isEmpty() && m_style.icons) symbol = m_style.icons->size(m_style.symbol, kFontSize);
    const double content = textWidth + (symbol.isEmpty() ? 0 : symbol.width() + kSymbolGap);
    // In a button 100 wide, a symbol 14 wide and text 40 wide make 60 with the gap, so the symbol
    // starts at 20 and the text at 40.
    double x = (width() - content) / 2;
    if (!symbol.isEmpty()) {
        m_style.icons->paint(p, m_style.symbol,
                             QRectF(x, (height() - symbol.height()) / 2, symbol.width(), symbol.height()), Qt::white);
        x += symbol.width() + kSymbolGap;
    }
    p.setPen(Qt::white);
    p.setFont(font());
    // The extra unit of width keeps rounding from clipping the last glyph.
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace voltaro::window
