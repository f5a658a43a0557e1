#pragma once
// The first three cards of the charge page: the charge limit (slider, header value, the
// low-limit warning with its calibration button), the permission for limits below 80 (a
// badge instead of the switch where the system limit governs) and discharge to the limit.
// They read the charge service and the battery's plug state and write through the service.
#include "app/window/care/care_card.h"

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

class BatteryCareView;
class CareBox;
class CareButton;
class CareHeaderRow;
class CareLabel;
class CareSlider;

class ChargeLimitCard final : public BatteryCareCard {
public:
    explicit ChargeLimitCard(BatteryCareView& view);
    void refresh() override;

    CareHeaderRow* header() const { return m_header; }
    CareLabel* valueLabel() const { return m_value; }
    CareSlider* slider() const { return m_slider; }
    CareBox* warningBox() const { return m_warning; }
    CareLabel* warningText() const { return m_warningText; }
    CareButton* calibrateButton() const { return m_calibrate; }
    CareLabel* calibrateHint() const { return m_hint; }

private:
    BatteryCareView& m_view;
    CareHeaderRow* m_header;
    CareLabel* m_value;
    CareSlider* m_slider;
    CareBox* m_warning;
    CareLabel* m_warningText;
    CareButton* m_calibrate;
    CareLabel* m_hint;
};

class ChargeLimitBelow80Card final : public BatteryCareCard {
public:
    explicit ChargeLimitBelow80Card(BatteryCareView& view);
    void refresh() override;

    CareHeaderRow* header() const { return m_header; }
    CareBox* badge() const { return m_badge; }
    views::SwitchToggle* toggle() const { return m_toggle; }
    CareLabel* explanation() const { return m_explanation; }

private:
    BatteryCareView& m_view;
    CareHeaderRow* m_header;
    CareBox* m_badge;
    views::SwitchToggle* m_toggle;
    CareLabel* m_explanation;
};

class AutoDischargeCard final : public BatteryCareCard {
public:
    explicit AutoDischargeCard(BatteryCareView& view);
    void refresh() override;

    CareHeaderRow* header() const { return m_header; }
    views::SwitchToggle* toggle() const { return m_toggle; }

private:
    BatteryCareView& m_view;
    CareHeaderRow* m_header;
    views::SwitchToggle* m_toggle;
};

// A caption in a rounded box of its colour at 12 % (the badges of the cards).
CareBox* makeCareBadge(const QString& text, CareColor textColor, CareColor fill, int padX, int padY, QWidget* parent,
                       QFont::Weight weight = QFont::Normal);

}  // namespace voltaro::window
