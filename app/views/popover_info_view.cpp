/*
 * Paints a stored set of rows without child widgets. setRows replaces the rows and schedules a
 * repaint. sizeHint and paintEvent both build on the same header, row and spacing constants, so a
 * change in the painted layout must be matched in the height. The column widths are measured anew
 * at each paint.
 */
#include "app/views/popover_info_view.h"

#include <QPainter>
#include <cmath>

#include "app/views/popover_text_colours.h"
#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::views {

namespace {

constexpr double kHeaderHeight = 13;
constexpr double kRowHeight = 12;
constexpr double kRowSpacing = 4;
constexpr double kColumnSpacing = 14;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

PopoverInfoView::PopoverInfoView(const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_icons(icons) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PopoverInfoView::setRows(const InfoWidgetRows& rows, bool dark) {
    m_rows = rows;
    m_dark = dark;
    update();
}

QSize PopoverInfoView::sizeHint() const {
    // Three rows have two gaps: with a spacing of 5 this is 13 + 5 + 36 + 8 = 62.
    double h = kHeaderHeight + m_rows.spacing + 3 * kRowHeight + 2 * kRowSpacing;
    return {300, int(std::ceil(h))};
}

void PopoverInfoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor secondary = popoverSecondaryText(m_dark);
    QColor primary = popoverPrimaryText(m_dark);
    QString symbol = qs(m_rows.symbol);
    QSizeF s = m_icons.size(symbol, 9);
    m_icons.paint(p, symbol, QRectF(0, (kHeaderHeight - s.height()) / 2, s.width(), s.height()), secondary);
    p.setFont(uiFont(10, QFont::Medium, this));
    p.setPen(secondary);
    p.drawText(QRectF(s.width() + 4, 0, width(), kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft, qs(m_rows.title));

    QFont label = uiFont(9.5, QFont::Normal, this);
    QFont value = uiFont(9.5, QFont::Medium, this);
    // Measured with the same fonts that paint the texts, or the values would drift from their
    // labels.
    QFontMetricsF lm(label), vm(value);
    double x = 0;
    double top = kHeaderHeight + m_rows.spacing;
    for (const auto* column : {&m_rows.left, &m_rows.right}) {
        double widest = 0;
        double y = top;
        for (const auto& row : *column) {
            QString l = qs(row.label), v = qs(row.value);
            double lw = lm.horizontalAdvance(l);
            p.setFont(label);
            p.setPen(secondary);
            p.drawText(QRectF(x, y, lw + 1, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft, l);
            p.setFont(value);
            p.setPen(primary);
            double vw = vm.horizontalAdvance(v);
            // The value follows its own label by 4, so values in a column do not share a left
            // edge; the extra 1 is slack for the measured width.
            p.drawText(QRectF(x + lw + 4, y, vw + 1, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft, v);
            widest = std::max(widest, lw + 4 + vw);
            y += kRowHeight + kRowSpacing;
        }
        // The right column starts after the widest left row: a label of 30 and a value of 50 make
        // 84, so it begins at 98.
        x += widest + kColumnSpacing;
    }
}

}  // namespace voltaro::views
