// The control commands: what they do, and that a bad command changes nothing and exits 2.
#include <gtest/gtest.h>

#include "sim/control_commands.h"

namespace {

using sim::Machine;
using sim::runControlCommand;

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores. The args are the words of the command, already split.
struct BadCommand {
    const char* name;
    std::vector<std::string> args;
};

class ControlRejects : public ::testing::TestWithParam<BadCommand> {};

TEST_P(ControlRejects, WithExitTwoAndNoChange) {
    Machine mac;
    // Comparing the whole saved form as text also catches a command that applies its first
    // arguments and only then finds a later one wrong.
    std::string before = platform::json::dump(mac.persistentState());
    auto r = runControlCommand(mac, GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.standardError.empty());
    // The complaint belongs on standard error alone, so a script reading standard output gets
    // nothing it could take for a result.
    EXPECT_TRUE(r.standardOutput.empty());
    EXPECT_EQ(platform::json::dump(mac.persistentState()), before);
}

// Several rows sit just past a bound: level 101, speed 601 and an advance of 86401 seconds, one
// more than a day. Others are well formed but clash with the fresh machine, where Safari already
// runs and pid 1 is taken, so changing the default applications or processes can turn them into
// valid commands. CH0B holds one byte, which is why 0202 has the wrong size.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRejects,
    ::testing::Values(
        BadCommand{"empty", {}}, BadCommand{"unknown", {"explode"}},
        BadCommand{"levelTooHigh", {"set", "level", "101"}}, BadCommand{"levelNotNumber", {"set", "level", "half"}},
        BadCommand{"unknownSetting", {"set", "colour", "red"}}, BadCommand{"setMissingValue", {"set", "level"}},
        BadCommand{"plugZero", {"plug", "0"}}, BadCommand{"plugFraction", {"plug", "45.5"}},
        BadCommand{"plugExtra", {"plug", "96", "now"}}, BadCommand{"loadNegative", {"load", "-3"}},
        BadCommand{"loadUnknownPart", {"load", "fan", "3"}}, BadCommand{"speedTooFast", {"speed", "601"}},
        BadCommand{"speedZero", {"speed", "0"}}, BadCommand{"smcShortKey", {"smc", "read", "CH"}},
        BadCommand{"smcUnknownKey", {"smc", "write", "ZZZZ", "01"}},
        BadCommand{"smcReadOnly", {"smc", "write", "PDTR", "00000000"}},
        BadCommand{"smcWrongSize", {"smc", "write", "CH0B", "0202"}},
        BadCommand{"policyWithoutLimit", {"charging-policies", "manualChargeLimit"}},
        BadCommand{"policyLimitNotNumber", {"charging-policies", "manualChargeLimit:eighty"}},
        BadCommand{"policyWithoutReason", {"charging-policies", ":80"}},
        BadCommand{"policiesUnknownFile", {"charging-policies", "file", "huge"}},
        BadCommand{"powerUIUnknownAnswer", {"powerui", "status", "3"}},
        BadCommand{"powerUIWithoutAnswer", {"powerui", "status"}},
        BadCommand{"smcBadHex", {"smc", "write", "CH0B", "zz"}}, BadCommand{"lidSideways", {"lid", "sideways"}},
        BadCommand{"gaugingMaybe", {"gauging", "maybe"}}, BadCommand{"faultUnknown", {"fault", "gremlins", "on"}},
        BadCommand{"faultNoState", {"fault", "no-battery"}}, BadCommand{"cyclesFraction", {"set", "cycles", "1.5"}},
        BadCommand{"limitLow", {"set", "limit", "70"}}, BadCommand{"sleepExtra", {"sleep", "now"}},
        BadCommand{"lowPowerMaybe", {"lowpower", "maybe"}}, BadCommand{"lowPowerNoState", {"lowpower"}},
        BadCommand{"lowPowerUnknownSource", {"lowpower", "on", "ups"}},
        BadCommand{"appLaunchNoName", {"app", "launch", "com.example.X"}},
        BadCommand{"appLaunchBadWatts", {"app", "launch", "com.example.X", "X", "lots"}},
        BadCommand{"appLaunchRunning", {"app", "launch", "com.apple.Safari", "Safari"}},
        BadCommand{"appQuitUnknown", {"app", "quit", "com.example.None"}},
        BadCommand{"procStartRelative", {"proc", "start", "bin/tool"}},
        BadCommand{"procStartTakenPid", {"proc", "start", "/bin/tool", "--pid", "1"}},
        BadCommand{"procStartNoResponsible", {"proc", "start", "/bin/tool", "--responsible", "77777"}},
        BadCommand{"procLoadUnknown", {"proc", "load", "77777", "2"}},
        BadCommand{"procStopNotPid", {"proc", "stop", "launchd"}},
        BadCommand{"ioreportUnknown", {"ioreport", "rewind"}},
        BadCommand{"faultNoSymbol", {"fault", "ioreport-symbol:", "on"}},
        BadCommand{"faultNoSysctl", {"fault", "missing-sysctl:", "on"}}, BadCommand{"clockAlone", {"clock"}},
        BadCommand{"clockStop", {"clock", "stop"}}, BadCommand{"clockAdvanceNothing", {"clock", "advance"}},
        BadCommand{"clockAdvanceBackwards", {"clock", "advance", "-5"}},
        BadCommand{"clockAdvancePastADay", {"clock", "advance", "86401"}},
        BadCommand{"clockAdvanceSoon", {"clock", "advance", "soon"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One machine takes all the commands in turn, so the order matters: wake needs the sleep before
// it, and the second sleep fails only because of the first.
TEST(Control, CommandsChangeTheMachine) {
    Machine mac;
    EXPECT_EQ(runControlCommand(mac, {"unplug"}).exitCode, 0);
    EXPECT_FALSE(mac.adapterConnected());
    // Numbers may carry their unit: 140W here, 20W for a load and 60x for the speed read the same
    // as the bare number.
    EXPECT_EQ(runControlCommand(mac, {"plug", "140W"}).exitCode, 0);
    EXPECT_EQ(mac.adapterWatts(), 140);
    EXPECT_EQ(runControlCommand(mac, {"set", "level", "55"}).exitCode, 0);
    EXPECT_NEAR(mac.battery().levelPercent(), 55.0, 0.01);
    EXPECT_EQ(runControlCommand(mac, {"set", "temp", "44"}).exitCode, 0);
    EXPECT_NEAR(mac.battery().state().temperatureCelsius, 44.0, 0.01);
    EXPECT_EQ(runControlCommand(mac, {"set", "cycles", "321"}).exitCode, 0);
    EXPECT_EQ(mac.battery().state().cycleCount, 321);
    EXPECT_EQ(runControlCommand(mac, {"set", "health", "85"}).exitCode, 0);
    // Health is the full charge capacity as a percentage of the design capacity, so 85 means a
    // factor of 0.85. The tolerance of 1 mAh leaves room for rounding.
    EXPECT_NEAR(mac.battery().fullChargeCapacityMah(), mac.battery().parameters().designCapacityMah * 0.85, 1.0);
    EXPECT_EQ(runControlCommand(mac, {"load", "cpu", "20W"}).exitCode, 0);
    EXPECT_DOUBLE_EQ(mac.load().cpuWatts, 20.0);
    // Without a part, the number is the total of all parts. The 20 W just given to the CPU is not
    // added on top, or the total would be 50.
    EXPECT_EQ(runControlCommand(mac, {"load", "30"}).exitCode, 0);
    EXPECT_NEAR(mac.load().total(), 30.0, 1e-9);
    EXPECT_EQ(runControlCommand(mac, {"speed", "60x"}).exitCode, 0);
    EXPECT_DOUBLE_EQ(mac.speed(), 60.0);
    // A key write has to act on the machine and not merely store a byte: 01 in MSLE turns the LED
    // off.
    EXPECT_EQ(runControlCommand(mac, {"smc", "write", "MSLE", "01"}).exitCode, 0);
    EXPECT_EQ(mac.ledColour(), "off");
    auto read = runControlCommand(mac, {"smc", "read", "MSLE"});
    // A read prints the bytes as hex, the form that write takes, with a newline at the end.
    EXPECT_EQ(read.standardOutput, "01\n");
    EXPECT_EQ(runControlCommand(mac, {"sleep"}).exitCode, 0);
    EXPECT_TRUE(mac.asleep());
    // Exit code 1 marks a well-formed command that the machine cannot carry out in its present
    // state; 2 stays for commands that are themselves wrong.
    EXPECT_EQ(runControlCommand(mac, {"sleep"}).exitCode, 1) << "already asleep: not a usage error";
    EXPECT_EQ(runControlCommand(mac, {"wake"}).exitCode, 0);
    // The name after the colon picks which key disappears, so the fault hides CHIE alone and the
    // read comes back empty.
    EXPECT_EQ(runControlCommand(mac, {"fault", "missing-key:CHIE", "on"}).exitCode, 0);
    EXPECT_FALSE(mac.smcKeys().read("CHIE"));
}

TEST(Control, AMissingSysctlFailsAloneUntilTheFaultEnds) {
    Machine mac;
    // Checked first so that the missing value below can be put down to the fault, not to a sysctl
    // the machine never had.
    ASSERT_EQ(mac.sysctl("kern.osversion")->asString(), "24F74");
    ASSERT_EQ(runControlCommand(mac, {"fault", "missing-sysctl:kern.osversion", "on"}).exitCode, 0);
    EXPECT_FALSE(mac.sysctl("kern.osversion"));
    EXPECT_EQ(mac.sysctl("kern.osproductversion")->asString(), "15.5");
    // The active fault is looked for in the dump of the whole state, so this holds wherever in the
    // state faults are listed.
    EXPECT_NE(platform::json::dump(mac.state()).find("missing-sysctl:kern.osversion"), std::string::npos);
    ASSERT_EQ(runControlCommand(mac, {"fault", "missing-sysctl:kern.osversion", "off"}).exitCode, 0);
    // The old value returns, so the fault hides the sysctl without erasing it.
    EXPECT_EQ(mac.sysctl("kern.osversion")->asString(), "24F74");
}

TEST(Control, ChargingPoliciesAndThePowerUIAnswerAreWhatTheCommandsSay) {
    Machine mac;
    using File = sim::ChargingPreferencesSetting::File;
    EXPECT_EQ(mac.chargingPreferences(), sim::ChargingPreferencesSetting{}) << "following the machine at first";
    // Each word is read from its right end: an optional "terminated", then the limit, and what is
    // left is the reason. So a:b:70:terminated gives the reason a:b, the limit 70 and the flag
    // set. Negative limits such as -5 are accepted.
    ASSERT_EQ(
        runControlCommand(mac, {"charging-policies", "manualChargeLimit:80", "a:b:70:terminated", "x:-5"}).exitCode, 0);
    EXPECT_EQ(mac.chargingPreferences(),
              (sim::ChargingPreferencesSetting{
                  false, {{"manualChargeLimit", 80, false}, {"a:b", 70, true}, {"x", -5, false}}, File::Normal}));
    ASSERT_EQ(runControlCommand(mac, {"charging-policies", "file", "cycle"}).exitCode, 0);
    EXPECT_EQ(mac.chargingPreferences().file, File::Cycle);
    EXPECT_EQ(mac.chargingPreferences().policies.size(), 3u) << "the kind of file keeps the policies";
    // With no words after it the command sets an empty list, which also puts the file kind back
    // from Cycle to Normal.
    ASSERT_EQ(runControlCommand(mac, {"charging-policies"}).exitCode, 0);
    EXPECT_EQ(mac.chargingPreferences(), (sim::ChargingPreferencesSetting{false, {}, File::Normal})) << "none";
    // An empty list is an explicit answer of no policies; follow drops the explicit setting and
    // restores the default.
    ASSERT_EQ(runControlCommand(mac, {"charging-policies", "follow"}).exitCode, 0);
    EXPECT_EQ(mac.chargingPreferences(), sim::ChargingPreferencesSetting{});
    EXPECT_EQ(mac.powerUIStatus(), "follow");
    // The answer need not be a number: no-key is accepted, while the rejected table shows that 3
    // is not.
    ASSERT_EQ(runControlCommand(mac, {"powerui", "status", "no-key"}).exitCode, 0);
    EXPECT_EQ(mac.powerUIStatus(), "no-key");
}

TEST(Control, StateReportsTheDocumentedFields) {
    Machine mac;
    auto r = runControlCommand(mac, {"state"});
    ASSERT_EQ(r.exitCode, 0);
    auto j = platform::json::parse(r.standardOutput);
    // Stops here if the output is not JSON, since the lines below dereference the result.
    ASSERT_TRUE(j);
    EXPECT_TRUE((*j)["time"].is_number());
    // The checks are on type only, so a preset may change its values freely; the key streamed at
    // the end tells which field failed.
    for (const char* k : {"preset", "arch", "model", "osVersion"}) EXPECT_TRUE((*j)["machine"][k].is_string()) << k;
    for (const char* k : {"percentage", "currentCapacity", "maxCapacity", "designCapacity", "cycleCount", "temperature",
                          "voltage", "amperage"})
        EXPECT_TRUE((*j)["battery"][k].is_number()) << k;
    for (const char* k : {"isCharging", "fullyCharged"}) EXPECT_TRUE((*j)["battery"][k].is_boolean()) << k;
    EXPECT_TRUE((*j)["adapter"]["connected"].is_boolean());
    EXPECT_TRUE((*j)["adapter"]["watts"].is_number());
    EXPECT_TRUE((*j)["system"]["load"].is_number());
    EXPECT_TRUE((*j)["system"]["asleep"].is_boolean());
    EXPECT_TRUE((*j)["system"]["lidClosed"].is_boolean());
    // Key values appear as hex text, here the single byte CH0B holds before anything is written to
    // it.
    EXPECT_EQ((*j)["smc"]["CH0B"], "00");
    // The counts must agree, so a key known to the machine cannot be left out of the report.
    EXPECT_EQ((*j)["smc"].size(), mac.smcKeys().keys().size());
}

TEST(Control, StateRoundTripsThroughThePersistentForm) {
    Machine a;
    runControlCommand(a, {"set", "level", "42"});
    runControlCommand(a, {"set", "cycles", "500"});
    runControlCommand(a, {"smc", "write", "CH0B", "02"});
    Machine b;
    // Asserted, because after a refused restore the checks below would only describe a fresh
    // machine.
    ASSERT_TRUE(b.restore(a.persistentState()));
    EXPECT_NEAR(b.battery().levelPercent(), 42.0, 0.01);
    EXPECT_EQ(b.battery().state().cycleCount, 500);
    // Nothing on b wrote CH0B, so this shows that the restored byte takes effect: 02 there stops
    // charging.
    EXPECT_TRUE(b.chargeInhibited());

    // The saved form belongs to the preset it was taken from, and a machine built from another one
    // refuses it.
    Machine intel(*sim::presetNamed("intel"));
    EXPECT_FALSE(intel.restore(a.persistentState())) << "another preset";
    auto broken = a.persistentState();
    // One value gets two bytes where the key holds one; everything else in the state stays valid.
    // The level of 42 and the 500 cycles differ from a fresh machine, so a restore that applied
    // them before reaching the bad key would show in the comparison below.
    broken["smc"]["CH0B"] = "0202";
    Machine c;
    std::string before = platform::json::dump(c.persistentState());
    EXPECT_FALSE(c.restore(broken));
    EXPECT_EQ(platform::json::dump(c.persistentState()), before) << "a bad file changes nothing";
    // JSON of the wrong shape is refused with false as well.
    EXPECT_FALSE(c.restore(platform::json::Json::array()));
}

}  // namespace
