#pragma once
// The popover content root's rules apart from its widgets: the regions' paddings, the
// percentage bar's parameters, the scroll area's height, the measured heights that make the
// panel follow the content, and the tint. Pure; QtGui value types only.
#include <QColor>
#include <optional>

#include "app/control/charge_service.h"
#include "app/core/setting_enums.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/telemetry/battery_status.h"
#include "app/views/battery_percentage_bar_model.h"

namespace voltaro::menubar {

inline constexpr double kPopoverWidth = 438;
inline constexpr double kContentPadding = 24;
inline constexpr double kBarBottomPadding = 14;
inline constexpr double kEditPanelTopPadding = 12;
// The header, the bar and the paddings around the scroll area.
inline constexpr double kFixedRegionsHeight = 129;
inline constexpr double kMinimumScrollHeight = 120;
inline constexpr double kInitialMeasuredHeight = 180;

// The bar shows the discharging look only once the debounced icon does.
bool barIsDischarging(bool chargeServiceIsDischarging, const std::optional<MenuBarVisualState>& displayed);
// Whether the adapter counts as present for the bar, from the raw reading; always decided.
bool barAdapterPresent(const telemetry::BatteryStatus& status, control::ChargeMode mode);
views::LimitRange barLimitRange(bool nativeChargeLimitSupported, bool allowChargeLimitsBelow80);

// min(max(maximumHeight - 129 (- the edit panel in edit mode), 120), the list's height).
double scrollAreaHeight(double maximumHeight, bool editMode, double editPanelHeight, double widgetContentHeight);

// The popover's tint: the platform accent, the primary colour, or blue.
QColor popoverTint(core::AccentColorChoice choice, const QColor& systemAccent, bool dark);

// widgetContentHeight and editPanelHeight, each taking a measurement only when it is finite and
// more than 0.5 pt away; `report*` returns whether it was taken (and the panel must re-measure).
class ContentHeights {
public:
    double widgetContentHeight() const { return m_widget; }
    double editPanelHeight() const { return m_edit; }
    bool reportWidgetContentHeight(double measured);
    bool reportEditPanelHeight(double measured);

private:
    double m_widget = kInitialMeasuredHeight;
    double m_edit = kInitialMeasuredHeight;
};

}  // namespace voltaro::menubar
