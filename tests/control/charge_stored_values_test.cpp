// Stored numbers of the charge engine out of range or not numbers at all: each loads as its
// setter would have set it, or as its default, with one log line, and none starts a forced
// discharge on mains.
#include <cmath>
#include <limits>

#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Converted to double in the test below, this rounds up to 2^63, one more than the integer itself
// holds.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// One bad stored value and the name it gets in a failure trace. The value keeps its stored type,
// so integers and doubles both go through the loading code.
struct Poison {
    const char* name;
    platform::Value stored;
};
const Poison kPoisons[] = {
    {"nan", platform::Value(kNaN)},           {"plus_inf", platform::Value(kInf)},
    {"minus_inf", platform::Value(-kInf)},    {"plus_2_63", platform::Value(kMaxInt)},
    {"minus_2_63", platform::Value(kMinInt)}, {"plus_1e308", platform::Value(1e308)},
    {"minus_1e308", platform::Value(-1e308)},
};

// The expected loads of one stored key. The high and low columns answer the poisons, and the last
// four numbers probe both edges of the range with values just outside it. The loaded function
// reads the setting back as a double, so integer and floating settings share one test body.
struct KeyCase {
    const char* key;
    double fallback;   // NaN and infinities
    double high;       // far above the range
    double low;        // far below it
    double justAbove;  // stored, then loaded as
    double aboveLoads;
    double justBelow;
    double belowLoads;
    std::function<double(ChargeService&)> loaded;
};

class StoredValues : public ChargeFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(StoredValues, LoadClampedOrAsTheDefaultAndNeverDischargeOnMains) {
    const auto& c = GetParam();
    // A double that is not finite gives the fallback. The remaining poisons lie far outside every
    // range in the table, so their sign alone picks the bound: for overheatThreshold 1e308 gives
    // 60 and -1e308 gives 35. The isDouble() check comes first so that an integer is not asked for
    // its double.
    auto expected = [&](const Poison& p) {
        if (p.stored.isDouble() && !std::isfinite(p.stored.doubleValue())) return c.fallback;
        const double v = p.stored.isInt() ? static_cast<double>(p.stored.intValue()) : p.stored.doubleValue();
        return v > 0 ? c.high : c.low;
    };
    std::vector<std::pair<std::string, std::pair<platform::Value, double>>> loads;
    for (const auto& p : kPoisons) loads.push_back({p.name, {p.stored, expected(p)}});
    loads.push_back({"just_above", {platform::Value(c.justAbove), c.aboveLoads}});
    loads.push_back({"just_below", {platform::Value(c.justBelow), c.belowLoads}});
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        // All rounds of a key run in one test, so the store is emptied first and the other
        // settings load as their defaults.
        ASSERT_TRUE(defaults().removeAll().ok());
        store(c.key, load.first);
        // A new fake per round, so a discharge key written in an earlier round cannot be taken for
        // one of this round.
        helper = std::make_shared<FakeHelper>(runtime);
        // Cleared before the start, because loading is what logs and the count below must cover
        // this round alone.
        logs.clear();
        startService(true, 70.0);
        runtime.advance(3s);
        // An exact comparison works here: the expected numbers are whole or halves, which a double
        // holds exactly.
        EXPECT_EQ(c.loaded(*service), load.second);
        EXPECT_EQ(helper->dischargeKey, 0) << "no forced discharge on mains";
        // The key is part of the searched text, so a line about another setting does not count.
        EXPECT_EQ(logs.count(std::string("存储的 ") + c.key), 1u) << "logged once";
        // The service is shut down and destroyed before the next round empties the store and
        // replaces the helper, so the old one cannot act on the new round's state.
        service->cleanup(QuitCharging::KeepHolding);
        service.reset();
    }
}

// The lower limit stops at 98, two points under the highest upper limit of 100. The recovery
// threshold stops at 37, one degree under the default threshold of 38.
INSTANTIATE_TEST_SUITE_P(Keys, StoredValues,
                         ::testing::Values(KeyCase{"chargeLimit", 80, 100, 80, 101, 100, 19, 80,
                                                   [](ChargeService& s) { return double(s.chargeLimit.get()); }},
                                           KeyCase{"sailingLowerLimit", 75, 98, 20, 99, 98, 19, 20,
                                                   [](ChargeService& s) { return double(s.sailingLowerLimit.get()); }},
                                           KeyCase{"sailingUpperLimit", 80, 100, 80, 101, 100, 79, 80,
                                                   [](ChargeService& s) { return double(s.sailingUpperLimit.get()); }},
                                           KeyCase{"overheatThreshold", 38, 60, 35, 60.5, 60, 34.5, 35,
                                                   [](ChargeService& s) { return s.overheatThreshold.get(); }},
                                           KeyCase{"overheatRecoveryThreshold", 35, 37, 20, 37.5, 37, 19.5, 20,
                                                   [](ChargeService& s) { return s.overheatRecoveryThreshold.get(); }},
                                           KeyCase{"calibrationDischargeTarget", 20, 50, 10, 51, 50, 9, 10,
                                                   [](ChargeService& s) {
                                                       return double(s.calibrationDischargeTarget.get());
                                                   }}),
                         [](const auto& info) { return std::string(info.param.key); });

// The counterpart to the clamped loads: 41.5 also shows that a fraction is kept and not rounded.
TEST_F(ChargeFixture, InRangeStoredValuesLoadUnchangedAndUnlogged) {
    store("chargeLimit", 85);
    store("overheatThreshold", 41.5);
    store("calibrationDischargeTarget", 30);
    startService(true, 70.0);
    EXPECT_EQ(service->chargeLimit.get(), 85);
    EXPECT_EQ(service->overheatThreshold.get(), 41.5);
    EXPECT_EQ(service->calibrationDischargeTarget.get(), 30);
    // The bare prefix without a key catches a correction logged for any setting, including those
    // not stored here.
    EXPECT_EQ(logs.count("存储的 "), 0u);
}

}  // namespace
}  // namespace voltaro::control::testing
