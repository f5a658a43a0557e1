// The battery-care page offscreen on virtual time without services: the 5 s tick of the
// energy page across redraws, the headers of the slots, the two card frames, and the slider
// that writes only the user's steps.
#include <gtest/gtest.h>

#include <QTest>

#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_controls.h"
#include "app/window/care/care_header_row.h"
#include "app/window/care/sleep_behavior_card.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "tests/support/gui_application.h"
#include "tests/window/page_platform.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

class CarePageTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    testing::PagePlatform pagePlatform{runtime};
    WindowServices services;
    PageTimer timer{runtime.main()};

    void SetUp() override {
        voltaro::testing::guiApplication();
        // No helper here: the sleep card's lid-closed query gets no answer, never the
        // system's socket.
        setPageClamshellLink({[](std::function<void(std::optional<bool>)> done) { done(std::nullopt); },
                              [](bool, std::function<void(bool, std::string)> done) { done(false, {}); }});
    }
    void TearDown() override { setPageClamshellLink({}); }

    std::unique_ptr<BatteryCareView> make(BatteryCareFocus focus, int* ticks) {
        auto view = std::make_unique<BatteryCareView>(services, pagePlatform.environment, focus, &timer);
        view->refreshEnergy = [ticks] { ++*ticks; };
        view->setPalette(windowPalette(false, QColor(0, 122, 255)));
        view->resize(800, 680);
        return view;
    }
};

TEST_F(CarePageTest, EnergyPageAsksForOneMeasurementEveryFiveSecondsAcrossRedraws) {
    int ticks = 0;
    auto view = make(BatteryCareFocus::energy, &ticks);
    view->show();
    runtime.advance(4s);
    for (int i = 0; i < 10; ++i) view->repaint();
    EXPECT_EQ(ticks, 0);
    runtime.advance(1s);
    EXPECT_EQ(ticks, 1) << "the redraws did not restart the period";
    runtime.advance(10s);
    EXPECT_EQ(ticks, 3);

    // Hidden, it asks for nothing; shown again, it ticks on with the page's timer.
    view->hide();
    runtime.advance(20s);
    EXPECT_EQ(ticks, 3);
    view->show();
    runtime.advance(5s);
    EXPECT_EQ(ticks, 4);
}

TEST_F(CarePageTest, ChargeAndSleepPagesAskForNoMeasurement) {
    for (auto focus : {BatteryCareFocus::charge, BatteryCareFocus::sleep}) {
        int ticks = 0;
        auto view = make(focus, &ticks);
        view->show();
        runtime.advance(20s);
        EXPECT_EQ(ticks, 0);
    }
}

TEST_F(CarePageTest, EverySlotStartsWithItsCardsHeader) {
    for (auto focus : {BatteryCareFocus::charge, BatteryCareFocus::sleep, BatteryCareFocus::energy}) {
        int ticks = 0;
        auto view = make(focus, &ticks);
        for (const auto& slot : careCardSlots(focus)) {
            // The classes have no meta-object of their own: find them by their C++ type.
            CareHeaderRow* header = nullptr;
            for (auto* child : view->slot(slot.card)->findChildren<QWidget*>())
                if (!header) header = dynamic_cast<CareHeaderRow*>(child);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->titleLabel()->text(), careCardHeader(slot.card).title);
        }
    }
    EXPECT_EQ(careCardHeader(CareCardKind::sailingMode).symbolSize, 24);
    EXPECT_EQ(careCardHeader(CareCardKind::calibration).symbol, "wrench.and.screwdriver");
}

TEST_F(CarePageTest, OutlinedFrameDrawsTheRimTheStandardOneDoesNot) {
    QWidget host;
    host.setPalette(windowPalette(false, QColor(0, 122, 255)));
    auto* standard = new CareCardFrame(CareFrame::standard, new QWidget, &host);
    auto* outlined = new CareCardFrame(CareFrame::outlined, new QWidget, &host);
    for (auto* frame : {standard, outlined}) frame->resize(200, 100);
    const QImage a = standard->grab().toImage();
    const QImage b = outlined->grab().toImage();
    const QColor base = host.palette().color(QPalette::Base);
    EXPECT_EQ(a.pixelColor(100, 50), base);
    EXPECT_EQ(b.pixelColor(100, 50), base);
    EXPECT_NE(a.pixelColor(100, 0), b.pixelColor(100, 0)) << "the rim on the top edge";
    EXPECT_NEAR(outlinedRimColor(host.palette()).alphaF(), 0.06, 0.002);
    // The corners are rounded: outside the 12 pt radius the fill does not reach.
    EXPECT_NE(a.pixelColor(0, 0), base);
    EXPECT_NE(b.pixelColor(0, 0), base);
}

TEST(CareSliderTest, SyncingNeverWritesAndEveryUserStepDoes) {
    voltaro::testing::guiApplication();
    CareSlider slider;
    std::vector<int> steps;
    slider.onStep = [&](int v) { steps.push_back(v); };
    slider.setGrid({10, 50, 5});
    slider.showStored(33);
    EXPECT_EQ(slider.shownValue(), 35) << "off the grid, shown snapped";
    slider.showStored(90);
    EXPECT_EQ(slider.shownValue(), 50);
    // A narrower range clamps the shown value without a write.
    slider.setGrid({10, 20, 5});
    slider.showStored(50);
    EXPECT_EQ(slider.shownValue(), 20);
    EXPECT_TRUE(steps.empty());

    slider.setGrid({10, 50, 5});
    slider.showStored(20);
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(steps, (std::vector<int>{25}));
    // One jump of three grid points: each of them is written on the way.
    slider.setValue(slider.value() + 3);
    EXPECT_EQ(steps, (std::vector<int>{25, 30, 35, 40}));
    slider.setValue(slider.value() - 2);
    EXPECT_EQ(steps, (std::vector<int>{25, 30, 35, 40, 35, 30}));
}

}  // namespace
}  // namespace voltaro::window
