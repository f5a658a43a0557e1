// The real application on the simulated Mac in a sandbox: its idle refresh cadence, the
// launch-argument switch that installs the helper, defaults files that must not stop it, and
// launch at login through the simulator's launchctl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/control/helper_install_scripts.h"
#include "app/core/launch_at_login_service.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "sim/launchd_model.h"
#include "tests/support/machine_sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;
using voltaro::testing::eventually;
using voltaro::testing::Process;
using voltaro::testing::simulatorCtl;

constexpr const char* kHelperLabel = "com.voltaro.VoltaroHelper";
// The crafted binary property list that made libplist abort inside its parser.
constexpr const char* kCraftedPlistBase64 =
    "YnBsaXN0MDDSAQIDDlFhVGRhdGWoBAUGBwgJCgsQARP/////////+xN//////////yM/+AAAAAAAAAlMaW1pdF8Q6dEMDVF40DNBwd4MQAAAAAgND"
    "xQdHygxOjs+Q0ZISQAAAAAAAAEBAAAAAAAAAA8AAAAAAAAAAAAAAAAAAABS";

std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

std::vector<fs::path> movedAside(const fs::path& file) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
        if (e.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0) out.push_back(e.path());
    return out;
}

class AppMachineTest : public voltaro::testing::MachineSandbox {
protected:
    fs::path preferences = sandbox.home() / "Library/Preferences/com.voltaro.Voltaro.plist";

    std::vector<std::string> simulatorArguments() const override { return {}; }
    void SetUp() override {
        MachineSandbox::SetUp();
        if (HasFatalFailure()) return;
        // The programs must find the tool stand-ins by themselves.
        sandbox.env().unset("VOLTARO_TOOLS_DIR");
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        startSimulator();
    }
    // The application's reads of the battery's registry entry so far.
    std::int64_t batteryReads() {
        auto state = simulatorCtl({"state"});
        if (!state) return -1;
        const Json& byProcess = (*state)["registryReads"]["AppleSmartBattery"]["byProcess"];
        return byProcess.value(std::to_string(app->pid()), std::int64_t{0});
    }
    bool appLogHas(const std::string& text) { return app->log().find(text) != std::string::npos; }
};

// Windowless and on battery, the application is not active: the refresh runs every 30 s, not
// at the active 5 s. The application's timers run on host time, so this watches a minute of it
// (the machine runs at 1x); with no load the level, and so the power-source notices, stay still.
TEST_F(AppMachineTest, IdleOnBatteryWithNoWindowReadsTheBatteryEvery30Seconds) {
    // A first run done and a start at login: no onboarding and no main window open.
    ASSERT_TRUE(platform::UserDefaults::standard().set("hasCompletedOnboarding", true).ok());
    ASSERT_TRUE(platform::UserDefaults::standard().set("autoLaunch", true).ok());
    ASSERT_TRUE(simulatorCtl({"unplug"}));
    ASSERT_TRUE(simulatorCtl({"load", "0"}));
    startHelper();
    launchApp();
    ASSERT_TRUE(eventually([&] { return batteryReads() >= 2; }, 10s)) << "the first reading and refresh";
    ASSERT_FALSE(eventually([&] { return batteryReads() > 2; }, 2s, 100ms, voltaro::testing::AtDeadline::giveUp));
    const std::int64_t start = batteryReads();
    // Over 62 s a 30 s timer fires twice (three times only if it fired right at the start);
    // the active cadence would have read twelve times.
    bool tooMany =
        eventually([&] { return batteryReads() > start + 3; }, 62s, 500ms, voltaro::testing::AtDeadline::giveUp);
    EXPECT_FALSE(tooMany) << batteryReads() - start << " reads in 62 s";
    EXPECT_GE(batteryReads() - start, 2) << "the 30 s refresh still runs";
    EXPECT_FALSE(appLogHas("[XPCClient] 远程调用失败")) << "idle with the helper at hand, not retrying it";
}

// "-AUTO_INSTALL_HELPER YES" on the command line starts the administrator install 2 s after
// launch, through the osascript and launchctl stand-ins found beside the bundle; the switch
// comes from the argument domain and never reaches the stored one.
TEST_F(AppMachineTest, AutoInstallSwitchOnTheCommandLineInstallsTheHelperAndIsNotStored) {
    ASSERT_TRUE(simulatorCtl({"plug", "96W"}));
    ASSERT_FALSE(platform::paths::environment("VOLTARO_TOOLS_DIR"));
    launchApp({"-AUTO_INSTALL_HELPER", "YES"});
    auto layout = InstallLayout::current();
    ASSERT_TRUE(eventually([&] { return appLogHas("[XPCClient] 自动管理员安装："); }, 30s)) << "no install ran";
    EXPECT_TRUE(appLogHas("[XPCClient] 检测到 AUTO_INSTALL_HELPER，自动发起管理员安装"));
    EXPECT_TRUE(appLogHas("[XPCClient] 自动管理员安装：成功 - 已通过管理员权限安装并启动 Helper"));
    EXPECT_TRUE(fs::exists(layout.installedHelper(kHelperLabel)));
    EXPECT_TRUE(eventually([&] { return fs::exists(platform::paths::helperSocket()); }, 15s))
        << "the installed helper answers";
    auto job = sim::launchd::job(kHelperLabel);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->running);

    auto stored = platform::files::readFile(preferences);
    if (stored) {
        auto parsed = platform::plist::parse(*stored);
        ASSERT_TRUE(parsed && parsed->isDictionary()) << *stored;
        EXPECT_EQ(parsed->dictionaryPtr()->count("AUTO_INSTALL_HELPER"), 0u) << *stored;
    }
}

// A defaults file the store cannot take is moved aside with its bytes, the application starts
// on the documented defaults (no file log: diagnosticLogging is off) and keeps running.
struct UnreadableDefaults {
    const char* name;
    std::function<void(const fs::path&)> write;
};

void PrintTo(const UnreadableDefaults& file, std::ostream* out) {
    *out << file.name;
}

class AppDefaultsFileTest : public AppMachineTest, public ::testing::WithParamInterface<UnreadableDefaults> {};

TEST_P(AppDefaultsFileTest, StartsOnDefaultsAndMovesTheFileAside) {
    GetParam().write(preferences);
    const auto size = fs::file_size(preferences);
    launchApp();
    auto aside = movedAside(preferences);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside[0]), size) << "moved whole, nothing rewritten";
    EXPECT_TRUE(appLogHas("[UserDefaults] domain com.voltaro.Voltaro unreadable"));
    EXPECT_FALSE(fs::exists(sandbox.home() / "Library/Logs/Voltaro/voltaro.log")) << "diagnosticLogging is off";
    EXPECT_FALSE(app->waitExit(1s)) << "still running";
}

INSTANTIATE_TEST_SUITE_P(Files, AppDefaultsFileTest,
                         ::testing::Values(UnreadableDefaults{"CraftedBinaryPlist",
                                                              [](const fs::path& file) {
                                                                  ASSERT_TRUE(platform::files::writeAtomically(
                                                                      file, decodeBase64(kCraftedPlistBase64)));
                                                              }},
                                           // A sparse 300 MiB file of a valid start that switches the file log on:
                                           // refused by its size before it is read.
                                           UnreadableDefaults{
                                               "LargerThanFourMebibytes",
                                               [](const fs::path& file) {
                                                   fs::create_directories(file.parent_path());
                                                   std::ofstream(file)
                                                       << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                          "<key>diagnosticLogging</key><true/></dict></plist>";
                                                   fs::resize_file(file, 300u << 20);
                                               }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Launch at login on the LaunchAgent path through the simulator's launchctl, with and without
// its launchctl-fail fault: the agent file is gone after every disable and after a failed enable.
class LaunchAgentStandInTest : public AppMachineTest {
protected:
    void SetUp() override {
        AppMachineTest::SetUp();
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    }
    core::LaunchAtLoginService service{{core::LaunchAtLoginService::Path::launchAgent, nullptr,
                                        platform::paths::launchAgentsDir(), voltaro::testing::appBinary()}};
    fs::path agentFile() { return service.launchAgentPath(); }
    bool agentLoaded() {
        for (const auto& agent : sim::launchd::loadedAgents())
            if (agent.label == core::LaunchAtLoginService::kLauncherLabel) return true;
        return false;
    }
    void launchctlFails(bool on) {
        ASSERT_TRUE(simulatorCtl({"fault", "launchctl-fail", on ? "on" : "off"}));
        auto state = simulatorCtl({"state"});
        ASSERT_TRUE(state);
        bool listed = false;
        for (const auto& f : (*state)["faults"]) listed = listed || f == "launchctl-fail";
        ASSERT_EQ(listed, on) << "the fault shows in the state";
    }
};

TEST_F(LaunchAgentStandInTest, EnableLoadsTheAgentAndDisableUnloadsAndRemovesIt) {
    ASSERT_TRUE(service.enable());
    EXPECT_TRUE(fs::exists(agentFile()));
    EXPECT_TRUE(agentLoaded());
    EXPECT_TRUE(service.isEnabled.get());
    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(fs::exists(agentFile()));
    EXPECT_FALSE(agentLoaded());
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_EQ(service.status.get(), core::LaunchAtLoginStatus::disabled());
}

TEST_F(LaunchAgentStandInTest, FailedLoadRemovesTheFileItWrote) {
    launchctlFails(true);
    EXPECT_FALSE(service.enable());
    // The tool's English reason goes to the log; the status says it in Chinese.
    EXPECT_EQ(service.status.get(), core::LaunchAtLoginStatus::error("加载 LaunchAgent 失败：读写出错"));
    EXPECT_FALSE(fs::exists(agentFile()));
    EXPECT_FALSE(agentLoaded());
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_TRUE(service.disable()) << "nothing left to switch off";
    launchctlFails(false);
    EXPECT_TRUE(service.enable()) << "works again once launchctl does";
}

TEST_F(LaunchAgentStandInTest, FailedUnloadStillRemovesTheFileAndSwitchesOff) {
    ASSERT_TRUE(service.enable());
    launchctlFails(true);
    platform::LogCapture log;
    EXPECT_TRUE(service.disable());
    EXPECT_FALSE(fs::exists(agentFile())) << "the agent does not start at the next login";
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_EQ(service.status.get(), core::LaunchAtLoginStatus::disabled());
    EXPECT_TRUE(log.contains("LaunchAgent unload warning: Unload failed: 5: Input/output error"));
    EXPECT_TRUE(agentLoaded()) << "launchd kept it for this session only";
}

}  // namespace
}  // namespace voltaro
