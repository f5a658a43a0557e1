/*
 * Pins down what a Value gives when read as another type. The strict readers asBool, asInt and
 * asDouble return nullopt when the value has no exact counterpart, while the loose ones fall back
 * to false, zero or empty text. Further tests cover lookups in containers, unsigned numbers too
 * large for int64 and the two epochs used for dates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/value.h"

using namespace platform;

struct StrictCase {
    const char* name;
    Value value;
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInt;
    std::optional<double> asDouble;
};

TEST(ValueTest, StrictConversionsAreExactOrNothing) {
    // 2^53 + 1 is the first positive integer a double cannot hold; it would round to 2^53, so
    // asDouble has to give nothing.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    // Only 0 and 1 count as booleans among the numbers, and strings are not parsed, even "12". The
    // smallest int64 is -2^63, a power of two, so it does convert exactly.
    const StrictCase cases[] = {
        {"true", Value(true), true, 1, 1.0},
        {"false", Value(false), false, 0, 0.0},
        {"int one", Value(1), true, 1, 1.0},
        {"int two", Value(2), std::nullopt, 2, 2.0},
        {"int beyond 2^53", Value(big), std::nullopt, big, std::nullopt},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min()), std::nullopt,
         std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
        {"integral double", Value(42.0), std::nullopt, 42, 42.0},
        {"fractional double", Value(42.5), std::nullopt, std::nullopt, 42.5},
        {"double zero", Value(0.0), false, 0, 0.0},
        {"nan", Value(std::nan("")), std::nullopt, std::nullopt, std::nullopt},
        {"numeric string", Value("12"), std::nullopt, std::nullopt, std::nullopt},
        {"none", Value(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asInt(), c.asInt);
        if (c.asDouble && std::isnan(*c.asDouble)) continue;
        // NaN never equals itself, so this row needs its own check. The nullopt in its asDouble
        // column is not the expected result: asDouble must return a NaN.
        if (std::string(c.name) == "nan") {
            ASSERT_TRUE(c.value.asDouble());
            EXPECT_TRUE(std::isnan(*c.value.asDouble()));
        } else {
            EXPECT_EQ(c.value.asDouble(), c.asDouble);
        }
    }
}

struct LooseCase {
    const char* name;
    Value value;
    bool boolValue;
    std::int64_t intValue;
    double doubleValue;
    std::string stringValue;
};

TEST(ValueTest, LooseConversionsFollowNumberAccessors) {
    // Doubles truncate toward zero, so -2.9 gives -2, and clamp at the int64 range. Strings yield
    // their leading number after blanks, or 0; "YES" is therefore true as a boolean but 0 as an
    // integer.
    const LooseCase cases[] = {
        {"true", Value(true), true, 1, 1.0, "1"},
        {"int", Value(-3), true, -3, -3.0, "-3"},
        {"double truncates", Value(-2.9), true, -2, -2.9, "-2.9"},
        {"huge double saturates", Value(1e300), true, std::numeric_limits<std::int64_t>::max(), 1e300, "1e+300"},
        {"YES", Value("YES"), true, 0, 0.0, "YES"},
        {"true string", Value("true"), true, 0, 0.0, "true"},
        {"no", Value("no"), false, 0, 0.0, "no"},
        {"leading number", Value(" 12abc"), true, 12, 12.0, " 12abc"},
        {"zero string", Value("0"), false, 0, 0.0, "0"},
        {"decimal string", Value("3.75"), true, 3, 3.75, "3.75"},
        {"data", Value(Data{1, 2}), false, 0, 0.0, ""},
        {"none", Value(), false, 0, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.boolValue(), c.boolValue);
        EXPECT_EQ(c.value.intValue(), c.intValue);
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.doubleValue);
        EXPECT_EQ(c.value.stringValue(), c.stringValue);
    }
}

TEST(ValueTest, ContainersGiveNoneForMissingEntries) {
    // A missing key, an index past the end and a key asked of an integer all give none, so lookups
    // can be chained without a check at each step.
    Value v(Dictionary{{"a", Value(Array{Value(1), Value("x")})}});
    EXPECT_EQ(v["a"].at(1).stringValue(), "x");
    EXPECT_TRUE(v["missing"].isNone());
    EXPECT_TRUE(v["a"].at(9).isNone());
    EXPECT_TRUE(Value(5)["a"].isNone());
    EXPECT_EQ(v["a"].size(), 2u);
}

TEST(ValueTest, UnsignedBeyondInt64BecomesDouble) {
    // 2^64 - 1 does not fit an int64; it becomes a double rather than wrapping to -1.
    Value v(std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(v.isDouble());
    EXPECT_EQ(Value(std::uint64_t{7}).asInt(), 7);
}

TEST(ValueTest, ReferenceDateIsTheStartOf2001) {
    // From 1970 to 2001 there are 11,323 days of 86,400 seconds, which makes 978,307,200.
    Date d = dateFromReferenceSeconds(0);
    EXPECT_DOUBLE_EQ(secondsSince1970(d), 978307200.0);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(dateFromSeconds1970(978307260.5)), 60.5);
}
