#pragma once
// The energy page's two cards: energy management (the low-power and high-power policies, the
// low-power status box, the background recording, the power read-outs) and the high-usage
// settings (threshold, the two switches, the list). They read their owners and write through
// them; the low-power choice runs as a LowPowerPolicyRequest that outlives the card.
#include "app/window/care/care_card.h"
#include "platform/cancellable.h"

class QPushButton;

namespace voltaro::views {
class HighUsageList;
class SwitchToggle;
}  // namespace voltaro::views

namespace voltaro::window {

class BatteryCareView;
class CareBox;
class CareHeaderRow;
class CareMenuPicker;
class CareSegmentedControl;

class EnergyManagementCard final : public BatteryCareCard {
public:
    explicit EnergyManagementCard(BatteryCareView& view);
    void refresh() override;

    CareHeaderRow* header() const { return m_header; }
    CareMenuPicker* lowPowerPicker() const { return m_lowPower; }
    CareLabel* message() const { return m_message; }
    CareMenuPicker* highPowerPicker() const { return m_highPower; }
    QWidget* activeLine() const { return m_activeLine; }
    CareLabel* settingsMessage() const { return m_message; }
    QPushButton* refreshButton() const { return m_refresh; }
    QWidget* lowPowerBanner() const { return m_lowPowerBanner; }
    views::SwitchToggle* backgroundToggle() const { return m_background; }
    QLabel* powerText() const { return m_power; }
    QLabel* timeLabel() const { return m_timeLabel; }
    QLabel* timeText() const { return m_time; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    BatteryCareView& m_view;
    CareHeaderRow* m_header;
    CareMenuPicker* m_lowPower;
    CareMenuPicker* m_highPower;
    QWidget* m_activeLine;
    CareLabel* m_message;
    QPushButton* m_refresh;
    QWidget* m_lowPowerBanner;
    views::SwitchToggle* m_background;
    QLabel* m_power;
    QLabel* m_timeLabel;
    QLabel* m_time;
    platform::Cancellable m_highPowerFollower;
};

class HighUsageSettingsCard final : public BatteryCareCard {
public:
    explicit HighUsageSettingsCard(BatteryCareView& view);
    void refresh() override;

    CareHeaderRow* header() const { return m_header; }
    CareSegmentedControl* threshold() const { return m_threshold; }
    CareLabel* explanation() const { return m_explanation; }
    views::SwitchToggle* processesToggle() const { return m_processes; }
    views::SwitchToggle* popoverToggle() const { return m_popover; }
    views::HighUsageList* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    BatteryCareView& m_view;
    CareHeaderRow* m_header;
    CareSegmentedControl* m_threshold;
    CareLabel* m_explanation;
    views::SwitchToggle* m_processes;
    views::SwitchToggle* m_popover;
    views::HighUsageList* m_list;
};

// The optimised-charging card of the charge page, in the outlined frame it draws itself.
class OptimisedChargingCard final : public BatteryCareCard {
public:
    explicit OptimisedChargingCard(BatteryCareView& view);
    void refresh() override;

    CareHeaderRow* header() const { return m_header; }
    views::SwitchToggle* toggle() const { return m_toggle; }
    CareLabel* message() const { return m_message; }
    CareLabel* statusLine() const { return m_status; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    BatteryCareView& m_view;
    CareHeaderRow* m_header;
    views::SwitchToggle* m_toggle;
    CareLabel* m_message;
    CareLabel* m_status;
};

}  // namespace voltaro::window
