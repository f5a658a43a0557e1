/*
 * Checks the launch-at-login service along its two routes: a login item, which here is an
 * autostart desktop entry, and a launch agent, which is a property list loaded through launchctl.
 * The fixture keeps the program, the tools folder and the call record in a sandbox. A test
 * prepares files or a scripted launchctl, calls enable or disable, and then reads back the status,
 * the files and the recorded calls. The result of a call and isEnabled are checked separately,
 * because a call may succeed while the switch still has to show off.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/core/launch_at_login_service.h"
#include "platform/files.h"
#include "platform/linux/xdg_login_item.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

using namespace voltaro::core;
namespace fs = std::filesystem;
using Kind = LaunchAtLoginStatus::Kind;

namespace {

void writeExecutable(const fs::path& p, const std::string& script) {
    fs::create_directories(p.parent_path());
    // Opening truncates, so writing the same path again swaps the script for a new one. The stream
    // is closed before chmod makes the file executable.
    std::ofstream(p) << script;
    ::chmod(p.c_str(), 0755);
}

// A login item whose registration fails the way the system reports it.
class RefusingLoginItem final : public platform::LoginItem {
public:
    // Says not registered throughout, so a disable that reaches the error below cannot have
    // stopped at the status.
    platform::LoginItemStatus status() override { return platform::LoginItemStatus::NotRegistered; }
    platform::Status registerItem() override { return platform::makeError("Operation not permitted"); }
    platform::Status unregisterItem() override { return platform::makeError("Invalid argument"); }
};

}  // namespace

class LaunchAtLoginTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    fs::path program = sandbox.root() / "Voltaro.app/Contents/MacOS/Voltaro";
    fs::path tools = sandbox.root() / "tools";
    fs::path calls = sandbox.root() / "launchctl-calls";

    void SetUp() override {
        writeExecutable(program, "#!/bin/sh\nexit 0\n");
        // The service is to look for launchctl here; the folder does not exist until launchctl()
        // writes a script into it.
        sandbox.env().set("VOLTARO_TOOLS_DIR", tools.string());
    }
    // A launchctl stand-in that records its arguments and answers with the given exit status.
    void launchctl(int exitCode, const std::string& errorText = "", bool flood = false) {
        // Appends one line with the arguments per run, so the file shows how often and in which
        // order the calls came. Replacing the script does not clear it.
        std::string script = "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\n";
        // Two million bytes go to stdout and after that as many to stderr; tr turns the zero bytes
        // into letters.
        if (flood) script += "head -c 2000000 /dev/zero | tr '\\0' x\nhead -c 2000000 /dev/zero | tr '\\0' y >&2\n";
        if (!errorText.empty()) script += "echo '" + errorText + "' >&2\n";
        script += "exit " + std::to_string(exitCode) + "\n";
        writeExecutable(tools / "launchctl", script);
    }
    std::string recordedCalls() {
        auto text = platform::files::readFile(calls);
        return text ? *text : "";
    }
    LaunchAtLoginService::Environment loginItemPath() {
        // A new item each time, so a second service shares nothing with the first but the entry on
        // disk.
        auto item = std::make_shared<platform::linux_backend::XdgLoginItem>("com.voltaro.Voltaro", "Voltaro", program);
        return {LaunchAtLoginService::Path::loginItem, item, {}, program};
    }
    LaunchAtLoginService::Environment launchAgentPath() {
        return {LaunchAtLoginService::Path::launchAgent, nullptr, platform::paths::launchAgentsDir(), program};
    }
    fs::path agentFile() { return platform::paths::launchAgentsDir() / "com.voltaro.Voltaro.launcher.plist"; }
    fs::path autostartEntry() { return platform::paths::autostartDir() / "com.voltaro.Voltaro.desktop"; }
};

TEST_F(LaunchAtLoginTest, PathFollowsTheSystemVersion) {
    // 12 and 13 pin both sides of the change from agent to login item.
    EXPECT_EQ(LaunchAtLoginService::pathForSystem(12), LaunchAtLoginService::Path::launchAgent);
    EXPECT_EQ(LaunchAtLoginService::pathForSystem(13), LaunchAtLoginService::Path::loginItem);
    EXPECT_EQ(LaunchAtLoginService::pathForSystem(26), LaunchAtLoginService::Path::loginItem);
}

TEST_F(LaunchAtLoginTest, LoginItemEnableAndDisableWriteTheAutostartEntry) {
    LaunchAtLoginService service(loginItemPath());
    EXPECT_EQ(service.status.get().kind, Kind::disabled);
    EXPECT_FALSE(service.isEnabled.get());
    ASSERT_TRUE(service.enable());
    EXPECT_EQ(service.status.get().kind, Kind::enabled);
    EXPECT_TRUE(service.isEnabled.get());
    auto entry = platform::files::readFile(autostartEntry());
    ASSERT_TRUE(entry.ok());
    EXPECT_NE(entry->find("Exec=\"" + program.string() + "\""), std::string::npos) << *entry;
    EXPECT_NE(entry->find("X-GNOME-Autostart-enabled=true"), std::string::npos);
    EXPECT_EQ(LaunchAtLoginService(loginItemPath()).status.get().kind, Kind::enabled) << "seen at the next launch";
    ASSERT_TRUE(service.disable());
    EXPECT_FALSE(fs::exists(autostartEntry()));
    EXPECT_EQ(service.status.get().kind, Kind::disabled);
}

TEST_F(LaunchAtLoginTest, ApprovalPendingIsKeptAfterASuccessfulRegistration) {
    // An entry switched off by the desktop's own flag is what the service reads as waiting for
    // approval. Enable must replace the old Exec path but keep the false flag, so the file is
    // searched for both below.
    platform::files::writeAtomically(autostartEntry(),
                                     "[Desktop Entry]\nType=Application\nExec=/old\nX-GNOME-Autostart-enabled=false\n")
        .ok();
    LaunchAtLoginService service(loginItemPath());
    EXPECT_EQ(service.status.get(), LaunchAtLoginStatus::error("需要用户在系统设置中批准"));
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_TRUE(service.enable()) << "the registration itself succeeded";
    EXPECT_EQ(service.status.get(), LaunchAtLoginStatus::error("需要用户在系统设置中批准"));
    EXPECT_FALSE(service.isEnabled.get()) << "not reported enabled while approval is pending";
    auto entry = platform::files::readFile(autostartEntry());
    EXPECT_NE(entry->find("X-GNOME-Autostart-enabled=false"), std::string::npos) << "the user's choice stays";
    EXPECT_NE(entry->find(program.string()), std::string::npos);
}

// The system's own error text goes to the log; the status carries its description in Chinese.
TEST_F(LaunchAtLoginTest, LoginItemFailuresShowTheSystemsDescription) {
    LaunchAtLoginService service(
        {LaunchAtLoginService::Path::loginItem, std::make_shared<RefusingLoginItem>(), {}, program});
    EXPECT_FALSE(service.enable());
    EXPECT_EQ(service.status.get(), LaunchAtLoginStatus::error("启用失败：操作不被允许"));
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_FALSE(service.disable());
    EXPECT_EQ(service.status.get(), LaunchAtLoginStatus::error("禁用失败：参数无效"));
}

TEST_F(LaunchAtLoginTest, MissingProgramReadsAsNotFoundAndCannotRegister) {
    // Without the program the status is plain disabled and not an error; the attempt to enable is
    // what produces one.
    fs::remove(program);
    LaunchAtLoginService service(loginItemPath());
    EXPECT_EQ(service.status.get().kind, Kind::disabled);
    EXPECT_FALSE(service.enable());
    EXPECT_TRUE(service.status.get().message.starts_with("启用失败：")) << service.status.get().message;
}

TEST(XdgLoginItemTest, ExecLineQuotesAndEscapes) {
    using platform::linux_backend::XdgLoginItem;
    EXPECT_EQ(*XdgLoginItem::execLine("/opt/Vol taro.app/Voltaro"), "\"/opt/Vol taro.app/Voltaro\"");
    // Two layers of escaping: quoting puts a backslash before the quotation mark, and the desktop
    // file's string rule then doubles that backslash, so two stand before it. The same holds for $
    // and the backtick.
    EXPECT_EQ(*XdgLoginItem::execLine("/a\"b$c`d"), "\"/a\\\\\"b\\\\$c\\\\`d\"");
    // One backslash becomes two by quoting and four by the string rule.
    EXPECT_EQ(*XdgLoginItem::execLine("/a\\b"), "\"/a\\\\\\\\b\"");
    // A single % would start a field code in an Exec line.
    EXPECT_EQ(*XdgLoginItem::execLine("/100%"), "\"/100%%\"");
    // A line break would end the Exec line and let the rest be read as another key, so such a path
    // is refused instead of escaped.
    EXPECT_FALSE(XdgLoginItem::execLine("/a\nExec=evil").ok());
    EXPECT_FALSE(XdgLoginItem::execLine("relative").ok());
}

TEST_F(LaunchAtLoginTest, LaunchAgentEnableWritesThePropertyListAndLoadsIt) {
    launchctl(0);
    LaunchAtLoginService service(launchAgentPath());
    EXPECT_EQ(service.status.get().kind, Kind::disabled);
    ASSERT_FALSE(fs::exists(agentFile().parent_path()));
    ASSERT_TRUE(service.enable());
    EXPECT_EQ(service.status.get().kind, Kind::enabled);
    EXPECT_TRUE(service.isEnabled.get());
    // Parsed values are compared, so key order and layout are free; the search for the XML header
    // below pins the format.
    auto parsed = platform::plist::parse(*platform::files::readFile(agentFile()));
    ASSERT_TRUE(parsed.ok());
    platform::Dictionary expected{
        {"Label", platform::Value("com.voltaro.Voltaro.launcher")},
        {"ProgramArguments", platform::Value(platform::Array{platform::Value(program.string())})},
        {"RunAtLoad", platform::Value(true)},
        {"KeepAlive", platform::Value(false)}};
    EXPECT_EQ(*parsed, platform::Value(expected));
    EXPECT_NE(platform::files::readFile(agentFile())->find("<?xml"), std::string::npos);
    ASSERT_TRUE(service.enable()) << "a second enable rewrites and loads again";
    // Exactly two lines, so neither the constructor nor the status reads ran launchctl.
    EXPECT_EQ(recordedCalls(), "load " + agentFile().string() + "\nload " + agentFile().string() + "\n");
}

TEST_F(LaunchAtLoginTest, LaunchAgentLoadFailureIsAFailureAndRemovesTheFile) {
    launchctl(0);
    LaunchAtLoginService service(launchAgentPath());
    ASSERT_TRUE(service.enable());
    // Replaces the script while the agent from the first enable is still on disk; the failed load
    // has to remove that file too.
    launchctl(5, "Load failed: 5: Input/output error");
    EXPECT_FALSE(service.enable()) << "a second enable whose load fails";
    EXPECT_EQ(service.status.get(), LaunchAtLoginStatus::error("加载 LaunchAgent 失败：读写出错"));
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_FALSE(fs::exists(agentFile())) << "no agent starts at the next login behind a switch that says off";
}

TEST_F(LaunchAtLoginTest, LaunchctlThatCannotStartIsLoggedAndFails) {
    platform::LogCapture log;
    LaunchAtLoginService service(launchAgentPath());  // no stand-in in the tools folder
    EXPECT_FALSE(service.enable());
    EXPECT_TRUE(service.status.get().message.starts_with("加载 LaunchAgent 失败：")) << service.status.get().message;
    EXPECT_TRUE(log.contains("LaunchAgent load warning: "));
    EXPECT_FALSE(fs::exists(agentFile()));
    // Disable succeeds though launchctl cannot run: with no file left the agent is off, and the
    // failed unload is just logged.
    EXPECT_TRUE(service.disable());
    EXPECT_TRUE(log.contains("LaunchAgent unload warning: "));
}

TEST_F(LaunchAtLoginTest, LaunchctlOutputIsDrainedSoItNeverBlocks) {
    // The amount is far above what a pipe holds. A parent that waited for the exit first, or read
    // stdout to its end before stderr, would hang: the script blocks while writing and its stdout
    // stays open.
    launchctl(0, "", true);
    LaunchAtLoginService service(launchAgentPath());
    EXPECT_TRUE(service.enable());
}

TEST_F(LaunchAtLoginTest, LaunchAgentDisableUnloadsEvenWithoutTheFile) {
    // No enable came before, so there is no file. Unload is still called once, as an agent may be
    // loaded without it.
    launchctl(3, "Could not find specified service");
    LaunchAtLoginService service(launchAgentPath());
    ASSERT_TRUE(service.disable()) << "nothing to keep when the file is gone";
    EXPECT_EQ(recordedCalls(), "unload " + agentFile().string() + "\n");
    EXPECT_EQ(service.status.get().kind, Kind::disabled);

    launchctl(0);
    ASSERT_TRUE(service.enable());
    // Capturing starts after enable, so the warning found below comes from the disable alone.
    platform::LogCapture log;
    launchctl(1, "Unload failed: 1");
    EXPECT_TRUE(service.disable()) << "the file is gone, so the agent no longer starts at login";
    EXPECT_EQ(service.status.get().kind, Kind::disabled);
    EXPECT_FALSE(service.isEnabled.get());
    EXPECT_FALSE(fs::exists(agentFile()));
    EXPECT_TRUE(log.contains("[LaunchAtLoginService] LaunchAgent unload warning: Unload failed: 1"));
}

TEST_F(LaunchAtLoginTest, NoLaunchAgentsFolderIsReported) {
    // No folder is given, so the error is already there after construction, before enable is
    // tried.
    LaunchAtLoginService service({LaunchAtLoginService::Path::launchAgent, nullptr, {}, program});
    EXPECT_EQ(service.status.get(), LaunchAtLoginStatus::error("无法获取 LaunchAgents 目录"));
    EXPECT_FALSE(service.enable());
}
