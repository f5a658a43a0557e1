#pragma once
// PortsWidgetView: the connected ports under a controls row (title, the technical-details
// switch and its tappable label, excluded from the long press as "portsControls"): the concise
// three-column table (160 / 66 / rest, device and ability cells as hover marquees) or one
// detailed card per port. Rebuilt from each published status; rules: ports_widget_model.h.
#include <QLabel>
#include <QWidget>
#include <functional>

#include "app/telemetry/battery_status.h"
#include "app/views/ports_widget_model.h"
#include "platform/cancellable.h"

class QVBoxLayout;

namespace platform {
class Executor;
}
namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::views {

class RegionReporter;

struct PortsWidgetServices {
    core::SettingsManager& settings;
    const platform::qt::IconProvider& icons;
    platform::Executor& main;
    const PortsStringTable& strings;
    QWidget* root;  // the popover content, for the control region
    // The vendor's name for an identifier; none: the identity section is left out.
    std::function<std::string(std::int64_t)> vendorName;
};

class PortsWidgetView final : public QWidget {
public:
    PortsWidgetView(PortsWidgetServices services, QWidget* parent = nullptr);
    ~PortsWidgetView() override;

    void setStatus(const telemetry::BatteryStatus& status, bool dark);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The texts shown, top to bottom (for tests).
    QStringList shownTexts() const;
    QWidget* detailsLabel() const { return m_detailsLabel; }
    QWidget* detailsSwitch() const { return m_switch; }

private:
    void rebuild();
    // The controls row follows the appearance: its title, symbol and switch label.
    void restyleControls();
    QWidget* conciseRow(const telemetry::TypeCPortInfo& port, const std::vector<telemetry::TypeCPortInfo>& among);
    QWidget* detailedCard(const telemetry::TypeCPortInfo& port, const std::vector<telemetry::TypeCPortInfo>& among);

    PortsWidgetServices m_services;
    telemetry::BatteryStatus m_status;
    bool m_dark = false;
    QWidget* m_controls;
    QLabel* m_titleSymbol;
    QLabel* m_title;
    QWidget* m_switch;
    QLabel* m_detailsLabel;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout;
    platform::CancellableSet m_cancellables;
};

}  // namespace voltaro::views
