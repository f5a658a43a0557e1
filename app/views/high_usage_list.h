#pragma once
// HighUsageList: the applications using the most energy now, one row each (icon, name cut in
// the middle, measured power), or one line of text while there is none. It draws what it is
// given; measuring and ranking are the energy service's. Compact is the popover's size.
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

class QPainter;

namespace platform::qt {
class IconProvider;
}
namespace voltaro::telemetry {
struct HighPowerApp;
}

namespace voltaro::views {

struct HighUsageItem {
    std::string id;
    std::string name;
    double watts = 0;
    QImage icon;  // null: the gear symbol
    bool operator==(const HighUsageItem& o) const {
        return id == o.id && name == o.name && watts == o.watts && icon == o.icon;
    }
};

// "%.2f W" below 1 W, else "%.1f W" (C locale).
std::string highUsagePowerText(double watts);
std::string highUsageEmptyText(bool measuring, bool compact);
// The energy service's entries as rows; an icon that is not a whole RGBA image becomes none.
std::vector<HighUsageItem> highUsageItems(const std::vector<telemetry::HighPowerApp>& apps);
std::vector<HighUsageItem> highUsageRows(const std::vector<HighUsageItem>& items, std::size_t limit);

class HighUsageList final : public QWidget {
public:
    HighUsageList(const platform::qt::IconProvider& icons, bool compact, QWidget* parent = nullptr);
    void setItems(const std::vector<HighUsageItem>& items, std::size_t limit, bool measuring, bool dark);
    const std::vector<HighUsageItem>& rows() const { return m_rows; }
    QString emptyText() const;
    // The name as drawn in a row of this width.
    QString shownName(const HighUsageItem& item, int width) const;
    QSize sizeHint() const override;

    // Rows come and go with an opacity fade of 0.35 s, told apart by their item's id; a row
    // that goes fades out where it was. Under reduce motion (not animated) they change at once.
    static constexpr double kFadeSeconds = 0.35;
    void setAnimated(bool animated);
    // A row's opacity now (1 when it is not fading); a row that left while it fades out too.
    double rowOpacity(const std::string& id) const;
    bool fading() const;
    // Ends every running fade at its end, as its last frame would.
    void finishFades();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Leaving {
        HighUsageItem item;
        double y = 0;
        double opacity = 1;
    };
    static constexpr int kFadeFrameMs = 16;
    void noteFades(const std::vector<HighUsageItem>& next);
    void stepFades();
    void paintRow(QPainter& painter, const HighUsageItem& item, double y, double opacity);
    double fontSize() const { return m_compact ? 10 : 11; }
    double rowHeight() const { return m_compact ? 14 : 16; }

    const platform::qt::IconProvider& m_icons;
    bool m_compact;
    bool m_measuring = false;
    bool m_dark = false;
    std::vector<HighUsageItem> m_rows;
    bool m_animated = true;
    std::map<std::string, double> m_opacity;  // of the rows shown, by id
    std::vector<Leaving> m_leaving;
    QTimer m_fadeTimer;
    QElapsedTimer m_fadeClock;
};

}  // namespace voltaro::views
