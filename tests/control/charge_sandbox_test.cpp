// Charge control with the three real programs in a sandbox: the simulated Mac (voltaro-sim),
// the helper (VoltaroHelper, as the current user) and the application (Voltaro, offscreen).
// As root, the whole test runs as nobody. The test drives the machine with `voltaro-sim ctl` and reads `voltaro-sim ctl state` back;
// every wait polls against a deadline. The simulator runs fast (its speed factor); the
// application follows the machine through its power-source notices.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_defaults.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace voltaro::control::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

fs::path buildDir() { return fs::path(platform::paths::environment("VOLTARO_BUILD_DIR").value_or(".")); }
fs::path simBinary() { return buildDir() / "sim/voltaro-sim"; }
fs::path helperBinary() { return buildDir() / "Voltaro.app/Contents/Library/LaunchDaemons/VoltaroHelper"; }
fs::path appBinary() { return buildDir() / "Voltaro.app/Contents/MacOS/Voltaro"; }

// A root helper honours no authorised-path override, so as root every program of the test
// runs as nobody; a process that changed its user is made dumpable again so the helper can
// read its peer's executable.
class RunAsNobody : public ::testing::Environment {
public:
    void SetUp() override {
        if (::geteuid() != 0) return;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::abort();
        ::prctl(PR_SET_DUMPABLE, 1);
    }
};
const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new RunAsNobody);

// A child program with its output in a log file; stopped (SIGTERM, then SIGKILL) at the end.
class Child {
public:
    Child(const fs::path& program, std::vector<std::string> arguments, const fs::path& log) : m_log(log) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }

    // Asks the program to end and returns its exit status (-1: it had to be killed).
    int stop(std::chrono::milliseconds patience = 10000ms) {
        if (m_pid <= 0) return m_status;
        ::kill(m_pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + patience;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
                return m_status = -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
        return m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_status = 0;
    }
    std::string log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    fs::path m_log;
};

class ChargeSandbox : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<Child> sim;
    std::unique_ptr<Child> helper;
    std::unique_ptr<Child> app;

    void SetUp() override {
        for (const auto& binary : {simBinary(), helperBinary(), appBinary()}) {
            ASSERT_TRUE(fs::exists(binary)) << binary << " is not built";
        }
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", appBinary().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", (buildDir() / "sim-tools").string());
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        sim = std::make_unique<Child>(simBinary(), std::vector<std::string>{"serve", "--speed", "60"},
                                      sandbox.root() / "sim.log");
        ASSERT_TRUE(waitFor([&] { return ctl({"state"}).has_value(); }, 10s)) << "the simulator never answered";
    }
    void TearDown() override {
        const bool failed = HasFailure();
        const int appStatus = app ? app->stop() : 0;
        const int helperStatus = helper ? helper->stop() : 0;
        EXPECT_EQ(appStatus, 0) << "the application did not exit cleanly";
        EXPECT_EQ(helperStatus, 0) << "the helper did not exit cleanly";
        if (failed || HasFailure()) {
            if (app) std::cerr << "application log:\n" << app->log() << "\n";
            if (helper) std::cerr << "helper log:\n" << helper->log() << "\n";
            if (sim) std::cerr << "simulator log:\n" << sim->log() << "\n";
        }
        if (sim) sim->stop();
    }

    std::optional<std::string> ctl(std::vector<std::string> args) {
        platform::ProcessRequest request;
        request.executable = simBinary().string();
        request.arguments = {"ctl"};
        request.arguments.insert(request.arguments.end(), args.begin(), args.end());
        request.timeout = 5000ms;
        request.mapToolPath = false;
        auto result = platform::runProcess(request);
        if (!result.ok() || !result->succeeded()) return std::nullopt;
        return result->standardOutput;
    }
    Json state() {
        auto text = ctl({"state"});
        if (!text) return Json::object();
        return Json::parse(*text, nullptr, false);
    }
    std::string key(const char* name) {
        auto s = state();
        if (!s.is_object() || !s.contains("smc") || !s["smc"].contains(name)) return "";
        return s["smc"][name].get<std::string>();
    }
    double level() { return state().value("/battery/percentage"_json_pointer, -1.0); }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return condition();
    }
    void setDefault(const char* name, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(name, std::move(value)).ok());
    }
    void startHelper() {
        helper = std::make_unique<Child>(helperBinary(), std::vector<std::string>{}, sandbox.root() / "helper.log");
        ASSERT_TRUE(waitFor([] { return fs::exists(platform::paths::helperSocket()); }, 10s)) << "the helper never listened";
    }
    void startAll(double startLevel, int limit, bool dischargeToLimit) {
        setDefault("chargeLimit", limit);
        setDefault("autoDischargeEnabled", dischargeToLimit);
        if (limit < 80) setDefault("allowChargeLimitsBelow80", true);
        ASSERT_TRUE(ctl({"plug", "96"}));
        ASSERT_TRUE(ctl({"set", "level", std::to_string(startLevel)}));
        startHelper();
        app = std::make_unique<Child>(appBinary(), std::vector<std::string>{}, sandbox.root() / "app.log");
    }
};

TEST_F(ChargeSandbox, ChargesToTheLimitHoldsForAnHourAndResumesAt79) {
    startAll(70.0, 80, false);
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 180s)) << "never held at the limit";
    EXPECT_GE(level(), 79.5);
    EXPECT_LT(level(), 80.6);
    ASSERT_TRUE(ctl({"speed", "600x"}));
    const double start = state().value("time", 0.0);
    while (state().value("time", 0.0) - start < 3600.0) {
        ASSERT_EQ(key("CH0B"), "02") << "the hold was lost";
        ASSERT_GE(level(), 79.0);
        ASSERT_LT(level(), 80.6);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(ctl({"speed", "1x"}));
    ASSERT_TRUE(ctl({"set", "level", "79.6"}));
    EXPECT_FALSE(waitFor([&] { return key("CH0B") == "00"; }, 3s)) << "charging resumed inside the band";
    ASSERT_TRUE(ctl({"set", "level", "79.2"}));
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 10s)) << "charging never resumed at 79 %";
}

TEST_F(ChargeSandbox, DischargesToTheLimitThenPassesPowerThrough) {
    startAll(80.0, 75, true);
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 30s)) << "no forced discharge";
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "00"; }, 240s)) << "the discharge never ended";
    EXPECT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 10s)) << "not held after the discharge";
    EXPECT_LE(level(), 75.5) << "the state shows one decimal of a level the registry rounds to 75";
    EXPECT_GE(level(), 74.0);
    EXPECT_FALSE(state().value("/battery/isCharging"_json_pointer, true));
    platform::UserDefaults::resetAll();  // read the application's write from disk
    EXPECT_TRUE(platform::UserDefaults::standard().contains("autoDischargeEnabled"));
    EXPECT_FALSE(platform::UserDefaults::standard().boolean("autoDischargeEnabled")) << "the switch stayed on";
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

struct SandboxQuitCase {
    const char* name;
    bool stopChargingOnAppQuit;
    bool discharging;
    const char* chargeKey;
};

class ChargeSandboxQuit : public ChargeSandbox, public ::testing::WithParamInterface<SandboxQuitCase> {};

TEST_P(ChargeSandboxQuit, LeavesNoDischargeAndTheChosenState) {
    const auto& c = GetParam();
    setDefault("stopChargingOnAppQuit", c.stopChargingOnAppQuit);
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

}  // namespace
}  // namespace voltaro::control::testing
