// The helper's own files ("sleep-behavior.plist", "clamshell-sleep.plist") when they are
// damaged, oversized or hold a limit out of range: in process on the fake machine, and through
// the real VoltaroHelper started on the simulator with the crafted list that used to abort it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fake_machine.h"
#include "helper/helper_protocol.h"
#include "helper/power_behavior_controller.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/system_log.h"
#include "tests/support/machine_processes.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace voltaro::helper;
using namespace std::chrono_literals;
using Config = PowerBehaviorController::Config;

// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// just so that the call runs during static initialisation, before the tests start.
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);

// Also called while the parameter table below is being built. An unreadable file records a failure
// and yields an empty string, so the caller goes on; the process test checks the size before it
// relies on the bytes.
std::string craftedList() {
    auto bytes =
        platform::files::readFile(fs::path(VOLTARO_FUZZ_REGRESSIONS) / "plist/crafted-utf16-nul-string.bplist");
    EXPECT_TRUE(bytes.ok()) << bytes.errorMessage();
    return bytes.valueOr("");
}

std::string binaryList(const platform::Dictionary& root) {
    return *platform::plist::serialize(platform::Value(root), platform::plist::Format::Binary);
}

// The files in `folder` whose names start with `name` + ".corrupt-".
std::vector<fs::path> keptAside(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception, so a test can ask before the helper has created anything.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(name + ".corrupt-", 0) == 0) found.push_back(entry.path());
    return found;
}

class HelperFilesTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::testing::FakeMachine machine;
    platform::LogCapture logs;
    SMCController smc{runtime};
    // Declared last because it is built on the runtime, the SMC controller and the machine above:
    // members are destroyed in reverse order, so the controller goes before the things it was
    // given.
    std::unique_ptr<PowerBehaviorController> power;

    fs::path configDir() const { return sandbox.systemRoot() / "Library/Application Support/Voltaro"; }
    void start() {
        // The old controller must be gone before its successor is built. Assignment alone would
        // construct the new one first, and two controllers would share the machine and the folder
        // for a moment.
        power.reset();
        power = std::make_unique<PowerBehaviorController>(runtime, smc, *machine.powerEvents, *machine.registry,
                                                          configDir());
        runtime.runUntilIdle();
    }
    void write(const char* name, const std::string& bytes) {
        // The assertion returns from this helper and not from the test, which carries on after a
        // failed write with the failure recorded.
        ASSERT_TRUE(platform::files::writeAtomically(configDir() / name, bytes).ok());
    }
};

// `name` becomes the suffix of the generated test name, so it has to be unique in the table and
// hold just letters, digits or underscores.
struct DamagedCase {
    const char* name;
    std::string bytes;
};

// Found by GoogleTest through argument lookup. Without it, listings and failure messages would
// show the raw bytes of the struct.
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

std::string oversizedList() {
    // A valid list padded past the limit with trailing XML white space.
    std::string xml = *platform::plist::serialize(
        platform::Value(
            platform::Dictionary{{"stopChargingOnSleep", true}, {"preventSleepAboveLimit", true}, {"chargeLimit", 60}}),
        platform::plist::Format::Xml);
    // One byte over the limit, the smallest size that must be refused. White space after the
    // closing tag leaves the XML well formed and the three settings complete, so the size alone
    // decides the outcome.
    xml.resize(platform::plist::kMaxFileBytes + 1, ' ');
    return xml;
}

class HelperDamagedFile : public HelperFilesTest, public ::testing::WithParamInterface<DamagedCase> {};

// Each damaged file is ignored (the defaults hold), kept aside byte for byte, and the next
// start finds nothing to complain about.
TEST_P(HelperDamagedFile, IsKeptAsideAndTheDefaultsHold) {
    const std::string& bytes = GetParam().bytes;
    // Both files go through the same fixture in turn. The first pass leaves neither the original
    // nor the kept copy behind, so in the second pass the clamshell file is the one damaged file
    // in the folder.
    for (const char* file : {PowerBehaviorController::kConfigFileName, PowerBehaviorController::kClamshellFileName}) {
        SCOPED_TRACE(file);
        machine.state->clamshellCausesSleep = false;  // a readable flag would count
        write(file, bytes);
        // Pinned before the start because the controller stamps the kept file with the wall time:
        // 1,800,000,000 seconds gives the suffix ".corrupt-1800000000" expected below.
        runtime.virtualClock().setWallNow(platform::dateFromSeconds1970(1'800'000'000));
        start();
        EXPECT_EQ(power->config(), Config{});
        EXPECT_FALSE(power->clamshellSleepDisabledByUs());
        EXPECT_FALSE(fs::exists(configDir() / file));
        auto aside = keptAside(configDir(), file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].filename().string(), std::string(file) + ".corrupt-1800000000");
        // Compared inside EXPECT_TRUE so that a mismatch prints the short note and not both byte
        // strings, which for the oversized list would flood the output.
        EXPECT_TRUE(*platform::files::readFile(aside[0]) == bytes) << "kept whole";
        EXPECT_TRUE(logs.contains("[VoltaroHelper] " + std::string(file) + " unreadable ("));
        EXPECT_FALSE(logs.contains("已加载持久化睡眠配置"));
        fs::remove(aside[0]);
    }
}

// Damage here is wider than bytes that do not parse. The array is a valid property list with the
// wrong kind of root, and the oversized list is valid apart from its length; both are treated like
// garbage.
INSTANTIATE_TEST_SUITE_P(Table, HelperDamagedFile,
                         ::testing::Values(DamagedCase{"CraftedListThatAbortedLibplist", craftedList()},
                                           DamagedCase{"Garbage", "garbage"}, DamagedCase{"Empty", ""},
                                           DamagedCase{"TopLevelArray", *platform::plist::serialize(platform::Value(
                                                                            platform::Array{platform::Value(true)}))},
                                           DamagedCase{"AboveFourMebibytes", oversizedList()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the array case above: the root is a dictionary, but two of the three settings
// are absent. The defaults hold again, yet the file keeps its name and no copy is made.
TEST_F(HelperFilesTest, AWellFormedButIncompleteConfigurationIsIgnoredInPlace) {
    // Not damaged, only not ours to read: the next save replaces it.
    write(PowerBehaviorController::kConfigFileName, binaryList({{"stopChargingOnSleep", true}}));
    start();
    EXPECT_EQ(power->config(), Config{});
    EXPECT_TRUE(fs::exists(configDir() / PowerBehaviorController::kConfigFileName));
    EXPECT_TRUE(keptAside(configDir(), PowerBehaviorController::kConfigFileName).empty());
}

// The range is 20 to 100, both ends included. The extremes show that clamping has to happen on the
// 64-bit value: cut down to a 32-bit int first, the largest int64 would become -1 and load as 20
// instead of 100.
TEST_F(HelperFilesTest, AStoredLimitIsClampedOnLoadAsMethodFourteenClampsIt) {
    struct Case {
        std::int64_t stored;
        int loaded;
    };
    for (const Case& c :
         {Case{5, 20}, Case{19, 20}, Case{20, 20}, Case{80, 80}, Case{100, 100}, Case{101, 100}, Case{-7, 20},
          Case{std::numeric_limits<std::int64_t>::max(), 100}, Case{std::numeric_limits<std::int64_t>::min(), 20}}) {
        SCOPED_TRACE(c.stored);
        write(
            PowerBehaviorController::kConfigFileName,
            binaryList({{"stopChargingOnSleep", true}, {"preventSleepAboveLimit", false}, {"chargeLimit", c.stored}}));
        start();
        EXPECT_EQ(power->config(), (Config{true, false, c.loaded}));
        EXPECT_TRUE(logs.contains(
            platform::formatC("[VoltaroHelper] 已加载持久化睡眠配置（停充: 开, 防睡眠: 关, 限制: %d%%）", c.loaded)));
    }
}

// A stored limit of 5 tells the two values apart. At 19 % the raw limit would already hold the
// assertion while the clamped 20 does not, and at exactly 20 % it is held, so the comparison
// includes the limit itself.
TEST_F(HelperFilesTest, TheLimitThatWasLoadedIsTheOneTheAssertionUses) {
    write(PowerBehaviorController::kConfigFileName,
          binaryList({{"stopChargingOnSleep", false}, {"preventSleepAboveLimit", true}, {"chargeLimit", 5}}));
    machine.state->battery = {{"CurrentCapacity", 19}, {"ExternalConnected", true}};
    start();
    // The fake battery is swapped directly, so the test asks for the evaluation itself and then
    // lets the loop settle before it reads the result.
    power->evaluateSleepPrevention();
    runtime.runUntilIdle();
    EXPECT_FALSE(power->isSleepPreventionActive()) << "19 % is below the clamped limit of 20";
    machine.state->battery = {{"CurrentCapacity", 20}, {"ExternalConnected", true}};
    power->evaluateSleepPrevention();
    runtime.runUntilIdle();
    EXPECT_TRUE(power->isSleepPreventionActive());
}

// ---- the real helper on the simulated Mac ----

class HelperProcessFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(voltaro::testing::simBinary()) || !fs::exists(voltaro::testing::helperBinary()))
            GTEST_SKIP() << "voltaro-sim or VoltaroHelper is not built in " << voltaro::testing::buildDir();
        sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
        // The helper is started against this simulator, so no test body runs until the simulator
        // has answered a first query.
        ASSERT_TRUE(voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
            << "the simulator never answered\n"
            << sim->log();
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, so each of the three may still be
        // null. The client goes first, then the helper, then the simulator the helper works
        // against.
        if (connection) connection->invalidate();
        if (helper) {
            EXPECT_EQ(helper->stop(), 0) << "the helper exits cleanly";
        }
        if (sim) sim->stop();
        // Checked after the stops, so an unclean helper exit counts as a failure too and the logs
        // shown include the shutdown.
        if (HasFailure()) {
            voltaro::testing::showLog("helper", helper.get());
            voltaro::testing::showLog("simulator", sim.get());
        }
    }

    fs::path configDir() const { return sandbox.systemRoot() / "Library/Application Support/Voltaro"; }
    fs::path helperSocket() const { return sandbox.runtimeDir() / "com.voltaro.VoltaroHelper.sock"; }

    // Serves for the first start and for a restart: it tears down the earlier client and helper
    // before it launches the next one.
    void startHelper() {
        if (connection) connection->invalidate();
        proxy.reset();
        connection.reset();
        if (helper) {
            ASSERT_EQ(helper->stop(), 0);
        }
        std::error_code ignored;
        // A socket left by the previous run would satisfy the wait below at once, and the client
        // would connect before the new helper listens.
        fs::remove(helperSocket(), ignored);
        // The child inherits the environment, so both variables must be set before the launch.
        // This one names the test's own executable as a permitted client; the tools folder is
        // unset again right after, as it is meant for the helper alone.
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        // Appending keeps the output of the earlier run, which lets a test cut the log at a
        // remembered length to see just the restart.
        helper = voltaro::testing::startHelper(sandbox.root() / "helper.log", voltaro::testing::Process::Log::append);
        sandbox.env().unset("VOLTARO_TOOLS_DIR");
        ASSERT_TRUE(voltaro::testing::eventually([&] { return fs::exists(helperSocket()); }))
            << "the helper never listened";
        connection = std::make_unique<platform::ipc::Connection>(helperSocket());
        connection->resume();
        // Connection errors are dropped here; a call that gets no reply shows up as an empty
        // result from ask().
        proxy = makeHelperProxy(*connection, [](const platform::Error&) {});
    }

    // One reply, or none when the helper does not answer within the deadline.
    template <class T, class Send>
    std::optional<T> ask(Send&& send) {
        // Shared with the callback, because a reply may arrive after the deadline when this frame
        // is gone. It then fills a promise nobody reads. A second reply to the same call would
        // throw, so `send` must answer once.
        auto promise = std::make_shared<std::promise<T>>();
        auto answer = promise->get_future();
        send([promise](T value) { promise->set_value(std::move(value)); });
        if (answer.wait_for(15s) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<voltaro::testing::Process> sim;
    std::unique_ptr<voltaro::testing::Process> helper;
    std::unique_ptr<platform::ipc::Connection> connection;
    std::shared_ptr<HelperProxy> proxy;
};

TEST_F(HelperProcessFilesTest, TheCraftedListInEitherFileIsKeptAsideAndTheHelperServes) {
    const std::string crafted = craftedList();
    // An unreadable list would arrive here as an empty string, so the test stops before it writes
    // the wrong bytes.
    ASSERT_EQ(crafted.size(), 129u);
    // Lid sleep is on (the simulator's default): a flag file the helper could read would be
    // dropped by it too, so the clamshell answer below depends on the file being ignored.
    for (const char* file : {PowerBehaviorController::kConfigFileName, PowerBehaviorController::kClamshellFileName})
        ASSERT_TRUE(platform::files::writeAtomically(configDir() / file, crafted).ok());
    startHelper();
    EXPECT_EQ(ask<std::string>([&](auto reply) { proxy->ping(reply); }), std::string("pong"));
    // An empty optional does not equal false, so a helper that never answers fails this check and
    // cannot pass for "not disabled".
    EXPECT_EQ(ask<bool>([&](auto reply) { proxy->getClamshellSleepDisabled(reply); }), false);
    EXPECT_EQ(ask<bool>([&](auto reply) { proxy->getSleepPreventionStatus(reply); }), false)
        << "the default configuration prevents no sleep";
    for (const char* file : {PowerBehaviorController::kConfigFileName, PowerBehaviorController::kClamshellFileName}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(fs::exists(configDir() / file));
        auto aside = keptAside(configDir(), file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(*platform::files::readFile(aside[0]) == crafted);
        EXPECT_NE(helper->log().find("[VoltaroHelper] " + std::string(file) + " unreadable ("), std::string::npos);
    }
    EXPECT_EQ(helper->log().find("已加载持久化睡眠配置"), std::string::npos);

    // The configuration the application sends is saved over the removed file and loads on the
    // next start, with nothing left to complain about.
    auto configured = ask<std::pair<bool, std::string>>([&](auto reply) {
        proxy->configureSleepBehavior(
            true, true, 5, [reply](bool ok, std::string message) { reply(std::make_pair(ok, std::move(message))); });
    });
    EXPECT_EQ(configured, std::make_pair(true, std::string("睡眠行为配置已生效")));
    // The first run did log "unreadable", so the checks after the restart must look at the new
    // part of the log alone.
    const std::size_t logBefore = helper->log().size();
    startHelper();
    EXPECT_EQ(ask<std::string>([&](auto reply) { proxy->ping(reply); }), std::string("pong"));
    const std::string restartLog = helper->log().substr(logBefore);
    EXPECT_NE(restartLog.find("[VoltaroHelper] 已加载持久化睡眠配置（停充: 开, 防睡眠: 开, 限制: 20%）"),
              std::string::npos)
        << restartLog;
    EXPECT_EQ(restartLog.find("unreadable"), std::string::npos);
}

// Repeats the clamp through the real process with a file written by the test, not one the helper
// saved after clamping it itself.
TEST_F(HelperProcessFilesTest, AStoredLimitOfFiveLoadsAsTwenty) {
    ASSERT_TRUE(platform::files::writeAtomically(
                    configDir() / PowerBehaviorController::kConfigFileName,
                    binaryList({{"stopChargingOnSleep", false}, {"preventSleepAboveLimit", true}, {"chargeLimit", 5}}))
                    .ok());
    startHelper();
    EXPECT_EQ(ask<std::string>([&](auto reply) { proxy->ping(reply); }), std::string("pong"));
    EXPECT_NE(helper->log().find("[VoltaroHelper] 已加载持久化睡眠配置（停充: 关, 防睡眠: 开, 限制: 20%）"),
              std::string::npos);
}

}  // namespace
