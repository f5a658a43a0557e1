/*
 * Checks the low-level SMC functions that need no machine behind them: key codes, number decoding,
 * error texts, key maps, architecture names and the refusal of closed connections. The tests share
 * no state and can run in any order. Expected values are written out as constants, so a change in
 * byte order or in a text shows up here first.
 */
#include "helper/smc_access.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace voltaro::helper;

// Each character fills one byte, the first one highest: C, H, 0, B are 0x43, 0x48, 0x30, 0x42. A
// name that is not exactly four characters long gives 0, so the blank in "BC0 " must not be
// trimmed.
TEST(SMCKeyCodeTest, FourCharactersFirstMostSignificant) {
    EXPECT_EQ(smc_key_to_uint32("CH0B"), 0x43483042u);
    EXPECT_EQ(smc_key_to_uint32("BC0 "), 0x42433020u) << "the Intel key keeps its trailing blank";
    EXPECT_EQ(smc_key_to_uint32("BC0"), 0u);
    EXPECT_EQ(smc_key_to_uint32("CH0BX"), 0u);
    EXPECT_EQ(smc_key_to_uint32(""), 0u);
}

// Both fixed-point formats are signed and big-endian. The sp78 value is divided by 256, so 0xFFFF
// is -1/256; the fpe2 value is divided by 4, so 0x0064 is 100/4 = 25 and 0xFFFF is -0.25.
TEST(SMCDecodingTest, DocumentedValues) {
    struct Case {
        const char* name;
        std::uint8_t hi, lo;
        double (*decode)(const std::uint8_t*);
        double expected;
    };
    const Case cases[] = {
        {"sp78 one", 0x01, 0x00, &smc_decode_sp78, 1.0},
        {"sp78 minus one", 0xFF, 0x00, &smc_decode_sp78, -1.0},
        {"sp78 most negative", 0x80, 0x00, &smc_decode_sp78, -128.0},
        {"sp78 smallest negative", 0xFF, 0xFF, &smc_decode_sp78, -0.00390625},
        {"fpe2 25", 0x00, 0x64, &smc_decode_fpe2, 25.0},
        {"fpe2 minus quarter", 0xFF, 0xFF, &smc_decode_fpe2, -0.25},
    };
    for (const auto& c : cases) {
        const std::uint8_t bytes[2] = {c.hi, c.lo};
        EXPECT_DOUBLE_EQ(c.decode(bytes), c.expected) << c.name;
    }
    // Read lowest byte first this is 0x3F800000, the IEEE 754 pattern of 1.0. The integers below
    // use the opposite byte order.
    const std::uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
    EXPECT_DOUBLE_EQ(smc_decode_flt(one), 1.0) << "flt is little-endian";
    const std::uint8_t big[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(smc_decode_uint16(big), 0x1234);
    EXPECT_EQ(smc_decode_uint32(big), 0x12345678u);
}

TEST(SMCErrorTextTest, FixedEnglishTexts) {
    EXPECT_STREQ(smc_strerror(0), "Success");
    EXPECT_STREQ(smc_strerror(-1), "General SMC error");
    EXPECT_STREQ(smc_strerror(-2), "SMC key not found");
    EXPECT_STREQ(smc_strerror(-3), "SMC connection not opened");
    EXPECT_STREQ(smc_strerror(-4), "Invalid parameter");
    EXPECT_STREQ(smc_strerror(-5), "Unsupported data type or size");
    // Codes without a text of their own share one fallback, whether negative or positive.
    EXPECT_STREQ(smc_strerror(-6), "Unknown error");
    EXPECT_STREQ(smc_strerror(1), "Unknown error");
}

TEST(SMCKeyMapTest, BothMapsAsDocumented) {
    EXPECT_STREQ(kAppleSiliconKeyMap.chargeControlKey, "CH0B");
    EXPECT_STREQ(kIntelKeyMap.chargeControlKey, "BC0 ");
    EXPECT_STREQ(kAppleSiliconKeyMap.batteryVoltageKey, "BV01");
    EXPECT_STREQ(kIntelKeyMap.batteryVoltageKey, "BB0V");
    EXPECT_STREQ(kIntelKeyMap.cycleCountKey, "BRSC");
    EXPECT_STREQ(kAppleSiliconKeyMap.adapterStatusKey, "B0AC");
    // Compares addresses, so the getters must hand out the shared maps and not copies.
    EXPECT_EQ(smc_get_intel_keymap(), &kIntelKeyMap);
    EXPECT_EQ(smc_get_apple_silicon_keymap(), &kAppleSiliconKeyMap);
}

// Longer names match by their beginning, as arm64e does, but a name shorter than the prefix, such
// as arm6, does not.
TEST(SMCArchitectureTest, MachineNamePrefixes) {
    EXPECT_EQ(smc_architecture_from_machine("arm64"), kSMCArchitectureAppleSilicon);
    EXPECT_EQ(smc_architecture_from_machine("arm64e"), kSMCArchitectureAppleSilicon);
    EXPECT_EQ(smc_architecture_from_machine("x86_64"), kSMCArchitectureIntel);
    EXPECT_EQ(smc_architecture_from_machine("x86_64h"), kSMCArchitectureIntel);
    EXPECT_EQ(smc_architecture_from_machine("i386"), kSMCArchitectureUnknown);
    EXPECT_EQ(smc_architecture_from_machine("arm6"), kSMCArchitectureUnknown);
}

// A record that was never opened is refused as an invalid parameter before the key is looked at.
// Closing it is allowed and leaves it closed with a zero handle.
TEST(SMCConnectionTest, ClosedRecordIsInvalidForEveryCall) {
    SMCConnection closed;
    SMCKeyData_t data;
    std::uint8_t byte = 0;
    double d = 0;
    EXPECT_EQ(smc_open(nullptr), kSMCInvalidParameter);
    EXPECT_EQ(smc_get_key_info(&closed, "CH0B", &data), kSMCInvalidParameter);
    EXPECT_EQ(smc_read_key(&closed, "CH0B", &data), kSMCInvalidParameter);
    EXPECT_EQ(smc_write_uint8(&closed, "CH0B", 2), kSMCInvalidParameter);
    EXPECT_EQ(smc_read_uint8(&closed, "CH0B", &byte), kSMCInvalidParameter);
    EXPECT_EQ(smc_read_sp78(&closed, "TB0T", nullptr), kSMCInvalidParameter);
    EXPECT_EQ(smc_read_flt(&closed, "PDTR", &d), kSMCInvalidParameter);
    EXPECT_FALSE(smc_key_exists(&closed, "CH0B"));
    smc_close(&closed);
    EXPECT_FALSE(closed.opened);
    EXPECT_EQ(closed.conn, 0u);
    char buffer[8];
    EXPECT_EQ(get_machine_model(nullptr, 8), kSMCInvalidParameter);
    EXPECT_EQ(get_machine_model(buffer, 0), kSMCInvalidParameter);
}

}  // namespace
