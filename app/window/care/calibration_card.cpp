/*
 * Shows battery calibration as two stacked blocks, one for a run in progress and one for starting
 * a run, and swaps their visibility on the charge service's isCalibrating flag. The constructor
 * builds both blocks once and subscribes to the services' published values. After that, refresh()
 * rereads everything and rewrites texts, colours and enabled states. Clicks and slider steps write
 * to the charge service and then call refresh(), so the widgets show what the service holds and
 * not what was asked for. Both blocks must exist before the first refresh(), because it uses their
 * child widgets without null checks.
 */
#include "app/window/care/calibration_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/control/charge_service.h"
#include "app/telemetry/battery_service.h"
#include "app/views/ui_fonts.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"

namespace voltaro::window {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// One column of the diagram: the symbol, the tint shared by symbol and circle, and the caption.
// The title is a UTF-8 literal, so it has to go through QString::fromUtf8.
struct FlowStep {
    const char* icon;
    CareHue tint;
    const char* title;
};

// The order matters beyond looks: value labels are stored in this order, and refresh() writes the
// discharge target to index 2 and the charge limit to index 3. Reordering the entries without
// those indexes would put numbers under the wrong captions.
constexpr FlowStep kFlowSteps[4] = {
    {"plus", CareHue::green, "充电至"},
    {"pause.fill", CareHue::blue, "保持"},
    {"minus", CareHue::orange, "放电至"},
    {"arrow.uturn.down", CareHue::purple, "充回至"},
};

// The end colour of the start button's gradient.
const QColor kStartGradientEnd = QColor::fromRgbF(0.5, 0.3, 0.8);

}  // namespace

// The blocks are built first, then the subscriptions are made, then refresh() fills in the values,
// since a subscription reports later changes and not the current value. A missing service simply
// adds no subscriptions.
CalibrationCard::CalibrationCard(BatteryCareView& view) : BatteryCareCard(16), m_view(view) {
    setObjectName("calibrationCard");
    addCareHeader(*this, view, CareCardKind::calibration);
    m_run = buildRunBlock();
    m_start = buildStartBlock();
    rows()->addWidget(m_run);
    rows()->addWidget(m_start);
    if (auto charge = view.chargeService()) {
        watch(&charge->isCalibrating);
        watch(&charge->calibrationPhase);
        watch(&charge->calibrationProgress);
        watch(&charge->calibrationDischargeTarget);
        watch(&charge->lastCalibrationDate);
        watch(&charge->chargeLimit);
    }
    // Plugging in or out arrives through the battery status, and it decides whether the start
    // button is enabled and whether the power note shows.
    if (auto battery = view.batteryService()) watch(&battery->status);
    refresh();
}

// Creates the widgets with empty texts and neutral state; refresh() supplies the progress, phase
// and step colours. The pointers it needs later are kept in members, and the rest belong to the
// block through Qt parenting.
QWidget* CalibrationCard::buildRunBlock() {
    const auto& icons = m_view.environment().icons;
    auto* block = new QWidget(this);
    block->setObjectName("calibrationRun");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_progress = new CareProgressBar(block);
    column->addWidget(m_progress);

    auto* phase = new QHBoxLayout;
    m_phase = new CareLabel({}, CareText::subheadline, block);
    m_phase->setColor({CareHue::purple});
    m_percent = new CareLabel({}, CareText::subheadline, block);
    m_percent->setSecondary();
    phase->addWidget(m_phase);
    phase->addStretch(1);
    phase->addWidget(m_percent);
    column->addLayout(phase);

    auto* steps = new QHBoxLayout;
    steps->setSpacing(4);
    // The idle phase is used just to obtain the step names. refresh() asks for the list again with
    // the real phase and matches it to m_steps by index, so both calls have to return the steps in
    // the same order.
    for (const auto& step : calibrationPhases(control::CalibrationPhase::idle)) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(4);
        auto* dot = new CareDot(8, block);
        auto* name = new CareLabel(qs(step.name), CareText::caption, block);
        name->setFont(views::uiFont(9));
        name->setAlignment(Qt::AlignHCenter);
        entry->addWidget(dot, 0, Qt::AlignHCenter);
        entry->addWidget(name, 0, Qt::AlignHCenter);
        steps->addLayout(entry, 1);
        m_steps.push_back({dot, name});
    }
    column->addLayout(steps);

    CareButton::Look look;
    look.font = views::uiFont(13, QFont::Medium);
    look.padY = 6;
    look.radius = 8;
    look.fullWidth = true;
    m_stop = new CareButton(icons, QString::fromUtf8("终止校准"), look, block);
    // The service is looked up at click time instead of being captured, so a null service makes
    // the click a plain refresh.
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (auto charge = m_view.chargeService()) charge->stopCalibration();
        refresh();
    });
    column->addWidget(m_stop);
    return block;
}

// Lays out, from top to bottom, the diagram, the last-run row, the target slider, the start button
// and two notes. Values that depend on the services stay blank until refresh().
QWidget* CalibrationCard::buildStartBlock() {
    const auto& icons = m_view.environment().icons;
    auto* block = new QWidget(this);
    block->setObjectName("calibrationStart");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* diagram = new CareBox(10, block);
    diagram->setObjectName("calibrationDiagram");
    diagram->setFill({CareHue::background, 0.5});
    auto* flow = new QHBoxLayout(diagram);
    flow->setContentsMargins(0, 10, 0, 10);
    flow->setSpacing(6);
    for (int i = 0; i < 4; ++i) {
        // An arrow goes before each entry except the first, which gives three arrows between four
        // circles.
        if (i > 0) {
            auto* arrow = new CareSymbol(icons, "arrow.right", 10, {CareHue::secondary, 0.6}, diagram);
            flow->addWidget(arrow, 0, Qt::AlignVCenter);
        }
        const FlowStep& step = kFlowSteps[i];
        auto* entry = new QVBoxLayout;
        entry->setSpacing(4);
        // Radius 15 is half of the fixed 30 by 30 size, which turns the rounded box into a circle.
        // Change both together.
        auto* circle = new CareBox(15, diagram);
        circle->setFixedSize(30, 30);
        circle->setFill({step.tint, 0.15});
        auto* inCircle = new QHBoxLayout(circle);
        inCircle->setContentsMargins(0, 0, 0, 0);
        inCircle->addWidget(new CareSymbol(icons, step.icon, 12, {step.tint}, circle), 0, Qt::AlignCenter);
        auto* title = new CareLabel(QString::fromUtf8(step.title), CareText::caption, diagram);
        title->setFont(views::uiFont(9));
        title->setSecondary();
        auto* value = new CareLabel({}, CareText::caption, diagram);
        value->setFont(views::uiFont(9, QFont::DemiBold));
        entry->addWidget(circle, 0, Qt::AlignHCenter);
        entry->addWidget(title, 0, Qt::AlignHCenter);
        entry->addWidget(value, 0, Qt::AlignHCenter);
        flow->addLayout(entry, 1);
        m_flowValues.push_back(value);
    }
    // The first two values never change, so they are set here and refresh() leaves them alone.
    m_flowValues[0]->setText("100%");
    m_flowValues[1]->setText(QString::fromUtf8("稳定"));
    column->addWidget(diagram);

    // The clock symbol and the text sit in a widget of their own so that refresh() can hide the
    // whole row when no date is stored.
    m_lastRow = new QWidget(block);
    auto* last = new QHBoxLayout(m_lastRow);
    last->setContentsMargins(0, 0, 0, 0);
    last->addWidget(new CareSymbol(icons, "clock", 12, {CareHue::secondary}, m_lastRow));
    m_last = new CareLabel({}, CareText::caption, m_lastRow);
    m_last->setSecondary();
    last->addWidget(m_last);
    last->addStretch(1);
    column->addWidget(m_lastRow);

    auto* target = new QHBoxLayout;
    target->setSpacing(10);
    auto* label = new CareLabel(QString::fromUtf8("放电至"), CareText::caption, block);
    label->setSecondary();
    label->setFixedWidth(50);
    target->addWidget(label);
    m_target = new CareSlider(block);
    m_target->setAccessibleName(QString::fromUtf8("放电至"));
    m_target->setGrid(kCalibrationTargetGrid);
    // Runs once per grid value passed, so a fast drag causes several writes. The refresh() that
    // follows puts the slider back on the stored target, which matters when the service keeps a
    // different value from the one written.
    m_target->onStep = [this](int value) {
        if (auto charge = m_view.chargeService()) charge->setCalibrationDischargeTarget(value);
        refresh();
    };
    target->addWidget(m_target, 1);
    m_targetValue = new CareLabel({}, CareText::caption, block);
    m_targetValue->setColor({CareHue::purple});
    m_targetValue->setFixedWidth(35);
    m_targetValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    target->addWidget(m_targetValue);
    column->addLayout(target);

    CareButton::Look look;
    look.symbol = "play.fill";
    look.symbolSize = 12;
    look.font = views::uiFont(13, QFont::Medium);
    look.padY = 8;
    look.radius = 8;
    look.fullWidth = true;
    look.gradientEnd = kStartGradientEnd;
    m_startButton = new CareButton(icons, QString::fromUtf8("开始校准"), look, block);
    connect(m_startButton, &QAbstractButton::clicked, this, [this] {
        if (auto charge = m_view.chargeService()) charge->startCalibration();
        refresh();
    });
    column->addWidget(m_startButton);

    m_powerNote = new CareLabel(QString::fromUtf8(kCalibrationNeedsPowerNote), CareText::caption, block);
    m_powerNote->setColor({CareHue::orange});
    m_powerNote->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_powerNote);
    auto* note =
        new CareLabel(QString::fromUtf8("校准过程包含：充满 → 保持稳定 → 放电 → 充回原限制，全程约需 2-4 小时。"),
                      CareText::caption, block);
    note->setSecondary();
    note->setWordWrap(true);
    column->addWidget(note);
    return block;
}

// Safe to repeat at any time: it reads the services and writes the widgets, never the other way
// round. Without a charge service it shows the idle phase, progress 0, target 20 and limit 80,
// with the controls disabled.
void CalibrationCard::refresh() {
    auto charge = m_view.chargeService();
    const bool calibrating = charge && charge->isCalibrating.get();
    const auto phase = charge ? charge->calibrationPhase.get() : control::CalibrationPhase::idle;
    const double progress = charge ? charge->calibrationProgress.get() : 0;
    const int target = charge ? charge->calibrationDischargeTarget.get() : 20;
    // A missing battery service counts as unplugged, so the start button is disabled and the power
    // note is shown.
    const bool plugged = m_view.batteryService() && m_view.batteryService()->status.get().isPluggedIn;
    const bool dark = isDark();
    m_run->setVisible(calibrating);
    m_start->setVisible(!calibrating);

    // Progress is on a 0 to 100 scale while the bar takes a fraction: 45 becomes 0.45. The percent
    // text gets the unscaled number.
    m_progress->setFraction(progress / 100.0);
    m_phase->setText(qs(calibrationPhaseText(phase, target)));
    m_percent->setText(qs(calibrationProgressPercent(progress)));
    const auto steps = calibrationPhases(phase);
    // Bounded by both lists, so a difference in length leaves steps untouched instead of reading
    // past an end.
    for (std::size_t i = 0; i < steps.size() && i < m_steps.size(); ++i) {
        const bool done = steps[i].completed;
        m_steps[i].dot->setColor(done ? CareColor{CareHue::purple} : CareColor{CareHue::gray, 0.3});
        if (done)
            m_steps[i].name->setColor({CareHue::purple});
        else
            m_steps[i].name->setSecondary();
    }
    // These colours are worked out for the current light or dark palette and handed over as plain
    // QColors. The button cannot adapt them itself, so they are set again on every refresh,
    // including the one after a palette change.
    const QColor red = systemColor(SystemColor::red, dark);
    QColor redFill = red;
    redFill.setAlphaF(0.1);
    m_stop->setColors(redFill, red);
    m_stop->setEnabled(static_cast<bool>(charge));

    // The diagram and the label show the stored target, not the slider's position.
    m_flowValues[2]->setText(qs(percentText(target)));
    m_flowValues[3]->setText(qs(percentText(charge ? charge->chargeLimit.get() : 80)));
    const auto date = charge ? charge->lastCalibrationDate.get() : std::nullopt;
    m_lastRow->setVisible(date.has_value());
    if (date) m_last->setText(qs(lastCalibrationLine(*date)));
    m_target->setEnabled(static_cast<bool>(charge));
    // Moves the slider without emitting valueChanged, so showing the stored target does not
    // trigger onStep and another write.
    m_target->showStored(target);
    m_targetValue->setText(qs(percentText(target)));
    m_startButton->setColors(systemColor(SystemColor::purple, dark), Qt::white);
    // Starting needs both a service and mains power; either one missing disables the button.
    m_startButton->setEnabled(charge && plugged);
    m_powerNote->setVisible(!plugged);
}

}  // namespace voltaro::window
