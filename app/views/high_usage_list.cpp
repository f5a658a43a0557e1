/*
 * Paints a short list of applications with their power and fades rows in and out as the list
 * changes. setItems is the entry for new data: it cuts the list to the limit, lets noteFades
 * compare it with the rows still shown, and only then replaces them. Rows shown keep their opacity
 * by id, while rows that left live on in a separate list with a fixed position. A timer advances
 * both through stepFades and stops once nothing is fading; paintEvent reads the state and changes
 * none of it.
 */
#include "app/views/high_usage_list.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/telemetry/high_power_app_service.h"
#include "app/views/popover_text_colours.h"
#include "app/views/ui_fonts.h"
#include "platform/format.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::views {

std::string highUsagePowerText(double watts) {
    // 0.5 gives "0.50 W" and 12.34 gives "12.3 W"; the choice is made before rounding, so 0.999
    // reads "1.00 W".
    return platform::formatC(watts < 1 ? "%.2f W" : "%.1f W", watts);
}

std::string highUsageEmptyText(bool measuring, bool compact) {
    if (measuring) return "正在测量…";
    return compact ? "暂无耗电数据" : "没有高功耗的应用程序";
}

namespace {

QImage toQImage(const std::optional<platform::Image>& image) {
    // A 16 x 16 image needs at least 1024 bytes. The product is formed in size_t so that large
    // dimensions do not overflow int.
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->rgba.size() < static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
        return {};
    // This QImage constructor only borrows the buffer, so copy() is needed for the icon to outlive
    // the source image.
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
    // Takes the first entries in the order given; a limit above the size takes them all.
    return {items.begin(), items.begin() + std::min(limit, items.size())};
}

HighUsageList::HighUsageList(const platform::qt::IconProvider& icons, bool compact, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_compact(compact) {
    m_fadeTimer.setInterval(kFadeFrameMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, [this] { stepFades(); });
}

void HighUsageList::setItems(const std::vector<HighUsageItem>& items, std::size_t limit, bool measuring, bool dark) {
    std::vector<HighUsageItem> rows = highUsageRows(items, limit);
    // Has to run before m_rows is replaced, since it finds arrivals and departures by comparing
    // the old rows with the new.
    noteFades(rows);
    m_rows = std::move(rows);
    m_measuring = measuring;
    m_dark = dark;
    updateGeometry();
    update();
}

void HighUsageList::noteFades(const std::vector<HighUsageItem>& next) {
    auto has = [](const std::vector<HighUsageItem>& rows, const std::string& id) {
        return std::any_of(rows.begin(), rows.end(), [&](const HighUsageItem& r) { return r.id == id; });
    };
    // Off screen nothing is seen to come or go.
    const bool animate = m_animated && isVisible();
    const double spacing = m_compact ? 4 : 6;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto& row = m_rows[i];
        if (has(next, row.id)) continue;
        // Read before the erase below, or a row leaving halfway through its fade-in would jump to
        // full opacity first.
        const double opacity = rowOpacity(row.id);
        m_opacity.erase(row.id);
        // Keeps the y the row had: the third compact row stays at 2 * (14 + 4) = 36. The spacing
        // has to match the one in paintEvent and sizeHint.
        if (animate) m_leaving.push_back({row, double(i) * (rowHeight() + spacing), opacity});
    }
    // A row that comes back while it fades out comes back from where its fade is.
    for (const auto& row : next) {
        auto leaving = std::find_if(m_leaving.begin(), m_leaving.end(), [&](const Leaving& l) { return l.item.id == row.id; });
        double from = animate ? 0.0 : 1.0;
        if (leaving != m_leaving.end()) {
            from = leaving->opacity;
            m_leaving.erase(leaving);
        }
        // m_rows still holds the old rows here, so a row that was already shown keeps its entry
        // and a running fade goes on undisturbed.
        if (!has(m_rows, row.id)) m_opacity[row.id] = from;
    }
    if (!animate) finishFades();
    // The clock starts together with the timer, so the first step does not count idle time. While
    // the timer runs it is left alone, or the time since the last frame would be lost.
    if (!m_fadeTimer.isActive() && fading()) {
        m_fadeClock.start();
        m_fadeTimer.start();
    }
}

bool HighUsageList::fading() const {
    if (!m_leaving.empty()) return true;
    return std::any_of(m_opacity.begin(), m_opacity.end(), [](const auto& entry) { return entry.second < 1; });
}

void HighUsageList::stepFades() {
    // The step follows the time elapsed, not the frame count, so late frames do not lengthen a
    // fade. 16 ms adds about 0.046, and a row returning at 0.4 needs another 0.6 * 0.35 = 0.21 s.
    const double step = m_fadeClock.restart() / 1000.0 / kFadeSeconds;
    for (auto& [id, opacity] : m_opacity) opacity = std::min(1.0, opacity + step);
    for (auto& leaving : m_leaving) leaving.opacity = std::max(0.0, leaving.opacity - step);
    std::erase_if(m_leaving, [](const Leaving& l) { return l.opacity <= 0; });
    if (!fading()) m_fadeTimer.stop();
    update();
}

void HighUsageList::finishFades() {
    for (auto& [id, opacity] : m_opacity) opacity = 1;
    m_leaving.clear();
    m_fadeTimer.stop();
    update();
}

double HighUsageList::rowOpacity(const std::string& id) const {
    if (auto it = m_opacity.find(id); it != m_opacity.end()) return it->second;
    for (const auto& leaving : m_leaving)
        if (leaving.item.id == id) return leaving.opacity;
    return 1;
}

void HighUsageList::setAnimated(bool animated) {
    m_animated = animated;
    // Switching animation off ends running fades at once; switching it on matters from the next
    // setItems.
    if (!animated) finishFades();
}

QString HighUsageList::emptyText() const {
    return m_rows.empty() ? QString::fromStdString(highUsageEmptyText(m_measuring, m_compact)) : QString();
}

QSize HighUsageList::sizeHint() const {
    // The early return also keeps size() - 1 below from wrapping around for an empty list. Three
    // compact rows need 3 * 14 + 2 * 4 = 50.
    if (m_rows.empty()) return {300, int(std::ceil(fontSize() * 1.3))};
    double spacing = m_compact ? 4 : 6;
    return {300, int(std::ceil(m_rows.size() * rowHeight() + (m_rows.size() - 1) * spacing))};
}

QString HighUsageList::shownName(const HighUsageItem& item, int width) const {
    QFont name = uiFont(fontSize(), QFont::Normal, this);
    QFont power = uiFont(fontSize(), QFont::Medium, this);
    double frame = m_compact ? 13 : 15, gap = m_compact ? 5 : 7;
    double powerWidth = QFontMetricsF(power).horizontalAdvance(QString::fromStdString(highUsagePowerText(item.watts)));
    // The name gets what the icon, two gaps, a reserve of 6 and the power text leave over. Compact
    // at width 300 with a power text of 40, that is 300 - 29 - 40 = 231.
    double available = width - frame - gap - 6 - gap - powerWidth;
    return QFontMetrics(name).elidedText(QString::fromStdString(item.name), Qt::ElideMiddle,
                                         std::max(0, int(available)));
}

void HighUsageList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The rows that left fade out where they were.
    for (const auto& leaving : m_leaving) paintRow(p, leaving.item, leaving.y, leaving.opacity);
    if (m_rows.empty()) {
        p.setPen(popoverSecondaryText(m_dark));
        p.setFont(uiFont(fontSize(), QFont::Normal, this));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, emptyText());
        return;
    }
    double spacing = m_compact ? 4 : 6;
    double y = 0;
    for (const auto& item : m_rows) {
        paintRow(p, item, y, rowOpacity(item.id));
        y += rowHeight() + spacing;
    }
}

void HighUsageList::paintRow(QPainter& p, const HighUsageItem& item, double y, double opacity) {
    QColor secondary = popoverSecondaryText(m_dark);
    QColor primary = popoverPrimaryText(m_dark);
    double frame = m_compact ? 13 : 15, gap = m_compact ? 5 : 7;
    // Save and restore confine the opacity to this row.
    p.save();
    p.setOpacity(opacity);
    {
        QRectF icon(0, y + (rowHeight() - frame) / 2, frame, frame);
        if (!item.icon.isNull()) {
            p.drawImage(icon, item.icon);
        } else {
            // The symbol keeps its own size and is centred on the icon's square.
            QSizeF s = m_icons.size("gearshape", fontSize());
            m_icons.paint(p, "gearshape", QRectF(icon.center() - QPointF(s.width() / 2, s.height() / 2), s), secondary);
        }
        QString power = QString::fromStdString(highUsagePowerText(item.watts));
        QFont powerFont = uiFont(fontSize(), QFont::Medium, this);
        double pw = QFontMetricsF(powerFont).horizontalAdvance(power);
        p.setFont(uiFont(fontSize(), QFont::Normal, this));
        p.setPen(primary);
        // This rectangle is 6 wider than the width shownName cuts to, so the shortened name fits.
        // Both measure the power text in the same medium font and have to stay in step.
        p.drawText(QRectF(frame + gap, y, width() - frame - gap - pw - gap, rowHeight()),
                   Qt::AlignLeft | Qt::AlignVCenter, shownName(item, width()));
        p.setFont(powerFont);
        p.setPen(secondary);
        p.drawText(QRectF(width() - pw - 1, y, pw + 1, rowHeight()), Qt::AlignRight | Qt::AlignVCenter, power);
    }
    p.restore();
}

}  // namespace voltaro::views
