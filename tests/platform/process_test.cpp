#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/sandbox.h"

using namespace platform;

TEST(ProcessTest, RunsFromAnArgumentVectorWithInputAndSeparateOutputs) {
    // With sh -c, the argument after the script becomes $0. Its arrival on standard error
    // character for character shows that no shell split or ran it on the way.
    auto r = runProcess({.executable = "/bin/sh",
                         .arguments = {"-c", "cat; echo \"$0\" >&2; exit 3", "; rm -rf /nothing"},
                         .standardInput = std::string("hello")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 3);
    EXPECT_EQ(r->standardOutput, "hello");
    EXPECT_EQ(r->standardError, "; rm -rf /nothing\n");
    EXPECT_FALSE(r->succeeded());
}

TEST(ProcessTest, DrainsLargeOutputsWithoutBlocking) {
    // Both streams far exceed what a pipe holds, so the program would hang if its output were not
    // read while it runs. Merged: 1000000 + 500000 bytes.
    auto r = runProcess({.executable = "/bin/sh",
                         .arguments = {"-c", "head -c 1000000 /dev/zero; head -c 500000 /dev/zero >&2"},
                         .mergeOutput = true});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->standardOutput.size(), 1500000u);
}

TEST(ProcessTest, TimeoutKillsTheProgram) {
    auto r = runProcess({.executable = "/bin/sleep", .arguments = {"30"}, .timeout = std::chrono::milliseconds(100)});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_FALSE(r->succeeded());
}

TEST(ProcessTest, MissingProgramIsAnError) {
    auto r = runProcess({.executable = "/nonexistent/tool"});
    EXPECT_FALSE(r);
}

TEST(ProcessTest, ToolPathsResolveThroughTheStandInFolder) {
    voltaro::testing::Sandbox sandbox;
    auto dir = sandbox.root() / "tools";
    ASSERT_TRUE(files::writeAtomically(dir / "pmset", "#!/bin/sh\necho stand-in \"$@\"\n", 0755));
    // From here /usr/bin/pmset runs the script of the same file name in this folder, which is why
    // it was written with mode 0755.
    sandbox.env().set("VOLTARO_TOOLS_DIR", dir.string());
    auto r = runProcess({.executable = "/usr/bin/pmset", .arguments = {"-g"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->standardOutput, "stand-in -g\n");
}

TEST(ProcessTest, StatReadsStateAndStartTimePastACommandNameWithBlanksAndParentheses) {
    const auto self = processStat(::getpid());
    ASSERT_TRUE(self);
    int named[2];
    ASSERT_EQ(::pipe(named), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "a) b (c) 4 5", 0, 0, 0);
        const char byte = 1;
        if (::write(named[1], &byte, 1) != 1) ::_exit(1);
        while (true) ::pause();
    }
    // A failed assertion below leaves no child behind.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    ::close(named[1]);
    char byte = 0;
    ASSERT_EQ(::read(named[0], &byte, 1), 1) << "the child never named itself";
    ::close(named[0]);
    ASSERT_EQ(files::readFile("/proc/" + std::to_string(child) + "/comm").valueOr(""), "a) b (c) 4 5\n");
    const auto alive = processStat(child);
    ASSERT_TRUE(alive);
    EXPECT_TRUE(alive->state == 'S' || alive->state == 'R') << alive->state;
    EXPECT_GE(alive->startTicks, self->startTicks);

    ::kill(child, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const auto ended = processStat(child);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, 'Z');
    EXPECT_EQ(ended->startTicks, alive->startTicks);

    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    reaper.pid = 0;
    EXPECT_FALSE(processStat(child));
}

TEST(BundleTest, ExecutableInsideContentsReadsTheBundlesInfo) {
    voltaro::testing::Sandbox sandbox;
    auto app = sandbox.root() / "Voltaro.app";
    ASSERT_TRUE(files::writeAtomically(app / "Contents/Info.plist",
                                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                                       "<string>1.2.3</string><key>CFBundleIdentifier</key><string>com.voltaro.Voltaro</string></dict></plist>"));
    auto b = Bundle::forExecutable(app / "Contents/MacOS/Voltaro");
    EXPECT_TRUE(b.isInBundle());
    EXPECT_EQ(b.bundlePath(), app);
    EXPECT_EQ(b.shortVersion(), "1.2.3");
    EXPECT_EQ(b.identifier(), "com.voltaro.Voltaro");
    // The property list passed as text decides here: 0.2.49, not the 1.2.3 of the bundle around
    // the helper.
    auto helper = Bundle::forExecutable(app / "Contents/Library/LaunchDaemons/VoltaroHelper",
                                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                                        "<string>0.2.49</string></dict></plist>");
    EXPECT_EQ(helper.shortVersion(), "0.2.49");
}
