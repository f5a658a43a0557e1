/*
 * Checks the charge bar from the inside out: first the rules that turn a battery reading into a
 * charge state, then the arithmetic between percentages and track positions, then the widget
 * itself under mouse, accessibility and painting. The widget tests resize the bar to 214 by 44, so
 * its track starts at x 4 and a point on the widget is the track position plus 4. They pass their
 * inputs through setInputs first and then read back callbacks, help texts or pixels. Help
 * positions come from the last paint, so a grab has to precede those lookups.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>
#include <cmath>
#include <limits>

#include "app/views/battery_percentage_bar.h"
#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

using namespace voltaro::views;
namespace pb = voltaro::views::percentage_bar;
using voltaro::telemetry::BatteryStatus;

namespace {

// The two power values serve different readings: chargePower decides when live is true, and power
// stands in for it when live is false. The cases without telemetry therefore leave chargePower at
// 0.
BatteryStatus status(bool plugged, bool live, double chargePower, bool charging, bool supplying = false,
                     double power = 0) {
    BatteryStatus s;
    s.isPluggedIn = plugged;
    s.hasLivePowerTelemetry = live;
    s.batteryChargePower = chargePower;
    s.isCharging = charging;
    s.isBatterySupplyingSystem = supplying;
    s.power = power;
    return s;
}

// The rows fix an order of precedence. Forced discharge wins even with the adapter absent, then a
// missing adapter means onBattery, then supplementing is tested before charging, and pluggedIdle
// is what remains. A known adapter value overrides isPluggedIn, while nullopt falls back to it.
TEST(MenuBarChargeState, Classification) {
    // A NaN compares false against both the upper and the lower threshold, so the charging flag
    // alone decides that row.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        BatteryStatus s;
        bool discharging;
        std::optional<bool> adapter;
        MenuBarChargeState expected;
    };
    using S = MenuBarChargeState;
    // Both thresholds are strict: 0.6 W charges but 0.5 W is idle, and -0.6 W supplements but -0.5
    // W does not. The rows on the exact limit would fail if a comparison became inclusive.
    const Case cases[] = {
        {"adapter absent, forced discharge", status(false, true, 20, true), true, std::nullopt, S::discharging},
        {"adapter absent", status(false, true, 20, true), false, std::nullopt, S::onBattery},
        {"adapter false overrides plugged in", status(true, true, 20, true), false, false, S::onBattery},
        {"adapter absent falls back to plugged in", status(true, true, 20, false), false, std::nullopt, S::charging},
        {"0.6 W charges without the flag", status(true, true, 0.6, false), false, true, S::charging},
        {"0.5 W exactly is idle", status(true, true, 0.5, false), false, true, S::pluggedIdle},
        {"-0.6 W supplements even when charging", status(true, true, -0.6, true), false, true, S::supplementing},
        {"supplying flag supplements", status(true, true, 0, false, true), false, true, S::supplementing},
        {"a non-number power is neither", status(true, true, nan, true), false, true, S::charging},
        {"no telemetry, -0.5 W exactly is not supplementing", status(true, false, 0, false, false, -0.5), false, true,
         S::pluggedIdle},
        {"no telemetry, -0.6 W supplements", status(true, false, 0, true, false, -0.6), false, true, S::supplementing},
        {"no telemetry, charging flag", status(true, false, 0, true), false, true, S::charging},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyChargeState(c.s, c.discharging, c.adapter), c.expected) << c.name;
}

TEST(MenuBarChargeState, Texts) {
    EXPECT_EQ(chargeStateText(MenuBarChargeState::charging), "正在充电");
    EXPECT_EQ(chargeStateText(MenuBarChargeState::pluggedIdle), "充电已暂停，电源直通供电");
    EXPECT_EQ(chargeStateText(MenuBarChargeState::supplementing), "电池正在补充供电");
    EXPECT_EQ(chargeStateText(MenuBarChargeState::discharging), "电池正在放电");
    EXPECT_EQ(chargeStateText(MenuBarChargeState::onBattery), "充电器已断开连接");
}

// The fill spans the whole width, so 50% of 200 is 100, and levels outside 0 to 100 are clamped.
// The marker keeps 3 pt free at each end: in a 206 pt bar it travels 200 pt, which puts 80% at 3 +
// 160 = 163.
TEST(PercentageBarLayout, FillLevelTextAndMarker) {
    EXPECT_EQ(pb::fillWidth(200, 0), 0);
    EXPECT_EQ(pb::fillWidth(200, -3), 0);
    EXPECT_EQ(pb::fillWidth(200, std::nan("")), 0);
    EXPECT_EQ(pb::fillWidth(200, 150), 200);
    EXPECT_EQ(pb::fillWidth(200, 50), 100);
    // The level text rounds to the nearest percent, unlike the spoken and help texts, which cut
    // the fraction off.
    EXPECT_EQ(pb::levelText(99.5), "100%");
    EXPECT_EQ(pb::levelText(99.4), "99%");
    EXPECT_EQ(pb::markerCentre(206, 80), 163);
    EXPECT_EQ(pb::markerCentre(206, 120), 203);
    EXPECT_EQ(pb::markerCentre(206, -5), 3);
    EXPECT_EQ(pb::markerCentre(4, 50), 3);  // narrower than 6 pt
}

// dragValue is the inverse of markerCentre: it takes off the 3 pt inset, divides by the travel and
// clamps to the range. Position 163 gives 160 / 200 = 80%, and position 3 gives 0%, which the
// narrow range lifts to 80.
TEST(PercentageBarLayout, DragValuesAndAccessibilitySteps) {
    LimitRange wide{20, 100}, narrow{80, 100};
    EXPECT_EQ(pb::dragValue(-50, 206, wide), 20);
    EXPECT_EQ(pb::dragValue(163, 206, wide), 80);
    EXPECT_EQ(pb::dragValue(164, 206, wide), 81);  // 80.5 rounds away from zero
    EXPECT_EQ(pb::dragValue(500, 206, wide), 100);
    EXPECT_EQ(pb::dragValue(3, 206, narrow), 80);
    EXPECT_EQ(pb::dragValue(10, 4, wide), 100);  // divided by 1 under 6 pt
    // An accessibility step moves by one percent and stops at the ends of the range instead of
    // leaving it.
    EXPECT_EQ(pb::adjustedLimit(100, +1, wide), 100);
    EXPECT_EQ(pb::adjustedLimit(80, -1, narrow), 80);
    EXPECT_EQ(pb::adjustedLimit(50, -1, wide), 49);
}

// A level of 64.7 reads as 64% in both texts because the fraction is dropped, where rounding would
// give 65%.
TEST(PercentageBarLayout, TextsSpeakTheWholeLevel) {
    EXPECT_EQ(pb::accessibilityValue(80, 64.7, MenuBarChargeState::charging), "80%；当前电量 64%；正在充电");
    EXPECT_EQ(pb::helpText(64.7, 80), "当前电量 64%，充电限制 80%。拖动后松开以设置限制");
}

TEST(PercentageBarLayout, DisplayP3FillsAreConvertedToSRGB) {
    QColor charging = pb::fillColour(MenuBarChargeState::charging, false);
    // The spec must be plain Rgb, whose components stay within 0 to 1, so a colour outside the
    // sRGB gamut ends up clipped to it.
    EXPECT_EQ(charging.spec(), QColor::Rgb);
    // P3 (0.396, 0.769, 0.4) lies outside sRGB's green: the converted red is lower, green higher.
    EXPECT_LT(charging.redF(), 0.396);
    EXPECT_GT(charging.greenF(), 0.769);
    // A neutral grey keeps its value in the conversion, since Display P3 and sRGB share their
    // white point and transfer curve. The tolerance covers QColor's integer storage.
    QColor grey = pb::fillColour(MenuBarChargeState::onBattery, false);
    EXPECT_NEAR(grey.redF(), 0.57, 1e-3);
    EXPECT_EQ(pb::fillColour(MenuBarChargeState::supplementing, true),
              pb::fillColour(MenuBarChargeState::discharging, true));
}

// The fixture's members are constructed before SetUp runs, so building the icon provider must not
// depend on the application requested there. The widgets do need it, which is why each test
// creates its bar in its own body.
class PercentageBarWidget : public ::testing::Test {
protected:
    void SetUp() override { voltaro::testing::guiApplication(); }
    platform::qt::IconProvider icons;
};

// The press lands at track position 103, so (103 - 3) / 200 gives 50. The move to x 1 is track
// position -3 and clamps to 20. The release sends that limit once and then ends the preview with
// an empty value, without repeating the preview for the unchanged position.
TEST_F(PercentageBarWidget, ADragPreviewsEveryChangeAndSetsTheLimitOnceOnRelease) {
    BatteryPercentageBar bar(icons);
    bar.resize(214, 44);  // a 206 pt bar and its 4 pt hit area
    BatteryPercentageBar::Inputs in;
    in.status.percentage = 64;
    in.chargeLimit = 80;
    in.limitRange = {20, 100};
    bar.setInputs(in);
    std::vector<std::string> calls;
    bar.onLimitChange = [&](int v) { calls.push_back("set " + std::to_string(v)); };
    bar.onLimitPreviewChange = [&](std::optional<int> v) {
        calls.push_back(v ? "preview " + std::to_string(*v) : "preview none");
    };
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(4 + 103, 22));
    EXPECT_EQ(bar.shownLimit(), 50);
    QTest::mouseMove(&bar, QPoint(1, 22));  // in the hit area left of the bar
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(1, 22));
    EXPECT_EQ(calls, (std::vector<std::string>{"preview 50", "preview 20", "set 20", "preview none"}));
    // The bar does not keep the limit it sent: after the release it shows the one from its inputs
    // again, until its owner passes a new one through setInputs.
    EXPECT_EQ(bar.shownLimit(), 80);
    EXPECT_FALSE(bar.draggingLimit());
}

TEST_F(PercentageBarWidget, APressWithoutMovementSetsTheTappedLimit) {
    BatteryPercentageBar bar(icons);
    bar.resize(214, 44);  // a 206 pt bar and its 4 pt hit area
    BatteryPercentageBar::Inputs in;
    in.limitRange = {80, 100};
    bar.setInputs(in);
    std::vector<int> set;
    bar.onLimitChange = [&](int v) { set.push_back(v); };
    // Track position 185 gives (185 - 3) / 200 = 91%, inside the range of 80 to 100. No move event
    // comes between press and release, so the press alone has to set the value.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(4 + 185, 22));
    EXPECT_EQ(set, std::vector<int>{91});
}

TEST_F(PercentageBarWidget, OneAccessibleElementWithValueAndSteps) {
    BatteryPercentageBar bar(icons);
    bar.resize(214, 44);  // a 206 pt bar and its 4 pt hit area
    BatteryPercentageBar::Inputs in;
    in.status.percentage = 64.7;
    in.status.isPluggedIn = true;
    in.status.isCharging = true;
    in.adapterPresent = true;
    in.chargeLimit = 100;
    in.limitRange = {20, 100};
    bar.setInputs(in);
    std::vector<int> set;
    bar.onLimitChange = [&](int v) { set.push_back(v); };
    // Qt's accessibility cache owns the returned interface, so the test must not delete it.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name), "充电限制");
    EXPECT_EQ(element->text(QAccessible::Value), "100%；当前电量 64%；正在充电");
    ASSERT_NE(element->valueInterface(), nullptr);
    ASSERT_NE(element->actionInterface(), nullptr);
    // Increasing from 100 clamps to 100 and is still sent. The decrease then starts from the
    // unchanged input limit of 100, not from a value the bar remembered, and sends 99.
    element->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    element->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(set, (std::vector<int>{100, 99}));  // sent even when unchanged
    EXPECT_EQ(bar.toolTip(), "当前电量 64%，充电限制 100%。拖动后松开以设置限制");
}

TEST_F(PercentageBarWidget, TheStateGlyphAndTheSailingIconCarryTheirOwnHelp) {
    BatteryPercentageBar bar(icons);
    bar.resize(214, 44);
    BatteryPercentageBar::Inputs in;
    in.status.percentage = 64;
    in.status.isPluggedIn = true;
    in.status.isCharging = true;
    in.adapterPresent = true;
    in.chargeLimit = 80;
    in.isSailing = true;
    bar.setInputs(in);
    (void)bar.grab();  // laid out as painted
    // Read after the grab, together with the glyph and icon positions which that paint has laid
    // out.
    const QRectF track = bar.barRect();
    // The centre group: the glyph left of the middle, the sailing icon right of it.
    auto helpAtX = [&](double from, double to) {
        QStringList helps;
        // Probing in 1 pt steps finds the icons without fixing their exact places, which depend on
        // the width of the centre group.
        for (double x = from; x <= to; x += 1) helps << bar.helpAt({x, track.center().y()});
        return helps;
    };
    const QStringList centre = helpAtX(track.center().x() - 30, track.center().x() + 30);
    EXPECT_TRUE(centre.contains("正在充电"));
    EXPECT_TRUE(centre.contains("航海模式已激活"));
    // Near the left end the point lies outside the centre group, so the bar's general help
    // answers.
    EXPECT_EQ(bar.helpAt({track.left() + 4, track.center().y()}), "当前电量 64%，充电限制 80%。拖动后松开以设置限制");
    in.isSailing = false;
    bar.setInputs(in);
    (void)bar.grab();
    // The whole track is searched this time, so an icon that had merely moved would still be
    // found. The grab before it renews the layout for the changed inputs.
    EXPECT_FALSE(helpAtX(track.left(), track.right()).contains("航海模式已激活"));
}

TEST_F(PercentageBarWidget, PaintsTheFillAndTheMarker) {
    BatteryPercentageBar bar(icons);
    bar.resize(214, 44);  // a 206 pt bar and its 4 pt hit area
    BatteryPercentageBar::Inputs in;
    in.status.percentage = 50;
    in.status.isPluggedIn = true;
    in.status.isCharging = true;
    in.chargeLimit = 80;
    bar.setInputs(in);
    QImage image = bar.grab().toImage();
    // The fill: the charging green at the bottom of the track, left of the middle.
    EXPECT_EQ(bar.barRect(), QRectF(4, 4, 206, 36));
    // Track point (30, 28) lies inside the fill, which is 103 pt wide at 50%, and below the
    // centred glyph. Widget points serve as pixel positions here, which holds at a device pixel
    // ratio of 1.
    QColor fill = image.pixelColor(4 + 30, 4 + 28);
    EXPECT_GT(fill.green(), fill.red() + 40);
    // The marker at 163 is white; right of it the empty track is not green.
    QColor marker = image.pixelColor(4 + 163, 4 + 18);
    // Red and blue tell the white marker from the green fill, in which both are low.
    EXPECT_GT(marker.red(), 240);
    EXPECT_GT(marker.blue(), 240);
    QColor track = image.pixelColor(4 + 190, 4 + 28);
    EXPECT_LT(track.green() - track.red(), 10);
}

}  // namespace
