// The dashboard's calibration card on the whole charge path in one process
// (tests/window/care_machine_fixture.h): on mains, "开始校准" starts the calibration the charge
// service runs, charging to 100 %, and "停止校准" ends it; the card follows in both directions.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/control/charge_service.h"
#include "app/window/care/sleep_behavior_card.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/dashboard/dashboard_view.h"
#include "tests/window/care_machine_fixture.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

// Adds the dashboard page to the machine that CareMachineTest provides, so a click on the card
// travels through the page's services to the charge service and the result comes back to the card.
class DashboardCalibration : public testing::CareMachineTest {
protected:
    // Builds the dashboard from makeWindowPages() and returns null when the page has another type.
    // The timer is created first because the page's context is built from it. Motion is reduced,
    // and the runtime is moved on one second after show() before the caller looks at a card.
    DashboardView* openDashboard() {
        timer = std::make_unique<PageTimer>(runtime.main());
        page.reset(makeWindowPages().build(
            PageContext{SidebarSection::dashboard, services, pagePlatform->environment, *timer}));
        auto* view = dynamic_cast<DashboardView*>(page.get());
        if (!view) return nullptr;
        view->setReduceMotion(true);
        view->resize(1000, 1400);
        view->show();
        runtime.advance(1s);
        return view;
    }
};

TEST_F(DashboardCalibration, StartOnMainsRunsTheServicesCalibrationAndStopEndsIt) {
    startMachine(sim::kDefaultPreset, 70);
    // A fatal failure inside startMachine leaves only that helper, so the test has to ask for it
    // and stop here.
    ASSERT_FALSE(HasFatalFailure());
    DashboardView* view = openDashboard();
    ASSERT_TRUE(view);
    DashboardHighUsageCalibrationCard* card = view->highUsageCard();
    ASSERT_TRUE(card);
    QPushButton* start = card->startButton();
    ASSERT_TRUE(start->isVisibleTo(card));
    EXPECT_TRUE(start->isEnabled()) << "开始校准 is live";
    EXPECT_EQ(start->text(), QStringLiteral("开始校准"));

    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return machine->charge->isCalibrating.get(); })) << "no calibration started";
    EXPECT_EQ(machine->charge->calibrationPhase.get(), control::CalibrationPhase::charging) << "charging to 100 %";
    EXPECT_EQ(machine->charge->chargeLimit.get(), 100);
    // The card is polled separately from the service, because it may show the running block later
    // than the service reports the calibration.
    ASSERT_TRUE(until([&] { return card->runningBlock()->isVisibleTo(card); }));
    EXPECT_FALSE(start->isVisibleTo(card));
    // The cast drops the fraction, as the card's text does: 42.9 reads as 42%.
    const int progress = static_cast<int>(machine->charge->calibrationProgress.get());
    EXPECT_EQ(card->progressText()->text(), QStringLiteral("校准进行中 %1%").arg(progress));
    QPushButton* stop = card->stopButton();
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(stop->text(), QStringLiteral("停止校准"));

    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return !machine->charge->isCalibrating.get(); })) << "the calibration did not end";
    ASSERT_TRUE(until([&] { return start->isVisibleTo(card); }));
    EXPECT_FALSE(card->runningBlock()->isVisibleTo(card));
    EXPECT_EQ(machine->charge->chargeLimit.get(), 80) << "the limit from before the calibration";
}

}  // namespace
}  // namespace voltaro::window
