// The charge cards' rules at their boundaries: the heat state and scale, the sailing band's
// colours, state row and write order, the calibration phases and steps, the slider grids and
// the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/care/care_rules.h"
#include "platform/calendar.h"

namespace voltaro::window {
namespace {

using control::CalibrationPhase;
using control::SailingPhase;

// The rules are tried in order: calibration, the engine's pause, then the temperature. Each of the
// first two rows also satisfies or contradicts a later rule, so a changed order fails here.
TEST(CareHeatState, FirstRuleThatHoldsWins) {
    struct Case {
        const char* name;
        bool calibrating;
        bool paused;
        double t;
        CareHue color;
        const char* text;
    };
    // Thresholds 38 (pause) and 35 (resume).
    const Case cases[] = {
        {"calibrating beats everything", true, true, 50, CareHue::purple, "校准进行中：过热保护已临时暂停"},
        {"paused by heat", false, true, 20, CareHue::red, "已暂停充电：温度过高"},
        {"below resume", false, false, 30, CareHue::green, "温度正常"},
        {"at resume is normal", false, false, 35.0, CareHue::green, "温度正常"},
        {"just above resume", false, false, 35.01, CareHue::orange, "温度偏高"},
        {"between", false, false, 36.0, CareHue::orange, "温度偏高"},
        {"just below pause", false, false, 37.99, CareHue::orange, "温度偏高"},
        {"at pause is too hot", false, false, 38.0, CareHue::red, "温度过高"},
        {"above pause", false, false, 45, CareHue::red, "温度过高"},
    };
    for (const auto& c : cases) {
        auto state = heatState(c.calibrating, c.paused, c.t, 38, 35);
        EXPECT_EQ(state.color, c.color) << c.name;
        EXPECT_EQ(state.text, c.text) << c.name;
    }
}

// Segment i stands for 20 + 0.4 * i degrees, so segment 45 is 38.0 and the last one, 99, is 59.6.
TEST(CareHeatScale, SegmentsStandForTwentyPlusPointFourStrictly) {
    EXPECT_EQ(scaleTemperature(0), 20.0);
    EXPECT_EQ(scaleTemperature(45), 38.0);
    EXPECT_EQ(scaleTemperature(99), 59.6);
    struct Case {
        const char* name;
        double pause;
        double resume;
        int green;
        int orange;
        int red;
    };
    // A segment is green strictly below the resume threshold, orange strictly below the pause
    // threshold and red otherwise. With 38 and 35, segments 0 to 37 are green (37 is 34.8), 38 to
    // 44 orange and 45 to 99 red: 38, 7 and 55. In the last row segment 45 is exactly 38.0 and
    // already orange, unlike the state text, where a reading equal to the resume threshold is
    // still normal.
    const Case cases[] = {
        {"defaults", 38, 35, 38, 7, 55},
        {"pause at the scale's start", 20, 20, 0, 0, 100},
        {"resume above the scale", 70, 65, 100, 0, 0},
        {"resume at exactly 38.0", 39.0, 38.0, 45, 3, 52},
    };
    for (const auto& c : cases) {
        // Counting the segments finds a shifted boundary as well as a missing colour.
        int counts[3] = {};
        for (int i = 0; i < 100; ++i) {
            auto color = temperatureBarColor(i, c.pause, c.resume);
            // The whole colour is compared, opacity included, so the right hue at a wrong strength
            // also counts as a failure.
            if (color == CareColor{CareHue::green, 0.3})
                ++counts[0];
            else if (color == CareColor{CareHue::orange, 0.4})
                ++counts[1];
            else if (color == CareColor{CareHue::red, 0.5})
                ++counts[2];
            else
                ADD_FAILURE() << c.name << ": segment " << i << " has no colour of the scale";
        }
        EXPECT_EQ(counts[0], c.green) << c.name;
        EXPECT_EQ(counts[1], c.orange) << c.name;
        EXPECT_EQ(counts[2], c.red) << c.name;
    }
}

// The maximum is one degree below the pause threshold, cut to a whole degree and never under 20.
// 38.5 gives 37, 21 gives the single point 20, and 15 gives 20 as well, where 14 would put the
// maximum below the minimum.
TEST(CareHeatScale, ResumeRangeFollowsThePauseThresholdAndNeverInverts) {
    struct Case {
        const char* name;
        double pause;
        int maximum;
    };
    const Case cases[] = {
        {"default", 38, 37}, {"lowest pause", 35, 34}, {"highest pause", 60, 59},
        {"at 21", 21, 20},   {"below 21", 15, 20},     {"fractional", 38.5, 37},
    };
    for (const auto& c : cases) EXPECT_EQ(resumeThresholdGrid(c.pause), (SliderGrid{20, c.maximum, 1})) << c.name;
}

// For a band from 75 to 80, both 75 and 80 belong to the band; 74 and 81 are the first values
// outside it.
TEST(CareSailing, RangeColourIncludesBothEnds) {
    struct Case {
        int p;
        CareColor color;
    };
    const CareColor green{CareHue::green, 0.3}, blue{CareHue::blue, 0.5}, orange{CareHue::orange, 0.3};
    const Case cases[] = {{0, green}, {74, green}, {75, blue}, {80, blue}, {81, orange}, {99, orange}};
    for (const auto& c : cases) EXPECT_EQ(sailingRangeColor(c.p, 75, 80), c.color) << c.p;
}

// A pause replaces the phase altogether: the row paused with a reason is in the charging phase,
// yet names no target. Charging aims at the upper limit, discharging at the lower one, and idle
// has no target.
TEST(CareSailing, StateRowByPhaseAndPause) {
    struct Case {
        const char* name;
        bool paused;
        std::optional<std::string> reason;
        SailingPhase phase;
        CareHue dot;
        std::string text;
        CareHue textColor;
    };
    // A pause without a reason keeps its prefix and ends after the colon.
    const Case cases[] = {
        {"charging", false, std::nullopt, SailingPhase::charging, CareHue::green, "充电中 → 目标 80%",
         CareHue::secondary},
        {"discharging", false, std::nullopt, SailingPhase::discharging, CareHue::green, "放电中 → 目标 75%",
         CareHue::secondary},
        {"idle", false, std::nullopt, SailingPhase::idle, CareHue::green, "待机中", CareHue::secondary},
        {"paused with a reason", true, "温度过高", SailingPhase::charging, CareHue::orange, "已暂停：温度过高",
         CareHue::orange},
        {"paused without one", true, std::nullopt, SailingPhase::idle, CareHue::orange, "已暂停：", CareHue::orange},
    };
    for (const auto& c : cases) {
        auto row = sailingStateRow(c.paused, c.reason, c.phase, 80, 75);
        EXPECT_EQ(row.dot.hue, c.dot) << c.name;
        EXPECT_EQ(row.text, c.text) << c.name;
        EXPECT_EQ(row.textColor.hue, c.textColor) << c.name;
    }
}

// The upper limit takes the charge limit as it stands; setting it may change what the owner then
// reports, so the lower limit is computed from a second read.
TEST(CareSailing, BandWriteSetsUpperFromTheLimitThenLowerFromTheLimitReadAgain) {
    struct Case {
        const char* name;
        double slider;
        int limitBefore;
        int limitAfter;  // what the owner reports once the upper limit is set
        int upper;
        int lower;
    };
    // Lower is the limit less the rounded difference, where the difference is at least 1 and the
    // result at least 20. 4.5 rounds to 5 and gives 75, 4.49 gives 76, 0.2 rounds to 0, is raised
    // to 1 and gives 79, and 25 - 10 = 15 is raised to 20. In the last row upper is written as 80,
    // the limit then reads 85, and 85 - 5 = 80.
    const Case cases[] = {
        {"whole value", 10, 80, 80, 80, 70},         {"half rounds away from zero", 4.5, 80, 80, 80, 75},
        {"just under a half", 4.49, 80, 80, 80, 76}, {"difference at least 1", 0.2, 80, 80, 80, 79},
        {"never below 20", 10, 25, 25, 25, 20},      {"the limit read again", 5, 80, 85, 80, 80},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        bool upperSet = false;
        SailingBandOwner owner{
            [&] { return upperSet ? c.limitAfter : c.limitBefore; },
            [&](int v) {
                upperSet = true;
                calls.push_back("upper " + std::to_string(v));
            },
            [&](int v) { calls.push_back("lower " + std::to_string(v)); },
        };
        writeSailingBand(c.slider, owner);
        // Comparing the full list checks the order and also that each setter is called exactly
        // once.
        EXPECT_EQ(calls,
                  (std::vector<std::string>{"upper " + std::to_string(c.upper), "lower " + std::to_string(c.lower)}))
            << c.name;
    }
    // Halves go away from zero on both sides, whereas rounding halves to even would give 2 and -2.
    EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
    EXPECT_EQ(sailingTargetText(75), "→ 将航海至 75 %.");
    EXPECT_EQ(sailingDifferenceText(5), "5 %");
}

// From holding onwards the step in progress already counts as completed: holding marks two steps,
// discharging three, charging back four. The first charge marks none while it runs.
TEST(CareCalibration, PhaseTextsAndSteps) {
    struct Case {
        CalibrationPhase phase;
        const char* text;
        std::vector<bool> done;
    };
    const Case cases[] = {
        {CalibrationPhase::idle, "待校准", {false, false, false, false, false}},
        {CalibrationPhase::charging, "正在充电至 100%", {false, false, false, false, false}},
        {CalibrationPhase::holding, "保持电量稳定中", {true, true, false, false, false}},
        {CalibrationPhase::discharging, "正在放电至 35%", {true, true, true, false, false}},
        {CalibrationPhase::chargingBack, "正在充回原限制", {true, true, true, true, false}},
        {CalibrationPhase::completed, "校准完成", {true, true, true, true, true}},
    };
    const std::vector<std::string> names = {"充电", "保持", "放电", "充回", "完成"};
    for (const auto& c : cases) {
        // The target of 35 is passed for each phase, but appears only in the discharging text.
        EXPECT_EQ(calibrationPhaseText(c.phase, 35), c.text);
        auto steps = calibrationPhases(c.phase);
        // Checked first, so that the loop may index five steps.
        ASSERT_EQ(steps.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(steps[i].name, names[i]);
            EXPECT_EQ(steps[i].completed, c.done[i]) << c.text << " step " << i + 1;
        }
    }
}

// Progress comes in on a scale from 0 to 100 and not as a fraction. Rounding is to the nearest, so
// 99.6 already reads 100%.
TEST(CareCalibration, ProgressRoundsToWholePercent) {
    struct Case {
        double progress;
        const char* text;
    };
    const Case cases[] = {{0, "0%"}, {29.6, "30%"}, {29.4, "29%"}, {99.6, "100%"}, {100, "100%"}};
    for (const auto& c : cases) EXPECT_EQ(calibrationProgressPercent(c.progress), c.text) << c.progress;
}

// The line must not depend on the machine that runs the test, so the zone is fixed to UTC while it
// is built.
TEST(CareCalibration, LastDateInChineseWhateverTheLocale) {
    const char* zone = std::getenv("TZ");
    // The text is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    // 2025-03-07 08:00 UTC.
    auto date = platform::calendar::composeLenient(2025, 3, 7, 8, 0);
    ASSERT_TRUE(date);
    // Month and day are written without a leading zero, hour and minute with one.
    EXPECT_EQ(lastCalibrationLine(*date), "上次校准：2025年3月7日 08:00");
    // A variable that was not set is removed again rather than set to an empty text, which is a
    // different state for the process.
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
}

// Snapping counts steps from the grid's minimum, takes the nearest and keeps the result within the
// range. It affects what the knob shows, not the stored value.
TEST(CareSliders, StoredValuesShowSnappedToTheGrid) {
    struct Case {
        const char* name;
        double stored;
        SliderGrid grid;
        int shown;
    };
    // On the target grid, from 10 to 50 in steps of 5, 33 is 4.6 steps up and goes to 35, while 32
    // is 4.4 steps up and goes to 30. A value that is not a number falls to the minimum, and a
    // grid with a single point always gives that point.
    const Case cases[] = {
        {"on the grid", 35, kCalibrationTargetGrid, 35},
        {"off the grid rounds to the nearest", 33, kCalibrationTargetGrid, 35},
        {"off the grid, lower half", 32, kCalibrationTargetGrid, 30},
        {"below the range", 5, kCalibrationTargetGrid, 10},
        {"above the range", 90, kCalibrationTargetGrid, 50},
        {"pause below its range", 15, kPauseThresholdGrid, 35},
        {"fractional threshold", 36.6, kPauseThresholdGrid, 37},
        {"difference above 30", 57, kSailingDifferenceGrid, 30},
        {"not a number", std::nan(""), kPauseThresholdGrid, 35},
        {"single point", 50, SliderGrid{20, 20, 1}, 20},
    };
    for (const auto& c : cases) EXPECT_EQ(snapToGrid(c.stored, c.grid), c.shown) << c.name;
}

// Limits below 80 need both the user's permission and a machine whose system does not govern the
// limit itself.
TEST(CareChargeLimit, LowestLimitWarningAndTexts) {
    struct Case {
        bool native;
        bool allow;
        int lowest;
    };
    // With the system limit, the permission makes no difference: both rows give 80. 20 is reached
    // in just one of the four combinations.
    const Case cases[] = {{true, false, 80}, {true, true, 80}, {false, true, 20}, {false, false, 80}};
    for (const auto& c : cases) {
        EXPECT_EQ(lowestSelectableLimit(c.native, c.allow), c.lowest) << c.native << c.allow;
        EXPECT_EQ(chargeLimitGrid(c.native, c.allow), (SliderGrid{c.lowest, 100, 1}));
    }
    // The comparison is strict, so a limit of exactly 50 gives no warning.
    EXPECT_FALSE(showsLowLimitWarning(50));
    EXPECT_TRUE(showsLowLimitWarning(49));
    EXPECT_EQ(percentText(80), "80%");
    EXPECT_EQ(lowLimitWarningText(),
              "上限低于 50% "
              "时电池会长期停在低电量，容量统计更容易失准（表现为电量跳变、低电量突然关机）。建议定期做一次完整校准。");
    EXPECT_EQ(below80Explanation(true),
              "macOS 26.4+ 的系统充电上限仅支持 80%-100%，低于 80% 的限制无法生效（与 Tidecap 1.39 行为一致）。");
    EXPECT_EQ(below80Explanation(false),
              "为大多数用户的最佳体验考虑，低于 80% "
              "的充电限制需要在此手动开启。长期让电池停在低电量会提高容量统计失准的概率（电量跳变、低电量突然关机），请"
              "谨慎使用。");
}

// Readouts keep one decimal even for whole values, and rounding can carry: 79.96 becomes 80.0.
// Thresholds are whole degrees and show none.
TEST(CareTexts, OneDecimalReadoutsAndTemperatures) {
    struct Case {
        double value;
        const char* readout;
    };
    const Case cases[] = {{80, "80.0%"}, {79.96, "80.0%"}, {0, "0.0%"}, {79.6, "79.6%"}};
    for (const auto& c : cases) EXPECT_EQ(readoutText(c.value), c.readout);
    EXPECT_EQ(currentTemperatureText(36.43), "当前温度：36.4 °C");
    EXPECT_EQ(thresholdText(38.0), "38°C");
}

}  // namespace
}  // namespace voltaro::window
