/*
 * Builds a card that edits two temperature thresholds and shows how the battery stands against
 * them. The constructor makes the widgets once and hands the services' values to watch; refresh
 * reads those values afresh and brings the whole card in line with them. A slider step writes to
 * the charge service and then calls refresh, so the card shows what the service holds, not what
 * was dragged. The thresholds are not kept in the card itself.
 */
#include "app/window/care/heat_protection_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/control/charge_service.h"
#include "app/telemetry/battery_service.h"
#include "app/views/switch_toggle.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"

namespace voltaro::window {

namespace {

// One threshold row: the label in 60 pt, the slider, the value in 40 pt at the trailing edge.
CareSlider* thresholdRow(QVBoxLayout* panel, QWidget* parent, const char* title, CareHue hue, CareLabel** value) {
    // Returns the slider and hands the value label back through `value`, which must point to a
    // real pointer because it is written unconditionally.
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* label = new CareLabel(QString::fromUtf8(title), CareText::caption, parent);
    label->setSecondary();
    label->setFixedWidth(60);
    row->addWidget(label);
    auto* slider = new CareSlider(parent);
    slider->setAccessibleName(QString::fromUtf8(title));
    // The stretch of 1 gives the slider the width left between the two fixed-width labels, so the
    // sliders of both rows line up.
    row->addWidget(slider, 1);
    *value = new CareLabel({}, CareText::caption, parent);
    (*value)->setColor({hue});
    (*value)->setFixedWidth(40);
    (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(*value);
    panel->addLayout(row);
    return slider;
}

}  // namespace

HeatProtectionCard::HeatProtectionCard(BatteryCareView& view) : BatteryCareCard(16), m_view(view) {
    setObjectName("overheatProtectionCard");
    m_toggle =
        addCareSwitchHeader(*this, view, CareCardKind::overheatProtection, [](control::ChargeService& charge, bool on) {
            charge.setOverheatProtection(on);
        }).toggle;

    m_state = new CareStateRow(this);
    m_temperature = new CareLabel({}, CareText::subheadline);
    m_temperature->setSecondary();
    m_state->addTrailing(m_temperature);
    rows()->addWidget(m_state);

    const auto [box, panel] = makeCarePanel("thresholdPanel", this);
    m_panel = box;
    m_pause = thresholdRow(panel, m_panel, "高温阈值", CareHue::red, &m_pauseValue);
    m_pause->setGrid(kPauseThresholdGrid);
    // The service is fetched at the time of the step, so without one nothing is written. The
    // refresh is needed for the other slider too: the range of the resume threshold depends on the
    // pause threshold just stored.
    m_pause->onStep = [this](int value) {
        if (auto charge = m_view.chargeService()) charge->setOverheatThreshold(value);
        refresh();
    };
    m_resume = thresholdRow(panel, m_panel, "恢复阈值", CareHue::green, &m_resumeValue);
    m_resume->onStep = [this](int value) {
        if (auto charge = m_view.chargeService()) charge->setOverheatRecoveryThreshold(value);
        refresh();
    };
    m_scale = new SegmentBar(m_panel);
    panel->addWidget(m_scale);
    rows()->addWidget(m_panel);

    if (auto charge = view.chargeService()) {
        watch(&charge->isOverheatProtectionEnabled);
        watch(&charge->overheatThreshold);
        watch(&charge->overheatRecoveryThreshold);
        watch(&charge->isOverheatPaused);
        watch(&charge->isCalibrating);
    }
    if (auto battery = view.batteryService()) watch(&battery->status);
    refresh();
}

void HeatProtectionCard::refresh() {
    auto charge = m_view.chargeService();
    // Without a battery service the temperature reads 0; without a charge service the thresholds
    // fall back to 38 and 35 and the switch is disabled.
    const double temperature = m_view.batteryService() ? m_view.batteryService()->status.get().temperature : 0;
    const double pause = charge ? charge->overheatThreshold.get() : 38;
    const double resume = charge ? charge->overheatRecoveryThreshold.get() : 35;
    const bool enabled = charge && charge->isOverheatProtectionEnabled.get();
    m_toggle->setEnabled(static_cast<bool>(charge));
    m_toggle->setCheckedQuietly(enabled);

    const HeatState state = heatState(charge && charge->isCalibrating.get(), charge && charge->isOverheatPaused.get(),
                                      temperature, pause, resume);
    m_state->setState(state.text, {state.color}, {state.color});
    m_temperature->setText(QString::fromStdString(currentTemperatureText(temperature)));

    // The sliders and the scale are updated below even while the panel is hidden, so they are
    // already current when protection is switched on.
    m_panel->setVisible(enabled);
    m_pause->showStored(pause);
    m_pauseValue->setText(QString::fromStdString(thresholdText(pause)));
    // The resume range follows the pause threshold: set it before the value.
    m_resume->setGrid(resumeThresholdGrid(pause));
    m_resume->showStored(resume);
    m_resumeValue->setText(QString::fromStdString(thresholdText(resume)));
    // Sized to 100 up front, so that each index from 0 to 99 can be assigned directly; the index
    // itself is the position handed to the colour function.
    std::vector<CareColor> colors(100);
    for (int i = 0; i < 100; ++i) colors[std::size_t(i)] = temperatureBarColor(i, pause, resume);
    m_scale->setColors(std::move(colors));
}

}  // namespace voltaro::window
