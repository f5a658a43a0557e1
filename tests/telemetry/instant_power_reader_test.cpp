#include "app/telemetry/instant_power_reader.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/telemetry/instant_power_fake_smc.h"

namespace voltaro::telemetry {
namespace {

using namespace voltaro::telemetry::testing;
using InstantPowerDecoding::KeyValue;
using std::nullopt;
using Telemetry = InstantPowerReader::Telemetry;

// Builds a value as the controller would return it. The type code is packed with its first
// character in the top byte, so "ui16" becomes 0x75693136, while the payload bytes are stored in
// the order given. The type must have four readable characters.
KeyValue keyValue(const char* type, std::vector<std::uint8_t> bytes) {
    KeyValue v;
    v.size = static_cast<std::uint32_t>(bytes.size());
    v.type = (static_cast<std::uint32_t>(type[0]) << 24) | (static_cast<std::uint32_t>(type[1]) << 16) |
             (static_cast<std::uint32_t>(type[2]) << 8) | static_cast<std::uint32_t>(type[3]);
    // The copy does not check the destination, so a case may not pass more bytes than the value's
    // buffer holds.
    std::copy(bytes.begin(), bytes.end(), v.bytes.begin());
    return v;
}

struct FloatCase {
    const char* name;
    KeyValue value;
    // Empty means the decoder must refuse the value, which is different from decoding it to 0.
    std::optional<double> decoded;
};

class InstantPowerFloatTest : public ::testing::TestWithParam<FloatCase> {};

// Exact equality works because a finite single converts to double without rounding.
TEST_P(InstantPowerFloatTest, DecodesLittleEndianSingles) {
    const auto& c = GetParam();
    EXPECT_EQ(InstantPowerDecoding::decodeFloat(c.value), c.decoded);
}

// Wrong byte order cannot be detected from the value: 41 F0 00 00 reads as 0x0000F041, a tiny but
// finite number, and is still decoded. Refusal comes from three other checks: the type code must
// match in all four characters including the blank, the size must be four bytes, and the result
// must be finite.
INSTANTIATE_TEST_SUITE_P(Cases, InstantPowerFloatTest,
                         ::testing::Values(
                             // 30.0f is 0x41F00000: the low byte comes first.
                             FloatCase{"ThirtyWattsLowByteFirst", keyValue("flt ", {0x00, 0x00, 0xF0, 0x41}), 30.0},
                             FloatCase{"BigEndianBytesAreNotThirty", keyValue("flt ", {0x41, 0xF0, 0x00, 0x00}),
                                       static_cast<double>(std::bit_cast<float>(0x0000F041u))},
                             FloatCase{"MinusEightWatts", keyValue("flt ", {0x00, 0x00, 0x00, 0xC1}), -8.0},
                             FloatCase{"OnePointFive", keyValue("flt ", {0x00, 0x00, 0xC0, 0x3F}), 1.5},
                             FloatCase{"NaNGivesNothing", keyValue("flt ", {0x00, 0x00, 0xC0, 0x7F}), nullopt},
                             FloatCase{"InfinityGivesNothing", keyValue("flt ", {0x00, 0x00, 0x80, 0x7F}), nullopt},
                             FloatCase{"OtherTypeGivesNothing", keyValue("fp88", {0x00, 0x00, 0xF0, 0x41}), nullopt},
                             FloatCase{"TypeWithoutTrailingBlankGivesNothing",
                                       keyValue("flt\0", {0x00, 0x00, 0xF0, 0x41}), nullopt},
                             FloatCase{"TwoBytesGiveNothing", keyValue("flt ", {0xF0, 0x41}), nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each value goes through both decoders, so a case also shows that a value of one signedness is
// refused by the other decoder.
struct Integer16Case {
    const char* name;
    KeyValue value;
    std::optional<int> asSigned;
    std::optional<int> asUnsigned;
};

class InstantPowerInteger16Test : public ::testing::TestWithParam<Integer16Case> {};

TEST_P(InstantPowerInteger16Test, DecodesLowByteFirst) {
    const auto& c = GetParam();
    const auto s = InstantPowerDecoding::decodeSigned16(c.value);
    const auto u = InstantPowerDecoding::decodeUnsigned16(c.value);
    // Both results are widened to int so that signed and unsigned cases can share one table and
    // one comparison.
    EXPECT_EQ(s ? std::optional<int>(*s) : nullopt, c.asSigned);
    EXPECT_EQ(u ? std::optional<int>(*u) : nullopt, c.asUnsigned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstantPowerInteger16Test,
    ::testing::Values(
        // −1500 is 0xFA24.
        Integer16Case{"SignedMinus1500", keyValue("si16", {0x24, 0xFA}), -1500, nullopt},
        Integer16Case{"SignedPlus1500", keyValue("si16", {0xDC, 0x05}), 1500, nullopt},
        // 12000 is 0x2EE0; read high byte first it would be 57390.
        Integer16Case{"Unsigned12000", keyValue("ui16", {0xE0, 0x2E}), nullopt, 12000},
        Integer16Case{"UnsignedAbove32767StaysPositive", keyValue("ui16", {0x30, 0x75}), nullopt, 30000},
        Integer16Case{"ThreeBytesGiveNothing", keyValue("si16", {0x24, 0xFA, 0x00}), nullopt, nullopt},
        Integer16Case{"BigEndianTypeIsNotTaken", keyValue("sp78", {0x24, 0xFA}), nullopt, nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Positive current charges the battery and gives positive watts; negative current discharges it.
struct BatteryPowerCase {
    const char* name;
    int milliamps;
    int millivolts;
    std::optional<double> watts;
};

class InstantPowerBatteryBoundsTest : public ::testing::TestWithParam<BatteryPowerCase> {};

TEST_P(InstantPowerBatteryBoundsTest, CurrentTimesVoltageWithinBounds) {
    const auto& c = GetParam();
    // The table holds plain ints, so its numbers must fit the 16-bit types or the casts would wrap
    // them. The limits tested, 20001 mA and 30001 mV, both fit.
    const auto watts = InstantPowerDecoding::batteryPowerWatts(static_cast<std::int16_t>(c.milliamps),
                                                               static_cast<std::uint16_t>(c.millivolts));
    // Stops here on a mismatch, so the dereference below only happens when both sides hold a
    // value.
    ASSERT_EQ(watts.has_value(), c.watts.has_value());
    if (c.watts) {
        EXPECT_NEAR(*watts, *c.watts, 1e-9);
    }
}

// Milliamps times millivolts gives microwatts: -1500 × 12000 is -18,000,000, or -18 W. The limits
// themselves are accepted: 20000 mA in either direction is the largest current, and voltage runs
// from 5000 to 30000 mV. One step outside gives nothing instead of a clamped figure.
INSTANTIATE_TEST_SUITE_P(Cases, InstantPowerBatteryBoundsTest,
                         ::testing::Values(BatteryPowerCase{"Discharging", -1500, 12000, -18.0},
                                           BatteryPowerCase{"Charging", 2000, 12500, 25.0},
                                           BatteryPowerCase{"CurrentAtTheLimit", 20000, 5000, 100.0},
                                           BatteryPowerCase{"CurrentPastTheLimit", 20001, 12000, nullopt},
                                           BatteryPowerCase{"NegativeCurrentPastTheLimit", -20001, 12000, nullopt},
                                           BatteryPowerCase{"VoltageBelow5V", 1000, 4999, nullopt},
                                           BatteryPowerCase{"VoltageAt30V", 1000, 30000, 30.0},
                                           BatteryPowerCase{"VoltageAbove30V", 1000, 30001, nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The inputs are ordered adapter, battery, volts, amps, but the reading is ordered adapter, volts,
// amps, battery. Mind this when adding a row, since all of them are doubles and a swap still
// compiles.
struct AssembleCase {
    const char* name;
    std::optional<double> adapter;
    std::optional<double> battery;
    std::optional<double> volts;
    std::optional<double> amps;
    std::optional<Telemetry> result;
};

class InstantPowerAssembleTest : public ::testing::TestWithParam<AssembleCase> {};

TEST_P(InstantPowerAssembleTest, AppliesTheBoundsOfEachKey) {
    const auto& c = GetParam();
    EXPECT_EQ(InstantPowerDecoding::assemble(c.adapter, c.battery, c.volts, c.amps), c.result);
}

// Every ordered comparison with NaN is false, so a check that only looks for values outside the
// range would let it through. The adapter case below guards against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two power figures are required: a missing or out-of-range one voids the reading, with 0 to
// 500 W allowed for the adapter and -500 to 500 W for the battery. Voltage and current are
// optional extras: a bad or missing one becomes 0 and the rest is kept. Their upper limits are
// exclusive, so 60 V and 20 A already turn into 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstantPowerAssembleTest,
    ::testing::Values(AssembleCase{"Plausible", 30, -8, 20, 1.5, Telemetry{30, 20, 1.5, -8}},
                      AssembleCase{"AdapterOf600W", 600, -8, 20, 1.5, nullopt},
                      AssembleCase{"AdapterAt500W", 500, 0, 20, 1.5, Telemetry{500, 20, 1.5, 0}},
                      AssembleCase{"AdapterNegative", -0.5, 3, 20, 1.5, nullopt},
                      AssembleCase{"AdapterNaN", kNaN, 3, 20, 1.5, nullopt},
                      AssembleCase{"AdapterMissing", nullopt, 3, 20, 1.5, nullopt},
                      AssembleCase{"BatteryBeyond500W", 30, -500.5, 20, 1.5, nullopt},
                      AssembleCase{"BatteryAtMinus500W", 30, -500, 20, 1.5, Telemetry{30, 20, 1.5, -500}},
                      AssembleCase{"BatteryMissing", 30, nullopt, 20, 1.5, nullopt},
                      AssembleCase{"VoltageOf65VBecomesZero", 30, -8, 65, 1.5, Telemetry{30, 0, 1.5, -8}},
                      AssembleCase{"VoltageOf60VBecomesZero", 30, -8, 60, 1.5, Telemetry{30, 0, 1.5, -8}},
                      AssembleCase{"VoltageOfZeroStaysZero", 30, -8, 0, 1.5, Telemetry{30, 0, 1.5, -8}},
                      AssembleCase{"CurrentBelowZeroBecomesZero", 30, -8, 20, -0.2, Telemetry{30, 20, 0, -8}},
                      AssembleCase{"CurrentOf20ABecomesZero", 30, -8, 20, 20, Telemetry{30, 20, 0, -8}},
                      AssembleCase{"MissingVoltageAndCurrentAreZero", 30, -8, nullopt, nullopt,
                                   Telemetry{30, 0, 0, -8}}),
    [](const auto& info) { return std::string(info.param.name); });

// The members are built in this order and destroyed in reverse, so the reader goes before the
// registry and sysctl it was given.
class InstantPowerReaderTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSmcState> smc = std::make_shared<FakeSmcState>();
    FakeSmcRegistry registry{smc};
    FakeSysctl sysctl;
    InstantPowerReader reader{registry, sysctl};

    // The two battery sources disagree on purpose: "PBAT" says -8 W while "B0AC" times "B0AV"
    // gives -18 W. The battery figure alone therefore tells a test which path the reader took. The
    // architecture stays unset until a test sets it, which works because the reader does not
    // settle it on construction.
    void SetUp() override {
        smc->set("PDTR", flt(30));
        smc->set("PBAT", flt(-8));
        smc->set("VD0R", flt(20));
        smc->set("ID0R", flt(1.5));
        smc->set("B0AC", si16(-1500));
        smc->set("B0AV", ui16(12000));
    }

    bool wasRead(const std::string& key) const {
        return std::find(smc->readKeys.begin(), smc->readKeys.end(), key) != smc->readKeys.end();
    }
};

TEST_F(InstantPowerReaderTest, IntelReadsBatteryPowerFromPBAT) {
    sysctl.arm64 = 0;
    EXPECT_EQ(reader.readTelemetry(), (Telemetry{30, 20, 1.5, -8}));
    EXPECT_FALSE(wasRead("B0AC"));
    EXPECT_TRUE(wasRead("PBAT"));
}

// With no arm64 value set, the reader must take the "PBAT" path and leave "B0AC" alone.
TEST_F(InstantPowerReaderTest, MissingArm64NameCountsAsIntel) {
    EXPECT_EQ(reader.readTelemetry(), (Telemetry{30, 20, 1.5, -8}));
    EXPECT_FALSE(wasRead("B0AC"));
}

TEST_F(InstantPowerReaderTest, AppleSiliconMultipliesCurrentAndVoltage) {
    sysctl.arm64 = 1;
    const auto reading = reader.readTelemetry();
    ASSERT_TRUE(reading);
    EXPECT_NEAR(reading->batteryWatts, -18.0, 1e-9);
    EXPECT_FALSE(wasRead("PBAT"));
}

// 4000 mV is below the 5000 mV limit, so the product is refused and the reader asks for "PBAT"
// instead of failing the reading.
TEST_F(InstantPowerReaderTest, AppleSiliconVoltageOutOfRangeFallsBackToPBAT) {
    sysctl.arm64 = 1;
    smc->set("B0AV", ui16(4000));
    const auto reading = reader.readTelemetry();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->batteryWatts, -8);
    EXPECT_TRUE(wasRead("PBAT"));
}

// An unsigned "B0AC" is refused by the signed decoder even though 1500 would be a plausible
// current, which leads to the same fallback.
TEST_F(InstantPowerReaderTest, AppleSiliconWrongCurrentTypeFallsBackToPBAT) {
    sysctl.arm64 = 1;
    smc->set("B0AC", ui16(1500));
    const auto reading = reader.readTelemetry();
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->batteryWatts, -8);
}

// This also relies on "PDTR" being the first key the reader asks for.
TEST_F(InstantPowerReaderTest, KeyCodeGoesFirstCharacterMostSignificant) {
    reader.readTelemetry();
    // The word 'PDTR' written little-endian: the last character comes first on the wire.
    EXPECT_EQ(smc->firstKeyBytes, (std::vector<std::uint8_t>{'R', 'T', 'D', 'P'}));
}

TEST_F(InstantPowerReaderTest, ConnectionStaysOpenAcrossReads) {
    EXPECT_TRUE(reader.readTelemetry());
    EXPECT_TRUE(reader.readTelemetry());
    EXPECT_EQ(smc->opens, 1);
    EXPECT_EQ(smc->closes, 0);
}

TEST_F(InstantPowerReaderTest, ImplausibleAdapterClosesAndTheNextCallReopens) {
    smc->set("PDTR", flt(600));
    EXPECT_FALSE(reader.readTelemetry());
    EXPECT_EQ(smc->opens, 1);
    EXPECT_EQ(smc->closes, 1);
    // The voltage and current were asked in the same request as the powers; nothing of the
    // implausible reading is given.

    smc->set("PDTR", flt(30));
    EXPECT_EQ(reader.readTelemetry(), (Telemetry{30, 20, 1.5, -8}));
    EXPECT_EQ(smc->opens, 2);
}

// The architecture is unset here, so "PBAT" is the only battery source and nothing can replace it.
TEST_F(InstantPowerReaderTest, MissingBatteryKeyFailsTheWholeReading) {
    smc->erase("PBAT");
    EXPECT_FALSE(reader.readTelemetry());
    EXPECT_EQ(smc->closes, 1);
}

TEST_F(InstantPowerReaderTest, AdapterKeyOfWrongTypeFailsTheReading) {
    smc->set("PDTR", ui16(30));
    EXPECT_FALSE(reader.readTelemetry());
}

TEST_F(InstantPowerReaderTest, MissingVoltageAndCurrentKeysReadAsZero) {
    smc->erase("VD0R");
    smc->erase("ID0R");
    EXPECT_EQ(reader.readTelemetry(), (Telemetry{30, 0, 0, -8}));
}

// The length is checked before the connection is opened, so a key that is too short or too long
// costs neither an open nor a call.
TEST_F(InstantPowerReaderTest, KeyOfThreeCharactersNeverCallsTheController) {
    EXPECT_FALSE(reader.readKeyValue("PDT"));
    EXPECT_FALSE(reader.readKeyValue("PDTRX"));
    EXPECT_EQ(smc->calls, 0);
    EXPECT_EQ(smc->opens, 0);
    const auto value = reader.readKeyValue("B0AV");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size, 2u);
    EXPECT_EQ(InstantPowerDecoding::decodeUnsigned16(*value), 12000);
}

// A missing controller is not remembered: the same reader looks again on the next call and
// succeeds once the service appears.
TEST_F(InstantPowerReaderTest, NoControllerGivesNothing) {
    smc->hasService = false;
    EXPECT_FALSE(reader.readTelemetry());
    EXPECT_EQ(smc->opens, 0);
    smc->hasService = true;
    EXPECT_TRUE(reader.readTelemetry());
}

}  // namespace
}  // namespace voltaro::telemetry
