// The dashboard's rules without widgets: the data tables, the chart cards' headers, series and
// power window, the power chips, the calibration texts and the chart's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include "app/telemetry/power_flow.h"
#include "app/window/dashboard/dashboard_chart_cards.h"
#include "app/window/dashboard/dashboard_chart_plot.h"
#include "app/window/dashboard/dashboard_power_cards.h"
#include "app/window/dashboard/dashboard_data_tables.h"
#include "platform/format.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

using namespace voltaro;
using namespace voltaro::window;
using telemetry::BatteryStatus;

namespace {

// Stands for a reading that could not be taken; the tests use it to check that texts show a
// fallback instead of "nan".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Rows = std::vector<SpecTableRow>;

// Returns the value of the first row with the label. A missing row gives a text with the label in
// it, so a failed comparison names the row that was absent.
std::string valueOf(const Rows& rows, const std::string& label) {
    for (const auto& r : rows)
        if (r.label == label) return r.value;
    return "<missing " + label + ">";
}

// ---- data tables ---------------------------------------------------------------------------

TEST(SpecTablesTest, BatteryRowsInOrder) {
    // Without live telemetry the power row comes from s.power and the system load is a dash. Signs
    // are dropped: -1500 mA reads as 1.5 A and -18.5 W as 18.50 W.
    BatteryStatus s;
    s.amperage = -1500;
    s.voltage = 12.345;
    s.power = -18.5;
    s.currentCapacity = 3120;
    Rows expected{{"电流:", "1.5 A"}, {"电压:", "12.35 V"},      {"功率:", "18.50 W"},
                  {"系统负载:", "—"}, {"低电量模式:", "已关闭"}, {"电池充电:", "3120 mAh"}};
    EXPECT_EQ(batterySpecRows(s), expected);
    // Live telemetry switches the power row from s.power to batteryChargePower, so -7.25 appears
    // as 7.25 W although s.power is still -18.5.
    s.hasLivePowerTelemetry = true;
    s.batteryChargePower = -7.25;
    s.systemLoadPower = 9.5;
    s.isLowPowerMode = true;
    auto live = batterySpecRows(s);
    EXPECT_EQ(valueOf(live, "功率:"), "7.25 W");
    EXPECT_EQ(valueOf(live, "系统负载:"), "9.50 W");
    EXPECT_EQ(valueOf(live, "低电量模式:"), "已开启");
}

TEST(SpecTablesTest, HealthRows) {
    BatteryStatus s;
    s.designCapacity = 4563;
    s.maxCapacity = 4390;
    s.healthPercentage = 96.2;
    s.cycleCount = 128;
    // The highest temperature that still counts as normal: 45.0 gives Normal, 45.1 gives Warning.
    // NaN gives Warning too, so an unreadable temperature does not pass for a normal one.
    s.temperature = 45.0;
    Rows expected{{"设计容量:", "4563 mAh  100 %"},
                  {"最大容量:", "4390 mAh  96 %"},
                  {"macOS 状态:", "Normal"},
                  {"循环次数:", "128"},
                  {"电池序列号:", "—"}};
    EXPECT_EQ(batteryHealthRows(s), expected);
    s.temperature = 45.1;
    EXPECT_EQ(valueOf(batteryHealthRows(s), "macOS 状态:"), "Warning");
    s.temperature = kNaN;
    EXPECT_EQ(valueOf(batteryHealthRows(s), "macOS 状态:"), "Warning");
    // The row keeps the serial number character for character, markup included; nothing is
    // stripped or escaped at this level.
    s.serialNumber = "F8Y<b>1</b>";
    EXPECT_EQ(valueOf(batteryHealthRows(s), "电池序列号:"), "F8Y<b>1</b>");
}

// One adapter reading with the rows it must produce; note tells whether the table carries a note
// as well.
struct AdapterCase {
    const char* name;
    bool plugged, supplying, live;
    double current, voltage, inputPower;
    std::int64_t wattage;
    std::string description;
    Rows expected;
    bool note;
};

class AdapterRowsTest : public ::testing::TestWithParam<AdapterCase> {};

// Checks the rows directly and then the whole table, which has to be the third of specTables().
TEST_P(AdapterRowsTest, Rows) {
    const auto& c = GetParam();
    BatteryStatus s;
    s.isPluggedIn = c.plugged;
    s.isBatterySupplyingSystem = c.supplying;
    s.hasLivePowerTelemetry = c.live;
    s.adapterCurrent = c.current;
    s.adapterVoltage = c.voltage;
    s.adapterInputPower = c.inputPower;
    s.adapterWattage = c.wattage;
    s.adapterDescription = c.description;
    EXPECT_EQ(adapterSpecRows(s), c.expected);
    auto table = specTables(s)[2];
    EXPECT_EQ(table.title, "电源适配器规格");
    EXPECT_EQ(table.note.has_value(), c.note);
}

// Missing measurements are derived where possible. With live power, 45 W at the assumed 20 V gives
// 2.25 A, and the 96 W rating gives 96 / 20 = 4.80 A. Without live power the 45 W is ignored, so
// current and power are dashes while the rating still shows. Measured values such as 1.5 A and 15
// V are used as they are, and a rating of 0 turns the whole power row into a dash. A battery that
// supplies the system while plugged in gives no rows, only the note.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterRowsTest,
    ::testing::Values(
        AdapterCase{
            "Unplugged", false, false, true, 0, 0, 0, 96, "", {{"电流:", "—"}, {"电压:", "—"}, {"功率:", "—"}}, true},
        AdapterCase{"SupplyingGivesNoRows", true, true, true, 0, 0, 0, 96, "", {}, true},
        AdapterCase{"LiveWithoutCurrentOrVoltage",
                    true,
                    false,
                    true,
                    0,
                    0,
                    45,
                    96,
                    "96W USB-C",
                    {{"适配器名称:", "96W USB-C"},
                     {"电流:", "2.25 A 的 4.80 A"},
                     {"电压:", "20.00 V 的 20 V"},
                     {"功率:", "45.00 W 的 96 W"}},
                    false},
        AdapterCase{"NotLiveWithoutCurrent",
                    true,
                    false,
                    false,
                    0,
                    0,
                    45,
                    67,
                    "",
                    {{"适配器名称:", "—"}, {"电流:", "—"}, {"电压:", "20.00 V 的 20 V"}, {"功率:", "— 的 67 W"}},
                    false},
        AdapterCase{"NoRatingWithMeasuredCurrent",
                    true,
                    false,
                    true,
                    1.5,
                    15,
                    22.5,
                    0,
                    "",
                    {{"适配器名称:", "—"}, {"电流:", "1.50 A 的 0.00 A"}, {"电压:", "15.00 V 的 20 V"}, {"功率:", "—"}},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- chart cards ---------------------------------------------------------------------------

struct DurationCase {
    std::int64_t minutes;
    const char* text;
};

// Minutes split into hours and the rest, 95 = 60 + 35, without padding. Zero and negative values
// mean that no estimate is known and give "--".
TEST(ChartCardsTest, DurationText) {
    for (auto c : {DurationCase{95, "1小时35分钟"}, DurationCase{30, "0小时30分钟"}, DurationCase{120, "2小时0分钟"},
                   DurationCase{1, "0小时1分钟"}, DurationCase{0, "--"}, DurationCase{-5, "--"}})
        EXPECT_EQ(durationText(c.minutes), c.text) << c.minutes;
}

TEST(ChartCardsTest, Headers) {
    BatteryStatus s;
    s.percentage = 64.4;
    s.isCharging = true;
    s.isPluggedIn = true;
    s.timeToFull = 95;
    auto level = levelHeader(s);
    EXPECT_EQ(level.timeToFull, "1小时35分钟");
    EXPECT_EQ(level.level, "64%");
    EXPECT_EQ(level.symbol, "battery.100.bolt");
    // The time to full is still 95 here; it is hidden because the battery no longer charges.
    s.isCharging = false;
    s.isPluggedIn = false;
    EXPECT_EQ(levelHeader(s).timeToFull, "--");
    EXPECT_EQ(levelHeader(s).symbol, "battery.50");
    // Charging again, but with an estimate of 0, so "--" now comes from the missing estimate and
    // not from the charging state.
    s.isCharging = true;
    s.timeToFull = 0;
    EXPECT_EQ(levelHeader(s).timeToFull, "--");

    // No temperature has been set yet, and the default counts as no reading.
    EXPECT_EQ(temperatureHeaderText(s), "--");
    s.temperature = 31.26;
    EXPECT_EQ(temperatureHeaderText(s), "31.3°C");

    // A default status has no time to empty, so the field is absent; a single minute is enough to
    // bring it in. The average is passed in by the caller and has its own "--" when absent.
    EXPECT_FALSE(wattsHeader(s, std::nullopt).timeToEmpty);
    EXPECT_EQ(wattsHeader(s, std::nullopt).average, "--");
    s.timeToEmpty = 1;
    EXPECT_EQ(wattsHeader(s, 11.0).timeToEmpty, "0小时1分钟");
    EXPECT_EQ(wattsHeader(s, 11.0).average, "11.00 瓦");

    s.healthPercentage = 96.4;
    s.cycleCount = 128;
    EXPECT_EQ(capacityHeaderText(s), "96 %");
    EXPECT_EQ(cycleHeaderText(s), "128 循环");
}

// A fixed moment that stands for now, so window limits do not depend on when the tests run.
platform::Date now0() {
    return platform::dateFromSeconds1970(1798400000);
}
// Goes through whole milliseconds, so equal arguments give equal dates and a sample can sit
// exactly on a cutoff.
platform::Date ago(double seconds) {
    return now0() - std::chrono::milliseconds(std::llround(seconds * 1000));
}

// In a window of 300 s the sample from 400 s ago is too old and the one at 100 s is NaN, which
// leaves 10 and 12 with the average 11.
TEST(ChartCardsTest, WattsWindowDropsOldAndNonFiniteSamples) {
    std::vector<telemetry::MetricSample> history{{ago(400), 30}, {ago(200), 10}, {ago(100), kNaN}, {ago(50), 12}};
    auto samples = windowSamples(history, 300, now0());
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(windowAverage(samples), 11.0);
    // The sample exactly at the cutoff counts.
    EXPECT_EQ(windowSamples({{ago(300), 4}}, 300, now0()).size(), 1u);
    // Within 30 s there is no sample, so the average is absent rather than 0 or NaN.
    EXPECT_FALSE(windowAverage(windowSamples(history, 30, now0())));

    // The histories are positional: level comes first, watts third, then capacity and cycles.
    DashboardHistories none{{}, {}, history, {}, {}};
    // On the watts card the dashed line is the average of the window, 11; the charge limit of 80
    // passed here plays no part.
    auto input = chartInput(DashboardChartKind::watts, none, 80, 300, now0());
    EXPECT_EQ(input.dashedLine, 11.0);
    EXPECT_EQ(input.series.samples().size(), 2u);
    auto empty = chartInput(DashboardChartKind::watts, none, 80, 30, now0());
    EXPECT_FALSE(empty.dashedLine);
    EXPECT_TRUE(empty.series.empty());
    // A window edited to something huge keeps every sample instead of overflowing.
    EXPECT_EQ(windowSamples(history, 1e300, now0()).size(), 3u);
}

TEST(ChartCardsTest, LevelCardShowsTheLastDayOnAFixedAxisWithTheLimit) {
    // 90000 s is 25 hours, just outside the day of 86400 s, so only two samples stay. The power
    // window of 900 s passed below does not shorten this card.
    std::vector<telemetry::LevelSample> level{{ago(90000), 20}, {ago(3600), 60}, {ago(60), 64}};
    DashboardHistories h{level, {}, {}, {}, {}};
    auto input = chartInput(DashboardChartKind::level, h, 80, 900, now0());
    EXPECT_EQ(input.series.samples().size(), 2u);
    EXPECT_EQ(input.series.range(), (ChartRange{0, 100}));
    EXPECT_EQ(input.dashedLine, 80.0);
    ASSERT_TRUE(input.series.timeRange());
    // The axis ends at now, not at the last sample from a minute ago, and starts a full day
    // earlier.
    EXPECT_EQ(input.series.timeRange()->upper, now0());
    EXPECT_EQ(input.series.timeRange()->lower, ago(86400));
}

// The oldest point is 400 days back and still drawn: neither the day of the level card nor the
// power window is applied to these two.
TEST(ChartCardsTest, CapacityAndCycleCardsDrawEveryPointHoweverOld) {
    std::vector<telemetry::MetricSample> old{{ago(86400.0 * 400), 99}, {ago(86400.0 * 30), 97}, {ago(10), 96}};
    DashboardHistories h{{}, {}, {}, old, old};
    EXPECT_EQ(chartInput(DashboardChartKind::capacity, h, 80, 900, now0()).series.samples().size(), 3u);
    EXPECT_EQ(chartInput(DashboardChartKind::cycles, h, 80, 900, now0()).series.samples().size(), 3u);
    EXPECT_EQ(chartInput(DashboardChartKind::capacity, h, 80, 900, now0()).series.metric(),
              DashboardChartMetric::capacity);
}

// A stored window matches an option only when it is exactly equal. Half a second more than 1800
// falls back to the label "15 m", yet no option is checked, and 600 has no check mark either.
TEST(ChartCardsTest, PickerLabelsByExactEquality) {
    EXPECT_EQ(powerWindowLabel(300), "5 m");
    EXPECT_EQ(powerWindowLabel(1800), "30 m");
    EXPECT_EQ(checkedPowerWindowOption(1800), 2u);
    EXPECT_EQ(powerWindowLabel(1800.5), "15 m");
    EXPECT_FALSE(checkedPowerWindowOption(1800.5));
    EXPECT_FALSE(checkedPowerWindowOption(600));
}

// The sandbox belongs to the fixture, so it exists before a test body opens its settings, which
// live in a domain of their own.
class PowerWindowStoreTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    platform::UserDefaults& defaults() { return platform::UserDefaults::domain("com.voltaro.dashboard-test"); }
};

// The choice has to be stored as a double even for a whole number like 1800. Reading is more
// lenient: an integer 600 is accepted and kept, while a missing value and NaN both give the
// default of 900.
TEST_F(PowerWindowStoreTest, MissingReadsAs900AndAChoiceIsADouble) {
    EXPECT_EQ(storedPowerWindow(defaults()), 900);
    storePowerWindow(defaults(), 1800);
    auto stored = defaults().object(kPowerWindowKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isDouble());
    platform::UserDefaults::resetAll();  // as after a restart
    EXPECT_EQ(storedPowerWindow(defaults()), 1800);
    EXPECT_EQ(powerWindowLabel(storedPowerWindow(defaults())), "30 m");
    (void)defaults().set(kPowerWindowKey, platform::Value(600));
    EXPECT_EQ(storedPowerWindow(defaults()), 600);  // not an option, used unchanged
    (void)defaults().set(kPowerWindowKey, platform::Value(kNaN));
    EXPECT_EQ(storedPowerWindow(defaults()), 900);
}

// ---- power chips ---------------------------------------------------------------------------

std::string chip(const std::vector<PowerChip>& chips, const std::string& title) {
    // Returns the first chip with the title; the marker for a missing one differs from the dash
    // that a chip without a reading shows.
    for (const auto& c : chips)
        if (c.title == title) return c.value;
    return "<missing>";
}

TEST(PowerChipsTest, SevenChipsInOrder) {
    // Even a default state without readings gives all seven chips, so the card's layout does not
    // change when data is absent.
    telemetry::PowerDisplayState d;
    auto chips = powerChips(d);
    std::vector<std::string> titles, icons;
    for (const auto& c : chips) {
        titles.push_back(c.title);
        icons.push_back(c.icon);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"电源适配器", "MacBook", "电池", "CPU", "GPU", "USB", "其他"}));
    EXPECT_EQ(icons, (std::vector<std::string>{"bolt.fill", "laptopcomputer", "battery.100.bolt", "cpu",
                                               "square.grid.3x3", "cable.connector", "ellipsis.circle"}));
}

TEST(PowerChipsTest, LiveAndNotLiveReadings) {
    telemetry::PowerDisplayState d;
    d.freshness = telemetry::PowerDataFreshness::fresh;
    // A reference into the display state: later changes to s are seen by the next powerChips(d).
    auto& s = d.status;
    s.hasLivePowerTelemetry = true;
    s.isPluggedIn = true;
    s.adapterInputPower = 45.04;
    s.systemLoadPower = 20.0;
    // The battery chip shows the amount without its direction, so -3.26 becomes 3.3 W.
    s.batteryChargePower = -3.26;
    auto chips = powerChips(d);
    EXPECT_EQ(chip(chips, "电源适配器"), "45.0 W");
    EXPECT_EQ(chip(chips, "MacBook"), "20.0 W");
    EXPECT_EQ(chip(chips, "电池"), "3.3 W");
    s.systemLoadPower = kNaN;
    EXPECT_EQ(chip(powerChips(d), "MacBook"), "—");

    // Without live telemetry the adapter has no reading. The battery chip uses s.power only on an
    // unplugged machine; while plugged in it stays a dash, although -12.3 is set.
    s.hasLivePowerTelemetry = false;
    s.power = -12.3;
    EXPECT_EQ(chip(powerChips(d), "电源适配器"), "—");
    EXPECT_EQ(chip(powerChips(d), "电池"), "—");
    s.isPluggedIn = false;
    EXPECT_EQ(chip(powerChips(d), "电池"), "12.3 W");
    s.power = kNaN;
    EXPECT_EQ(chip(powerChips(d), "电池"), "—");
}

// Compares the chips with a MenuBarPowerFlow built from the same status instead of with fixed
// numbers, so the test holds the chips to the flow's own split of the power.
TEST(PowerChipsTest, BreakdownChipsFollowTheFlow) {
    telemetry::PowerDisplayState d;
    d.freshness = telemetry::PowerDataFreshness::fresh;
    auto& s = d.status;
    s.hasLivePowerTelemetry = true;
    s.isPluggedIn = true;
    s.adapterInputPower = 30;
    s.systemLoadPower = 30;
    s.hasPowerBreakdown = true;
    s.hasSoCPower = true;
    s.socPower = 4.26;
    s.hasGPUPower = true;
    s.gpuPower = 1.2;
    s.hasUSBPower = true;
    s.usbPower = 0.8;
    telemetry::MenuBarPowerFlow flow(s, true);
    auto chips = powerChips(d);
    // Whatever the flow holds is what the chips show; an absent value is the dash.
    auto expect = [](std::optional<double> v) {
        return v && std::isfinite(*v) ? platform::formatC("%.1f W", *v) : std::string("—");
    };
    // The CPU chip takes the processor's own value and falls back to the whole chip's power when
    // the flow has none; this status supplies only the latter, 4.26.
    EXPECT_EQ(chip(chips, "CPU"), expect(flow.cpu ? flow.cpu : flow.soc));
    EXPECT_EQ(chip(chips, "GPU"), expect(flow.gpu));
    EXPECT_EQ(chip(chips, "USB"), expect(flow.usb));
    std::optional<double> other;
    // The last chip adds the display to the remainder, since the display has no chip of its own.
    // Without a remainder it is a dash, even if a display value exists.
    if (flow.remainder) other = *flow.remainder + flow.display.value_or(0);
    EXPECT_EQ(chip(chips, "其他"), expect(other));

    // An expired reading must act like a flow built with false as its second argument, although
    // the numbers in the status are unchanged.
    d.freshness = telemetry::PowerDataFreshness::expired;
    telemetry::MenuBarPowerFlow stale(s, false);
    EXPECT_EQ(chip(powerChips(d), "GPU"), expect(stale.gpu));
}

TEST(CalibrationTextsTest, ProgressAndLastDate) {
    // The text drops the fraction, so 42.9 reads as 42% and never runs ahead of the calibration,
    // while the bar keeps 0.429. The bar is held to at most 1, as 250 shows, and NaN counts as 0
    // in both.
    EXPECT_EQ(calibrationProgressText(42.9), "校准进行中 42%");
    EXPECT_DOUBLE_EQ(calibrationFraction(42.9), 0.429);
    EXPECT_EQ(calibrationProgressText(kNaN), "校准进行中 0%");
    EXPECT_EQ(calibrationFraction(kNaN), 0);
    EXPECT_EQ(calibrationFraction(250), 1);
    EXPECT_EQ(lastCalibrationText(std::nullopt), "-");
    // The calendar day of this moment depends on the time zone, so only the digits of the year are
    // looked for.
    auto text = lastCalibrationText(platform::dateFromSeconds1970(1798400000));
    EXPECT_NE(text, "-");
    EXPECT_NE(text.find("26"), std::string::npos) << text;  // the short year of 2026-12-28
}

// ---- the chart's frame ---------------------------------------------------------------------

class ChartPlotTest : public ::testing::Test {
protected:
    // Time moves when a test advances it, which lets the animation tests tell 179 ms from 180 ms
    // without waiting.
    platform::VirtualRuntime runtime;
    platform::MonoTime now() { return runtime.now(); }
};

// One sample an hour, the last one at now, with the values 40, 41, 42 and so on; levelSeries(3)
// therefore spans 7200 s.
DashboardChartSeries levelSeries(std::size_t count) {
    std::vector<DashboardChartSample> samples;
    for (std::size_t i = 0; i < count; ++i) samples.push_back({ago(3600.0 * (count - 1 - i)), 40.0 + double(i)});
    return DashboardChartSeries(samples, DashboardChartMetric::percentage, ChartRange{0, 100});
}

// setPointer tells whether the chart has to be redrawn. Only the horizontal move counts: 0.24 is
// dropped even though y goes from 50 to 90, and the old x stays. Exactly 0.25 is enough. Clearing
// the pointer a second time changes nothing.
TEST_F(ChartPlotTest, AMoveUnderAQuarterPointChangesNothing) {
    DashboardChartPlot plot(levelSeries(3), 80.0);
    EXPECT_TRUE(plot.setPointer(ChartPoint{100, 50}, now()));
    EXPECT_FALSE(plot.setPointer(ChartPoint{100.24, 90}, now()));
    EXPECT_EQ(plot.pointer()->x, 100);
    EXPECT_TRUE(plot.setPointer(ChartPoint{100.25, 90}, now()));
    EXPECT_TRUE(plot.setPointer(std::nullopt, now()));
    EXPECT_FALSE(plot.setPointer(std::nullopt, now()));
}

TEST_F(ChartPlotTest, ThePlotEasesOver018Seconds) {
    DashboardChartPlot plot(levelSeries(3), std::nullopt);
    ChartSize size{300, 150};
    // Without a pointer there are no axes, so the plot takes the full width of 300.
    EXPECT_EQ(plot.frame(size, now()).plot, (ChartRect{0, 14, 300, 122}));
    plot.setPointer(ChartPoint{150, 50}, now());
    EXPECT_TRUE(plot.animating(now()));
    // Halfway through, the left edge is somewhere between 0 and 58; the exact place is left open,
    // so the easing curve may change. At 90 + 89 = 179 ms the animation still runs, and one more
    // millisecond ends it.
    runtime.advance(std::chrono::milliseconds(90));
    auto half = plot.frame(size, now()).plot;
    EXPECT_GT(half.x, 0);
    EXPECT_LT(half.x, 58);
    runtime.advance(std::chrono::milliseconds(89));
    EXPECT_TRUE(plot.animating(now()));
    runtime.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(plot.animating(now()));
    EXPECT_EQ(plot.frame(size, now()).plot, (ChartRect{58, 14, 234, 106}));
    EXPECT_EQ(plot.frame(size, now()).axesOpacity, 1);

    // Leaving the chart animates the way back as well. finishAnimation() jumps to its end without
    // any time passing, and then axes, labels and inspection have to be gone.
    plot.setPointer(std::nullopt, now());
    EXPECT_TRUE(plot.animating(now()));
    plot.finishAnimation();
    EXPECT_FALSE(plot.animating(now()));
    auto rest = plot.frame(size, now());
    EXPECT_EQ(rest.plot, (ChartRect{0, 14, 300, 122}));
    EXPECT_EQ(rest.axesOpacity, 0);
    EXPECT_TRUE(rest.valueLabels.empty());
    EXPECT_FALSE(rest.inspection);
}

TEST_F(ChartPlotTest, ReduceMotionNarrowsAtOnce) {
    DashboardChartPlot plot(levelSeries(3), std::nullopt);
    // Set before the pointer arrives, so the narrow plot is there in the very first frame.
    plot.setReduceMotion(true);
    plot.setPointer(ChartPoint{150, 50}, now());
    EXPECT_FALSE(plot.animating(now()));
    EXPECT_EQ(plot.frame({300, 150}, now()).plot, (ChartRect{58, 14, 234, 106}));
}

TEST_F(ChartPlotTest, InspectionOfTheNearestSample) {
    DashboardChartPlot plot(levelSeries(3), 80.0);
    plot.setReduceMotion(true);
    // Plot 58 ... 292: the right edge is the last sample.
    plot.setPointer(ChartPoint{290, 50}, now());
    // The pointer at 290 is (290 - 58) / 234 = 0.99 of the way across, so the third sample, 42, is
    // nearest. The marker goes to the sample's own x of 292 and not to the pointer.
    auto f = plot.frame({300, 150}, now());
    ASSERT_TRUE(f.inspection);
    EXPECT_EQ(f.inspection->index, 2u);
    EXPECT_EQ(f.inspection->valueText, "42%");
    EXPECT_EQ(f.inspection->point.x, 292);
    EXPECT_EQ(f.inspection->labelWidth, 110);
    // No room on the right: the label sits left of the marker.
    EXPECT_EQ(f.inspection->labelCenter.x, 292 - 55 - 10);
    EXPECT_EQ(f.inspection->labelCenter.y, 14 + 17);
    EXPECT_EQ(f.inspection->guideHeight, 150);
    EXPECT_EQ(f.inspection->timeText, chartTimeText(ago(0)));
    ASSERT_EQ(f.valueLabels.size(), 3u);
    EXPECT_EQ(f.valueLabels[0].text, "100%");
    EXPECT_EQ(f.valueLabels[1].text, "50%");
    EXPECT_EQ(f.valueLabels[2].text, "0%");
    // Value labels are centred in the 58 points left of the plot, less a gap of 7: 51 / 2 = 25.5.
    EXPECT_EQ(f.valueLabels[0].center.x, (58 - 7) / 2.0);
    ASSERT_EQ(f.timeLabels.size(), 3u);
    // The edge labels stay 18 pt inside the plot.
    EXPECT_EQ(f.timeLabels[0].center.x, 58 + 18);
    EXPECT_EQ(f.timeLabels[2].center.x, 292 - 18);
    // 21 below the plot's bottom at 120 gives 141, which applies because it is above the limit of
    // 150 - 7 = 143.
    EXPECT_EQ(f.timeLabels[1].center.y, std::min(150.0 - 7, 120.0 + 21));
    ASSERT_TRUE(f.dashedY);
    // The limit of 80 lies at 120 - 84.8 = 35.2, measured upwards from the bottom of the plot.
    EXPECT_DOUBLE_EQ(*f.dashedY, 120 - 106 * 0.8);
    // The spoken text names the selected sample first and then the range shown, two hours for
    // three hourly samples.
    EXPECT_EQ(plot.accessibleValue(plot.selectedIndex({300, 150})), "42%，" + chartDetailText(ago(0)) + "；显示范围：" +
                                                                        chartDetailText(ago(7200)) + " — " +
                                                                        chartDetailText(ago(0)));
}

TEST_F(ChartPlotTest, EmptyAndSingleSampleCharts) {
    // The rule at 5 W does not count as data: without samples there are no labels or inspection,
    // and the accessible text says that there is no history.
    DashboardChartPlot empty(DashboardChartSeries({}, DashboardChartMetric::watts), 5.0);
    EXPECT_TRUE(empty.setPointer(ChartPoint{10, 10}, now()));  // the pointer still follows
    auto f = empty.frame({300, 150}, now());
    EXPECT_FALSE(f.hasSamples);
    EXPECT_FALSE(f.inspection);
    EXPECT_TRUE(f.valueLabels.empty());
    EXPECT_EQ(empty.accessibleValue(std::nullopt), "暂无历史数据");

    // A lone sample is drawn as a dot in the middle, 300 / 2 = 150, as one point makes no line.
    // Under the pointer the inspection replaces the dot. There is one time label for the single
    // tick, but still three for the values.
    DashboardChartPlot one(levelSeries(1), std::nullopt);
    one.setReduceMotion(true);
    auto rest = one.frame({300, 150}, now());
    ASSERT_TRUE(rest.singleDot);
    EXPECT_EQ(rest.singleDot->x, 150);
    one.setPointer(ChartPoint{20, 20}, now());
    auto hovered = one.frame({300, 150}, now());
    EXPECT_FALSE(hovered.singleDot);
    ASSERT_TRUE(hovered.inspection);
    EXPECT_EQ(hovered.timeLabels.size(), 1u);
    EXPECT_EQ(hovered.valueLabels.size(), 3u);
}

TEST_F(ChartPlotTest, DashedRuleOnlyInsideTheRange) {
    // A rule of 80 lies above the axis end of 60 and is left out instead of being pressed against
    // the edge; NaN and infinity are left out too.
    for (double rule : {80.0, kNaN, std::numeric_limits<double>::infinity()}) {
        DashboardChartSeries series({{ago(60), 30}, {ago(0), 50}}, DashboardChartMetric::percentage, ChartRange{0, 60});
        DashboardChartPlot plot(series, rule);
        EXPECT_FALSE(plot.frame({300, 150}, now()).dashedY) << rule;
    }
    // The end of the range still belongs to it, so 60 is drawn at the top of the plot, y = 14.
    DashboardChartPlot edge(DashboardChartSeries({{ago(0), 30}}, DashboardChartMetric::percentage, ChartRange{0, 60}),
                            60.0);
    EXPECT_EQ(edge.frame({300, 150}, now()).dashedY, 14.0);
}

TEST_F(ChartPlotTest, AccessibleValueWithoutSelectionNamesTheLastSample) {
    DashboardChartPlot plot(levelSeries(2), std::nullopt);
    std::string value = plot.accessibleValue(std::nullopt);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // text begins with the last sample, 41%.
    EXPECT_EQ(value.rfind("41%，" + chartDetailText(ago(0)), 0), 0u) << value;
    EXPECT_NE(value.find("；显示范围："), std::string::npos);
}

// With fewer samples than columns there is nothing to thin out, and the points have to equal those
// of the series exactly.
TEST(CurvePointsTest, SparseSeriesKeepsEveryPoint) {
    auto series = levelSeries(3);
    ChartRect plot{0, 14, 300, 122};
    auto points = curvePoints(series, plot);
    ASSERT_EQ(points.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(points[i], series.point(i, plot));
}

TEST(CurvePointsTest, DenseSeriesKeepsEachColumnsEndsAndExtremes) {
    std::vector<DashboardChartSample> samples;
    // 1800 samples on 300 points of width put about six in each column, and the fast wave gives
    // the columns different peaks, so dropping the wrong sample would show.
    for (int i = 0; i < 1800; ++i) samples.push_back({ago(48.0 * (1799 - i)), 50 + 40 * std::sin(i * 0.37)});
    DashboardChartSeries series(samples, DashboardChartMetric::percentage, ChartRange{0, 100});
    ChartRect plot{0, 14, 300, 122};
    auto points = curvePoints(series, plot);
    // At most four points per column: first, last, lowest and highest. Columns run from 0 to 300,
    // as the last sample sits on the right edge, which makes 301.
    EXPECT_LE(points.size(), 4u * 301);
    EXPECT_LT(points.size(), 1800u);
    EXPECT_EQ(points.front(), series.point(0, plot));
    EXPECT_EQ(points.back(), series.point(1799, plot));
    std::map<int, std::vector<ChartPoint>> columns;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            // The points must not step back in x, or the line drawn through them would fold over
            // itself.
            EXPECT_GE(points[i].x, points[i - 1].x);
        }
        columns[int(std::floor(points[i].x))].push_back(points[i]);
    }
    // Every column's lowest and highest sample survive.
    std::map<int, std::pair<double, double>> extremes;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto p = series.point(i, plot);
        // try_emplace inserts only for a new column and otherwise returns the stored pair, so both
        // cases can be updated the same way below.
        auto [it, fresh] = extremes.try_emplace(int(std::floor(p.x)), p.y, p.y);
        it->second.first = std::min(it->second.first, p.y);
        it->second.second = std::max(it->second.second, p.y);
    }
    for (const auto& [column, range] : extremes) {
        ASSERT_LE(columns[column].size(), 4u) << column;
        // The start values lie outside any plot, so a column that lost its points fails the
        // comparisons. Because y grows downwards, top is the highest sample.
        double top = 1e9, bottom = -1e9;
        for (const auto& p : columns[column]) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        EXPECT_EQ(top, range.first) << column;
        EXPECT_EQ(bottom, range.second) << column;
    }
}

TEST(ChartTimeTextTest, LocalClockTimes) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    // 7265 s after midnight UTC is 02:01:05, and Shanghai is eight hours ahead. The time zone is a
    // setting of the whole process, so it is removed again at the end of the test.
    EXPECT_EQ(chartTimeText(platform::dateFromSeconds1970(1798329600 + 3600 * 2 + 65)), "10:01");
    EXPECT_EQ(chartDetailText(platform::dateFromSeconds1970(1798329600 + 3600 * 2 + 65)), "2026-12-27 10:01:05");
    ::unsetenv("TZ");
}

}  // namespace
