#pragma once
// BatteryCareView: the one page of the three "电池保养" entries ("充电控制", "睡眠行为",
// "能源使用"), titled "电池保养" for all three. Its focus picks the card group; the cards sit in
// one scrolling column (20 pt apart, 20 pt from every edge), each in its slot of
// careCardSlots(focus), in that order. The page holds the window's five services and its 5 s
// page timer; the cards read and write the services themselves (the sleep card keeps the lid
// control's view state in its ClamshellControl). On the energy page each tick asks the energy service for one
// measurement.
//
// makeBatteryCarePage builds it for the page switch, for all three sections.
#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/window/care/care_card.h"
#include "app/window/page_factories.h"
#include "platform/cancellable.h"

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

inline constexpr const char* kBatteryCareTitle = "电池保养";

enum class CareCardKind {
    chargeLimit,
    chargeLimitBelow80,
    autoDischarge,
    sailingMode,
    batteryPercentage,
    overheatProtection,
    optimisedCharging,
    calibration,
    sleepBehavior,
    energyManagement,
    highUsageSettings,
};

// One card of a focus: its frame (the page applies the standard one; an outlined card draws
// its own) and the spacing between its rows.
struct CareCardSlot {
    CareCardKind card;
    CareFrame frame;
    int spacing;
};

// The cards of a focus, in page order.
std::span<const CareCardSlot> careCardSlots(BatteryCareFocus focus);

// The header of a card: its symbol, colour, title and subtitle (the placeholder of a card not
// built yet shows it in the standard frame).
struct CareHeader;
CareHeader careCardHeader(CareCardKind card);

class BatteryCareView;
class CareHeaderRow;

// A card's header as its first row: the symbol, title and subtitle of its kind. The card puts
// its trailing control (a value, a badge) in the row.
CareHeaderRow* addCareHeader(BatteryCareCard& card, const BatteryCareView& view, CareCardKind kind);
// The same with the card's switch at the trailing end, after `before` when given: a click hands
// the new state to the charge service through `apply`, then the card shows its owners again.
struct CareSwitchHeader {
    CareHeaderRow* header;
    views::SwitchToggle* toggle;
};
CareSwitchHeader addCareSwitchHeader(BatteryCareCard& card, const BatteryCareView& view, CareCardKind kind,
                                     std::function<void(control::ChargeService&, bool)> apply,
                                     QWidget* before = nullptr);

class BatteryCareView final : public QScrollArea {
public:
    // `timer` is the page's; it lives as long as the page.
    BatteryCareView(const WindowServices& services, const PageEnvironment& environment, BatteryCareFocus focus,
                    PageTimer* timer, QWidget* parent = nullptr);
    ~BatteryCareView() override;

    BatteryCareFocus focus() const { return m_focus; }
    const std::shared_ptr<telemetry::BatteryService>& batteryService() const { return m_battery; }
    const std::shared_ptr<control::ChargeService>& chargeService() const { return m_charge; }
    const std::shared_ptr<core::SettingsManager>& settingsManager() const { return m_settings; }
    const std::shared_ptr<control::SleepService>& sleepService() const { return m_sleep; }
    const std::shared_ptr<telemetry::HighPowerAppService>& highPowerAppService() const { return m_highPower; }
    const PageEnvironment& environment() const { return m_environment; }
    PageTimer* timer() const { return m_timer; }

    // The slot of a card of this focus (its frame), or null for a card of another focus.
    CareCardFrame* slot(CareCardKind card) const;
    // The card in the slot: its content widget (a placeholder until the card is built).
    QWidget* card(CareCardKind card) const;
    QWidget* column() const { return m_column; }

    // The measurement the energy page's tick asks for: the energy service's refreshOnce.
    std::function<void()> refreshEnergy;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeCard(CareCardKind card);
    QWidget* placeholderCard(CareCardKind card);
    void tick();

    std::shared_ptr<telemetry::BatteryService> m_battery;
    std::shared_ptr<control::ChargeService> m_charge;
    std::shared_ptr<core::SettingsManager> m_settings;
    std::shared_ptr<control::SleepService> m_sleep;
    std::shared_ptr<telemetry::HighPowerAppService> m_highPower;
    PageEnvironment m_environment;
    BatteryCareFocus m_focus;
    PageTimer* m_timer;
    QWidget* m_column;
    std::map<CareCardKind, CareCardFrame*> m_slots;
    platform::Cancellable m_tick;
};

// The page switch's factory of the three care sections; the focus follows the section.
QWidget* makeBatteryCarePage(const PageContext& context);

}  // namespace voltaro::window
