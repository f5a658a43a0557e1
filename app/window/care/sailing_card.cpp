/*
 * Builds a card that switches sailing on and off and edits its band as one number, the distance
 * between the upper and the lower limit. The constructor lays out the widgets and hands the charge
 * service's values to watch; refresh derives the texts, the slider position and the bar from the
 * two stored limits. User input goes to the service first and is followed by a refresh, so the
 * card keeps no band of its own.
 */
#include "app/window/care/sailing_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/control/charge_service.h"
#include "app/views/switch_toggle.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"

namespace voltaro::window {

SailingCard::SailingCard(BatteryCareView& view) : BatteryCareCard(16), m_view(view) {
    setObjectName("sailingModeCard");
    m_toggle = addCareSwitchHeader(*this, view, CareCardKind::sailingMode, [](control::ChargeService& charge, bool on) {
                   if (on)
                       charge.enableSailingMode();
                   else
                       charge.disableSailingMode();
               }).toggle;

    m_state = new CareStateRow(this);
    rows()->addWidget(m_state);

    const auto [band, bandColumn] = makeCarePanel("sailingBandBox", this);
    auto* editor = new QHBoxLayout;
    editor->setSpacing(10);
    editor->addStretch(1);
    editor->addWidget(new CareLabel(QString::fromUtf8("差异:"), CareText::subheadline, band));
    m_slider = new CareSlider(band);
    m_slider->setAccessibleName(QString::fromUtf8("差异"));
    m_slider->setFixedWidth(110);
    m_slider->setGrid(kSailingDifferenceGrid);
    m_slider->onStep = [this](int value) {
        if (auto charge = m_view.chargeService()) {
            // The slider gives a difference, so the write needs the current charge limit as well
            // and sets both ends of the band. The three callbacks capture the local `charge` by
            // reference and must therefore be called before writeSailingBand returns.
            writeSailingBand(value, {[&] { return charge->chargeLimit.get(); },
                                     [&](int upper) { charge->setSailingUpperLimit(upper); },
                                     [&](int lower) { charge->setSailingLowerLimit(lower); }});
        }
        // Runs with or without a service, so the slider returns to the stored band, or to the
        // default one, if the step was not taken over.
        refresh();
    };
    editor->addWidget(m_slider);
    m_difference = new CareLabel({}, CareText::subheadline, band);
    m_difference->setFont(careFont(CareText::subheadline, QFont::DemiBold));
    m_difference->setFixedWidth(44);
    m_difference->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    editor->addWidget(m_difference);
    m_target = new CareLabel({}, CareText::subheadline, band);
    m_target->setSecondary();
    editor->addWidget(m_target);
    editor->addStretch(1);
    bandColumn->addLayout(editor);
    m_bar = new SegmentBar(band);
    bandColumn->addWidget(m_bar);
    rows()->addWidget(band);

    if (auto charge = view.chargeService()) {
        watch(&charge->isSailingModeEnabled);
        watch(&charge->sailingUpperLimit);
        watch(&charge->sailingLowerLimit);
        watch(&charge->sailingPhase);
        watch(&charge->isSailingPaused);
        watch(&charge->sailingPauseReason);
    }
    refresh();
}

void SailingCard::refresh() {
    auto charge = m_view.chargeService();
    const bool enabled = charge && charge->isSailingModeEnabled.get();
    // The fallback band without a service is 75 to 80, which shows as a difference of 5 on a
    // disabled slider.
    const int upper = charge ? charge->sailingUpperLimit.get() : 80;
    const int lower = charge ? charge->sailingLowerLimit.get() : 75;
    m_toggle->setEnabled(static_cast<bool>(charge));
    m_toggle->setCheckedQuietly(enabled);
    m_state->setVisible(enabled);
    // `enabled` implies a service, so `charge` can be dereferenced here without another check.
    if (enabled) {
        const auto row = sailingStateRow(charge->isSailingPaused.get(), charge->sailingPauseReason.get(),
                                         charge->sailingPhase.get(), upper, lower);
        m_state->setState(row.text, row.dot, row.textColor);
    }
    m_slider->setEnabled(static_cast<bool>(charge));
    // The difference is derived from the limits on every refresh: an upper limit of 80 and a lower
    // one of 75 give 5.
    m_slider->showStored(upper - lower);
    m_difference->setText(QString::fromStdString(sailingDifferenceText(upper - lower)));
    m_target->setText(QString::fromStdString(sailingTargetText(lower)));
    std::vector<CareColor> colors(100);
    // Mind the argument order: the lower limit comes before the upper one here, while
    // sailingStateRow above takes the upper one first.
    for (int p = 0; p < 100; ++p) colors[std::size_t(p)] = sailingRangeColor(p, lower, upper);
    m_bar->setColors(std::move(colors));
}

}  // namespace voltaro::window
