// The energy-delta step: unit divisors, the status of each channel between two samples, and the
// window bounds (up to 65 s accepted, so the battery service's 30 s idle cadence measures).
#include <gtest/gtest.h>

#include "app/telemetry/ioreport_inventory_reader.h"

namespace voltaro::telemetry {
namespace {

namespace S = EnergyDeltaStatus;

// Times passed to update are nanoseconds: the step test multiplies its seconds by 1e9 before
// adding them to a start built from this constant.
constexpr std::uint64_t kSecond = 1'000'000'000ull;

// Group and subgroup stay the same in each row, so two rows with the same name and unit count as
// the same channel. An empty raw value stands for a channel without an integer reading.
IOReportChannelRow row(std::string name, std::optional<std::int64_t> raw, std::string unit = "mJ", int format = 1) {
    return {"Energy Model", "", std::move(name), std::move(unit), format, raw, "energy_counter"};
}

// The divisor is the number of units in one joule, and matching is case-sensitive: "MJ" and "mj"
// give nothing, so neither can pass for millijoules. The two micro signs look alike but are
// different code points, hence both are listed.
TEST(EnergyDeltaDivisor, ExactUnitsOnly) {
    struct Case {
        const char* unit;
        std::optional<double> divisor;
    };
    const Case cases[] = {
        {"J", 1.0},       {"mJ", 1e3},          {"uJ", 1e6},          {"\u00b5J", 1e6},  // MICRO SIGN
        {"\u03bcJ", 1e6},                                                                // GREEK SMALL LETTER MU
        {"nJ", 1e9},      {"MJ", std::nullopt}, {"mj", std::nullopt}, {"", std::nullopt}, {"W", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(EnergyDeltaCalculator::divisor(c.unit), c.divisor) << c.unit;
}

TEST(EnergyDeltaCalculator, FirstSampleIsABaselineForEveryChannel) {
    EnergyDeltaCalculator calc;
    auto deltas = calc.update({row("CPU Energy", 100), row("DISP", 5)}, 10 * kSecond);
    ASSERT_EQ(deltas.size(), 2u);
    for (const auto& d : deltas) {
        EXPECT_EQ(d.status, S::Baseline);
        EXPECT_FALSE(d.watts);
        EXPECT_EQ(d.windowSeconds, 0);
    }
}

struct StepCase {
    const char* name;
    IOReportChannelRow before;
    IOReportChannelRow after;
    double windowSeconds;
    const char* status;
    std::optional<double> watts;
};

class EnergyDeltaStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(EnergyDeltaStep, GivesTheStatusAndWatts) {
    const auto& c = GetParam();
    EnergyDeltaCalculator calc;
    const std::uint64_t start = 100 * kSecond;
    calc.update({c.before}, start);
    // A window of 0.0 repeats the first timestamp, which is how the clockStood case is made.
    auto deltas = calc.update({c.after}, start + static_cast<std::uint64_t>(c.windowSeconds * 1e9));
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0].status, c.status);
    // This must be fatal, because the next step dereferences the optional.
    ASSERT_EQ(deltas[0].watts.has_value(), c.watts.has_value());
    if (c.watts) {
        EXPECT_NEAR(*deltas[0].watts, *c.watts, 1e-9);
    }
}

// Watts are the raw difference over the divisor over the window: (3500 - 1000) mJ / 1000 / 1 s =
// 2.5 W, and 90000 mJ / 1000 / 45 s = 2 W. An unchanged counter is a measured 0 W, while a counter
// that fell, a bad window or an unusable unit leaves watts empty. 65 s is still accepted and
// 65.001 s is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyDeltaStep,
    ::testing::Values(
        StepCase{"advanced", row("CPU Energy", 1000), row("CPU Energy", 3500), 1.0, S::AdvancedUnvalidated, 2.5},
        StepCase{"unchanged", row("CPU Energy", 1000), row("CPU Energy", 1000), 1.0, S::NoChangeUnvalidated, 0.0},
        StepCase{"dropped", row("CPU Energy", 1000), row("CPU Energy", 10), 1.0, S::CounterReset, std::nullopt},
        StepCase{"thirtySeconds", row("DISP", 0), row("DISP", 60000), 30.0, S::AdvancedUnvalidated, 2.0},
        StepCase{"idleCadence", row("DISP", 0), row("DISP", 90000), 45.0, S::AdvancedUnvalidated, 2.0},
        StepCase{"sixtyFiveSeconds", row("DISP", 0), row("DISP", 130000), 65.0, S::AdvancedUnvalidated, 2.0},
        StepCase{"pastSixtyFive", row("DISP", 0), row("DISP", 130000), 65.001, S::ClockOrGapReset, std::nullopt},
        StepCase{"clockStood", row("DISP", 0), row("DISP", 100), 0.0, S::ClockOrGapReset, std::nullopt},
        StepCase{"unitChanged", row("DISP", 0), row("DISP", 100, "uJ"), 1.0, S::Baseline, std::nullopt},
        StepCase{"unknownUnit", row("X", 0, "MJ"), row("X", 100, "MJ"), 1.0, S::UnknownUnit, std::nullopt},
        StepCase{"otherFormat", row("X", 0), row("X", std::nullopt, "mJ", 2), 1.0, S::UnsupportedFormat, std::nullopt},
        StepCase{"negative", row("X", 0), row("X", -5), 1.0, S::InvalidCounter, std::nullopt},
        StepCase{"micro", row("X", 0, "\u00b5J"), row("X", 3'000'000, "\u00b5J"), 1.0, S::AdvancedUnvalidated, 3.0},
        StepCase{"mu", row("X", 0, "\u03bcJ"), row("X", 3'000'000, "\u03bcJ"), 1.0, S::AdvancedUnvalidated, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two rows with one identity can't be told apart, so neither value is kept. The later single row
// of 30 therefore starts a baseline; had 10 or 20 been stored, it would have shown an advance of
// 20 or 10 mJ.
TEST(EnergyDeltaCalculator, DuplicatedIdentitiesAreAmbiguousAndNoBaseline) {
    EnergyDeltaCalculator calc;
    auto first = calc.update({row("DRAM", 10), row("DRAM", 20)}, kSecond);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].status, S::IdentityAmbiguous);
    EXPECT_EQ(first[1].status, S::IdentityAmbiguous);
    auto second = calc.update({row("DRAM", 30)}, 2 * kSecond);
    EXPECT_EQ(second[0].status, S::Baseline);
}

}  // namespace
}  // namespace voltaro::telemetry
