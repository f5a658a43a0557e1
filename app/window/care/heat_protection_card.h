#pragma once
// The heat-protection card: the switch, the state row (graded whether protection is on or
// not) with the battery temperature, and while protection is on the two threshold sliders
// over the temperature scale.
#include "app/window/care/care_card.h"

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

class BatteryCareView;
class CareSlider;
class CareStateRow;
class SegmentBar;

class HeatProtectionCard final : public BatteryCareCard {
public:
    explicit HeatProtectionCard(BatteryCareView& view);
    void refresh() override;

    views::SwitchToggle* toggle() const { return m_toggle; }
    CareStateRow* stateRow() const { return m_state; }
    CareLabel* temperatureText() const { return m_temperature; }
    CareBox* thresholdPanel() const { return m_panel; }
    CareSlider* pauseSlider() const { return m_pause; }
    CareSlider* resumeSlider() const { return m_resume; }
    CareLabel* pauseValue() const { return m_pauseValue; }
    CareLabel* resumeValue() const { return m_resumeValue; }
    SegmentBar* scale() const { return m_scale; }

private:
    BatteryCareView& m_view;
    views::SwitchToggle* m_toggle;
    CareStateRow* m_state;
    CareLabel* m_temperature;
    CareBox* m_panel;
    CareSlider* m_pause;
    CareSlider* m_resume;
    CareLabel* m_pauseValue;
    CareLabel* m_resumeValue;
    SegmentBar* m_scale;
};

}  // namespace voltaro::window
