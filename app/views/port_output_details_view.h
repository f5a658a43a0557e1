#pragma once
// PortOutputDetailsView: what the power-flow diagram's port-output node opens: the total that
// leaves through the ports, one card per supplying port (measured output, device, abilities)
// and the footnote on where the figures come from. 300 pt wide; rebuilt from each split.
#include <QColor>
#include <QWidget>
#include <optional>
#include <string>

#include "app/telemetry/power_flow.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

// "— W" without a finite value, "<0.01 W" for a trace, else "%.2f W" below 10 and "%.1f W"
// from 10 (chosen before rounding), with ".0 W" read as " W".
std::string portOutputWattsText(std::optional<double> watts);
// The first port-output entry's watts text, "— W" without one.
std::string portOutputTotalText(const telemetry::PowerFlowComponents& components);
// The attached device's symbol by its exact kind.
std::string portOutputDeviceSymbol(const std::optional<std::string>& kind);

inline constexpr const char* kPortOutputFootnote =
    "功率为逐口实测值（PowerOutDetails），不是 PD 协商上限；这部分已从「其他硬件」中扣除，不重复计数。";
inline constexpr const char* kPortOutputEmpty = "当前没有接口在向外供电";

class PortOutputDetailsView final : public QWidget {
public:
    PortOutputDetailsView(const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    void setComponents(const telemetry::PowerFlowComponents& components, const QColor& portColour, bool dark);
    QStringList shownTexts() const;

private:
    void rebuild();

    const platform::qt::IconProvider& m_icons;
    telemetry::PowerFlowComponents m_components;
    QColor m_portColour;
    bool m_dark = false;
    QWidget* m_content = nullptr;
};

// The details as the diagram's small window shows them: the view on the popover's material,
// as the other-hardware details are.
class PortOutputDetailsWindow final : public QWidget {
public:
    PortOutputDetailsWindow(const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    PortOutputDetailsView* view() const { return m_view; }
    void setComponents(const telemetry::PowerFlowComponents& components, const QColor& portColour, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PortOutputDetailsView* m_view;
    bool m_dark = false;
};

}  // namespace voltaro::views
