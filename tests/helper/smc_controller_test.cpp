#include "helper/smc_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "fake_machine.h"
#include "helper/helper_service.h"
#include "platform/system_log.h"

namespace {

using namespace voltaro::helper;
using voltaro::testing::FakeMachine;

// Copies the float's bytes in the host's order, which matches the little-endian flt format on a
// little-endian host.
platform::Data flt(float v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    return platform::Data(b, b + 4);
}

class SMCControllerTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    FakeMachine machine;
    platform::LogCapture logs;
    std::unique_ptr<SMCController> smc;

    // Separate from SetUp() so a test can change the fake's hw.machine first and then build a
    // controller that sees the new architecture.
    void makeController() { smc = std::make_unique<SMCController>(runtime); }
    void SetUp() override { makeController(); }
};

// Only the value before the first write is recorded. With 5 in the key, writing 2 and then 0 still
// restores 5; recording at each write would bring back 2. Restoring empties the record, so the
// next write starts a new one.
TEST_F(SMCControllerTest, FirstWriteRecordsTheOriginalUntilRestore) {
    machine.state->keys["CH0B"].bytes = {0x05};
    ASSERT_TRUE(smc->connect());
    EXPECT_TRUE(smc->writeUInt8("CH0B", 2));
    EXPECT_TRUE(smc->writeUInt8("CH0B", 0));
    EXPECT_EQ(machine.state->byte("CH0B"), 0);
    EXPECT_EQ(smc->restoreOriginalValues(), 1);
    EXPECT_EQ(machine.state->byte("CH0B"), 5) << "the value seen before the first write comes back";
    EXPECT_TRUE(logs.contains("[SMCController] 已恢复键 CH0B → 0x05"));
    EXPECT_TRUE(logs.contains("[SMCController] 原值恢复完成：1 个键"));
    EXPECT_EQ(smc->restoreOriginalValues(), 0) << "the record is emptied";
    EXPECT_TRUE(smc->writeUInt8("CH0B", 2));
    EXPECT_EQ(smc->restoreOriginalValues(), 1);
    EXPECT_EQ(machine.state->byte("CH0B"), 5);
}

// The value is sent high byte first, 0xABCD as AB CD, and the restore brings back both original
// bytes.
TEST_F(SMCControllerTest, SixteenBitWritesAreBigEndianAndRestored) {
    machine.state->define("LEDX", "ui16", {0x01, 0x02});
    ASSERT_TRUE(smc->connect());
    EXPECT_TRUE(smc->writeUInt16("LEDX", 0xABCD));
    EXPECT_EQ(machine.state->keys["LEDX"].bytes, (platform::Data{0xAB, 0xCD}));
    EXPECT_EQ(smc->restoreOriginalValues(), 1);
    EXPECT_EQ(machine.state->keys["LEDX"].bytes, (platform::Data{0x01, 0x02}));
    EXPECT_TRUE(logs.contains("已恢复键 LEDX → 0x0102"));
}

// Originals belong to the controller, not to the connection. A restore without a connection
// returns 0 and must keep them, or the key could not be put back after reconnecting.
TEST_F(SMCControllerTest, RestoreWhileDisconnectedKeepsTheOriginals) {
    ASSERT_TRUE(smc->connect());
    smc->writeUInt8("CHIE", 8);
    smc->disconnect();
    EXPECT_EQ(smc->restoreOriginalValues(), 0);
    EXPECT_FALSE(logs.contains("原值恢复完成"));
    ASSERT_TRUE(smc->connect());
    EXPECT_EQ(smc->restoreOriginalValues(), 1);
    EXPECT_EQ(machine.state->byte("CHIE"), 0);
}

// The probe runs when a connection opens and its answer is kept until the next open, even if the
// key vanishes meanwhile. Before the first connection the architecture's own key is returned
// unprobed.
TEST_F(SMCControllerTest, ChargeKeyResolution) {
    EXPECT_EQ(smc->resolvedChargeControlKey(), "CH0B") << "unprobed before the first connection";
    machine.state->keys.erase("CH0B");
    machine.state->define("CH0C", "ui8 ", {0});
    ASSERT_TRUE(smc->connect());
    EXPECT_EQ(smc->resolvedChargeControlKey(), "CH0C");
    EXPECT_TRUE(logs.contains("[SMCController] 充电控制键探测：CH0C"));
    machine.state->keys.erase("CH0C");
    EXPECT_EQ(smc->resolvedChargeControlKey(), "CH0C") << "cached until the next open";
    smc->disconnect();
    ASSERT_TRUE(smc->connect());
    EXPECT_EQ(smc->resolvedChargeControlKey(), std::nullopt);
    // Asked twice so that the count below proves a failed probe is remembered too and logged once.
    EXPECT_EQ(smc->resolvedChargeControlKey(), std::nullopt);
    EXPECT_EQ(logs.count("无（本机禁充不可用）"), 1u);
    EXPECT_FALSE(smc->enableCharging());
    // With no charge key the charging state is unknown, which is not the same as false.
    EXPECT_EQ(smc->isChargingEnabled(), std::nullopt);
}

TEST_F(SMCControllerTest, IntelProbesItsBlankKeyThenCH0C) {
    machine.state->sysctl["hw.machine"] = "x86_64";
    machine.state->keys.erase("CH0B");
    machine.state->define("BC0 ", "ui8 ", {0});
    // The controller from SetUp() was built before hw.machine changed, so a new one is needed
    // here.
    makeController();
    EXPECT_EQ(smc->architecture(), kSMCArchitectureIntel);
    EXPECT_EQ(smc->chargeControlKey(), "BC0 ");
    ASSERT_TRUE(smc->connect());
    EXPECT_EQ(smc->resolvedChargeControlKey(), "BC0 ");
    EXPECT_TRUE(smc->disableCharging());
    EXPECT_EQ(machine.state->byte("BC0 "), 2);
}

// Follows the keys through the modes. Discharge sets CHIE to 8, passthrough sets CH0B to 2, which
// reads as charging disabled, and normal mode brings both to 0.
TEST_F(SMCControllerTest, DischargeKeyAndModes) {
    EXPECT_EQ(smc->dischargeControlKey(), std::nullopt) << "nothing before a connection";
    ASSERT_TRUE(smc->connect());
    EXPECT_TRUE(smc->enableDischarge());
    EXPECT_EQ(machine.state->byte("CHIE"), 8);
    EXPECT_TRUE(smc->setPassthroughMode());
    EXPECT_EQ(machine.state->byte("CH0B"), 2);
    EXPECT_EQ(smc->isChargingEnabled(), false);
    EXPECT_TRUE(smc->setNormalMode());
    EXPECT_EQ(machine.state->byte("CHIE"), 0);
    EXPECT_EQ(machine.state->byte("CH0B"), 0);
    EXPECT_EQ(smc->isChargingEnabled(), true);
}

// Without a discharge key there is nothing to switch off, so disabling counts as done, while
// enabling has to report failure.
TEST_F(SMCControllerTest, NoDischargeKeyMeansDisableSucceeds) {
    machine.state->keys.erase("CHIE");
    ASSERT_TRUE(smc->connect());
    EXPECT_TRUE(smc->disableDischarge());
    EXPECT_FALSE(smc->enableDischarge());
    EXPECT_TRUE(logs.contains("强制放电键探测：无（本机不支持强制放电）"));
}

// Each case starts from the standard Apple Silicon keys and changes a few. Unchanged, they give
// 12.5 W input, -11.4 W battery power and no input voltage, so a case's expected row shows which
// source or range check took effect.
TEST_F(SMCControllerTest, InstantTelemetry) {
    struct Case {
        const char* name;
        std::function<void(voltaro::testing::FakeMachineState&)> setup;
        // Empty means that no telemetry at all is expected; the battery and volts columns are then
        // not compared.
        std::optional<double> input;
        double battery;
        double volts;
    };
    auto drop = [](std::initializer_list<const char*> keys) {
        // The names are copied into a vector because the returned function runs later, and the
        // array behind an initializer_list does not outlive the call that made it.
        return [keys = std::vector<const char*>(keys)](auto& m) {
            for (auto k : keys) m.keys.erase(k);
        };
    };
    const Case cases[] = {
        {"PSTR when PDTR is unreadable",
         [&](auto& m) {
             m.keys.erase("PDTR");
             m.define("PSTR", "flt ", flt(12.5f));
         },
         12.5, -11.4, 0},
        {"600 W gives no telemetry", [&](auto& m) { m.define("PDTR", "flt ", flt(600)); }, std::nullopt, 0, 0},
        {"tiny PDBR gives way to PBAT",
         [&](auto& m) {
             // Takes away the current and voltage keys, so that the battery power can only come
             // from PDBR or PBAT. A reading of 0.01 is too small to be believed while PBAT offers
             // -7.
             drop({"B0AC", "B0AV"})(m);
             m.define("PDBR", "flt ", flt(0.01f));
             m.define("PBAT", "flt ", flt(-7.0f));
         },
         12.5, -7.0, 0},
        {"all zero takes the first present",
         [&](auto& m) {
             // Here no source has a usable reading, and a key that is present with 0 still yields
             // 0.
             drop({"B0AC", "B0AV"})(m);
             m.define("PDBR", "flt ", flt(0));
             m.define("PBAT", "flt ", flt(0));
         },
         12.5, 0.0, 0},
        {"65 V reads as no voltage", [&](auto& m) { m.define("VD0R", "flt ", flt(65)); }, 12.5, -11.4, 0},
        {"20 V is a voltage", [&](auto& m) { m.define("VD0R", "flt ", flt(20)); }, 12.5, -11.4, 20},
        {"current power needs si16", [&](auto& m) { m.keys["B0AC"].type = "ui16"; }, 12.5, 0, 0},
    };
    for (const auto& c : cases) {
        // Clears everything first, so keys added or retyped by the previous case do not leak into
        // this one.
        machine.state->keys.clear();
        voltaro::testing::defineAppleSiliconKeys(*machine.state);
        c.setup(*machine.state);
        makeController();
        ASSERT_TRUE(smc->connect());
        auto t = smc->readInstantPowerTelemetry();
        ASSERT_EQ(t.has_value(), c.input.has_value()) << c.name;
        // Reached without a value only when none was expected, since the check above stops the
        // test on a mismatch.
        if (!t) continue;
        EXPECT_NEAR(t->dcInWatts, *c.input, 1e-6) << c.name;
        EXPECT_NEAR(t->batteryWatts, c.battery, 1e-6) << c.name;
        EXPECT_NEAR(t->dcInVolts, c.volts, 1e-6) << c.name;
    }
}

TEST_F(SMCControllerTest, InstantTelemetryReadsItsKeysInOneRun) {
    machine.state->define("PDBR", "flt ", flt(-11.0f));
    machine.state->define("PBAT", "flt ", flt(-11.2f));
    machine.state->define("VD0R", "flt ", flt(20.0f));
    machine.state->define("ID0R", "flt ", flt(0.6f));
    ASSERT_TRUE(smc->connect());
    ASSERT_TRUE(smc->readInstantPowerTelemetry());  // learns the sizes: one run more
    machine.state->smcCallLog.clear();
    machine.state->smcRuns = 0;
    const auto t = smc->readInstantPowerTelemetry();
    ASSERT_TRUE(t);
    EXPECT_EQ(machine.state->smcRuns, 1);
    auto log = machine.state->smcCallLog;
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"read B0AC", "read B0AV", "read ID0R", "read PBAT", "read PDBR",
                                             "read PDTR", "read VD0R"}));
    EXPECT_NEAR(t->batteryWatts, -11.0, 1e-6) << "PDBR first";
    EXPECT_NEAR(t->dcInVolts, 20.0, 1e-6);
    EXPECT_NEAR(t->dcInAmps, 0.6, 1e-6);
}

// Telemetry is still returned on x86_64, but its battery power stays exactly 0 and is not worked
// out from the battery current.
TEST_F(SMCControllerTest, IntelNeverUsesTheCurrentPower) {
    machine.state->sysctl["hw.machine"] = "x86_64";
    makeController();
    ASSERT_TRUE(smc->connect());
    auto t = smc->readInstantPowerTelemetry();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->batteryWatts, 0.0);
}

// Follows the values from the keys into the JSON text. The remaining capacity 0x1234 is 4660, and
// 4660 / 5000 * 100 gives 93.2 percent; full over design capacity is 5000 / 5000, or 100.0. The
// text is compared whole, so field order and the decimal in 30.0 are fixed as well.
TEST_F(SMCControllerTest, BatteryDataAndItsJson) {
    ASSERT_TRUE(smc->connect());
    auto data = smc->readBatteryData();
    EXPECT_EQ(data.remainingCapacity, 0x1234);
    EXPECT_EQ(data.fullChargeCapacity, 5000);
    EXPECT_EQ(data.cycleCount, 42);
    EXPECT_EQ(data.temperature, 30.0);
    EXPECT_EQ(data.voltage, 12.5);
    EXPECT_EQ(data.isPluggedIn, true);
    EXPECT_EQ(data.isCharging, true);
    EXPECT_EQ(data.forcedDischarge, false);
    EXPECT_NEAR(*data.percentage(), 4660.0 / 5000 * 100, 1e-9);
    EXPECT_EQ(HelperService::batteryDataJson(data),
              "{\"remainingCapacity\":4660,\"fullChargeCapacity\":5000,\"designCapacity\":5000,\"cycleCount\":42,"
              "\"temperature\":30.0,\"voltage\":12.5,\"isPluggedIn\":true,"
              "\"isCharging\":true,\"forcedDischarge\":false,\"percentage\":93.2,\"healthPercentage\":100.0}");
    ASSERT_TRUE(smc->enableDischarge());
    EXPECT_EQ(smc->readBatteryData().forcedDischarge, true);
    smc->disconnect();
    // Without a connection no field has a value, and fields without one are left out instead of
    // written as null or 0.
    EXPECT_EQ(HelperService::batteryDataJson(smc->readBatteryData()), "{}");
}

// Each group's candidate keys are tried in rounds, the next key of every group still looking
// in one run of calls: the keys read are those of reading one key after another.
TEST_F(SMCControllerTest, BatteryDataReadsItsCandidatesInRounds) {
    machine.state->define("B0CH", "ui16", {0, 0});  // not charging: the next candidate is tried
    machine.state->define("B0DC", "ui16", {0x03, 0xE8});
    ASSERT_TRUE(smc->connect());
    const auto first = smc->readBatteryData();  // resolves the control keys, learns the sizes
    machine.state->smcCallLog.clear();
    machine.state->smcRuns = 0;
    const auto data = smc->readBatteryData();
    auto log = machine.state->smcCallLog;
    std::sort(log.begin(), log.end());
    std::vector<std::string> expected = {"read B0RM", "read BFCL", "read B0FC", "read B0CT", "read TB0T", "read BV01",
                                         "read B0CH", "read B0DC", "read B0AC", "read CH0B", "read CHIE", "info BCL1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(log, expected) << "every key of the one-by-one reads, no other";
    EXPECT_EQ(machine.state->smcRuns, 2)
        << "eleven keys in one run, the charging current's second candidate in another";
    EXPECT_EQ(data.dischargingCurrent, 1000.0);
    EXPECT_FALSE(data.chargingCurrent);
    EXPECT_EQ(HelperService::batteryDataJson(data), HelperService::batteryDataJson(first));

    machine.state->smcCallsFail = true;
    const auto failed = smc->readBatteryData();
    EXPECT_EQ(HelperService::batteryDataJson(failed), "{}") << "every key failing gives nothing, in rounds to the end";
}

TEST_F(SMCControllerTest, InventoryListsReadableKeys) {
    ASSERT_TRUE(smc->connect());
    auto keys = smc->scanAvailableKeys();
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0].key, "CH0B");
    EXPECT_EQ(keys[0].type, "ui8 ") << "the type up to the first zero byte, blank kept";
    EXPECT_EQ(keys[0].size, 1);
}

// Reuses the fixture for its fake machine under a suite name of its own. These tests open their
// own connection record and leave the fixture's controller unconnected.
class SMCAccessTest : public SMCControllerTest {};

// Walks through the size and type limits of single calls on one open connection. Reading one byte
// as 16 bits and reading an empty key both count as an unsupported type, not as a missing key.
TEST_F(SMCAccessTest, CallRecordEdges) {
    SMCConnection c;
    ASSERT_EQ(smc_open(&c), kSMCSuccess);
    EXPECT_NE(c.conn, 0u);
    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    EXPECT_EQ(smc_write_uint8(&c, "NOPE", 1), kSMCKeyNotFound);
    EXPECT_TRUE(machine.state->writes.empty()) << "no write sent for an unknown key";
    EXPECT_EQ(smc_read_uint8(&c, "BC0", &byte), kSMCKeyNotFound) << "three characters are key code 0";
    EXPECT_EQ(smc_read_uint16(&c, "CH0B", &word), kSMCUnsupportedType);
    machine.state->define("ZERO", "ui8 ", {});
    EXPECT_EQ(smc_read_uint8(&c, "ZERO", &byte), kSMCUnsupportedType);
    // Stores 40 bytes, more than the 32 a record can hold. The read succeeds, index 31 is the last
    // byte kept, and the description comes to 32 * 3 + 1 = 97 characters.
    machine.state->define("WIDE", "ch8*", platform::Data(40, 0x7A));
    SMCKeyData_t data;
    ASSERT_EQ(smc_read_key(&c, "WIDE", &data), kSMCSuccess);
    EXPECT_EQ(data.bytes[31], 0x7A);
    EXPECT_EQ(dataDescription(data).size(), 32u * 3 + 1) << "at most 32 bytes described";
    SMCKeyData_t empty;
    // Starts from 9 so that the write of zero below is visible.
    machine.state->keys["CH0B"].bytes = {9};
    EXPECT_EQ(smc_write_key(&c, "CH0B", &empty), kSMCSuccess);
    EXPECT_EQ(machine.state->keys["CH0B"].bytes, platform::Data{0}) << "size 0 sends the key's own size, zeroed";
    machine.state->smcCallsFail = true;
    EXPECT_EQ(smc_read_uint8(&c, "CH0B", &byte), kSMCError);
    smc_close(&c);
    EXPECT_FALSE(c.opened);
}

// The size and type of a key are remembered per connection, so a known key costs one request
// instead of two. A failed call drops what is remembered for all keys, not only for the one that
// failed. The steps depend on each other and must keep their order, because each starts from what
// the one before left remembered.
TEST_F(SMCAccessTest, KeyInfoIsAskedOncePerConnectionUntilACallFails) {
    constexpr std::uint8_t kInfo = platform::smc::kCommandKeyInfo;
    constexpr std::uint8_t kRead = platform::smc::kCommandReadKey;
    constexpr std::uint8_t kWrite = platform::smc::kCommandWriteKey;
    SMCConnection c;
    ASSERT_EQ(smc_open(&c), kSMCSuccess);
    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    // Returns the requests made since the last call and resets the counter, so a step is charged
    // only for its own.
    auto calls = [&] {
        auto counts = machine.state->smcCalls;
        machine.state->smcCalls.clear();
        return std::array<int, 3>{counts[kInfo], counts[kRead], counts[kWrite]};
    };
    using Calls = std::array<int, 3>;  // key info, read, write
    struct Step {
        const char* name;
        std::function<void()> run;
        Calls expected;
    };
    const Step steps[] = {
        {"first read asks for the info", [&] { EXPECT_EQ(smc_read_uint8(&c, "CH0B", &byte), kSMCSuccess); }, {1, 1, 0}},
        {"second read is one call", [&] { EXPECT_EQ(smc_read_uint8(&c, "CH0B", &byte), kSMCSuccess); }, {0, 1, 0}},
        {"a write uses the known size", [&] { EXPECT_EQ(smc_write_uint8(&c, "CH0B", 2), kSMCSuccess); }, {0, 0, 1}},
        {"another key asks once", [&] { EXPECT_EQ(smc_read_uint16(&c, "B0CT", &word), kSMCSuccess); }, {1, 1, 0}},
        {"key info always asks", [&] { EXPECT_TRUE(smc_key_exists(&c, "CH0B")); }, {1, 0, 0}},
        {"a failing read",
         [&] {
             machine.state->smcCallsFail = true;
             EXPECT_EQ(smc_read_uint8(&c, "CH0B", &byte), kSMCError);
             machine.state->smcCallsFail = false;
         },
         {0, 1, 0}},
        {"after a failure every key is asked again",
         [&] {
             EXPECT_EQ(smc_read_uint8(&c, "CH0B", &byte), kSMCSuccess);
             // B0CT did not fail, yet it is asked again: two keys, so two info requests and two
             // reads.
             EXPECT_EQ(smc_read_uint16(&c, "B0CT", &word), kSMCSuccess);
         },
         {2, 2, 0}},
        {"a refused write forgets too",
         [&] {
             machine.state->readOnlyKeys.insert("CH0B");
             // The size is still known, so only the write itself is sent. Its refusal is what
             // makes the B0CT read below ask for the info again, giving one of each kind.
             EXPECT_EQ(smc_write_uint8(&c, "CH0B", 2), kSMCError);
             machine.state->readOnlyKeys.clear();
             EXPECT_EQ(smc_read_uint16(&c, "B0CT", &word), kSMCSuccess);
         },
         {1, 1, 1}},
        {"a reopened connection asks again",
         [&] {
             smc_close(&c);
             ASSERT_EQ(smc_open(&c), kSMCSuccess);
             EXPECT_EQ(smc_read_uint16(&c, "B0CT", &word), kSMCSuccess);
         },
         {1, 1, 0}},
    };
    // Throws away the requests counted before the first step.
    calls();
    for (const auto& step : steps) {
        step.run();
        EXPECT_EQ(calls(), step.expected) << step.name;
    }
    EXPECT_EQ(word, 0x002A);
}

// Shows why a failure must drop the remembered size. The first read stores size 1; the key then
// vanishes and returns with two bytes. Had the old size been kept, the last read would fetch one
// byte and miss the 0x34.
TEST_F(SMCAccessTest, AKeyThatChangesAfterAFailedReadIsReadWithItsNewSize) {
    SMCConnection c;
    ASSERT_EQ(smc_open(&c), kSMCSuccess);
    machine.state->define("TEST", "ui8 ", {0x11});
    SMCKeyData_t data;
    ASSERT_EQ(smc_read_key(&c, "TEST", &data), kSMCSuccess);
    EXPECT_EQ(data.dataSize, 1);
    machine.state->keys.erase("TEST");
    EXPECT_EQ(smc_read_key(&c, "TEST", &data), kSMCKeyNotFound) << "a vanished key is not served from memory";
    machine.state->define("TEST", "ui16", {0x12, 0x34});
    ASSERT_EQ(smc_read_key(&c, "TEST", &data), kSMCSuccess);
    EXPECT_EQ(data.dataSize, 2);
    EXPECT_STREQ(data.dataType, "ui16");
    EXPECT_EQ(data.bytes[1], 0x34);
}

// Several keys read together give each key what reading it alone gives, in one run of calls
// for the sizes not yet known and one for the values.
TEST_F(SMCAccessTest, KeysReadTogetherEqualTheKeysReadAlone) {
    machine.state->define("WIDE", "ch8*", platform::Data(40, 0x7A));
    SMCConnection c;
    ASSERT_EQ(smc_open(&c), kSMCSuccess);
    const char* keys[] = {"CH0B", "ZZZZ", "B0CT", nullptr, "WIDE", "TB0T"};
    constexpr std::size_t n = std::size(keys);
    SMCKeyData_t together[n];
    std::int32_t results[n];
    machine.state->smcRuns = 0;
    smc_read_keys(&c, keys, n, together, results);
    EXPECT_EQ(machine.state->smcRuns, 2) << "the sizes, then the values";
    machine.state->smcRuns = 0;
    smc_read_keys(&c, keys, n, together, results);
    EXPECT_EQ(machine.state->smcRuns, 2) << "the unknown key is asked again, the others are known";
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(keys[i] ? keys[i] : "(none)");
        SMCKeyData_t alone;
        EXPECT_EQ(results[i], smc_read_key(&c, keys[i], &alone));
        if (results[i] != kSMCSuccess) continue;
        EXPECT_EQ(dataDescription(together[i]), dataDescription(alone));
        EXPECT_EQ(typeString(together[i]), typeString(alone));
    }
    EXPECT_EQ(results[1], kSMCKeyNotFound);
    EXPECT_EQ(results[3], kSMCInvalidParameter);
    machine.state->smcCallsFail = true;
    smc_read_keys(&c, keys, n, together, results);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NE(results[i], kSMCSuccess) << i;
    machine.state->smcCallsFail = false;
    machine.state->smcRuns = 0;
    smc_read_keys(&c, keys, n, together, results);
    EXPECT_EQ(machine.state->smcRuns, 2) << "after a failed read every size is asked again";
    EXPECT_EQ(results[0], kSMCSuccess);
    smc_close(&c);
    smc_read_keys(&c, keys, n, together, results);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(results[i], kSMCInvalidParameter) << "closed";
}

// The model name falls back from hw.model to hw.machine, and fails only when both are gone. An
// unknown architecture such as ppc still gets a key map, the Apple Silicon one, so callers receive
// a map in that case too.
TEST_F(SMCAccessTest, MachineModelAndArchitecture) {
    char model[64];
    ASSERT_EQ(get_machine_model(model, sizeof model), kSMCSuccess);
    EXPECT_STREQ(model, "Mac14,7");
    machine.state->sysctl.erase("hw.model");
    ASSERT_EQ(get_machine_model(model, sizeof model), kSMCSuccess);
    EXPECT_STREQ(model, "arm64");
    machine.state->sysctl["hw.machine"] = "ppc";
    EXPECT_EQ(smc_get_architecture(), kSMCArchitectureUnknown);
    EXPECT_EQ(smc_get_keymap(), &kAppleSiliconKeyMap);
    machine.state->sysctl.erase("hw.machine");
    EXPECT_EQ(get_machine_model(model, sizeof model), kSMCError);
}

}  // namespace
