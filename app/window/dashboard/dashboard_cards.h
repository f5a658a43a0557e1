#pragma once
// The dashboard's cards. Each is a DashboardCard (the window's card surface and hover lift)
// laid out with child widgets; while lifted the card's layer draws them too, through the same
// painter transform, so the whole card scales as one. Every card is fed its values by the page
// (dashboard_view.h) and keeps nothing of its own beyond what it shows.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/telemetry/power_display.h"
#include "app/views/high_usage_list.h"
#include "app/window/dashboard/dashboard_chart_cards.h"
#include "app/window/dashboard/dashboard_data_tables.h"
#include "app/window/dashboard/dashboard_power_cards.h"
#include "app/window/widgets/dashboard_card.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace platform {
class Runtime;
}
namespace platform::qt {
class IconProvider;
}
namespace voltaro::views {
class PowerFlowSankeyView;
}

namespace voltaro::window {

class DashboardAreaChart;

// A symbol of the icon provider at a font size, in a colour (none: the label colour).
class SymbolView final : public QWidget {
public:
    SymbolView(const platform::qt::IconProvider& icons, QString name, double fontSize,
               std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
    void setName(const QString& name);
    const QString& name() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    QString m_name;
    double m_fontSize;
    std::optional<QColor> m_color;
};

// A card whose content is child widgets in a layout padded 12 pt; its lift layer draws them.
class DashboardWidgetCard : public DashboardCard {
public:
    explicit DashboardWidgetCard(double hoverScale, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintContent(QPainter& painter, const QRectF& contentRect) override;
    // While lifted, the children show only through the layer: painted in place as well, they
    // would shine through the translucent surface beside their scaled copies.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The card paints before its children in every pass, so the filter is in place in time.
    void paintEvent(QPaintEvent* event) override;

private:
    void watchDescendants();

    QVBoxLayout* m_content;
    bool m_drawingIntoLayer = false;
};

class SpecTableCard final : public DashboardWidgetCard {
public:
    SpecTableCard(const platform::qt::IconProvider& icons, const SpecTable& table, QWidget* parent = nullptr);
    void setTable(const SpecTable& table);
    const SpecTable& table() const { return m_table; }
    // The texts shown, label and value per row, or the note alone.
    std::vector<std::pair<QString, QString>> shownRows() const;
    QString shownNote() const;

protected:
    void paintContent(QPainter& painter, const QRectF& contentRect) override;

private:
    bool updateValuesInPlace(const SpecTable& table);

    const platform::qt::IconProvider& m_icons;
    SpecTable m_table;
    QLabel* m_title;
    SymbolView* m_icon;
    QWidget* m_body = nullptr;
};

// One of the five history cards: its header over a 150 pt chart.
class MetricChartCard final : public DashboardWidgetCard {
public:
    struct Values {
        telemetry::BatteryStatus status;
        DashboardChartInput chart;
        double powerWindowSeconds = kDefaultPowerWindowSeconds;
    };

    MetricChartCard(platform::Runtime& runtime, const platform::qt::IconProvider& icons, DashboardChartKind kind,
                    QWidget* parent = nullptr);
    void setValues(const Values& values);
    DashboardChartKind kind() const { return m_kind; }
    DashboardAreaChart* chart() const { return m_chart; }
    // The header's texts in reading order (symbols by name).
    QStringList headerTexts() const;
    QToolButton* windowPicker() const { return m_picker; }
    // Called with the seconds of the window chosen in the picker.
    std::function<void(double)> onWindowChosen;
    void setReduceMotion(bool on);

private:
    void buildHeader(const platform::qt::IconProvider& icons);

    platform::Runtime& m_runtime;
    DashboardChartKind m_kind;
    QWidget* m_header;
    DashboardAreaChart* m_chart;
    QLabel* m_primary = nullptr;    // the large value
    QLabel* m_secondary = nullptr;  // time to full / remaining duration
    QWidget* m_remaining = nullptr;
    SymbolView* m_symbol = nullptr;
    QToolButton* m_picker = nullptr;
    double m_window = kDefaultPowerWindowSeconds;
};

class DashboardPowerFlowCard final : public DashboardWidgetCard {
public:
    DashboardPowerFlowCard(platform::Runtime& runtime, const platform::qt::IconProvider& icons,
                           const telemetry::PowerDisplayState& display, QWidget* parent = nullptr);
    void setDisplay(const telemetry::PowerDisplayState& display);
    void setDark(bool dark);
    void setReduceMotion(bool on);
    // The chips' titles and values as shown.
    std::vector<std::pair<QString, QString>> shownChips() const;
    views::PowerFlowSankeyView* diagram() const { return m_diagram; }

protected:
    void liftedChanged(bool lifted) override;
    // While the card rests on the page's one colour the diagram lies on the surface over it and
    // paints that itself.
    void pageColourChanged() override;
    // The diagram: all its repaints go through the card.
    QRect liftOpaqueRect() const override;
    // The surface follows the card's own scheme, which reaches the card after the page's.
    void changeEvent(QEvent* event) override;

private:
    void syncGround();

    bool m_lifted = false;
    std::vector<PowerChip> m_chips;
    std::vector<QLabel*> m_values;
    std::vector<QLabel*> m_titles;
    views::PowerFlowSankeyView* m_diagram;
};

class DashboardHighUsageCalibrationCard final : public DashboardWidgetCard {
public:
    struct Values {
        std::vector<views::HighUsageItem> topApps;
        bool hasMeasurement = false;
        bool isCalibrating = false;
        double calibrationProgress = 0;
        std::optional<platform::Date> lastCalibrationDate;
        bool canStart = false;
        bool canStop = false;
        bool dark = false;
    };

    DashboardHighUsageCalibrationCard(const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    void setValues(const Values& values);
    std::function<void()> onStart;
    std::function<void()> onStop;
    // Runs each time the card comes on screen.
    std::function<void()> onAppear;

    views::HighUsageList* list() const { return m_list; }
    QLabel* lastCalibration() const { return m_last; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QProgressBar* progressBar() const { return m_progress; }
    QLabel* progressText() const { return m_progressText; }
    QWidget* runningBlock() const { return m_running; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    views::HighUsageList* m_list;
    QLabel* m_last;
    QWidget* m_running;
    QProgressBar* m_progress;
    QLabel* m_progressText;
    QPushButton* m_stop;
    QPushButton* m_start;
};

}  // namespace voltaro::window
