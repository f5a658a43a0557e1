#pragma once
// The sailing card: the switch (a refused start flips back), the state row while sailing is
// on, and the band box: the difference slider with the lower limit it leads to, over the
// 100-segment bar of the band.
#include "app/window/care/care_card.h"

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

class BatteryCareView;
class CareSlider;
class CareStateRow;
class SegmentBar;

class SailingCard final : public BatteryCareCard {
public:
    explicit SailingCard(BatteryCareView& view);
    void refresh() override;

    views::SwitchToggle* toggle() const { return m_toggle; }
    CareStateRow* stateRow() const { return m_state; }
    CareSlider* slider() const { return m_slider; }
    CareLabel* differenceLabel() const { return m_difference; }
    CareLabel* targetLabel() const { return m_target; }
    SegmentBar* bar() const { return m_bar; }

private:
    BatteryCareView& m_view;
    views::SwitchToggle* m_toggle;
    CareStateRow* m_state;
    CareSlider* m_slider;
    CareLabel* m_difference;
    CareLabel* m_target;
    SegmentBar* m_bar;
};

}  // namespace voltaro::window
