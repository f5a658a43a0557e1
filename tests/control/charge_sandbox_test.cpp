// Charge control with the three real programs in a sandbox: the simulated Mac (voltaro-sim),
// the helper (VoltaroHelper, as the current user) and the application (Voltaro, offscreen).
// As root, the whole test runs as nobody. The test drives the machine with `voltaro-sim ctl` and reads `voltaro-sim ctl
// state` back; every wait polls against a deadline. The simulator runs fast (its speed factor); the application follows
// the machine through its power-source notices. Where the outcome hangs on the application acting before the level
// moves on, the test holds the simulator's clock and lets time pass in steps.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/user_defaults.h"
#include "sim/launchd_model.h"
#include "tests/support/helper_job.h"
#include "tests/support/machine_sandbox.h"

namespace voltaro::control::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;
using voltaro::testing::helperBinary;

class ChargeSandbox : public voltaro::testing::MachineSandbox {
protected:
    void SetUp() override {
        MachineSandbox::SetUp();
        if (HasFatalFailure()) return;
        logMode = voltaro::testing::Process::Log::append;
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        startSimulator();
    }

    std::vector<std::string> simulatorArguments() const override { return {"--speed", "60"}; }
    double level() { return state().value("/battery/percentage"_json_pointer, -1.0); }
    // Whether the process holds an assertion in the machine.
    bool holdsAssertion(pid_t pid) {
        for (const auto& a : state().value("assertions", Json::array())) {
            if (a.value("pid", 0) == pid) return true;
        }
        return false;
    }
    // The simulated launchd's view of a job: running, its pid, its launches on demand.
    Json launchdJob(const std::string& label) {
        for (const auto& job : state().value("/launchd/jobs"_json_pointer, Json::array())) {
            if (job.value("label", "") == label) return job;
        }
        return Json::object();
    }
    int systemLimit() { return state().value("/charging/systemChargeLimit"_json_pointer, -1); }
    void startAll(double startLevel, int limit, bool dischargeToLimit) {
        store("chargeLimit", limit);
        store("autoDischargeEnabled", dischargeToLimit);
        if (limit < 80) store("allowChargeLimitsBelow80", true);
        ASSERT_TRUE(ctl({"plug", "96"}));
        ASSERT_TRUE(ctl({"set", "level", std::to_string(startLevel)}));
        startHelper();
        startApp();
    }
};

TEST_F(ChargeSandbox, ChargesToTheLimitHoldsForAnHourAndResumesAt79) {
    holdClock();
    startAll(70.0, 80, false);
    ASSERT_TRUE(advanceUntilKeyOrLevel("CH0B", "02", 80.0, 6)) << level();
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 30s)) << "never held at the limit: " << level();
    EXPECT_GE(level(), 79.5);
    EXPECT_LT(level(), 80.6);
    // An hour on the adapter, a minute at a time, and the application's refreshes after it.
    auto held = [&] { return key("CH0B") == "02" && level() >= 79.0 && level() < 80.6; };
    for (int minute = 0; minute < 60; ++minute) {
        ASSERT_TRUE(advanceClock(60));
        ASSERT_TRUE(held()) << "the hold was lost after " << minute + 1 << " min: " << level() << " " << key("CH0B");
    }
    EXPECT_TRUE(holdsThroughAppRefreshes(held, 2, 60s)) << "the hold was lost: " << level() << " " << key("CH0B");
    ASSERT_TRUE(ctl({"set", "level", "79.6"}));
    EXPECT_TRUE(holdsThroughAppRefreshes([&] { return key("CH0B") == "02"; }, 2, 60s))
        << "charging resumed inside the band";
    ASSERT_TRUE(ctl({"set", "level", "79.2"}));
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 10s)) << "charging never resumed at 79 %";
}

TEST_F(ChargeSandbox, DischargesToTheLimitThenPassesPowerThrough) {
    holdClock();
    startAll(80.0, 75, true);
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 30s)) << "no forced discharge";
    ASSERT_TRUE(advanceUntilKeyOrLevel("CHIE", "00", 75.0, 5)) << level();
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "00"; }, 30s)) << "the discharge never ended: " << level();
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 10s)) << "not held after the discharge";
    EXPECT_LE(level(), 75.5) << "the state shows one decimal of a level the registry rounds to 75";
    EXPECT_GE(level(), 74.0);
    EXPECT_FALSE(state().value("/battery/isCharging"_json_pointer, true));
    platform::UserDefaults::resetAll();  // read the application's write from disk
    EXPECT_TRUE(platform::UserDefaults::standard().contains("autoDischargeEnabled"));
    EXPECT_FALSE(platform::UserDefaults::standard().boolean("autoDischargeEnabled")) << "the switch stayed on";
}

TEST_F(ChargeSandbox, OptimisedChargingIsSwitchedOffSoonAfterTheLaunchStep) {
    ASSERT_TRUE(ctl({"set", "optimized", "on"}));
    ASSERT_TRUE(state().value("/charging/optimizedCharging"_json_pointer, false));
    store("disableSystemOptimisedCharging", true);
    startAll(70.0, 80, false);
    // The delegate's step runs 6 s after launch.
    EXPECT_TRUE(waitFor([&] { return !state().value("/charging/optimizedCharging"_json_pointer, true); }, 30s))
        << "optimised charging is still on";
}

TEST_F(ChargeSandbox, SystemCalibrationMakesChargeControlStandBackUntilItEnds) {
    const auto appLog = sandbox.root() / "app.log";
    auto count = [&](const std::string& line) {
        const std::string text = platform::files::readFile(appLog).valueOr("");
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
        return n;
    };
    const std::string deferLine = "系统正在进行电池自动校准（gauging），挂起充电控制";
    const std::string releaseLine = "[AppleBatteryGauging] state changed: 0（校准接管已释放）";
    startAll(70.0, 80, false);
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 180s)) << "never held at the limit";
    ASSERT_TRUE(ctl({"gauging", "on"}));
    ASSERT_TRUE(waitFor([&] { return count(deferLine) == 1; }, 30s)) << "charge control never stood back";
    // Over three polls of the monitor the flag neither falls nor rises again.
    EXPECT_FALSE(waitFor([&] { return count(deferLine) > 1 || count(releaseLine) > 0; }, 10s));
    ASSERT_TRUE(ctl({"gauging", "off"}));
    ASSERT_TRUE(waitFor([&] { return count(releaseLine) == 1; }, 30s)) << "the flag was never released";
    EXPECT_TRUE(
        waitFor([&] { return key("CH0B") == "02" && !state().value("/battery/isCharging"_json_pointer, true); }, 60s))
        << "the hold never came back";
    EXPECT_EQ(count(releaseLine), 1u);
}

TEST_F(ChargeSandbox, HardwareChangedBehindTheApplicationIsCorrected) {
    startAll(80.0, 80, false);
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 60s));
    ASSERT_TRUE(ctl({"smc", "write", "CH0B", "00"}));
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 6s)) << "not corrected within one interval";
    EXPECT_TRUE(waitFor(
        [&] {
            return app->log().find("[ChargeService] 状态对账：SMC 实际(充电) 与本地期望(禁充) 不一致，重新下发") !=
                   std::string::npos;
        },
        2s));
}

TEST_F(ChargeSandbox, KilledHelperIsReconnectedAndTheHoldComesBack) {
    startAll(80.0, 80, false);
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 60s));
    helper->kill();
    std::error_code ignored;
    fs::remove(platform::paths::helperSocket(), ignored);
    ASSERT_TRUE(ctl({"smc", "write", "CH0B", "00"}));
    startHelper();
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 30s)) << "the hold did not come back";
}

TEST_F(ChargeSandbox, KilledApplicationDuringAForcedDischargeLeavesTheMachineHolding) {
    startAll(85.0, 80, true);
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 30s)) << "no forced discharge";
    ASSERT_TRUE(waitFor([&] { return holdsAssertion(helper->pid()); }, 5s)) << "no discharge assertion";
    app->kill();
    EXPECT_TRUE(voltaro::testing::eventually(
        [&] { return key("CHIE") == "00" && key("CH0B") == "02" && !holdsAssertion(helper->pid()); }, 1s, 20ms,
        voltaro::testing::AtDeadline::giveUp))
        << "within 1 s: discharge key " << key("CHIE") << ", charge key " << key("CH0B");
    EXPECT_FALSE(waitFor([&] { return key("CHIE") != "00" || key("CH0B") != "02"; }, 2s))
        << "the safe state did not last";
}

// The helper is told the charge limit (80) by the sleep service, and sailing discharges below
// it on purpose: the floor sent with the discharge keeps the helper's backstop out of its way.
TEST_F(ChargeSandbox, SailingSwingsDownToItsLowerLimitAndChargesAgainThreeTimes) {
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 70);
    store("isSailingModeEnabled", true);
    startAll(79.0, 80, true);
    ASSERT_TRUE(ctl({"speed", "120x"}));
    for (int swing = 1; swing <= 3; ++swing) {
        SCOPED_TRACE("swing " + std::to_string(swing));
        ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 180s)) << "no discharge at the upper limit";
        // The lowest level of the downswing: once charging resumes the level rises between polls.
        double lowest = 100;
        ASSERT_TRUE(waitFor(
            [&] {
                const Json now = state();
                lowest = std::min(lowest, now.value("/battery/percentage"_json_pointer, 100.0));
                return now.value("/smc/CHIE"_json_pointer, std::string()) == "00";
            },
            300s))
            << "the discharge never ended";
        EXPECT_NEAR(lowest, 70.0, 1.0) << "the discharge was cut short";
        ASSERT_TRUE(waitFor([&] { return state().value("/battery/isCharging"_json_pointer, false); }, 60s))
            << "never charged again at the lower limit";
    }
}

TEST_F(ChargeSandbox, KilledApplicationDuringASailingDownswingEndsTheDischargeWithinASecond) {
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 70);
    store("isSailingModeEnabled", true);
    startAll(80.5, 80, true);
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 60s)) << "no sailing discharge";
    ASSERT_TRUE(waitFor([&] { return level() < 79.0; }, 120s)) << "not below the limit the helper was told";
    ASSERT_EQ(key("CHIE"), "08") << "the helper ended the downswing itself";
    app->kill();
    EXPECT_TRUE(voltaro::testing::eventually([&] { return key("CHIE") == "00"; }, 1s, 20ms,
                                             voltaro::testing::AtDeadline::giveUp))
        << "the discharge outlived the application";
}

// The helper is a job of the simulated launchd with its Mach service, started from a copy of
// its program so the test can take the program away for the outage.
TEST_F(ChargeSandbox, HelperGoneForAMinuteIsLaunchedOnDemandAndTheLimitHolds) {
    constexpr const char* kLabel = voltaro::testing::kHelperJobLabel;
    const fs::path program = sandbox.root() / "bin/VoltaroHelper";
    const fs::path away = sandbox.root() / "bin/VoltaroHelper.away";
    fs::create_directories(program.parent_path());
    fs::copy_file(helperBinary(), program);
    const fs::path helperLog = sandbox.root() / "helper.log";
    const fs::path plist = sandbox.root() / "helper-job.plist";
    ASSERT_TRUE(platform::files::writeAtomically(
        plist, voltaro::testing::helperJobPlist(program, helperLog, voltaro::testing::LaunchOnDemand::yes)));
    store("chargeLimit", 80);
    store("autoDischargeEnabled", false);
    ASSERT_TRUE(ctl({"plug", "96"}));
    ASSERT_TRUE(ctl({"set", "level", "80"}));
    ASSERT_TRUE(sim::launchd::bootstrap(plist));
    startApp();
    auto helperText = [&] { return platform::files::readFile(helperLog).valueOr(""); };
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 60s)) << "the application never held\n" << helperText();
    ASSERT_TRUE(ctl({"set", "level", "78"}));
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 30s)) << "not charging below the limit";
    // Real time, and the system drawing most of the adapter's power, so the battery gains little
    // while nobody holds it.
    ASSERT_TRUE(ctl({"speed", "1x"}));
    ASSERT_TRUE(ctl({"load", "88W"}));

    // The outage: the helper dies and cannot be launched for a minute.
    fs::rename(program, away);
    const int pid = launchdJob(kLabel).value("pid", 0);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return !launchdJob(kLabel).value("running", true); }, 5s));
    ASSERT_TRUE(ctl({"set", "level", "80.1"}));  // the battery reached the limit meanwhile
    // A minute of the outage: nothing holds the battery, and a launch without the program counts for nothing.
    EXPECT_FALSE(waitFor(
        [&] { return key("CH0B") != "00" || launchdJob(kLabel).value("restarts", -1) != 0; },
        std::chrono::duration_cast<std::chrono::milliseconds>(killedAt + 60s - std::chrono::steady_clock::now())))
        << "charge key " << key("CH0B") << ", restarts " << launchdJob(kLabel).value("restarts", -1);
    fs::rename(away, program);

    // The application's next call makes launchd start it; the application then connects.
    ASSERT_TRUE(waitFor([&] { return launchdJob(kLabel).value("restarts", 0) >= 1; }, 40s))
        << "the application never called the helper again\n"
        << sim->log();
    const auto backAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(launchdJob(kLabel).value("running", false));
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 30s)) << "no hold after the helper came back\n"
                                                                   << helperText();
    EXPECT_LT(std::chrono::steady_clock::now() - backAt, 30s);
    EXPECT_EQ(launchdJob(kLabel).value("restarts", 0), 1);
    ASSERT_TRUE(ctl({"speed", "60x"}));
    EXPECT_FALSE(waitFor([&] { return key("CH0B") != "02" || level() >= 80.6; }, 10s))
        << "the battery did not stop at the limit: " << level() << " %, charge key " << key("CH0B") << "\n"
        << helperText();
}

struct SandboxQuitCase {
    const char* name;
    bool stopChargingOnAppQuit;
    bool discharging;
    const char* chargeKey;
};

class ChargeSandboxQuit : public ChargeSandbox, public ::testing::WithParamInterface<SandboxQuitCase> {};

TEST_P(ChargeSandboxQuit, LeavesNoDischargeAndTheChosenState) {
    const auto& c = GetParam();
    store("stopChargingOnAppQuit", c.stopChargingOnAppQuit);
    startAll(c.discharging ? 85.0 : 80.0, 80, c.discharging);
    if (c.discharging) {
        ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 30s));
    } else {
        ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 60s));
    }
    EXPECT_EQ(app->stop(), 0);
    EXPECT_EQ(key("CHIE"), "00") << "a forced discharge outlived the application";
    EXPECT_EQ(key("CH0B"), c.chargeKey);
    // The helper alone now: the state stays.
    EXPECT_FALSE(waitFor([&] { return key("CH0B") != c.chargeKey || key("CHIE") != "00"; }, 1s));
}

INSTANTIATE_TEST_SUITE_P(Quit, ChargeSandboxQuit,
                         ::testing::Values(SandboxQuitCase{"setting_on", true, false, "00"},
                                           SandboxQuitCase{"setting_off", false, false, "02"},
                                           SandboxQuitCase{"setting_on_discharging", true, true, "00"},
                                           SandboxQuitCase{"setting_off_discharging", false, true, "02"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sleep services with the real programs: the helper's sleep configuration follows the
// settings and the limit, the application's assertions show under its pid, and closing the lid
// with lock-on-close on records one screen lock.
TEST_F(ChargeSandbox, SleepServicesConfigureTheHelperHoldTheAssertionAndLockOnClose) {
    store("sleepMode", std::string("preventSleep"));
    store("stopChargingOnSleep", false);
    store("completelyDisableSleep", true);
    store("lockScreenWhenClosed", true);
    startAll(70.0, 85, false);
    const auto config = platform::paths::systemApplicationSupport() / "sleep-behavior.plist";
    auto configured = [&] {
        auto value = platform::plist::readFile(config);
        if (!value || !value->isDictionary()) return false;
        const auto& d = *value->dictionaryPtr();
        auto at = [&](const char* key) { return d.count(key) ? d.at(key) : platform::Value(); };
        return at("chargeLimit").intValue() == 85 && at("preventSleepAboveLimit").boolValue() &&
               !at("stopChargingOnSleep").boolValue();
    };
    EXPECT_TRUE(waitFor(configured, 30s)) << "the helper's sleep configuration never followed the settings";
    auto holdsOwnAssertion = [&] {
        for (const auto& a : state().value("assertions", Json::array())) {
            if (a.value("pid", 0) == app->pid() && a.value("type", "") == "PreventUserIdleSystemSleep" &&
                a.value("name", "") == "Voltaro: Disable Sleep Completely") {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitFor(holdsOwnAssertion, 30s)) << "the application's assertion never showed";
    auto locks = [&] {
        const std::string opened = state().value("/ui/opened"_json_pointer, Json::array()).dump();
        std::size_t count = 0;
        for (auto at = opened.find("ScreenSaverEngine.app"); at != std::string::npos;
             at = opened.find("ScreenSaverEngine.app", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(locks(), 0u);
    ASSERT_TRUE(ctl({"lid", "close"}));
    EXPECT_TRUE(waitFor([&] { return locks() == 1; }, 15s)) << "closing the lid never locked the screen";
    EXPECT_FALSE(waitFor([&] { return locks() > 1; }, 7s)) << "a lid that stays closed locked again";
    ASSERT_TRUE(ctl({"lid", "open"}));
}

// What the helper does with the configuration: charging stops while the Mac sleeps and comes
// back at wake; at the limit on the adapter with prevent-sleep on it holds "PreventSystemSleep".
TEST_F(ChargeSandbox, HelperActsOnThePushedSleepConfiguration) {
    store("sleepMode", std::string("preventSleep"));
    store("stopChargingOnSleep", true);
    startAll(80.0, 80, false);
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 60s)) << "the hold never came";
    auto helperPreventsSleep = [&] {
        for (const auto& a : state().value("assertions", Json::array())) {
            if (a.value("pid", 0) == helper->pid() && a.value("type", "") == "PreventSystemSleep") return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(helperPreventsSleep, 45s)) << "the helper never kept the Mac awake at the limit";

    store("sleepMode", std::string("continue"));
    EXPECT_EQ(app->stop(), 0);
    app.reset();
    ASSERT_TRUE(ctl({"set", "level", "70"}));
    startApp();
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 30s)) << "charging never resumed below the limit";
    ASSERT_TRUE(waitFor(
        [&] {
            auto config =
                platform::plist::readFile(platform::paths::systemApplicationSupport() / "sleep-behavior.plist");
            if (!config || !config->isDictionary()) return false;
            const auto& d = *config->dictionaryPtr();
            return d.count("preventSleepAboveLimit") && !d.at("preventSleepAboveLimit").boolValue();
        },
        30s));
    ASSERT_TRUE(ctl({"sleep"}));
    EXPECT_TRUE(waitFor([&] { return key("CH0B") != "00"; }, 30s)) << "charging went on while the Mac slept";
    ASSERT_TRUE(ctl({"wake"}));
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 30s)) << "charging did not come back at wake";
}

// The machine with the system charge limit: the application sets it itself and the helper
// only serves a forced discharge.
class NativeChargeSandbox : public ChargeSandbox {
protected:
    std::vector<std::string> simulatorArguments() const override {
        return {"--speed", "60", "--machine", "apple-silicon-26.4"};
    }
};

TEST_F(NativeChargeSandbox, AdoptsTheSystemLimitAndTheFirmwareHoldsWithTheChargeKeyAt00) {
    ASSERT_TRUE(ctl({"set", "limit", "85"}));
    startAll(82.0, 80, false);
    ASSERT_TRUE(waitFor([&] { return level() >= 85.0; }, 90s)) << "never charged to the adopted limit";
    EXPECT_TRUE(holdsThroughAppRefreshes([&] { return key("CH0B") == "00" && level() < 85.6; }, 2, 60s))
        << "the helper inhibited charging on this path, or the firmware let it pass: " << key("CH0B") << " " << level();
    EXPECT_EQ(systemLimit(), 85) << "the adopted limit was not kept";
}

struct NativeQuitCase {
    const char* name;
    bool stopChargingOnAppQuit;
    int systemLimitAfterQuit;
};
void PrintTo(const NativeQuitCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeChargeSandboxQuit : public NativeChargeSandbox, public ::testing::WithParamInterface<NativeQuitCase> {};

TEST_P(NativeChargeSandboxQuit, LeavesTheChosenLimitAndTheNextStartRestoresTheUsersLimit) {
    const auto& c = GetParam();
    store("stopChargingOnAppQuit", c.stopChargingOnAppQuit);
    ASSERT_TRUE(ctl({"set", "limit", "85"}));
    startAll(85.0, 80, false);
    // The adoption settles into the store before the quit.
    ASSERT_TRUE(settlesTo([&] { return systemLimit() == 85 && key("CH0B") == "00"; }, 60s));
    EXPECT_EQ(app->stop(), 0);
    EXPECT_EQ(systemLimit(), c.systemLimitAfterQuit);
    startApp();
    auto launches = [&] {
        const std::string log = app->log();
        std::size_t count = 0;
        for (auto at = log.find("launch sequence finished"); at != std::string::npos;
             at = log.find("launch sequence finished", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return launches() == 2; }, 30s)) << "the application never started again";
    EXPECT_TRUE(waitFor([&] { return systemLimit() == 85; }, 30s)) << "the next start did not restore 85";
    // The first reads and the decisions after them keep it.
    EXPECT_TRUE(holdsThroughAppRefreshes([&] { return systemLimit() == 85 && key("CH0B") == "00"; }, 2, 60s))
        << systemLimit() << " " << key("CH0B");
}

INSTANTIATE_TEST_SUITE_P(Quit, NativeChargeSandboxQuit,
                         ::testing::Values(NativeQuitCase{"setting_on_releases", true, 100},
                                           NativeQuitCase{"setting_off_keeps", false, 85}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voltaro::control::testing
