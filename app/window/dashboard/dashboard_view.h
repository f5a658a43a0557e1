#pragma once
// DashboardView: the main window's first page ("仪表板"), one scrolling column of cards on the
// ultra-thin material: the power-flow card; the three data tables; the level and temperature
// charts with the high-usage/calibration card; the power and capacity charts; the cycle chart.
// Every publication of its sources renders the cards again from the current values (the 24 h
// windows slide with it); every tick of the page's 5 s timer asks for one energy measurement.
// The power card's window is read from and written to "powerConsumptionTimePeriod".
//
// makeDashboardPage builds it from the window's services for the page switch.
#include <QScrollArea>
#include <memory>

#include "app/window/dashboard/dashboard_chart_cards.h"
#include "app/window/dashboard/dashboard_sources.h"
#include "platform/cancellable.h"

namespace platform {
class Runtime;
}
namespace platform::qt {
class IconProvider;
}

namespace voltaro::window {

class DashboardHighUsageCalibrationCard;
class DashboardPowerFlowCard;
class MetricChartCard;
class PageTimer;
class SpecTableCard;
struct PageContext;

inline constexpr const char* kDashboardTitle = "仪表板";

class DashboardView final : public QScrollArea {
public:
    // `timer` is the page's; it lives as long as the page.
    DashboardView(platform::Runtime& runtime, const platform::qt::IconProvider& icons, DashboardSources sources,
                  PageTimer* timer, QWidget* parent = nullptr);
    ~DashboardView() override;

    // Feeds every card from the sources now (what each publication does).
    void refresh();
    void setReduceMotion(bool on);
    // Takes the tint from the sources again (the accent changed).
    void applyTint();
    double powerWindowSeconds() const;
    void choosePowerWindow(double seconds);

    DashboardPowerFlowCard* powerFlowCard() const { return m_flow; }
    SpecTableCard* specCard(int index) const { return m_specs[index]; }
    MetricChartCard* chartCard(DashboardChartKind kind) const;
    DashboardHighUsageCalibrationCard* highUsageCard() const { return m_highUsage; }
    QWidget* page() const { return m_page; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void subscribe(PageTimer* timer);
    // Lifts the card under the pointer and lowers the others, after a scroll.
    void followPointer();

    platform::Runtime& m_runtime;
    DashboardSources m_sources;
    QWidget* m_page;
    DashboardPowerFlowCard* m_flow;
    SpecTableCard* m_specs[3];
    MetricChartCard* m_charts[5];
    DashboardHighUsageCalibrationCard* m_highUsage;
    bool m_rendering = false;
    platform::CancellableSet m_subscriptions;
};

// The page switch's factory of the dashboard section.
QWidget* makeDashboardPage(const PageContext& context);

}  // namespace voltaro::window
