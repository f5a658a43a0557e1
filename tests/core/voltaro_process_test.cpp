// The real application program in a sandbox: launch, a second start, and quitting by signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path program() {
    return VOLTARO_APP_EXECUTABLE;
}

// Starts the program with this process's environ as it stands at the call, so sandbox variables
// must be set first. Returns the child's pid, or -1 when the spawn is refused.
pid_t start(const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so this copies the descriptor just opened on
    // the file; placed before the open, stderr would follow the old stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string path = program().string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A file that cannot be read counts as empty, which lets callers poll for text before the program
// has created the file.
std::string read(const fs::path& p) {
    auto text = platform::files::readFile(p);
    return text ? *text : "";
}

// Polls until the file holds the text; false when the deadline passes first.
bool waitForText(const fs::path& p, const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Gives the exit code, or 128 plus the signal number for a child killed by a signal (SIGTERM, 15,
// gives 143). At the deadline the child is killed and reaped, so none outlives the test, and the
// result is -1.
int waitForExit(pid_t pid, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

class VoltaroProcessTest : public ::testing::TestWithParam<int> {
protected:
    voltaro::testing::Sandbox sandbox;
    // Both paths come from sandbox, which must stay declared above them because members are
    // initialised in declaration order.
    fs::path output = sandbox.root() / "voltaro.out";
    fs::path log = sandbox.home() / "Library/Logs/Voltaro/voltaro.log";

    void SetUp() override {
        ASSERT_TRUE(fs::exists(program())) << program();
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        // The setting has to be on disk before the first start, as the test waits for lines in the
        // log file.
        auto prefs = sandbox.home() / "Library/Preferences/com.voltaro.Voltaro.plist";
        ASSERT_TRUE(platform::files::writeAtomically(
                        prefs,
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>diagnosticLogging</key>"
                        "<true/></dict></plist>")
                        .ok());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- program output ---\n" << read(output) << "\n--- log ---\n" << read(log);
    }
};

TEST_P(VoltaroProcessTest, LaunchesOnceReopensAndQuitsOnSignal) {
    pid_t first = start(output);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForText(output, "[Voltaro] launch sequence finished")) << "the launch sequence did not finish";
    EXPECT_TRUE(waitForText(log, "] [App] 应用启动 1.0.0\n"));

    // The second start writes to its own file, so its output cannot be mistaken for that of the
    // first, which is still running.
    pid_t second = start(sandbox.root() / "second.out");
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitForExit(second), 0) << "a second start hands over and exits";
    EXPECT_TRUE(waitForText(output, "[Voltaro] reopened by a second start"));
    EXPECT_EQ(read(sandbox.root() / "second.out").find("launch sequence finished"), std::string::npos);

    ::kill(first, GetParam());
    // Exit code 0 shows the signal was handled: left to its default action, SIGTERM would give 143
    // and SIGINT 130.
    EXPECT_EQ(waitForExit(first), 0);
    EXPECT_NE(read(log).find("] [App] 应用退出\n"), std::string::npos) << "the shutdown sequence ran";
}

INSTANTIATE_TEST_SUITE_P(Signals, VoltaroProcessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });
