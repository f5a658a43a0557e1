/*
 * Computes the values that shape the popover: the bar's state and range, the scroll area's height
 * and the tint. The functions depend on their arguments alone; only ContentHeights keeps state,
 * the last accepted measurements.
 */
#include "app/menubar/menu_bar_content_model.h"

#include <algorithm>

#include "app/menubar/charge_header_model.h"
#include "app/menubar/popover_widget_region_registry.h"

namespace voltaro::menubar {

bool barIsDischarging(bool chargeServiceIsDischarging, const std::optional<MenuBarVisualState>& displayed) {
    return chargeServiceIsDischarging && displayed && displayed->dischargesOrSupplements();
}

bool barAdapterPresent(const telemetry::BatteryStatus& s, control::ChargeMode mode) {
    // Without live telemetry the power test passes, so a plugged-in adapter counts; with it, a
    // reading of 0.3 means absent.
    bool powerPasses = !(s.hasLivePowerTelemetry && s.adapterInputPower <= 0.5);
    if (s.isPluggedIn) return powerPasses;
    return mode == control::ChargeMode::limited && s.adapterInputVoltage > 5.0 && powerPasses;
}

views::LimitRange barLimitRange(bool nativeChargeLimitSupported, bool allowChargeLimitsBelow80) {
    return {double(limitLowerBound(nativeChargeLimitSupported, allowChargeLimitsBelow80)), double(kUpperLimit)};
}

double scrollAreaHeight(double maximumHeight, bool editMode, double editPanelHeight, double widgetContentHeight) {
    double available = maximumHeight - kFixedRegionsHeight;
    if (editMode) available -= editPanelHeight;
    // The list's height is applied last and beats the minimum: 600 - 129 - 180 leaves 291, but a
    // list 100 high gets 100.
    return std::min(std::max(available, kMinimumScrollHeight), widgetContentHeight);
}

QColor popoverTint(core::AccentColorChoice choice, const QColor& systemAccent, bool dark) {
    switch (choice) {
        case core::AccentColorChoice::system:
            return systemAccent;
        case core::AccentColorChoice::black:
            return dark ? QColor(Qt::white) : QColor(Qt::black);
        case core::AccentColorChoice::blue:
            return QColor::fromRgbF(0, 0.478f, 1);
    }
    return systemAccent;
}

bool ContentHeights::reportWidgetContentHeight(double measured) {
    // Compares with the last accepted height, so small steps add up: from 180, 180.4 is ignored
    // and 180.8 is taken.
    if (!acceptsMeasuredHeight(m_widget, measured)) return false;
    m_widget = measured;
    return true;
}

bool ContentHeights::reportEditPanelHeight(double measured) {
    if (!acceptsMeasuredHeight(m_edit, measured)) return false;
    m_edit = measured;
    return true;
}

}  // namespace voltaro::menubar
