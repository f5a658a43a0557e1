/*
 * Builds the battery care page for one focus: a table names the cards, and the constructor makes
 * each one, frames it and stacks it in a scrolling column. Cards are built on the view itself and
 * can read its services and environment, so those members must be set before the first makeCard
 * call. The header helpers give a card its first row and carry switch clicks to the charge
 * service. While the energy page is shown, timer ticks ask for measurements.
 */
#include "app/window/care/battery_care_view.h"

#include <QAbstractButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/control/charge_service.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/views/switch_toggle.h"
#include "app/window/care/battery_percentage_card.h"
#include "app/window/care/calibration_card.h"
#include "app/window/care/care_header_row.h"
#include "app/window/care/charge_limit_cards.h"
#include "app/window/care/energy_cards.h"
#include "app/window/care/heat_protection_card.h"
#include "app/window/care/sailing_card.h"
#include "app/window/care/sleep_behavior_card.h"
#include "app/window/page_timer.h"

namespace voltaro::window {

namespace {

// The order of the entries is the order on the page. The constructor takes just the card kind from
// a slot; the outlined frame itself is made in makeCard, so changing a frame means changing both
// places. Likewise a built card sets its own spacing, as BatteryPercentageCard does with the 16
// listed here.
constexpr CareCardSlot kChargeCards[] = {
    {CareCardKind::chargeLimit, CareFrame::standard, 12},
    {CareCardKind::chargeLimitBelow80, CareFrame::standard, 12},
    {CareCardKind::autoDischarge, CareFrame::standard, 12},
    {CareCardKind::sailingMode, CareFrame::standard, 16},
    {CareCardKind::batteryPercentage, CareFrame::standard, 16},
    {CareCardKind::overheatProtection, CareFrame::standard, 16},
    {CareCardKind::optimisedCharging, CareFrame::outlined, 12},
    {CareCardKind::calibration, CareFrame::standard, 16},
};
constexpr CareCardSlot kSleepCards[] = {
    {CareCardKind::sleepBehavior, CareFrame::standard, 16},
};
constexpr CareCardSlot kEnergyCards[] = {
    {CareCardKind::energyManagement, CareFrame::standard, 16},
    {CareCardKind::highUsageSettings, CareFrame::outlined, 14},
};

QString qs(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// The spans point into constant arrays that live as long as the program, so callers may keep them.
std::span<const CareCardSlot> careCardSlots(BatteryCareFocus focus) {
    switch (focus) {
        case BatteryCareFocus::charge:
            return kChargeCards;
        case BatteryCareFocus::sleep:
            return kSleepCards;
        case BatteryCareFocus::energy:
            return kEnergyCards;
    }
    // Reached only for a value outside the enum; the page then has no cards.
    return {};
}

CareHeader careCardHeader(CareCardKind card) {
    switch (card) {
        case CareCardKind::chargeLimit:
            return {"speedometer", 20, {}, SystemColor::blue, qs("充电限制"), {}};
        case CareCardKind::chargeLimitBelow80:
            return {"percent", 20, {}, SystemColor::purple, qs("低于 80% 充电限制"), {}};
        case CareCardKind::autoDischarge:
            return {"bolt.slash.fill", 20, {}, SystemColor::orange, qs("自动放电"), {}};
        case CareCardKind::sailingMode:
            return {
                "sailboat", 24, {}, SystemColor::blue, qs("航海模式"), qs("在上下限之间循环使用电池，延长电池寿命")};
        case CareCardKind::batteryPercentage:
            return {"percent", 20, {}, SystemColor::blue, qs("电量口径"), qs("显示与充电限制判定统一以系统为准")};
        case CareCardKind::overheatProtection:
            return {
                "thermometer", 20, {}, SystemColor::orange, qs("过热保护"), qs("电池温度过高时自动暂停充电，保护安全")};
        case CareCardKind::optimisedCharging:
            return {"battery.max",
                    20,
                    {},
                    SystemColor::green,
                    qs("优化电池充电"),
                    qs("系统按使用习惯延缓充满；禁用后由 Voltaro 完全接管充电行为")};
        case CareCardKind::calibration:
            return {"wrench.and.screwdriver",
                    20,
                    {},
                    SystemColor::purple,
                    qs("电池校准"),
                    qs("通过完整充放电循环校准电池统计精度")};
        case CareCardKind::sleepBehavior:
            // The one header that fills the third field, with an explicit colour of 40 % red, 40 %
            // green and 80 % blue; the others leave it empty and name just a system colour.
            return {"moon.zzz",
                    20,
                    QColor::fromRgbF(0.4, 0.4, 0.8),
                    SystemColor::blue,
                    qs("睡眠行为"),
                    qs("控制系统睡眠时的充电行为")};
        case CareCardKind::energyManagement:
            return {"bolt.fill", 20, {}, SystemColor::yellow, qs("能源管理"), qs("低电量模式与能耗优化")};
        case CareCardKind::highUsageSettings:
            return {"bolt.badge.clock",
                    20,
                    {},
                    SystemColor::orange,
                    qs("高功耗的应用程序"),
                    qs("按系统能耗记账统计，口径与 macOS 的 energy impact 一致")};
    }
    return {};
}

// The header is appended to the card's rows, so call this before adding other rows or it will not
// be the first. The card is its parent and deletes it.
CareHeaderRow* addCareHeader(BatteryCareCard& card, const BatteryCareView& view, CareCardKind kind) {
    auto* header = new CareHeaderRow(view.environment().icons, careCardHeader(kind), &card);
    card.rows()->addWidget(header);
    return header;
}

CareSwitchHeader addCareSwitchHeader(BatteryCareCard& card, const BatteryCareView& view, CareCardKind kind,
                                     std::function<void(control::ChargeService&, bool)> apply, QWidget* before) {
    CareHeaderRow* header = addCareHeader(card, view, kind);
    // Added ahead of the switch so that it comes before it in the row.
    if (before) header->addTrailing(before);
    views::SwitchToggle* toggle = header->addTrailingSwitch();
    // A weak pointer, so the connection does not keep the charge service alive; a click after the
    // service has gone skips `apply`.
    std::weak_ptr<control::ChargeService> charge = view.chargeService();
    // The card is the connection's context object, so Qt drops the connection with the card and
    // the captured reference cannot outlive it. `clicked` fires for user clicks but not for
    // setChecked, so a refresh that sets the switch does not run `apply` again.
    QObject::connect(toggle, &QAbstractButton::clicked, &card, [&card, charge, apply = std::move(apply)](bool on) {
        if (auto service = charge.lock()) apply(*service, on);
        // Runs whether or not `apply` did, so the card can show the state in force instead of the
        // position the click left.
        card.refresh();
    });
    return {header, toggle};
}

BatteryCareView::BatteryCareView(const WindowServices& services, const PageEnvironment& environment,
                                 BatteryCareFocus focus, PageTimer* timer, QWidget* parent)
    : QScrollArea(parent),
      m_battery(services.batteryService),
      m_charge(services.chargeService),
      m_settings(services.settingsManager),
      m_sleep(services.sleepService),
      m_highPower(services.highPowerAppService),
      m_environment(environment),
      m_focus(focus),
      m_timer(timer),
      m_column(new QWidget) {
    setObjectName("batteryCarePage");
    setWindowTitle(qs(kBatteryCareTitle));
    setAccessibleName(qs(kBatteryCareTitle));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Visible scroll bars: the bar stays, also when the column fits.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);
    for (const CareCardSlot& slot : careCardSlots(focus)) {
        // Cards are constructed while m_slots is still being filled, so a card's constructor
        // cannot look up itself or a later card through slot().
        QWidget* content = makeCard(slot.card);
        // An outlined card comes in the frame it draws; every other card gets the standard one.
        auto* frame = dynamic_cast<CareCardFrame*>(content);
        if (!frame) frame = new CareCardFrame(CareFrame::standard, content);
        frame->setParent(m_column);
        column->addWidget(frame);
        m_slots[slot.card] = frame;
    }
    // Takes the spare height when the cards are shorter than the viewport, which keeps them at the
    // top instead of spreading them out.
    column->addStretch(1);
    // The scroll area takes ownership of the column here. The layout is installed first, because a
    // widget given its layout after setWidget may not show up.
    setWidget(m_column);
    // Without the energy service refreshEnergy stays empty and ticks do nothing. The weak capture
    // means that a copy of the function held elsewhere does not extend the service's life.
    if (m_highPower) {
        std::weak_ptr<telemetry::HighPowerAppService> weak = m_highPower;
        refreshEnergy = [weak] {
            if (auto service = weak.lock()) service->refreshOnce();
        };
    }
}

BatteryCareView::~BatteryCareView() = default;

// Where a card plugs in: its case returns the card's content, a BatteryCareCard built on this
// view (it reads the services and the environment from it) with the spacing of its slot, e.g.
//     case CareCardKind::sleepBehavior: return new SleepBehaviorCard(*this);
// An outlined card returns itself inside `new CareCardFrame(CareFrame::outlined, card)`. Until
// a card lands its slot shows the placeholder: the standard frame with the card's header.
QWidget* BatteryCareView::makeCard(CareCardKind card) {
    switch (card) {
        case CareCardKind::chargeLimit:
            return new ChargeLimitCard(*this);
        case CareCardKind::chargeLimitBelow80:
            return new ChargeLimitBelow80Card(*this);
        case CareCardKind::autoDischarge:
            return new AutoDischargeCard(*this);
        case CareCardKind::sailingMode:
            return new SailingCard(*this);
        case CareCardKind::batteryPercentage:
            return new BatteryPercentageCard(*this);
        case CareCardKind::overheatProtection:
            return new HeatProtectionCard(*this);
        case CareCardKind::calibration:
            return new CalibrationCard(*this);
        // The cards of the sleep, energy and optimised-charging group.
        case CareCardKind::optimisedCharging:
            // Returning a CareCardFrame is what makes the constructor's dynamic_cast succeed, so
            // the card is not wrapped a second time in the standard frame.
            return new CareCardFrame(CareFrame::outlined, new OptimisedChargingCard(*this));
        case CareCardKind::sleepBehavior:
            return new SleepBehaviorCard(*this, pageClamshellLink());
        case CareCardKind::energyManagement:
            return new EnergyManagementCard(*this);
        case CareCardKind::highUsageSettings:
            return new CareCardFrame(CareFrame::outlined, new HighUsageSettingsCard(*this));
    }
    return placeholderCard(card);
}

QWidget* BatteryCareView::placeholderCard(CareCardKind card) {
    // Used when the card is not in this focus's table; otherwise the slot's own spacing replaces
    // it.
    int spacing = 12;
    for (const CareCardSlot& slot : careCardSlots(m_focus))
        if (slot.card == card) spacing = slot.spacing;
    auto* content = new BatteryCareCard(spacing);
    content->setObjectName("careCardPlaceholder");
    addCareHeader(*content, *this, card);
    return content;
}

// Uses find because operator[] would insert a null entry for a card of another focus, and is not
// available on a const map.
CareCardFrame* BatteryCareView::slot(CareCardKind card) const {
    auto it = m_slots.find(card);
    return it == m_slots.end() ? nullptr : it->second;
}

QWidget* BatteryCareView::card(CareCardKind card) const {
    CareCardFrame* frame = slot(card);
    return frame ? frame->content() : nullptr;
}

// Only the energy page has work on the tick, so only it subscribes; it does so while shown,
// and the one timer of the page keeps its period across every redraw and publication.
void BatteryCareView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Qt can send more than one show event, so the isActive test keeps a live subscription from
    // being replaced. A null timer leaves the page working without ticks.
    if (m_focus == BatteryCareFocus::energy && m_timer && !m_tick.isActive())
        m_tick = m_timer->subscribe([this] { tick(); });
}

void BatteryCareView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // Stops measurements while the page is hidden; a later showEvent subscribes again.
    m_tick.cancel();
}

void BatteryCareView::tick() {
    // refreshEnergy is a public member that may be empty or replaced, so it is tested at each
    // tick.
    if (m_focus == BatteryCareFocus::energy && refreshEnergy) refreshEnergy();
}

// The view keeps the address of the context's timer, not a copy, so the timer must outlive the
// page. The view has no parent yet; the caller takes it over.
QWidget* makeBatteryCarePage(const PageContext& context) {
    return new BatteryCareView(context.services, context.environment, careFocus(context.section), &context.timer);
}

}  // namespace voltaro::window
