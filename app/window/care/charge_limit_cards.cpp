/*
 * Builds the charge limit, below-80 and auto-discharge cards. A user's action goes to the charge
 * service, and refresh then sets the widgets from what the service holds, so the service stays the
 * one source of the shown state. The service may be absent, so it is fetched and tested at each
 * use instead of being kept. Each constructor creates its widgets and registers the watched values
 * before its first refresh, which uses the widgets without checking them.
 */
#include "app/window/care/charge_limit_cards.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/control/charge_service.h"
#include "app/telemetry/battery_service.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"

namespace voltaro::window {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

bool pluggedIn(const BatteryCareView& view) {
    // Without a battery service this counts as unplugged, so calibration stays disabled and the
    // power hint shows.
    return view.batteryService() && view.batteryService()->status.get().isPluggedIn;
}

CareLabel* explanationLabel(const QString& text, QWidget* parent) {
    auto* label = new CareLabel(text, CareText::subheadline, parent);
    label->setSecondary();
    label->setWordWrap(true);
    return label;
}

}  // namespace

CareBox* makeCareBadge(const QString& text, CareColor textColor, CareColor fill, int padX, int padY, QWidget* parent,
                       QFont::Weight weight) {
    auto* badge = new CareBox(6, parent);
    badge->setFill(fill);
    auto* layout = new QHBoxLayout(badge);
    layout->setContentsMargins(padX, padY, padX, padY);
    auto* label = new CareLabel(text, CareText::caption, badge);
    // Replaces the label's font to apply the caller's weight at the same caption style.
    label->setFont(careFont(CareText::caption, weight));
    label->setColor(textColor);
    layout->addWidget(label);
    // Fixed both ways, so a layout keeps the badge at its text plus padding and does not stretch
    // the fill.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

ChargeLimitCard::ChargeLimitCard(BatteryCareView& view) : BatteryCareCard(12), m_view(view) {
    setObjectName("chargeLimitCard");
    const auto& icons = view.environment().icons;
    m_header = addCareHeader(*this, view, CareCardKind::chargeLimit);
    m_value = new CareLabel({}, CareText::headline);
    m_value->setAccent();
    m_header->addTrailing(m_value);

    m_slider = new CareSlider(this);
    m_slider->setAccessibleName(QString::fromUtf8("充电限制"));
    // Runs once per grid value passed, so a move from 80 to 83 writes 81, 82 and 83. The refresh
    // sets the slider's grid and value without signals, so it does not lead back here.
    m_slider->onStep = [this](int value) {
        if (auto charge = m_view.chargeService()) charge->setChargeLimit(value);
        refresh();
    };
    rows()->addWidget(m_slider);
    rows()->addWidget(
        explanationLabel(QString::fromUtf8("设置充电上限百分比，保护电池健康。建议设置在 70%-80%。"), this));

    // Built once with its contents; refresh shows or hides the whole box as the limit crosses the
    // warning threshold.
    m_warning = new CareBox(8, this);
    m_warning->setObjectName("lowLimitWarning");
    m_warning->setFill({CareHue::orange, 0.12});
    auto* box = new QHBoxLayout(m_warning);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(8);
    auto* symbol = new CareSymbol(icons, "exclamationmark.triangle.fill", 12, {CareHue::orange}, m_warning);
    symbol->setContentsMargins(0, 1, 0, 0);
    box->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_warningText = new CareLabel(qs(lowLimitWarningText()), CareText::caption, m_warning);
    m_warningText->setSecondary();
    m_warningText->setWordWrap(true);
    texts->addWidget(m_warningText);
    CareButton::Look look;
    look.symbol = "wrench.and.screwdriver.fill";
    look.symbolSize = 10;
    look.font = views::uiFont(11, QFont::Medium);
    look.fill = systemColor(SystemColor::purple, false);
    look.radius = 6;
    m_calibrate = new CareButton(icons, QString::fromUtf8("立即校准"), look, m_warning);
    connect(m_calibrate, &QAbstractButton::clicked, this, [this] {
        // Nothing starts without a service. The refresh after it reads the calibrating flag again,
        // which disables the button once a run is on.
        if (auto charge = m_view.chargeService()) charge->startCalibration();
        refresh();
    });
    texts->addWidget(m_calibrate, 0, Qt::AlignLeft);
    m_hint = new CareLabel(QString::fromUtf8("需连接电源后才能校准"), CareText::caption2, m_warning);
    m_hint->setSecondary();
    texts->addWidget(m_hint);
    box->addLayout(texts, 1);
    rows()->addWidget(m_warning);

    if (auto charge = view.chargeService()) {
        // These three and the battery status are the observable values that refresh reads. Support
        // for the native limit is a plain query, asked again on each refresh.
        watch(&charge->chargeLimit);
        watch(&charge->allowChargeLimitsBelow80);
        watch(&charge->isCalibrating);
    }
    if (auto battery = view.batteryService()) watch(&battery->status);
    refresh();
}

void ChargeLimitCard::refresh() {
    auto charge = m_view.chargeService();
    // Without a service the card shows 80 on the 80 to 100 grid, with the slider disabled.
    const int limit = charge ? charge->chargeLimit.get() : 80;
    const bool native = charge && charge->isNativeChargeLimitSupported();
    const bool allow = charge && charge->allowChargeLimitsBelow80.get();
    m_value->setText(qs(percentText(limit)));
    // The grid goes first because the value is snapped to the grid in force. When the permission
    // opens 20 to 100, a stored 60 shows as 60; on the old 80 to 100 grid it would show as 80.
    m_slider->setGrid(chargeLimitGrid(native, allow));
    m_slider->showStored(limit);
    m_slider->setEnabled(static_cast<bool>(charge));
    m_warning->setVisible(showsLowLimitWarning(limit));
    const bool plugged = pluggedIn(m_view);
    const bool calibrating = charge && charge->isCalibrating.get();
    // The purple depends on the appearance, so the fill is chosen anew on each refresh.
    m_calibrate->setColors(systemColor(SystemColor::purple, isDark()), Qt::white);
    // Needs a service, external power and no run in progress. The hint follows the power alone, so
    // during a run on power the button is disabled and no hint shows.
    m_calibrate->setEnabled(charge && plugged && !calibrating);
    m_hint->setVisible(!plugged);
}

ChargeLimitBelow80Card::ChargeLimitBelow80Card(BatteryCareView& view) : BatteryCareCard(12), m_view(view) {
    setObjectName("chargeLimitBelow80Card");
    m_badge = makeCareBadge(QString::fromUtf8(kNativeOnlyBadge), {CareHue::secondary}, {CareHue::secondary, 0.12}, 8, 4,
                            nullptr);
    const CareSwitchHeader header = addCareSwitchHeader(
        *this, view, CareCardKind::chargeLimitBelow80,
        [](control::ChargeService& charge, bool on) { charge.setAllowChargeLimitsBelow80(on); }, m_badge);
    m_header = header.header;
    m_toggle = header.toggle;
    // Left empty here, since the text depends on native support, which refresh looks up.
    m_explanation = explanationLabel({}, this);
    rows()->addWidget(m_explanation);
    if (auto charge = view.chargeService()) watch(&charge->allowChargeLimitsBelow80);
    refresh();
}

void ChargeLimitBelow80Card::refresh() {
    auto charge = m_view.chargeService();
    const bool native = charge && charge->isNativeChargeLimitSupported();
    // Exactly one of the two is shown. Under the native limit the permission cannot lower the
    // minimum of 80, so the badge takes the place of the switch.
    m_badge->setVisible(native);
    m_toggle->setVisible(!native);
    m_toggle->setEnabled(static_cast<bool>(charge));
    // Without a service the switch is off as well as disabled, and the explanation is the one
    // about the permission.
    m_toggle->setCheckedQuietly(charge && charge->allowChargeLimitsBelow80.get());
    m_explanation->setText(qs(below80Explanation(native)));
}

AutoDischargeCard::AutoDischargeCard(BatteryCareView& view) : BatteryCareCard(12), m_view(view) {
    setObjectName("autoDischargeCard");
    const CareSwitchHeader header =
        addCareSwitchHeader(*this, view, CareCardKind::autoDischarge,
                            [](control::ChargeService& charge, bool on) { charge.setAutoDischarge(on); });
    m_header = header.header;
    m_toggle = header.toggle;
    rows()->addWidget(explanationLabel(
        QString::fromUtf8(
            "超过充电上限时，主动放电至限制值；到达后自动停止放电并转入直通供电（电源直接给电脑供电，电池不"
            "充不放）。关闭则保持电量不充不放。"),
        this));
    // The one observable value this card's refresh reads; a new one read there needs its own watch
    // here.
    if (auto charge = view.chargeService()) watch(&charge->autoDischargeEnabled);
    refresh();
}

void AutoDischargeCard::refresh() {
    auto charge = m_view.chargeService();
    // A missing service leaves the switch visible but disabled, and the next line shows it as off.
    m_toggle->setEnabled(static_cast<bool>(charge));
    m_toggle->setCheckedQuietly(charge && charge->autoDischargeEnabled.get());
}

}  // namespace voltaro::window
