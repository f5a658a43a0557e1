#include "app/views/high_usage_list.h"

#include <QPainter>
#include <cmath>

#include "app/telemetry/high_power_app_service.h"
#include "app/views/popover_text_colours.h"
#include "app/views/ui_fonts.h"
#include "platform/format.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::views {

std::string highUsagePowerText(double watts) {
    return platform::formatC(watts < 1 ? "%.2f W" : "%.1f W", watts);
}

std::string highUsageEmptyText(bool measuring, bool compact) {
    if (measuring) return "正在测量…";
    return compact ? "暂无耗电数据" : "没有高功耗的应用程序";
}

namespace {

QImage toQImage(const std::optional<platform::Image>& image) {
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->rgba.size() < static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
        return {};
    return QImage(image->rgba.data(), image->width, image->height, image->width * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace

std::vector<HighUsageItem> highUsageItems(const std::vector<telemetry::HighPowerApp>& apps) {
    std::vector<HighUsageItem> items;
    items.reserve(apps.size());
    for (const auto& app : apps) items.push_back({app.id, app.name, app.watts, toQImage(app.icon)});
    return items;
}

std::vector<HighUsageItem> highUsageRows(const std::vector<HighUsageItem>& items, std::size_t limit) {
    return {items.begin(), items.begin() + std::min(limit, items.size())};
}

HighUsageList::HighUsageList(const platform::qt::IconProvider& icons, bool compact, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_compact(compact) {}

void HighUsageList::setItems(const std::vector<HighUsageItem>& items, std::size_t limit, bool measuring, bool dark) {
    m_rows = highUsageRows(items, limit);
    m_measuring = measuring;
    m_dark = dark;
    updateGeometry();
    update();
}

QString HighUsageList::emptyText() const {
    return m_rows.empty() ? QString::fromStdString(highUsageEmptyText(m_measuring, m_compact)) : QString();
}

QSize HighUsageList::sizeHint() const {
    if (m_rows.empty()) return {300, int(std::ceil(fontSize() * 1.3))};
    double spacing = m_compact ? 4 : 6;
    return {300, int(std::ceil(m_rows.size() * rowHeight() + (m_rows.size() - 1) * spacing))};
}

QString HighUsageList::shownName(const HighUsageItem& item, int width) const {
    QFont name = uiFont(fontSize(), QFont::Normal, this);
    QFont power = uiFont(fontSize(), QFont::Medium, this);
    double frame = m_compact ? 13 : 15, gap = m_compact ? 5 : 7;
    double powerWidth = QFontMetricsF(power).horizontalAdvance(QString::fromStdString(highUsagePowerText(item.watts)));
    double available = width - frame - gap - 6 - gap - powerWidth;
    return QFontMetrics(name).elidedText(QString::fromStdString(item.name), Qt::ElideMiddle,
                                         std::max(0, int(available)));
}

void HighUsageList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor secondary = popoverSecondaryText(m_dark);
    QColor primary = popoverPrimaryText(m_dark);
    if (m_rows.empty()) {
        p.setPen(secondary);
        p.setFont(uiFont(fontSize(), QFont::Normal, this));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, emptyText());
        return;
    }
    double frame = m_compact ? 13 : 15, gap = m_compact ? 5 : 7, spacing = m_compact ? 4 : 6;
    double y = 0;
    for (const auto& item : m_rows) {
        QRectF icon(0, y + (rowHeight() - frame) / 2, frame, frame);
        if (!item.icon.isNull()) {
            p.drawImage(icon, item.icon);
        } else {
            QSizeF s = m_icons.size("gearshape", fontSize());
            m_icons.paint(p, "gearshape", QRectF(icon.center() - QPointF(s.width() / 2, s.height() / 2), s), secondary);
        }
        QString power = QString::fromStdString(highUsagePowerText(item.watts));
        QFont powerFont = uiFont(fontSize(), QFont::Medium, this);
        double pw = QFontMetricsF(powerFont).horizontalAdvance(power);
        p.setFont(uiFont(fontSize(), QFont::Normal, this));
        p.setPen(primary);
        p.drawText(QRectF(frame + gap, y, width() - frame - gap - pw - gap, rowHeight()),
                   Qt::AlignLeft | Qt::AlignVCenter, shownName(item, width()));
        p.setFont(powerFont);
        p.setPen(secondary);
        p.drawText(QRectF(width() - pw - 1, y, pw + 1, rowHeight()), Qt::AlignRight | Qt::AlignVCenter, power);
        y += rowHeight() + spacing;
    }
}

}  // namespace voltaro::views
