/*
 * Builds three cards of the battery care page: energy management, high usage and optimised
 * charging. Each constructor lays out the widgets, connects the user's actions, watches the
 * published values the card depends on and ends with a first refresh(). User actions write to the
 * settings or the charge service, and refresh() then sets the widgets from what those report, so
 * the widgets hold no state of their own. Being shown also triggers work: the cards ask their
 * services for fresh readings, and the energy card follows the high-power setting only between its
 * show and hide events.
 */
#include "app/window/care/energy_cards.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/control/charge_service.h"
#include "app/control/xpc_client.h"
#include "app/core/settings_manager.h"
#include "app/core/user_facing_text.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/views/high_usage_list.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"
#include "app/window/care/care_pickers.h"
#include "app/window/care/energy_card_model.h"
#include "app/window/care/optimised_charging_card_model.h"

namespace voltaro::window {

using core::LowPowerModePolicy;

namespace {

// Plain text format keeps Qt from reading markup into a caption that happens to contain angle
// brackets.
QLabel* plainLabel(const QString& text, double pixels, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::uiFont(pixels, weight));
    return label;
}

// The font set here replaces the one of the subheadline style, so the pixel size decides. Wrapping
// lets long captions grow downwards instead of widening the card.
CareLabel* sizedLabel(const QString& text, double pixels, QWidget* parent, bool secondary) {
    auto* label = new CareLabel(text, CareText::subheadline, parent);
    label->setFont(views::uiFont(pixels));
    if (secondary) label->setSecondary();
    label->setWordWrap(true);
    return label;
}

// The labels follow the order of allCases, which policyAt() and indexOf() also use. A picker index
// is therefore a position in that list, and the three functions must keep to the same order.
QStringList policyLabels() {
    QStringList labels;
    for (auto policy : core::allCases<LowPowerModePolicy>()) labels << lowPowerPolicyLabel(policy);
    return labels;
}

// An index outside the list, such as -1, gives alwaysOff instead of reading past the cases.
LowPowerModePolicy policyAt(int index) {
    const auto cases = core::allCases<LowPowerModePolicy>();
    return index >= 0 && index < int(cases.size()) ? cases[index] : LowPowerModePolicy::alwaysOff;
}

// The way back from policy to picker row; a policy that is not in the list shows the first row.
int indexOf(LowPowerModePolicy policy) {
    const auto cases = core::allCases<LowPowerModePolicy>();
    for (int i = 0; i < int(cases.size()); ++i)
        if (cases[i] == policy) return i;
    return 0;
}

// A row: the label at the leading edge, a flexible space, the control.
QWidget* labelledRow(QWidget* label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(control);
    return row;
}

// A symbol and label at the leading edge and the value pushed to the trailing edge by the stretch.
// The label and value are made by the caller, which keeps the pointers to update their text.
QWidget* readoutRow(const platform::qt::IconProvider& icons, const char* symbol, QLabel* label, QLabel* value,
                    QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new CareSymbol(icons, symbol, 12, CareColor{CareHue::secondary, 1}, row));
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(value);
    return row;
}

// Shows its widget's appearance to the card: the status box refreshes the switches each time.
class AppearingBox final : public QWidget {
public:
    // The callback runs on a show event, so whatever it captures must live as long as the box.
    AppearingBox(std::function<void()> onAppear, QWidget* parent) : QWidget(parent), m_onAppear(std::move(onAppear)) {}

protected:
    // Fills a rounded rectangle with the background hue at half opacity. The colour is resolved
    // from the palette at each paint, so a palette change shows at the next repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, careColor(CareColor{CareHue::background, 0.5}, palette()));
    }
    // Runs again each time the box is shown, so returning to the page asks for the switches anew.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (m_onAppear) m_onAppear();
    }

private:
    std::function<void()> m_onAppear;
};

}  // namespace

// --- Energy management ------------------------------------------------------------------------

EnergyManagementCard::EnergyManagementCard(BatteryCareView& view) : BatteryCareCard(16), m_view(view) {
    setObjectName("energyManagementCard");
    const auto& icons = view.environment().icons;
    m_header = addCareHeader(*this, view, CareCardKind::energyManagement);

    m_lowPower = new CareMenuPicker(policyLabels(), kPolicyPickerWidth, this);
    m_lowPower->setObjectName("lowPowerPicker");
    // The request object carries on by itself after start() returns. The refresh() that follows
    // shows the switches the service reports, not the chosen row, so the picker may stand on the
    // old policy until the service publishes new values.
    m_lowPower->onChosen = [this](int index) {
        LowPowerPolicyRequest::start(m_view.chargeService(), m_view.settingsManager().get(), policyAt(index));
        refresh();
    };
    rows()->addWidget(labelledRow(plainLabel(kLowPowerRowLabel, 13, this, QFont::Medium), m_lowPower, this));

    m_highPower = new CareMenuPicker(policyLabels(), kPolicyPickerWidth, this);
    m_highPower->setObjectName("highPowerPicker");
    // Writes the setting and nothing else. The charge service hears of it through the subscription
    // made in showEvent(), so calling the service here as well would apply the policy twice.
    m_highPower->onChosen = [this](int index) {
        if (auto settings = m_view.settingsManager()) settings->highPowerModePolicy = policyAt(index);
        refresh();
    };
    rows()->addWidget(labelledRow(plainLabel(kHighPowerRowLabel, 13, this, QFont::Medium), m_highPower, this));

    m_activeLine = new QWidget(this);
    {
        auto* layout = new QHBoxLayout(m_activeLine);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(new CareSymbol(icons, "bolt.badge.a", 11, CareColor{CareHue::orange, 1}, m_activeLine));
        layout->addWidget(sizedLabel(kHighPowerActiveLine, 11, m_activeLine, true), 1);
    }
    rows()->addWidget(m_activeLine);
    rows()->addWidget(sizedLabel(kPolicyExplanation, 11, this, true));

    // The callback captures the card, which is also the box's parent, so the box cannot outlive
    // what it points to. The charge service is looked up at each call and may be absent.
    auto* box = new AppearingBox(
        [this] {
            if (auto charge = m_view.chargeService()) charge->refreshLowPowerModeStatus();
        },
        this);
    box->setObjectName("lowPowerStatusBox");
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 12, 12, 12);
    boxColumn->setSpacing(10);
    // Starts empty; refresh() supplies the text and hides the label when the service has no
    // message.
    m_message = sizedLabel({}, 11, box, false);
    m_message->setColor(CareColor{CareHue::orange, 1});
    boxColumn->addWidget(m_message);
    m_refresh = new QPushButton(kRefreshSystemSettings, box);
    m_refresh->setFont(views::uiFont(11));
    // Passing the card as context ends the connection when the card is destroyed. The button
    // repeats by hand the request the box makes on appearing.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (auto charge = m_view.chargeService()) charge->refreshLowPowerModeStatus();
    });
    boxColumn->addWidget(m_refresh, 0, Qt::AlignLeft);
    auto* banner = new CareBox(6, box);
    banner->setObjectName("lowPowerBanner");
    banner->setFill(CareColor{CareHue::green, 0.1});
    {
        auto* layout = new QHBoxLayout(banner);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(6);
        layout->addWidget(new CareSymbol(icons, "leaf.fill", 11, CareColor{CareHue::green, 1}, banner));
        // The text takes the banner's width (the spacer after it has no room left to claim).
        auto* text = sizedLabel(kLowPowerOnBanner, 11, banner, false);
        text->setColor(CareColor{CareHue::green, 1});
        layout->addWidget(text, 1);
    }
    m_lowPowerBanner = banner;
    boxColumn->addWidget(banner);
    rows()->addWidget(box);

    auto* recording = new QWidget(this);
    {
        auto* layout = new QHBoxLayout(recording);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(plainLabel(kBackgroundRefreshTitle, 12, recording));
        texts->addWidget(sizedLabel(kBackgroundRefreshCaption, 10, recording, true));
        layout->addLayout(texts, 1);
        m_background = new views::SwitchToggle(views::SwitchSize::small, recording);
        m_background->setAccessibleName(kBackgroundRefreshTitle);
        // Qt emits clicked for a press and not for a programmatic change of the checked state, so
        // this handler stands for the user's own choice. The refresh() after it sets the switch
        // back to off when there are no settings to store it in.
        connect(m_background, &QAbstractButton::clicked, this, [this](bool on) {
            if (auto settings = m_view.settingsManager()) settings->backgroundDashboardRefresh = on;
            refresh();
        });
        layout->addWidget(m_background, 0, Qt::AlignVCenter);
    }
    rows()->addWidget(recording);

    auto* readouts = new QWidget(this);
    {
        auto* layout = new QVBoxLayout(readouts);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* powerLabel = new CareLabel(kPowerRowLabel, CareText::subheadline, readouts);
        powerLabel->setFont(views::uiFont(12));
        powerLabel->setSecondary();
        m_power = plainLabel({}, 12, readouts, QFont::Medium);
        m_power->setObjectName("powerStatusText");
        auto* timeLabel = new CareLabel({}, CareText::subheadline, readouts);
        timeLabel->setFont(views::uiFont(12));
        timeLabel->setSecondary();
        // Kept as a member because the caption itself changes with the charging state, unlike the
        // power row's fixed one.
        m_timeLabel = timeLabel;
        m_time = plainLabel({}, 12, readouts, QFont::Medium);
        layout->addWidget(readoutRow(icons, "info.circle", powerLabel, m_power, readouts));
        layout->addWidget(readoutRow(icons, "clock", m_timeLabel, m_time, readouts));
    }
    rows()->addWidget(readouts);

    // These are the values refresh() reads from the service; a further one read there needs its
    // own watch here, or its changes go unnoticed. A service that is absent now is not watched
    // later, although refresh() looks it up anew.
    if (auto charge = view.chargeService()) {
        watch(&charge->lowPowerOnBattery);
        watch(&charge->lowPowerOnAdapter);
        watch(&charge->lowPowerSettingsAvailable);
        watch(&charge->isUpdatingLowPowerMode);
        watch(&charge->lowPowerSettingsMessage);
        watch(&charge->isLowPowerModeEnabled);
        watch(&charge->isHighPowerModeActive);
    }
    if (auto settings = view.settingsManager()) {
        watch(&settings->highPowerModePolicy.published());
        watch(&settings->backgroundDashboardRefresh.published());
    }
    if (auto battery = view.batteryService()) watch(&battery->status);
    // Must come last: refresh() uses the pickers, labels and switches without null checks, so they
    // all have to exist by now.
    refresh();
}

// Only later changes while the card is shown apply high-power mode, not the value it opens
// with.
void EnergyManagementCard::showEvent(QShowEvent* event) {
    BatteryCareCard::showEvent(event);
    // Without settings there is nothing to follow, and the high-power picker is disabled as well.
    auto settings = m_view.settingsManager();
    if (!settings) return;
    // Made anew at each show, with the value current at that moment skipped. If the setting is
    // alwaysOn when the card opens, nothing is sent; changing it to batteryOnly then sends the
    // targets (true, false).
    m_highPowerFollower = settings->highPowerModePolicy.sink(
        [this](const LowPowerModePolicy& policy) {
            if (auto charge = m_view.chargeService()) applyHighPowerPolicy(*charge, policy);
        },
        {.dropFirst = true});
}

void EnergyManagementCard::hideEvent(QHideEvent* event) {
    BatteryCareCard::hideEvent(event);
    // A change of the setting made while the card is hidden is not passed on by this card, and the
    // next show skips it as the opening value.
    m_highPowerFollower.cancel();
}

// Reads everything afresh and may run at any time after construction. A missing service or
// settings object counts as off, empty or disabled, so each pointer is tested before its values
// are read.
void EnergyManagementCard::refresh() {
    auto charge = m_view.chargeService();
    auto settings = m_view.settingsManager();
    auto battery = m_view.batteryService();
    const bool onBattery = charge && charge->lowPowerOnBattery.get();
    const bool onAdapter = charge && charge->lowPowerOnAdapter.get();
    // The row is derived from the two system switches, not from the stored policy: battery on and
    // adapter off selects batteryOnly. Without a service both count as off, which selects
    // alwaysOff.
    m_lowPower->showIndex(indexOf(policyFromSwitches(onBattery, onAdapter)));
    // Locked while a request is in flight, so a second choice cannot start from the picker between
    // two steps that are still being sent.
    m_lowPower->setEnabled(
        charge && lowPowerPickerEnabled(charge->lowPowerSettingsAvailable.get(), charge->isUpdatingLowPowerMode.get()));
    m_highPower->showIndex(indexOf(settings ? settings->highPowerModePolicy.get() : LowPowerModePolicy::alwaysOff));
    m_highPower->setEnabled(static_cast<bool>(settings));
    m_activeLine->setVisible(charge && charge->isHighPowerModeActive.get());
    // No service and no message look the same here: the label is hidden and the empty string below
    // merely stands in for its text.
    const auto message = charge ? charge->lowPowerSettingsMessage.get() : std::nullopt;
    m_message->setVisible(message.has_value());
    m_message->setText(QString::fromStdString(
        core::userFacingText(message.value_or(""), XPCClient::kNotConnectedText, "BatteryCareView")));
    m_refresh->setEnabled(static_cast<bool>(charge));
    m_lowPowerBanner->setVisible(charge && charge->isLowPowerModeEnabled.get());
    // Set quietly so that showing the stored value is not taken for a user's change.
    m_background->setCheckedQuietly(settings && settings->backgroundDashboardRefresh.get());
    m_background->setEnabled(static_cast<bool>(settings));
    // Without a battery service a default-constructed status is used, so the read-outs below still
    // get a complete value.
    const telemetry::BatteryStatus status = battery ? battery->status.get() : telemetry::BatteryStatus{};
    m_power->setText(powerStatusText(status));
    // The caption and the time come from the same copy of the status, so they cannot describe two
    // different readings.
    m_timeLabel->setText(timeRowLabel(status.isCharging));
    m_time->setText(QString::fromStdString(status.chineseTimeText()));
}

// --- High usage -------------------------------------------------------------------------------

HighUsageSettingsCard::HighUsageSettingsCard(BatteryCareView& view) : BatteryCareCard(14), m_view(view) {
    setObjectName("highUsageSettingsCard");
    const auto& icons = view.environment().icons;
    m_header = addCareHeader(*this, view, CareCardKind::highUsageSettings);

    auto* block = new QWidget(this);
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(6);
    blockColumn->addWidget(plainLabel(kThresholdHeading, 12, block, QFont::Medium));
    QStringList segments;
    // Segment order is the order of allCases, which the handler below and refresh() rely on to
    // turn an index into a threshold and back.
    for (auto threshold : core::allCases<core::EnergyUsageThreshold>()) segments << energyThresholdLabel(threshold);
    m_threshold = new CareSegmentedControl(segments, block);
    m_threshold->onChosen = [this](int index) {
        const auto cases = core::allCases<core::EnergyUsageThreshold>();
        // The index is checked against the cases before it is used. One outside the range leaves
        // the stored threshold as it is, unlike policyAt(), which falls back to a policy.
        if (auto settings = m_view.settingsManager(); settings && index >= 0 && index < int(cases.size()))
            settings->appsEnergyThreshold = cases[index];
        refresh();
    };
    blockColumn->addWidget(m_threshold);
    m_explanation = sizedLabel(kThresholdExplanation, 11, block, true);
    blockColumn->addWidget(m_explanation);
    rows()->addWidget(block);

    // Builds one labelled switch for one boolean setting. The toggle is passed by reference so
    // that the member pointer is filled in, and the setting as a pointer to member, so the same
    // code serves both rows.
    auto toggleRow = [this](const char* label, views::SwitchToggle*& toggle,
                            core::Setting<bool> core::SettingsManager::*setting) {
        toggle = new views::SwitchToggle(views::SwitchSize::small, this);
        toggle->setAccessibleName(label);
        // Captures the pointer to member by value and not the toggle reference, because the
        // handler runs long after this lambda's arguments are gone.
        connect(toggle, &QAbstractButton::clicked, this, [this, setting](bool on) {
            if (auto settings = m_view.settingsManager()) ((*settings).*setting) = on;
            refresh();
        });
        rows()->addWidget(labelledRow(plainLabel(label, 13, this), toggle, this));
    };
    toggleRow(kShowProcessesToggle, m_processes, &core::SettingsManager::showProcessesInHighUsage);
    toggleRow(kShowInPopoverToggle, m_popover, &core::SettingsManager::showHighUsageInPopover);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    rows()->addWidget(divider);

    m_list = new views::HighUsageList(icons, false, this);
    m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rows()->addWidget(m_list);

    // Both groups feed refresh(): the settings decide the controls, the energy service the list.
    // The two are independent, so the card still works with either one missing.
    if (auto settings = view.settingsManager()) {
        watch(&settings->appsEnergyThreshold.published());
        watch(&settings->showProcessesInHighUsage.published());
        watch(&settings->showHighUsageInPopover.published());
    }
    if (auto energy = view.highPowerAppService()) {
        watch(&energy->topApps);
        watch(&energy->hasMeasurement);
    }
    // Needs the segments, both switches and the list to be in place, as it uses them unchecked.
    refresh();
}

void HighUsageSettingsCard::showEvent(QShowEvent* event) {
    BatteryCareCard::showEvent(event);
    // Asks for a reading at each show, so the list does not depend on one taken before the card
    // was opened.
    if (auto energy = m_view.highPowerAppService()) energy->refreshOnce();
}

void HighUsageSettingsCard::refresh() {
    auto settings = m_view.settingsManager();
    auto energy = m_view.highPowerAppService();
    // Without settings the control shows medium, the level whose label names it as the macOS
    // default, and is disabled below.
    const auto threshold = settings ? settings->appsEnergyThreshold.get() : core::EnergyUsageThreshold::medium;
    const auto cases = core::allCases<core::EnergyUsageThreshold>();
    // Finds the segment by comparing values instead of casting the enum to an index, so the enum's
    // numbering does not matter.
    for (int i = 0; i < int(cases.size()); ++i)
        if (cases[i] == threshold) m_threshold->showIndex(i);
    m_threshold->setEnabled(static_cast<bool>(settings));
    m_processes->setCheckedQuietly(settings && settings->showProcessesInHighUsage.get());
    m_popover->setCheckedQuietly(settings && settings->showHighUsageInPopover.get());
    m_processes->setEnabled(static_cast<bool>(settings));
    m_popover->setEnabled(static_cast<bool>(settings));
    // Without a service the list gets no items, so entries from an earlier refresh do not remain.
    const auto items = energy ? views::highUsageItems(energy->topApps.get()) : std::vector<views::HighUsageItem>{};
    // The third argument is true when there is no service or it has no measurement yet. An empty
    // result after a measurement is thus passed differently from one before it. The dark state is
    // handed over on each refresh because the list is given it as a plain value.
    m_list->setItems(items, kHighUsageLimit, !(energy && energy->hasMeasurement.get()), isDark());
}

// --- Optimised charging -----------------------------------------------------------------------

OptimisedChargingCard::OptimisedChargingCard(BatteryCareView& view) : BatteryCareCard(12), m_view(view) {
    setObjectName("optimisedChargingCard");
    m_header = addCareHeader(*this, view, CareCardKind::optimisedCharging);
    m_toggle = new views::SwitchToggle(views::SwitchSize::small, this);
    m_toggle->setAccessibleName(kOptimisedChargingSwitch);
    // The switch shows the stored preference until the helper has switched the feature.
    connect(m_toggle, &QAbstractButton::clicked, this, [this](bool on) {
        flipOptimisedCharging(m_view.chargeService(), m_view.settingsManager(), on);
        refresh();
    });
    rows()->addWidget(labelledRow(plainLabel(kOptimisedChargingSwitch, 13, this, QFont::Medium), m_toggle, this));
    m_message = sizedLabel({}, 11, this, false);
    m_message->setColor(CareColor{CareHue::orange, 1});
    rows()->addWidget(m_message);
    m_status = sizedLabel({}, 11, this, true);
    rows()->addWidget(m_status);
    // The in-flight flag locks the switch, and the other three values supply the two lines of text
    // under it.
    if (auto charge = view.chargeService()) {
        watch(&charge->isUpdatingSmartCharging);
        watch(&charge->smartChargingStatusMessage);
        watch(&charge->systemSmartChargingSupported);
        watch(&charge->systemSmartChargingEnabled);
    }
    if (auto settings = view.settingsManager()) watch(&settings->disableSystemOptimisedCharging.published());
    refresh();
}

void OptimisedChargingCard::showEvent(QShowEvent* event) {
    BatteryCareCard::showEvent(event);
    // The system's own state can change outside the app, so it is asked for again whenever the
    // card is shown.
    if (auto charge = m_view.chargeService()) charge->refreshSmartChargingState();
}

void OptimisedChargingCard::refresh() {
    auto charge = m_view.chargeService();
    auto settings = m_view.settingsManager();
    m_toggle->setCheckedQuietly(settings && settings->disableSystemOptimisedCharging.get());
    // Flipping needs the service to act and the settings to hold the preference, so both must be
    // there. The switch stays locked until the running change has ended.
    m_toggle->setEnabled(charge && settings && !charge->isUpdatingSmartCharging.get());
    const auto message = charge ? charge->smartChargingStatusMessage.get() : std::nullopt;
    m_message->setVisible(message.has_value());
    m_message->setText(QString::fromStdString(
        core::userFacingText(message.value_or(""), kSmartChargingReadFailed, "BatteryCareView")));
    // The status line is optional: when the model has nothing to say about the two reported
    // values, or there is no service, the label is hidden and its text cleared.
    const auto line = charge ? optimisedChargingStatusLine(charge->systemSmartChargingSupported.get(),
                                                           charge->systemSmartChargingEnabled.get())
                             : std::nullopt;
    m_status->setVisible(line.has_value());
    m_status->setText(line.value_or(QString()));
}

}  // namespace voltaro::window
