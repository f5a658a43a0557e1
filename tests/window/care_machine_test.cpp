// The battery-care page from the window's page factories on the whole charge path in one
// process, on virtual time: the simulated Mac, the real helper service, the real battery and
// charge services. The cards are clicked and dragged as a user would, and the machine shows
// what the engine does with it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QTest>
#include <fstream>
#include <set>
#include <sstream>

#include "app/views/switch_toggle.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/battery_percentage_card.h"
#include "app/window/care/calibration_card.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"
#include "app/window/care/charge_limit_cards.h"
#include "app/window/care/heat_protection_card.h"
#include "app/window/care/sailing_card.h"
#include "app/window/care/sleep_behavior_card.h"
#include "platform/paths.h"
#include "tests/window/care_machine_fixture.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

// The slider's knob centre for a value of its grid, in its own coordinates.
QPoint knobAt(CareSlider* slider, int value) {
    // The style computes the handle and groove rectangles from this option alone, so it has to
    // carry the orientation, range and position the slider has at this moment.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    // The style is asked in step indices, counted from the grid's minimum, and not in the values
    // the card shows. On a grid from 80 in steps of 1 the value 85 is index 5; on one from 10 in
    // steps of 5 the value 35 is also index 5. The division is whole, so a value between two steps
    // lands on the lower one.
    const int index = (value - slider->grid().minimum) / slider->grid().step;
    const int x =
        QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), index, groove.width() - handle.width());
    // The handle's left edge travels over the groove's width less its own, so half a handle is
    // added to reach the centre.
    return {groove.x() + x + handle.width() / 2, handle.center().y()};
}

// Sends one event synchronously: the widget's handlers have run when this returns. `buttons` is
// the state after the event, so a release passes no button, while the button that caused the event
// is left out for a move, as Qt does itself.
void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses the knob where it is, moves it in one motion to `value`, and releases it there.
void drag(CareSlider* slider, int value) {
    // Both points are worked out before the press, so nothing the slider does in response to the
    // press can shift the target. `value` must lie on the slider's current grid, so a test that
    // needs a wider range has to widen it first.
    const QPoint from = knobAt(slider, slider->shownValue());
    const QPoint to = knobAt(slider, value);
    mouse(slider, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // One jump with no positions in between: where a test still expects each value on the way, the
    // slider has to produce them itself.
    mouse(slider, QEvent::MouseMove, to, Qt::LeftButton);
    mouse(slider, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Reads the file as raw bytes, so that two snapshots can be compared for any change at all. A file
// that cannot be opened gives an empty string and no error.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Shorthand over the machine fixture. A test stores its preferences first, then calls start(),
// then open(); the other helpers use the running machine and are valid only after start(). Time is
// virtual and moves only when a test advances the runtime, so hours of charging cost little real
// time.
class CareOnTheMachine : public testing::CareMachineTest {
protected:
    // The default level of 82 lies just above the default limit of 80, so a higher limit makes the
    // machine charge and a sailing band below it makes it discharge.
    void start(const char* preset = sim::kDefaultPreset, double level = 82) { startMachine(preset, level); }
    BatteryCareView* open(SidebarSection section = SidebarSection::chargeControl) {
        auto* view = openCare(section, QSize(800, 680));
        // Work queued while the page was built runs before the test looks at it. A page that
        // failed to open comes back null, which the tests assert on first.
        if (view) runtime.runUntilIdle();
        return view;
    }
    // The battery service reads the machine now, and the page takes the publication.
    void readBattery() {
        // A ctl command changes the simulated machine and not what the service has published, so a
        // test calls this between the command and its checks of the page.
        machine->battery->refreshNow();
        runtime.runUntilIdle();
    }
    control::ChargeService& charge() { return *machine->charge; }
};

// Checks the page in two passes: the order of the slots for each sidebar entry, then the name, row
// spacing and frame style of the cards in the charge section.
TEST_F(CareOnTheMachine, EachEntryShowsItsCardsInOrderUnderOneTitle) {
    start();
    struct Case {
        SidebarSection section;
        std::vector<CareCardKind> cards;
    };
    const Case cases[] = {
        {SidebarSection::chargeControl,
         {CareCardKind::chargeLimit, CareCardKind::chargeLimitBelow80, CareCardKind::autoDischarge,
          CareCardKind::sailingMode, CareCardKind::batteryPercentage, CareCardKind::overheatProtection,
          CareCardKind::optimisedCharging, CareCardKind::calibration}},
        {SidebarSection::sleepBehavior, {CareCardKind::sleepBehavior}},
        {SidebarSection::energyUsage, {CareCardKind::energyManagement, CareCardKind::highUsageSettings}},
    };
    for (const auto& c : cases) {
        // Each entry opens a page of its own, so the pointers taken in one round are not carried
        // into the next.
        auto* view = open(c.section);
        ASSERT_TRUE(view) << title(c.section);
        EXPECT_EQ(view->windowTitle(), "电池保养");
        EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        auto* column = view->column()->layout();
        EXPECT_EQ(column->spacing(), 20);
        EXPECT_EQ(column->contentsMargins(), QMargins(20, 20, 20, 20));
        // The column's frames, top to bottom, are the slots of the table.
        std::vector<QWidget*> shown;
        // Layout items that hold no widget, such as stretches and spacers, give null here and do
        // not count as cards.
        for (int i = 0; i < column->count(); ++i)
            if (auto* w = column->itemAt(i)->widget()) shown.push_back(w);
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(shown.size(), c.cards.size()) << title(c.section);
        for (std::size_t i = 0; i < c.cards.size(); ++i) EXPECT_EQ(shown[i], view->slot(c.cards[i])) << i;
    }

    // The loop above ended on the energy entry, whose page has none of the cards checked below, so
    // the charge section is opened again.
    open(SidebarSection::chargeControl);
    struct Built {
        CareCardKind kind;
        const char* name;
        int spacing;
    };
    const Built built[] = {
        {CareCardKind::chargeLimit, "chargeLimitCard", 12},
        {CareCardKind::chargeLimitBelow80, "chargeLimitBelow80Card", 12},
        {CareCardKind::autoDischarge, "autoDischargeCard", 12},
        {CareCardKind::sailingMode, "sailingModeCard", 16},
        {CareCardKind::batteryPercentage, "batteryPercentageCard", 16},
        {CareCardKind::overheatProtection, "overheatProtectionCard", 16},
        {CareCardKind::calibration, "calibrationCard", 16},
    };
    auto* view = dynamic_cast<BatteryCareView*>(page.get());
    for (const auto& b : built) {
        // card() gives the content with its rows, slot() the frame around it, so the name and
        // spacing are read from the first and the style from the second.
        auto* content = dynamic_cast<BatteryCareCard*>(view->card(b.kind));
        ASSERT_TRUE(content) << b.name;
        EXPECT_EQ(content->objectName(), b.name);
        EXPECT_EQ(content->rows()->spacing(), b.spacing) << b.name;
        EXPECT_EQ(view->slot(b.kind)->style(), CareFrame::standard) << b.name;
    }
}

// Follows one drag through the whole chain: slider, charge service, engine, helper and the
// simulated battery.
TEST_F(CareOnTheMachine, DraggingTheLimitWritesEveryWholeValueAndTheEngineHoldsThere) {
    start();
    ASSERT_TRUE(open());
    auto* limit = card<ChargeLimitCard>(CareCardKind::chargeLimit);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->valueLabel()->text(), "80%");
    // The sink would first deliver the current 80; dropFirst leaves that out, so the list holds
    // just what the drag wrote. The list is declared before the subscription and so outlives the
    // callback that refers to it.
    std::vector<int> written;
    auto watch = charge().chargeLimit.sink([&](const int& v) { written.push_back(v); }, {.dropFirst = true});

    // From 80 to 85 in a single mouse move, yet five writes are expected: the slider passes
    // through 81, 82, 83 and 84 on its way.
    drag(limit->slider(), 85);
    runtime.runUntilIdle();
    EXPECT_EQ(written, (std::vector<int>{81, 82, 83, 84, 85}));
    EXPECT_EQ(limit->valueLabel()->text(), "85%");
    EXPECT_EQ(limit->slider()->shownValue(), 85);

    // Charges on from 82 and holds at 85: the helper's charge inhibit, the level at the limit.
    auto held = [&] { return machine->chargeKey() == 2 && machine->level() >= 84 && machine->level() <= 85.6; };
    // Runs virtual time forward until the condition holds, six hours at most.
    ASSERT_TRUE(until(held, 6h)) << "level " << machine->level() << " key " << machine->chargeKey();
    // Being in the band once could be a charge on its way through it. Twenty further minutes with
    // the inhibit set and the level between 84 and 85.6 show that the engine holds there.
    for (int minute = 0; minute < 20; ++minute) {
        runtime.advance(1min);
        ASSERT_TRUE(held()) << "minute " << minute << ": level " << machine->level();
    }
    // As `voltaro-sim ctl state` shows it.
    EXPECT_EQ(machine->mac.machine().state()["charging"]["inhibited"], true);
}

// A click that moves no knob must leave every setting alone. The counter watches the charge limit;
// the comparison of the preferences file covers what the other sliders would store.
TEST_F(CareOnTheMachine, PressingAndReleasingTheKnobWritesNothing) {
    start();
    ASSERT_TRUE(open());
    // Lets start-up finish its writes before the file is read, so that a late one is not taken for
    // a write by a slider.
    runtime.advance(5s);
    const auto file = platform::paths::preferencesFile(platform::UserDefaults::kStandardDomain);
    const std::string before = fileBytes(file);
    int writes = 0;
    auto watch = charge().chargeLimit.sink([&](const int&) { ++writes; }, {.dropFirst = true});
    for (auto* child : page->findChildren<QWidget*>()) {
        auto* slider = dynamic_cast<CareSlider*>(child);
        // Hidden sliders are passed over, since a user could not press them.
        if (!slider || !slider->isVisible()) continue;
        // The press has to hit the knob where it stands; a press elsewhere on the groove could be
        // a request to move.
        const QPoint at = knobAt(slider, slider->shownValue());
        mouse(slider, QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(slider, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    runtime.runUntilIdle();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(fileBytes(file), before);
}

// One long session whose steps build on each other: permission on, limit down to 49, power out and
// back, calibration started from the warning and stopped in its own card, permission off. Moving a
// step changes what the later ones start from.
TEST_F(CareOnTheMachine, LimitBelowFiftyShowsTheWarningWhoseButtonStartsACalibration) {
    start();
    ASSERT_TRUE(open());
    auto* below80 = card<ChargeLimitBelow80Card>(CareCardKind::chargeLimitBelow80);
    auto* limit = card<ChargeLimitCard>(CareCardKind::chargeLimit);
    auto* calibration = card<CalibrationCard>(CareCardKind::calibration);
    ASSERT_TRUE(below80 && limit && calibration);
    ASSERT_TRUE(below80->toggle()->isVisible());
    EXPECT_FALSE(below80->badge()->isVisible());
    EXPECT_EQ(limit->slider()->grid().minimum, 80);

    // The service and the toggle are checked before the runtime runs, so the click must take
    // effect synchronously; the slider's new range may wait for the publication.
    QTest::mouseClick(below80->toggle(), Qt::LeftButton);
    EXPECT_TRUE(charge().allowChargeLimitsBelow80.get());
    EXPECT_TRUE(below80->toggle()->isChecked());
    runtime.runUntilIdle();
    EXPECT_EQ(limit->slider()->grid().minimum, 20) << "the range widens at once";

    // Possible only after the range has widened to 20, because the knob's place is computed from
    // the slider's current grid.
    drag(limit->slider(), 50);
    runtime.runUntilIdle();
    EXPECT_EQ(charge().chargeLimit.get(), 50);
    EXPECT_FALSE(limit->warningBox()->isVisible()) << "50 is not below 50";
    drag(limit->slider(), 49);
    runtime.runUntilIdle();
    ASSERT_TRUE(limit->warningBox()->isVisible());
    EXPECT_TRUE(limit->warningText()->text().startsWith("上限低于 50%"));

    // Calibration needs external power: without it the button is disabled and drawn at half
    // opacity, and the hint gives the reason.
    machine->ctl({"unplug"});
    readBattery();
    EXPECT_FALSE(limit->calibrateButton()->isEnabled());
    EXPECT_EQ(limit->calibrateButton()->opacity(), 0.5);
    EXPECT_TRUE(limit->calibrateHint()->isVisible());
    machine->ctl({"plug", "96W"});
    readBattery();
    ASSERT_TRUE(limit->calibrateButton()->isEnabled());
    EXPECT_EQ(limit->calibrateButton()->opacity(), 1.0);
    EXPECT_FALSE(limit->calibrateHint()->isVisible());

    // The button sits in the limit card, but the run it starts is shown by the calibration card,
    // so both cards are checked from here on.
    QTest::mouseClick(limit->calibrateButton(), Qt::LeftButton);
    runtime.runUntilIdle();
    ASSERT_TRUE(charge().isCalibrating.get()) << charge().lastError.get().value_or("");
    EXPECT_FALSE(limit->calibrateButton()->isEnabled()) << "dimmed while calibrating";
    // The button is disabled again, this time by the running calibration. The hint speaks about
    // missing power and so stays hidden.
    EXPECT_FALSE(limit->calibrateHint()->isVisible());
    EXPECT_TRUE(calibration->runBlock()->isVisible());
    EXPECT_FALSE(calibration->startBlock()->isVisible());
    EXPECT_EQ(calibration->phaseText()->text(), "正在充电至 100%");
    // The first phase charges towards 100%, and no step counts as completed yet.
    for (const auto& step : calibration->steps()) EXPECT_NE(step.dot->color().hue, CareHue::purple);

    // No dialog: the stop button ends the run at once and the start block is back.
    QTest::mouseClick(calibration->stopButton(), Qt::LeftButton);
    runtime.runUntilIdle();
    EXPECT_FALSE(charge().isCalibrating.get());
    EXPECT_TRUE(calibration->startBlock()->isVisible());
    EXPECT_FALSE(calibration->lastCalibrationRow()->isVisible()) << "a stopped run sets no date";

    // The permission off while the limit is below 80: the limit and the slider move to 80.
    ASSERT_LT(charge().chargeLimit.get(), 80);
    // The limit is still 49 from the drag, a value that a grid from 80 to 100 cannot show. Limit,
    // grid and knob therefore have to move together.
    QTest::mouseClick(below80->toggle(), Qt::LeftButton);
    runtime.runUntilIdle();
    EXPECT_FALSE(below80->toggle()->isChecked());
    EXPECT_EQ(charge().chargeLimit.get(), 80);
    EXPECT_EQ(limit->slider()->grid().minimum, 80);
    EXPECT_EQ(limit->slider()->shownValue(), 80);
    EXPECT_FALSE(limit->warningBox()->isVisible());
}

// Covers a start refused for lack of power and one that is accepted, then compares the state row
// with the service minute by minute.
TEST_F(CareOnTheMachine, SailingFlipsBackUnpluggedAndFollowsThePhasePluggedIn) {
    start();
    ASSERT_TRUE(open());
    auto* sailing = card<SailingCard>(CareCardKind::sailingMode);
    ASSERT_TRUE(sailing);
    EXPECT_FALSE(sailing->stateRow()->isVisible());
    EXPECT_EQ(sailing->differenceLabel()->text(), "5 %");
    // The target is the upper limit less the difference: 80 - 5 = 75.
    EXPECT_EQ(sailing->targetLabel()->text(), "→ 将航海至 75 %.");

    machine->ctl({"unplug"});
    readBattery();
    QTest::mouseClick(sailing->toggle(), Qt::LeftButton);
    // Checked before the runtime runs: the refusal has to undo the toggle within the click itself,
    // so it never stays on without sailing.
    EXPECT_FALSE(sailing->toggle()->isChecked()) << "a refused start flips back";
    EXPECT_FALSE(charge().isSailingModeEnabled.get());
    EXPECT_EQ(charge().lastError.get(), "请连接电源后再开启航海模式");
    runtime.runUntilIdle();
    EXPECT_FALSE(sailing->stateRow()->isVisible());

    machine->ctl({"plug", "96W"});
    readBattery();
    QTest::mouseClick(sailing->toggle(), Qt::LeftButton);
    runtime.runUntilIdle();
    ASSERT_TRUE(sailing->toggle()->isChecked());
    ASSERT_TRUE(sailing->stateRow()->isVisible());
    // Builds the expected text anew from the service's current values with the page's own rule, so
    // the loop below checks that the row keeps up and not how it is worded.
    auto expected = [&] {
        auto row = sailingStateRow(charge().isSailingPaused.get(), charge().sailingPauseReason.get(),
                                   charge().sailingPhase.get(), charge().sailingUpperLimit.get(),
                                   charge().sailingLowerLimit.get());
        return QString::fromStdString(row.text);
    };
    // The band down to 70: the engine discharges from 82 towards the lower limit, and the row
    // says so; later it idles or charges, and the row follows each phase.
    sailing->slider()->setValue(sailing->slider()->value() + 5);
    runtime.runUntilIdle();
    EXPECT_EQ(charge().sailingUpperLimit.get(), 80);
    EXPECT_EQ(charge().sailingLowerLimit.get(), 70);
    std::set<control::SailingPhase> seen;
    // Four virtual hours, enough for the engine to bring the level down from 82 and leave its
    // first phase. The row is compared after each minute, so a stale text shows at the minute it
    // appears.
    for (int minute = 0; minute < 240; ++minute) {
        runtime.advance(1min);
        seen.insert(charge().sailingPhase.get());
        ASSERT_EQ(sailing->stateRow()->label()->text(), expected()) << "minute " << minute;
    }
    EXPECT_GE(seen.size(), 2u) << "the engine changed phase at least once";
    // The loop would also accept a paused row. These prefixes demand that sailing is running at
    // the end.
    EXPECT_TRUE(sailing->stateRow()->label()->text().startsWith("充电中") ||
                sailing->stateRow()->label()->text().startsWith("放电中") ||
                sailing->stateRow()->label()->text() == "待机中");
}

// Goes through the graded states as the battery warms, the engine's own pause, and the grading
// that remains with protection off.
TEST_F(CareOnTheMachine, TemperatureShowsItsStateAndTheEnginesPauseAtTheThreshold) {
    start();
    ASSERT_TRUE(open());
    auto* heat = card<HeatProtectionCard>(CareCardKind::overheatProtection);
    ASSERT_TRUE(heat);
    EXPECT_TRUE(heat->thresholdPanel()->isVisible()) << "protection is on by default";
    // 36.4 lies between the default resume threshold of 35 and the pause threshold of 38, hence
    // the orange state.
    machine->ctl({"set", "temp", "36.4"});
    readBattery();
    EXPECT_EQ(heat->temperatureText()->text(), "当前温度：36.4 °C");
    EXPECT_EQ(heat->stateRow()->label()->text(), "温度偏高");
    EXPECT_EQ(heat->stateRow()->dot()->color().hue, CareHue::orange);

    // A warm room keeps the battery at the pause threshold and above.
    machine->ctl({"set", "ambient", "39"});
    machine->ctl({"set", "temp", "38"});
    // The test does not refresh the battery here: the services have to notice the heat themselves
    // within two virtual minutes.
    ASSERT_TRUE(until([&] { return charge().isOverheatPaused.get(); }, 2min))
        << "the engine never paused at " << machine->battery->status.get().temperature << " °C";
    runtime.runUntilIdle();
    EXPECT_EQ(heat->stateRow()->label()->text(), "已暂停充电：温度过高");
    EXPECT_EQ(heat->stateRow()->dot()->color().hue, CareHue::red);

    // Protection off: the panel goes, the row still grades the temperature.
    QTest::mouseClick(heat->toggle(), Qt::LeftButton);
    runtime.runUntilIdle();
    EXPECT_FALSE(charge().isOverheatProtectionEnabled.get());
    EXPECT_FALSE(heat->thresholdPanel()->isVisible());
    // The room is cooled along with the battery, as one at 39 degrees would warm it again. 30 is
    // below the resume threshold of 35, so the row reads normal.
    machine->ctl({"set", "ambient", "25"});
    machine->ctl({"set", "temp", "30"});
    readBattery();
    EXPECT_EQ(heat->stateRow()->label()->text(), "温度正常");
}

// The resume threshold has to stay below the pause threshold, so moving the latter changes both
// the value and the range of the former.
TEST_F(CareOnTheMachine, PauseSliderPullsTheResumeRangeAlong) {
    start();
    ASSERT_TRUE(open());
    auto* heat = card<HeatProtectionCard>(CareCardKind::overheatProtection);
    ASSERT_TRUE(heat);
    EXPECT_EQ(heat->resumeSlider()->grid(), (SliderGrid{20, 37, 1}));
    // Pause goes from 38 to 35 and resume from 35 to 32, which keeps the gap of 3. The resume grid
    // ends one degree below the pause threshold, so its maximum falls from 37 to 34.
    drag(heat->pauseSlider(), 35);
    runtime.runUntilIdle();
    EXPECT_EQ(charge().overheatThreshold.get(), 35.0);
    EXPECT_EQ(charge().overheatRecoveryThreshold.get(), 32.0);
    EXPECT_EQ(heat->resumeSlider()->grid(), (SliderGrid{20, 34, 1}));
    EXPECT_EQ(heat->resumeSlider()->shownValue(), 32);
    EXPECT_EQ(heat->pauseValue()->text(), "35°C");
    EXPECT_EQ(heat->resumeValue()->text(), "32°C");
}

// A slider may be unable to show a stored value. Its knob then stands at the nearest place it has,
// and neither opening, updating nor closing the page may turn that place into a new setting.
TEST_F(CareOnTheMachine, StoredValuesOutsideTheSlidersShowSnappedAndAreNeverWrittenBack) {
    // Stored before start() so that the engine loads them. 15 is below the pause slider, 50.5
    // above the resume slider, 33 between two steps of the target slider, and the band of 80 - 23
    // = 57 is wider than the difference slider's 30.
    store("overheatThreshold", 15.0);
    store("overheatRecoveryThreshold", 50.5);
    store("calibrationDischargeTarget", 33);
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 23);
    start();
    // Whatever the services write at start-up is in the file before the snapshot, so a later
    // difference can come only from the page or the publications.
    runtime.advance(10s);
    const auto file = platform::paths::preferencesFile(platform::UserDefaults::kStandardDomain);
    const std::string before = fileBytes(file);
    // A missing file would read as empty both times and make the final comparison pass for
    // nothing.
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(open());
    auto* heat = card<HeatProtectionCard>(CareCardKind::overheatProtection);
    auto* calibration = card<CalibrationCard>(CareCardKind::calibration);
    auto* sailing = card<SailingCard>(CareCardKind::sailingMode);
    ASSERT_TRUE(heat && calibration && sailing);
    // The engine brings a stored heat threshold into its setter's range when it loads it (15
    // would pause charging at room temperature), without writing it back; the resume threshold
    // follows it below.
    EXPECT_EQ(heat->pauseSlider()->shownValue(), 35);
    EXPECT_EQ(heat->pauseValue()->text(), "35°C");
    EXPECT_EQ(heat->resumeSlider()->grid(), (SliderGrid{20, 34, 1}));
    // 50.5 is cut to the top of the resume grid, which is 35 - 1 = 34.
    EXPECT_EQ(heat->resumeSlider()->shownValue(), 34);
    // The knob and the texts differ on purpose: 33 is nearer to 35 than to 30, so the knob stands
    // at 35, while the label and the diagram give the stored 33.
    EXPECT_EQ(calibration->targetSlider()->shownValue(), 35);
    EXPECT_EQ(calibration->targetValue()->text(), "33%");
    EXPECT_EQ(calibration->flowValues()[2]->text(), "33%");
    // The same split here: the knob stops at its maximum of 30 and the label keeps the real
    // difference of 57.
    EXPECT_EQ(sailing->slider()->shownValue(), 30);
    EXPECT_EQ(sailing->differenceLabel()->text(), "57 %");

    // Publications sync the sliders again; still nothing is written.
    machine->ctl({"set", "temp", "31"});
    readBattery();
    runtime.advance(20s);
    // Closing the page is part of the check: destroying its sliders, and any work they leave
    // queued, must not write either.
    page.reset();
    runtime.runUntilIdle();
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_EQ(charge().overheatThreshold.get(), 35.0);
    EXPECT_EQ(charge().calibrationDischargeTarget.get(), 33);
}

// The target slider moves in steps of 5, and the third value of the diagram follows what is
// stored.
TEST_F(CareOnTheMachine, TheTargetSliderWritesMultiplesOfFiveAndTheDiagramShowsTheStoredTarget) {
    start();
    ASSERT_TRUE(open());
    auto* calibration = card<CalibrationCard>(CareCardKind::calibration);
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->flowValues()[3]->text(), "80%") << "step 4 is the charge limit";
    std::vector<int> written;
    auto watch =
        charge().calibrationDischargeTarget.sink([&](const int& v) { written.push_back(v); }, {.dropFirst = true});
    drag(calibration->targetSlider(), 35);
    runtime.runUntilIdle();
    // The drag starts at the default of 20, so it passes three steps and none of the values
    // between them.
    EXPECT_EQ(written, (std::vector<int>{25, 30, 35}));
    EXPECT_EQ(calibration->targetValue()->text(), "35%");
    EXPECT_EQ(calibration->flowValues()[2]->text(), "35%");
    EXPECT_FALSE(calibration->powerNote()->isVisible());
    // The start block depends on power just as the warning's button does, with a note of its own.
    machine->ctl({"unplug"});
    readBattery();
    EXPECT_FALSE(calibration->startButton()->isEnabled());
    EXPECT_TRUE(calibration->powerNote()->isVisible());
}

// On this preset the system enforces the limit, and that outranks the user's permission.
TEST_F(CareOnTheMachine, WhereTheSystemLimitGovernsTheSliderStartsAt80WithTheBadge) {
    // The permission is stored as granted, so the grid starting at 80 below can come only from the
    // system limit; with the permission off it would start there anyway.
    store("allowChargeLimitsBelow80", true);
    start("apple-silicon-26.4");
    ASSERT_TRUE(charge().isNativeChargeLimitSupported());
    ASSERT_TRUE(open());
    auto* below80 = card<ChargeLimitBelow80Card>(CareCardKind::chargeLimitBelow80);
    auto* limit = card<ChargeLimitCard>(CareCardKind::chargeLimit);
    ASSERT_TRUE(below80 && limit);
    EXPECT_TRUE(below80->badge()->isVisible());
    EXPECT_FALSE(below80->toggle()->isVisible());
    EXPECT_TRUE(below80->explanation()->text().startsWith("macOS 26.4+"));
    EXPECT_EQ(limit->slider()->grid(), (SliderGrid{80, 100, 1}));
}

}  // namespace
}  // namespace voltaro::window
