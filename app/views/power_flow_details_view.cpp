/*
 * Paints a fixed-width panel in two widgets: the outer one draws a title, the row with the total
 * and a divider, and a child widget below draws a rounded list of named hardware. Telemetry
 * becomes text in setComponents, and painting only draws that stored string. The dark flag passes
 * from the panel to the list, which keeps its own copy. The panel's sizeHint, resizeEvent and
 * paintEvent add up the same metrics, so a change to the vertical layout has to reach all three.
 */
#include "app/views/power_flow_details_view.h"

#include <QPainter>
#include <QPainterPath>

#include "app/views/ui_fonts.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::views {

namespace {

constexpr double kListPadding = 10;
constexpr double kListSpacing = 7;
constexpr double kHeadingHeight = 14;
constexpr double kRowHeight = 16;
// Also sets the list's width hint, 280 - 2 * 16 = 248, so list and panel change together.
constexpr double kPadding = 16;
constexpr double kSpacing = 14;
constexpr double kTitleHeight = 17;
constexpr double kTotalRowHeight = 26;

QColor primary(bool dark, double alpha = 1) {
    return dark ? QColor::fromRgbF(1, 1, 1, float(alpha)) : QColor::fromRgbF(0, 0, 0, float(alpha));
}

QColor secondary(bool dark) {
    return primary(dark, dark ? 0.55 : 0.5);
}

}  // namespace

// The icon provider is kept by reference and used at every paint, so it has to outlive the widget.
OtherHardwareView::OtherHardwareView(const platform::qt::IconProvider& icons, std::vector<OtherHardwareItem> items,
                                     QWidget* parent)
    : QWidget(parent), m_icons(icons), m_items(std::move(items)) {
    setAccessibleName(QStringLiteral("硬件构成"));
}

void OtherHardwareView::setDark(bool dark) {
    m_dark = dark;
    update();
}

// Each row brings its own gap above it, so the last one ends right at the bottom padding: five
// items give 2 * 10 + 14 + 5 * (7 + 16) = 149.
QSize OtherHardwareView::sizeHint() const {
    const double rows = double(m_items.size()) * (kListSpacing + kRowHeight);
    return {PowerFlowDetailsView::kWidth - 2 * int(kPadding), int(2 * kListPadding + kHeadingHeight + rows)};
}

void OtherHardwareView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(background, primary(m_dark, 0.04));
    double y = kListPadding;
    p.setFont(uiFont(11, QFont::DemiBold, this));
    p.setPen(secondary(m_dark));
    p.drawText(QRectF(kListPadding, y, width() - 2 * kListPadding, kHeadingHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("硬件构成"));
    y += kHeadingHeight;
    p.setFont(uiFont(12, QFont::Normal, this));
    for (const auto& item : m_items) {
        y += kListSpacing;
        const QString symbol = QString::fromUtf8(item.symbol);
        const QRectF frame(kListPadding, y, 14, kRowHeight);
        // 10 pt tall, narrowed to the 14 pt frame for the wide symbols.
        m_icons.paint(p, symbol, QRectF(frame.x(), frame.center().y() - 5, frame.width(), 10), secondary(m_dark));
        p.setPen(primary(m_dark, 0.9));
        p.drawText(QRectF(frame.right() + 8, y, width() - frame.right() - 8 - kListPadding, kRowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(item.name));
        y += kRowHeight;
    }
}

// The list has this widget as its parent, so Qt deletes it with the panel. resize comes last
// because sizeHint asks the list for its height; the resize event it leads to places the list.
PowerFlowDetailsView::PowerFlowDetailsView(const platform::qt::IconProvider& icons,
                                           const telemetry::PowerFlowComponents& components,
                                           std::optional<telemetry::PowerFlowNode>, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_list(new OtherHardwareView(icons, otherHardwareItems(), this)) {
    setAccessibleName(QStringLiteral("其他硬件"));
    setComponents(components);
    resize(sizeHint());
}

void PowerFlowDetailsView::setComponents(const telemetry::PowerFlowComponents& components) {
    m_total = QString::fromStdString(otherHardwareTotalText(components));
    update();
}

void PowerFlowDetailsView::setDark(bool dark) {
    m_dark = dark;
    m_list->setDark(dark);
    update();
}

QSize PowerFlowDetailsView::sizeHint() const {
    // The lone 1 is the divider's thickness: 16 + 17 + 14 + 26 + 14 + 1 + 14 puts the list at 102.
    const double listTop = kPadding + kTitleHeight + kSpacing + kTotalRowHeight + kSpacing + 1 + kSpacing;
    return {kWidth, int(listTop + m_list->sizeHint().height() + kPadding)};
}

// The list follows the panel's width but keeps its own height, so extra panel height stays empty
// below it.
void PowerFlowDetailsView::resizeEvent(QResizeEvent*) {
    const double listTop = kPadding + kTitleHeight + kSpacing + kTotalRowHeight + kSpacing + 1 + kSpacing;
    m_list->setGeometry(int(kPadding), int(listTop), width() - 2 * int(kPadding), m_list->sizeHint().height());
}

void PowerFlowDetailsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), platform::qt::materialFill(platform::qt::Material::popover, m_dark));
    const double inner = width() - 2 * kPadding;
    double y = kPadding;
    p.setFont(uiFont(13, QFont::Bold, this));
    p.setPen(primary(m_dark));
    p.drawText(QRectF(kPadding, y, inner, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("其他硬件"));
    y += kTitleHeight + kSpacing;
    const QSizeF icon = m_icons.size(QStringLiteral("ellipsis"), 13);
    m_icons.paint(p, QStringLiteral("ellipsis"),
                  QRectF(kPadding, y + (kTotalRowHeight - icon.height()) / 2, icon.width(), icon.height()),
                  primary(m_dark));
    p.setFont(uiFont(13, QFont::DemiBold, this));
    p.drawText(QRectF(kPadding + icon.width() + 6, y, inner, kTotalRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("合计功率"));
    p.setFont(uiFont(20, QFont::Bold, this));
    p.drawText(QRectF(kPadding, y, inner, kTotalRowHeight), Qt::AlignRight | Qt::AlignVCenter, m_total);
    // y is now 87, the divider's top; the list starts 15 lower and paints itself as a child
    // widget.
    y += kTotalRowHeight + kSpacing;
    p.fillRect(QRectF(kPadding, y, inner, 1), primary(m_dark, 0.12));
}

}  // namespace voltaro::views
