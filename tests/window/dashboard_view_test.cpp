// The dashboard's widgets offscreen on virtual time: pointer inspection of a chart, the page
// following its sources, the 5 s energy refresh, the power window picker and the calibration
// control.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <typeinfo>

#include "app/views/power_flow_sankey_view.h"
#include "app/views/ui_fonts.h"
#include "app/window/dashboard/dashboard_area_chart.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/dashboard/dashboard_view.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/dashboard_palette.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/image_difference.h"
#include "tests/support/sandbox.h"
#include "tests/window/dashboard_fixture.h"

using namespace voltaro;
using namespace voltaro::window;

namespace {

// Cuts to whole seconds: 1.5 minutes gives 90 s, while 0.01 (0.6 s) gives now itself.
platform::Date minutesAgo(platform::Date now, double minutes) {
    return now - std::chrono::seconds(static_cast<long long>(minutes * 60));
}

using FakeServices = voltaro::window::testing::FakeDashboardServices;

// Holds what a DashboardView is built from. A test fills services before makeView, or changes it
// afterwards and calls runtime.runUntilIdle() so that the cards take the new values. The view is
// given a pointer to timer, so it must be destroyed before the fixture; as a local of the test
// body it is.
class DashboardViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        voltaro::testing::guiApplication();
        views::installApplicationFont(voltaro::testing::guiApplication());
    }

    // Returns a shown, light view whose first round of work is done, so counts and texts read
    // afterwards include what showing the page set off. Reduced motion is on; a test that needs
    // the full lift turns it off again.
    std::unique_ptr<DashboardView> makeView(bool withCalibration = false) {
        auto view = std::make_unique<DashboardView>(runtime, icons, services.sources(withCalibration), &timer);
        view->setPalette(windowPalette(false, QColor(0, 122, 255)));
        view->setReduceMotion(true);
        view->resize(1000, 680);
        view->show();
        runtime.runUntilIdle();
        return view;
    }

    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::qt::IconProvider icons;
    PageTimer timer{runtime.main()};
    FakeServices services;
};

// The event goes straight to the widget and is handled before the call returns. It needs no mouse
// tracking, and no enter event precedes it.
void moveMouse(QWidget* widget, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

TEST_F(DashboardViewTest, PointerMovesShowTheNearestSampleAndLeavingRestoresThePlot) {
    auto now = runtime.wallNow();
    DashboardChartSeries series({{minutesAgo(now, 120), 40}, {minutesAgo(now, 60), 55}, {now, 64}},
                                DashboardChartMetric::percentage, ChartRange{0, 100});
    DashboardAreaChart chart(runtime, series, DashboardPalette::level(), 80.0);
    chart.setPalette(windowPalette(false, QColor(0, 122, 255)));
    chart.resize(300, 150);
    chart.show();
    QImage rest = chart.grab().toImage();

    // Plot 58 ... 292 while inspecting: x 170 is 0.48 of the window, nearest the middle sample.
    moveMouse(&chart, {170, 60});
    chart.finishAnimation();
    ChartFrame f = chart.currentFrame();
    ASSERT_TRUE(f.inspection);
    EXPECT_EQ(f.inspection->index, 1u);
    EXPECT_EQ(f.inspection->valueText, "55%");
    // While inspecting, the plot spans x 58 to 58 + 234 = 292; at rest, checked at the end, it
    // takes the full width of 300.
    EXPECT_EQ(f.plot, (ChartRect{58, 14, 234, 106}));
    QString value = QAccessible::queryAccessibleInterface(&chart)->text(QAccessible::Value);
    EXPECT_TRUE(value.startsWith("55%，")) << value.toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&chart)->text(QAccessible::Name), "历史图表");

    // The marker in the series colour at the sample's point.
    QImage hovered = chart.grab().toImage();
    QPointF marker(f.inspection->point.x, f.inspection->point.y);
    // The point is in widget coordinates and pixelColor counts image pixels; the two agree at a
    // device pixel ratio of 1.
    QColor at = hovered.pixelColor(marker.toPoint());
    EXPECT_NEAR(at.redF(), DashboardPalette::level().redF(), 0.05);
    EXPECT_NEAR(at.greenF(), DashboardPalette::level().greenF(), 0.05);
    EXPECT_NE(hovered, rest);

    // Moving only vertically keeps the same frame; a move to the right edge selects the last.
    moveMouse(&chart, {170.1, 120});
    // x moved by only 0.1, so the chart drops the new position altogether: the stored y is still
    // 60 and not 120.
    EXPECT_EQ(chart.plot().pointer()->y, 60);
    moveMouse(&chart, {291, 60});
    EXPECT_EQ(chart.currentFrame().inspection->index, 2u);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&chart)->text(QAccessible::Value).startsWith("64%，"));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chart, &leave);
    // Leaving starts a transition and not a jump, so the resting frame is read only after
    // finishAnimation.
    EXPECT_TRUE(chart.animating());
    chart.finishAnimation();
    EXPECT_FALSE(chart.currentFrame().inspection);
    EXPECT_EQ(chart.currentFrame().plot, (ChartRect{0, 14, 300, 122}));
    EXPECT_EQ(chart.grab().toImage(), rest);
}

// The test sends no leave event, so clearing the pointer has to follow from hide() itself.
// Otherwise a chart shown again could still inspect a place the pointer has left.
TEST_F(DashboardViewTest, HidingTheChartClearsThePointer) {
    DashboardAreaChart chart(runtime, DashboardChartSeries({{runtime.wallNow(), 30}}, DashboardChartMetric::watts),
                             DashboardPalette::watts(), std::nullopt);
    chart.resize(300, 150);
    chart.show();
    moveMouse(&chart, {100, 50});
    ASSERT_TRUE(chart.plot().pointer());
    chart.hide();
    EXPECT_FALSE(chart.plot().pointer());
}

TEST_F(DashboardViewTest, LabelShadowFollowsTheScheme) {
    EXPECT_EQ(DashboardAreaChart::labelShadowColor(true), QColor::fromRgbF(0, 0, 0, 0.7));
    EXPECT_EQ(DashboardAreaChart::labelShadowColor(false), QColor::fromRgbF(1, 1, 1, 0.7));
}

// The pointer is kept even without samples; only the inspection needs one. Code that finds a
// pointer must still check the frame's inspection before using it.
TEST_F(DashboardViewTest, EmptyChartShowsTheCollectingText) {
    DashboardAreaChart chart(runtime, DashboardChartSeries({}, DashboardChartMetric::temperature),
                             DashboardPalette::temperature(), std::nullopt);
    chart.resize(300, 150);
    moveMouse(&chart, {150, 75});
    EXPECT_TRUE(chart.plot().pointer());
    EXPECT_FALSE(chart.currentFrame().inspection);
    EXPECT_EQ(chart.accessibleValue(), "暂无历史数据");
}

TEST_F(DashboardViewTest, TheFiveSecondTickAsksForOneMeasurementEachTime) {
    auto view = makeView();
    // The high-usage card asked once as it came on screen.
    EXPECT_EQ(services.refreshes, 1);
    runtime.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(services.refreshes, 1);
    runtime.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(services.refreshes, 2);
    runtime.advance(std::chrono::seconds(5));
    EXPECT_EQ(services.refreshes, 3);
    // The timer belongs to the fixture and outlives the view. Two more ticks would fall in the
    // next 10 s, so a count still at 3 shows that destroying the view ended its requests.
    view.reset();
    runtime.advance(std::chrono::seconds(10));
    EXPECT_EQ(services.refreshes, 3);
}

TEST_F(DashboardViewTest, CardsFollowTheSourcesAtTheNextPublication) {
    auto view = makeView();
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = 64;
    s.temperature = 33;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.timeToFull = 95;
    s.hasLivePowerTelemetry = true;
    s.adapterInputPower = 45;
    s.adapterWattage = 96;
    s.amperage = 2500;
    s.voltage = 12.6;
    services.status = s;
    telemetry::PowerDisplayState display;
    display.status = s;
    display.freshness = telemetry::PowerDataFreshness::fresh;
    services.powerDisplay = display;
    runtime.runUntilIdle();

    // The readings return as text: 95 minutes splits into 60 + 35, and an amperage of 2500 is
    // divided by 1000 to give 2.5 A.
    QStringList level = view->chartCard(DashboardChartKind::level)->headerTexts();
    EXPECT_TRUE(level.contains("64%")) << level.join("|").toStdString();
    EXPECT_TRUE(level.contains("1小时35分钟"));
    EXPECT_TRUE(level.contains("battery.100.bolt"));
    EXPECT_TRUE(view->chartCard(DashboardChartKind::temperature)->headerTexts().contains("33.0°C"));
    auto battery = view->specCard(0)->shownRows();
    ASSERT_EQ(battery.size(), 6u);
    EXPECT_EQ(battery[0], std::make_pair(QString("电流:"), QString("2.5 A")));
    auto adapter = view->specCard(2)->shownRows();
    ASSERT_EQ(adapter.size(), 4u);
    EXPECT_EQ(adapter[3], std::make_pair(QString("功率:"), QString("45.00 W 的 96 W")));
    auto chips = view->powerFlowCard()->shownChips();
    EXPECT_EQ(chips[0], std::make_pair(QString("电源适配器"), QString("45.0 W")));

    // From here only status changes, while powerDisplay keeps the plugged-in reading, so the
    // adapter card has to follow status. Unplugged, it keeps three of its four rows and shows no
    // note; plugged in with the battery supplying the system, it drops them all and shows the note
    // instead.
    s.isPluggedIn = false;
    services.status = s;
    runtime.runUntilIdle();
    EXPECT_EQ(view->specCard(2)->shownRows().size(), 3u);
    EXPECT_TRUE(view->specCard(2)->shownNote().isEmpty());
    s.isPluggedIn = true;
    s.isBatterySupplyingSystem = true;
    services.status = s;
    runtime.runUntilIdle();
    EXPECT_TRUE(view->specCard(2)->shownRows().empty());
    EXPECT_EQ(view->specCard(2)->shownNote(), "放电时，电源适配器规格不可用。");
}

TEST_F(DashboardViewTest, ChartsTakeTheirHistoriesAndTheLimit) {
    auto now = runtime.wallNow();
    services.levelHistory = std::vector<telemetry::LevelSample>{
        {minutesAgo(now, 60 * 30), 20}, {minutesAgo(now, 60), 60}, {minutesAgo(now, 1), 64}};
    services.wattsHistory = std::vector<telemetry::MetricSample>{{minutesAgo(now, 2), 10}, {minutesAgo(now, 1), 12}};
    services.chargeLimit = 75;
    auto view = makeView();
    const auto& level = view->chartCard(DashboardChartKind::level)->chart()->plot();
    EXPECT_EQ(level.series().samples().size(), 2u);  // older than a day: not drawn
    EXPECT_EQ(level.dashedLine(), 75.0);
    auto watts = view->chartCard(DashboardChartKind::watts);
    // The dashed line is the mean of the samples in the default 15 minute window: (10 + 12) / 2 =
    // 11. On the level card it is the charge limit instead.
    EXPECT_EQ(watts->chart()->plot().dashedLine(), 11.0);
    EXPECT_TRUE(watts->headerTexts().contains("11.00 瓦"));
    EXPECT_TRUE(view->chartCard(DashboardChartKind::level)->toolTip().startsWith("最近24小时的电量历史"));
}

// The pixels of an image that differ from its colour at (1, 1), the menu's background.
int inkPixels(const QImage& image) {
    // The match is exact, so softened glyph edges count as ink too. The pixel at (1, 1) has to be
    // bare background: if it lay on a glyph, nearly the whole image would count.
    const QColor background = image.pixelColor(1, 1);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) ++ink;
    return ink;
}

// The main window at its minimum, 920 wide, with the sidebar at its widest, 250: the page
// gets 670, and every card must fit in it, whatever the readings.
TEST_F(DashboardViewTest, EveryCardFitsThePageAtTheWindowsMinimumWidth) {
    for (bool withCalibration : {false, true}) {
        SCOPED_TRACE(withCalibration ? "calibration" : "no calibration");
        voltaro::window::testing::fillFixture(services, runtime.wallNow());
        auto view = makeView(withCalibration);
        view->resize(670, 640);
        // Lets Qt deliver the layout requests still posted after the resize, so that the widths
        // read below are final.
        QApplication::processEvents();
        QWidget* page = view->widget();
        // The viewport leaves out a vertical scroll bar that takes up room, so this can be less
        // than 670. A page whose minimum is larger could not shrink to fit.
        const int room = view->viewport()->width();
        EXPECT_LE(page->minimumSizeHint().width(), room);
        EXPECT_LE(page->width(), room) << "the page is wider than its view";
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            // Cards can sit at different depths, hence the search through all descendants and the
            // mapping to page coordinates below.
            auto* card = dynamic_cast<DashboardCard*>(widget);
            if (!card) continue;
            const QRect inPage(card->mapTo(page, QPoint(0, 0)), card->size());
            EXPECT_LE(inPage.right(), room) << typeid(*card).name() << " cut off at the right";
        }
    }
}

TEST_F(DashboardViewTest, AWheelScrollLowersTheCardThatLeftThePointer) {
    auto view = makeView();
    DashboardCard* flow = view->powerFlowCard();
    const QPoint centre = flow->mapToGlobal(flow->rect().center());
    // The enter event sent by hand starts the hover. The cursor is placed there too, because after
    // the scroll only QCursor::pos() tells where the pointer is.
    QCursor::setPos(centre);
    QEnterEvent enter(QPointF(flow->rect().center()), QPointF(flow->rect().center()), QPointF(centre));
    QCoreApplication::sendEvent(flow, &enter);
    ASSERT_TRUE(flow->isHovering());

    // The page scrolls under the pointer: the card goes up and away from it.
    view->verticalScrollBar()->setValue(flow->height() + 40);
    EXPECT_FALSE(flow->isHovering()) << "the card stays lifted after the scroll";
    EXPECT_EQ(flow->lift(), HoverLift{});
    // The card now under the pointer is the one lifted.
    int lifted = 0;
    for (QWidget* widget : view->widget()->findChildren<QWidget*>())
        if (auto* card = dynamic_cast<DashboardCard*>(widget); card && card->isHovering()) {
            ++lifted;
            EXPECT_TRUE(card->rect().contains(card->mapFromGlobal(QCursor::pos())));
        }
    EXPECT_LE(lifted, 1);
}

TEST_F(DashboardViewTest, ThePickersMenuPaintsItsItemsWhileItsCardIsLifted) {
    auto view = makeView();
    DashboardCard* card = view->chartCard(DashboardChartKind::watts);
    QMenu* menu = view->chartCard(DashboardChartKind::watts)->windowPicker()->menu();
    emit menu->aboutToShow();
    menu->popup(QPoint(20, 20));
    const int atRest = inkPixels(menu->grab().toImage());
    menu->close();
    // Guards the comparison further down: with an unpainted menu both counts would be 0, and 0 >=
    // 0 would pass.
    EXPECT_GT(atRest, 100) << "the menu's items are drawn at rest";

    // The pointer on the picker lifts its card, and the card stays lifted under the open menu
    // (a pop-up's grab sends the card no leave on X11).
    menu->popup(QPoint(20, 20));
    card->setHovering(true);
    card->finishLift();
    // The lift must differ from rest even with the reduced motion set by makeView; otherwise the
    // menu would be measured beside a card that never lifted.
    ASSERT_NE(card->lift(), HoverLift{});
    card->grab();  // the card paints lifted
    EXPECT_GE(inkPixels(menu->grab().toImage()), atRest * 9 / 10) << "the lifted card blanked its picker's menu";
    menu->close();
}

TEST_F(DashboardViewTest, ThePickerStoresTheWindowAndMarksIt) {
    auto view = makeView();
    auto* picker = view->chartCard(DashboardChartKind::watts)->windowPicker();
    EXPECT_EQ(picker->text(), "15 m");
    EXPECT_EQ(picker->toolTip(), "统计时间窗：平均值与大数值基于该时间段内的功率样本");
    QMenu* menu = picker->menu();
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_FALSE(menu->actions()[1]->icon().isNull());  // 15 m: the stored default
    EXPECT_TRUE(menu->actions()[2]->icon().isNull());
    // The third entry is 30 minutes, stored in seconds: 30 * 60 = 1800. The picker's text changes
    // within the call, with no runUntilIdle in between.
    menu->actions()[2]->trigger();
    EXPECT_EQ(picker->text(), "30 m");
    auto stored = platform::UserDefaults::standard().object("powerConsumptionTimePeriod");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->asDouble(), 1800.0);

    // The picker and its menu go with the view, so the old pointers must not be used after this
    // and the second view's picker is fetched anew. Its 30 m, rather than the default 15 m, shows
    // that the choice survives resetAll.
    view.reset();
    platform::UserDefaults::resetAll();  // as after a restart
    auto again = makeView();
    auto* picker2 = again->chartCard(DashboardChartKind::watts)->windowPicker();
    EXPECT_EQ(picker2->text(), "30 m");
    emit picker2->menu()->aboutToShow();
    EXPECT_FALSE(picker2->menu()->actions()[2]->icon().isNull());
}

TEST_F(DashboardViewTest, CalibrationWithoutTheServiceOperationIsDisabled) {
    auto view = makeView(false);
    auto* card = view->highUsageCard();
    EXPECT_TRUE(card->startButton()->isVisible());
    EXPECT_FALSE(card->startButton()->isEnabled());
    EXPECT_EQ(card->startButton()->text(), "开始校准");
    EXPECT_EQ(card->lastCalibration()->text(), "-");
}

TEST_F(DashboardViewTest, CalibrationStartsStopsAndShowsItsProgress) {
    auto view = makeView(true);
    auto* card = view->highUsageCard();
    ASSERT_TRUE(card->startButton()->isEnabled());
    QTest::mouseClick(card->startButton(), Qt::LeftButton);
    EXPECT_EQ(services.starts, 1);
    services.isCalibrating = true;
    services.calibrationProgress = 42.9;
    runtime.runUntilIdle();
    EXPECT_FALSE(card->startButton()->isVisible());
    EXPECT_TRUE(card->runningBlock()->isVisible());
    // The text cuts 42.9 down to 42, where rounding would give 43; the bar counts in tenths of a
    // percent and so keeps 429.
    EXPECT_EQ(card->progressText()->text(), "校准进行中 42%");
    EXPECT_EQ(card->progressBar()->value(), 429);
    QTest::mouseClick(card->stopButton(), Qt::LeftButton);
    EXPECT_EQ(services.stops, 1);
    services.lastCalibrationDate = std::optional<platform::Date>(runtime.wallNow());
    runtime.runUntilIdle();
    EXPECT_NE(card->lastCalibration()->text(), "-");
}

TEST_F(DashboardViewTest, TheListShowsAtMostFourApplications) {
    std::vector<views::HighUsageItem> apps;
    for (int i = 0; i < 6; ++i)
        apps.push_back({"id" + std::to_string(i), "<b>App</b> " + std::to_string(i), 5.0 - i, {}});
    services.topApps = apps;
    services.hasMeasurement = true;
    auto view = makeView();
    EXPECT_EQ(view->highUsageCard()->list()->rows().size(), 4u);
}

TEST_F(DashboardViewTest, OutsideStringsArePlainText) {
    auto view = makeView();
    telemetry::BatteryStatus s;
    s.isPluggedIn = true;
    s.adapterDescription = "<b>96W</b> <img src=x>";
    services.status = s;
    runtime.runUntilIdle();
    auto rows = view->specCard(2)->shownRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].second, "<b>96W</b> <img src=x>");
    // QLabel's default format is AutoText, which renders a string that looks like markup as rich
    // text. Labels on the page therefore have to be set to PlainText explicitly, those with fixed
    // texts included, or this loop fails.
    for (auto* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(DashboardViewTest, ThePageTakesItsTint) {
    auto view = makeView();
    EXPECT_EQ(view->page()->palette().color(QPalette::Highlight), QColor(0, 122, 255));
    EXPECT_EQ(view->chartCard(DashboardChartKind::cycles)->palette().color(QPalette::Highlight), QColor(0, 122, 255));
}

TEST_F(DashboardViewTest, ALiftedCardDrawsItsChildrenUnderTheScale) {
    auto view = makeView();
    auto* card = view->chartCard(DashboardChartKind::temperature);
    // makeView turned motion down, and this test needs the scale. The first grab comes after the
    // switch, so that the two images differ by the lift.
    view->setReduceMotion(false);
    QImage before = view->page()->grab().toImage();
    card->setHovering(true);
    card->finishLift();
    EXPECT_GT(card->lift().scale, 1.0);
    QImage lifted = view->page()->grab().toImage();
    EXPECT_NE(before, lifted);
    // The header's text still shows (drawn by the lift layer): the card is not blank there.
    QRect header = card->geometry().adjusted(20, 16, -20, -card->height() + 40);
    bool inked = false;
    for (int y = header.top(); y < header.bottom() && !inked; ++y)
        for (int x = header.left(); x < header.right() && !inked; ++x)
            inked = lifted.pixelColor(x, y).lightnessF() < 0.5;
    EXPECT_TRUE(inked);
}

// The diagram paints the card's surface under itself while the card rests on the page, so that
// nothing under it repaints with the sweep; lifted over its shadow, it is translucent again.
// Either way the diagram's empty corner shows what the card shows beside it.
TEST_F(DashboardViewTest, TheDiagramLiesOnTheCardsSurfaceWhetherTheCardRestsOrLifts) {
    for (bool dark : {false, true}) {
        auto view = makeView();
        view->setPalette(windowPalette(dark, QColor(0, 122, 255)));
        auto* card = view->powerFlowCard();
        auto* diagram = card->diagram();
        // Reads two points on one row, 1 inside the diagram's left edge and 4 outside it, where
        // the card's own surface shows. The grab paints the page at once, so no event loop has to
        // run after finishLift.
        auto corner = [&] {
            const QImage page = view->page()->grab().toImage();
            const QPoint inside = diagram->mapTo(view->page(), QPoint(1, 1));
            const QPoint beside = diagram->mapTo(view->page(), QPoint(-4, 1));
            return std::make_pair(page.pixelColor(inside), page.pixelColor(beside));
        };
        // With WA_OpaquePaintEvent Qt takes the widget to fill all its pixels and need not paint
        // what lies beneath. That suits the resting diagram, but a translucent one needs the card
        // and shadow painted under it first.
        EXPECT_TRUE(diagram->testAttribute(Qt::WA_OpaquePaintEvent)) << "dark " << dark;
        auto [resting, restingCard] = corner();
        EXPECT_EQ(resting, restingCard) << "dark " << dark;
        card->setHovering(true);
        card->finishLift();
        ASSERT_GT(card->lift().shadowOpacity, 0);
        EXPECT_FALSE(diagram->testAttribute(Qt::WA_OpaquePaintEvent)) << "dark " << dark;
        auto [lifted, liftedCard] = corner();
        EXPECT_EQ(lifted, liftedCard) << "dark " << dark;
        EXPECT_NE(lifted, resting) << "the shadow does not show through the lifted card, dark " << dark;
        // Lowering the card has to switch the attribute back on, or the sweep would go on
        // repainting what lies under the diagram.
        card->setHovering(false);
        card->finishLift();
        EXPECT_TRUE(diagram->testAttribute(Qt::WA_OpaquePaintEvent)) << "dark " << dark;
    }
}

// A frame of the diagram's sweep repaints only the stretch the glint lit and lights, on the
// resting card and on the lifted one (drawn scaled over its shadow): after each frame, and after
// a reading that changes the chips and the diagram, the window shows around the card what
// painting the whole page at that moment shows, light and dark.
TEST_F(DashboardViewTest, EachFrameOfTheSweepLeavesTheWholePictureRestingOrLifted) {
    struct Case {
        const char* name;
        bool dark;
        bool lifted;
    };
    for (const Case& c : {Case{"resting light", false, false}, Case{"lifted light", false, true},
                          Case{"resting dark", true, false}, Case{"lifted dark", true, true}}) {
        window::testing::fillFixture(services, runtime.wallNow());
        auto view = makeView();
        view->setPalette(windowPalette(c.dark, QColor(0, 122, 255)));
        view->setReduceMotion(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get())) << c.name;
        auto* card = view->powerFlowCard();
        card->setHovering(c.lifted);
        card->finishLift();
        ASSERT_EQ(card->lift().scale > 1, c.lifted) << c.name;
        card->diagram()->finishAnimations();
        ASSERT_TRUE(card->diagram()->sweepTimerActive()) << c.name;
        // The card and its shadow, in the window's pixels.
        const QRect around =
            QRect(card->mapTo(view.get(), QPoint(0, 0)), card->size()).adjusted(-30, -30, 30, 30) & view->rect();
        QImage shown, whole;
        auto settled = [&] {
            QCoreApplication::processEvents();
            shown =
                view->screen()->grabWindow(view->winId()).toImage().copy(around).convertToFormat(QImage::Format_RGB32);
            whole = view->grab().toImage().copy(around).convertToFormat(QImage::Format_RGB32);
            return shown.size() == whole.size() && voltaro::testing::worstDifference(shown, whole) <= 2;
        };
        for (int step = 0; step < 8; ++step) {
            // Half way a reading changes the chips' values and the diagram's, which eases.
            if (step == 4) {
                auto display = services.powerDisplay.get();
                display.status.adapterInputPower += 7;
                display.status.systemLoadPower += 7;
                services.powerDisplay = display;
                runtime.runUntilIdle();
            }
            // The glint's moment is the runtime's wall clock: move it on and wait for the frame.
            runtime.advance(platform::seconds(0.37));
            (void)QTest::qWaitFor(settled, 3000);  // the assertions below say what was left
            ASSERT_EQ(shown.size(), whole.size()) << c.name;
            EXPECT_LE(voltaro::testing::worstDifference(shown, whole), 2)
                << "stale pixels after the frame at step " << step << ", " << c.name;
        }
        card->setHovering(false);
        card->finishLift();
    }
}

}  // namespace
