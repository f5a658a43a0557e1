// The simulated Mac's desktop: appearance, accent, accessibility, screen, the active
// application and Space, opened URLs; through the control commands and through the workspace
// backend the application reads, on virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/backends.h"
#include "platform/darwin_notify.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "sim/control_commands.h"
#include "sim/in_process_machine.h"

namespace {

using namespace platform;
using ::sim::runControlCommand;

// As the name goes into the test's name, it may hold only letters, digits and underscores and must
// not repeat within the table.
struct BadDesktopCommand {
    const char* name;
    std::vector<std::string> args;
};

class DesktopRejects : public ::testing::TestWithParam<BadDesktopCommand> {};

TEST_P(DesktopRejects, WithExitTwoAndNoChange) {
    ::sim::Machine mac;
    // Compares the desktop's own state, since that is what these commands would alter.
    const std::string before = json::dump(mac.desktopState());
    auto r = runControlCommand(mac, GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.standardError.empty());
    EXPECT_EQ(json::dump(mac.desktopState()), before);
}

// The screen rows each break one rule: a width without a height, a zero width, three numbers where
// visible takes four, a part that does not exist, and an inset of 901 on a screen 900 high.
// appNoVerb puts the bundle identifier where activate, launch or quit belongs.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopRejects,
    ::testing::Values(BadDesktopCommand{"appearanceSepia", {"appearance", "sepia"}},
                      BadDesktopCommand{"appearanceMissing", {"appearance"}},
                      BadDesktopCommand{"accentUnknown", {"accent", "teal"}},
                      BadDesktopCommand{"accessibilityUnknown", {"accessibility", "reduce-sound", "on"}},
                      BadDesktopCommand{"accessibilityMaybe", {"accessibility", "reduce-motion", "maybe"}},
                      BadDesktopCommand{"screenNoSize", {"screen", "1440"}},
                      BadDesktopCommand{"screenZeroWidth", {"screen", "0", "900"}},
                      BadDesktopCommand{"screenShortVisible", {"screen", "1440", "900", "visible", "0", "0", "10"}},
                      BadDesktopCommand{"screenUnknownPart", {"screen", "1440", "900", "dock", "0", "0", "1", "1"}},
                      BadDesktopCommand{"screenInsetTooTall", {"screen", "1440", "900", "inset", "901"}},
                      BadDesktopCommand{"appNotRunning", {"app", "activate", "com.example.None"}},
                      BadDesktopCommand{"appNoVerb", {"app", "com.apple.Safari"}},
                      BadDesktopCommand{"spaceExtra", {"space", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Desktop, CommandsShowUnderUiInTheState) {
    ::sim::Machine mac;
    EXPECT_EQ(mac.state()["ui"]["appearance"], "light");
    EXPECT_EQ(mac.state()["ui"]["accent"], "blue");
    // No screen is described until a command gives one, and the state shows that as null.
    EXPECT_TRUE(mac.state()["ui"]["screen"].is_null());

    EXPECT_EQ(runControlCommand(mac, {"appearance", "dark"}).exitCode, 0);
    EXPECT_EQ(runControlCommand(mac, {"accent", "purple"}).exitCode, 0);
    EXPECT_EQ(runControlCommand(mac, {"accessibility", "reduce-motion", "on"}).exitCode, 0);
    EXPECT_EQ(runControlCommand(mac, {"accessibility", "reduce-transparency", "on"}).exitCode, 0);
    EXPECT_EQ(runControlCommand(mac, {"app", "activate", "com.apple.Safari"}).exitCode, 0);
    EXPECT_EQ(runControlCommand(mac, {"space"}).exitCode, 0);
    // Fetched once after all the commands, so it also shows that none of them undid an earlier
    // one.
    auto ui = mac.state()["ui"];
    EXPECT_EQ(ui["appearance"], "dark");
    EXPECT_EQ(ui["accent"], "purple");
    EXPECT_EQ(ui["reduceMotion"], true);
    EXPECT_EQ(ui["reduceTransparency"], true);
    EXPECT_EQ(ui["activeApplication"], "com.apple.Safari");
    // Space changes are only counted; the state does not say which Space is active.
    EXPECT_EQ(ui["spaceChanges"], 1);
}

struct ScreenCase {
    const char* name;
    std::vector<std::string> args;
    // Written in order as the full frame, the visible frame, the top inset, then the areas left
    // and right of the notch. A rectangle is x, y, width, height, with y growing upward.
    ScreenDescription expected;
};

class DesktopScreen : public ::testing::TestWithParam<ScreenCase> {};

// Each case begins without a screen and ends by clearing it, so it covers the way back to no
// description too.
TEST_P(DesktopScreen, IsDescribedAsGiven) {
    ::sim::Machine mac;
    ASSERT_EQ(runControlCommand(mac, GetParam().args).exitCode, 0);
    // Must hold before the next line dereferences the optional.
    ASSERT_TRUE(mac.desktopAppearance().screen);
    EXPECT_EQ(*mac.desktopAppearance().screen, GetParam().expected);
    EXPECT_EQ(runControlCommand(mac, {"screen", "clear"}).exitCode, 0);
    EXPECT_FALSE(mac.desktopAppearance().screen);
}

// The visible frame keeps y at 0 and loses height at the top: 900 - 24 = 876, and with the notch
// 982 - 32 = 950. The side areas start at y 950 and reach the top edge, 950 + 32 = 982; the right
// one ends at 852 + 660 = 1512, the full width, which leaves 852 - 660 = 192 for the notch. A
// visible frame given outright is taken as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopScreen,
    ::testing::Values(
        // The menu bar takes 24 pt off the top by default.
        ScreenCase{"plain", {"screen", "1440", "900"}, {{0, 0, 1440, 900}, {0, 0, 1440, 876}, 0, {}, {}}},
        // A notch deeper than the menu bar takes its own height.
        ScreenCase{
            "notch",
            {"screen", "1512", "982", "inset", "32", "aux-left", "0", "950", "660", "32", "aux-right", "852", "950",
             "660", "32"},
            {{0, 0, 1512, 982}, {0, 0, 1512, 950}, 32, ScreenRect{0, 950, 660, 32}, ScreenRect{852, 950, 660, 32}}},
        ScreenCase{"visibleGiven",
                   {"screen", "1440", "900", "visible", "0", "70", "1440", "806"},
                   {{0, 0, 1440, 900}, {0, 70, 1440, 806}, 0, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Installs a simulated machine behind the platform calls, so that workspace() and openURL in the
// tests reach it.
struct SimDesktop : ::testing::Test {
    // Declared before the machine, which is constructed with a reference to it; members are
    // destroyed in reverse, so the runtime also outlives the machine.
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    void SetUp() override { mac.install(); }
};

// The links handed on to the desktop, recorded instead of opened.
struct SimDesktopLinks : SimDesktop {
    std::vector<std::string> desktop;
    void SetUp() override {
        // Called by hand because the override replaces the base version; without it no machine
        // would be installed.
        SimDesktop::SetUp();
        setDesktopLinkOpener([this](const std::string& url) {
            desktop.push_back(url);
            return true;
        });
    }
    // The opener captures this fixture, so it must be taken out before the fixture is destroyed or
    // a later open would call into a dead object.
    void TearDown() override { setDesktopLinkOpener(nullptr); }
};

TEST_F(SimDesktop, AppearanceReachesTheWorkspaceWithTheThemeNotice) {
    std::vector<DesktopAppearance> seen;
    int themeNotices = 0;
    // Both observers are given the runtime's main queue, so their counts are read only after
    // runUntilIdle has let pending work run.
    auto watch = workspace().observeAppearance(runtime.main(), [&](const DesktopAppearance& a) { seen.push_back(a); });
    auto theme = distributedNotifications().addObserver("AppleInterfaceThemeChangedNotification", runtime.main(),
                                                        [&](const DistributedNotification&) { ++themeNotices; });
    EXPECT_FALSE(workspace().appearance().dark);

    mac.ctl({"appearance", "dark"});
    mac.ctl({"appearance", "dark"});  // no change, no notice
    runtime.runUntilIdle();
    EXPECT_EQ(themeNotices, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.back().dark);

    mac.ctl({"accent", "green"});
    mac.ctl({"accessibility", "reduce-transparency", "on"});
    mac.ctl({"screen", "1512", "982", "inset", "32"});
    runtime.runUntilIdle();
    EXPECT_EQ(themeNotices, 1) << "only light and dark post the theme notice";
    // One entry for dark, and one each for the accent, the accessibility switch and the screen;
    // the repeated dark command adds none. Each entry describes the whole appearance, which is why
    // the last one carries all three later changes.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back().accent, "green");
    EXPECT_TRUE(seen.back().reduceTransparency);
    ASSERT_TRUE(seen.back().screen);
    EXPECT_EQ(seen.back().screen->topSafeAreaInset, 32);
    // Asking for the appearance and being told of it must give the same answer.
    EXPECT_EQ(workspace().appearance(), seen.back());
}

TEST_F(SimDesktop, ActivationCarriesTheApplicationAndItsPid) {
    std::vector<RunningApplicationInfo> activated;
    int spaces = 0;
    auto a = workspace().observeApplicationActivated(
        runtime.main(), [&](const RunningApplicationInfo& app) { activated.push_back(app); });
    auto s = workspace().observeActiveSpaceChanged(runtime.main(), [&] { ++spaces; });
    // Taken before the activation, to have an independent source for Safari's pid.
    auto running = workspace().runningApplications();
    ASSERT_FALSE(running.empty());

    mac.ctl({"app", "activate", "com.apple.Safari"});
    mac.ctl({"space"});
    runtime.runUntilIdle();
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].bundleIdentifier, "com.apple.Safari");
    EXPECT_EQ(activated[0].name, "Safari");
    // The pid is looked up by bundle identifier instead of being written out, so the test does not
    // depend on the number the machine hands out.
    auto safari = std::find_if(running.begin(), running.end(),
                               [](const auto& app) { return app.bundleIdentifier == "com.apple.Safari"; });
    ASSERT_NE(safari, running.end());
    EXPECT_EQ(activated[0].pid, safari->pid);
    EXPECT_EQ(spaces, 1);
}

// Two decisions are tested: whether the workspace opens a URL, which puts it on the machine's
// list, and whether it is then handed to the desktop. The settings link passes the first and not
// the second.
TEST_F(SimDesktopLinks, OpenedURLsAreRecordedAndOnlyWebLinksGoToTheDesktop) {
    EXPECT_TRUE(openURL("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
    EXPECT_TRUE(openURL("https://example.com/release"));
    // A file URL that names a regular file is refused, and so is text without a scheme or with a
    // line break in it. None of the three may leave a trace in the lists below.
    EXPECT_FALSE(openURL("file:///etc/passwd"));
    EXPECT_FALSE(openURL("no scheme"));
    EXPECT_FALSE(openURL("https://example.com/\nsecond"));

    auto opened = mac.machine().state()["ui"]["opened"];
    EXPECT_EQ(opened, (json::Json{"x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
                                  "https://example.com/release"}));
    EXPECT_EQ(desktop, std::vector<std::string>{"https://example.com/release"});
}

// The result is the workspace's open, so a caller's fallback follows it: a machine that fails
// to open refuses though the desktop would show the link, and a desktop that shows nothing
// changes no result.
TEST_F(SimDesktopLinks, TheOpensResultIsTheWorkspacesNotTheDesktops) {
    mac.ctl({"fault", "open-fails", "on"});
    EXPECT_FALSE(openURL("https://example.com/issues"));
    EXPECT_TRUE(desktop.empty()) << "what the workspace did not open is not shown";
    mac.ctl({"fault", "open-fails", "off"});
    // Replaces the fixture's recorder with one that still records but reports failure, so the test
    // can tell that the desktop was asked and that its answer was ignored.
    setDesktopLinkOpener([this](const std::string& url) {
        desktop.push_back(url);
        return false;
    });
    EXPECT_TRUE(openURL("https://example.com/issues"));
    EXPECT_EQ(desktop, std::vector<std::string>{"https://example.com/issues"});
}

TEST_F(SimDesktopLinks, AFolderOpensAsAFileURLButNeitherAFileNorAMissingFolder) {
    // The pid keeps test processes running at the same time apart, and the space in the name is
    // there to be encoded as %20.
    const auto dir = std::filesystem::temp_directory_path() / ("voltaro-folder url " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "日志");
    // Cleans up from a destructor, so the folder is also removed when the test body is left early
    // by an exception. It holds its own copy of the path.
    struct Remove {
        std::filesystem::path dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    const std::string folder = folderURL((dir / "日志").string());
    // Three slashes: the host is empty and the path is absolute.
    EXPECT_EQ(folder.rfind("file:///", 0), 0u);
    EXPECT_NE(folder.find("%20"), std::string::npos) << folder;
    // 日 is the three bytes e6 97 a5 in UTF-8, and each is encoded by itself.
    EXPECT_NE(folder.find("%E6%97%A5"), std::string::npos) << folder;

    EXPECT_TRUE(openURL(folder));
    EXPECT_FALSE(openURL(folderURL((dir / "missing").string())));
    EXPECT_FALSE(openURL(folderURL("/etc/passwd")));
    // With two slashes, "relative" stands in the host's place and there is no absolute path to
    // open.
    EXPECT_FALSE(openURL("file://relative"));
    // One entry only: the four refused opens are not recorded.
    EXPECT_EQ(mac.machine().state()["ui"]["opened"], (json::Json{folder}));
    EXPECT_EQ(desktop, std::vector<std::string>{folder});

    mac.ctl({"fault", "open-fails", "on"});
    // With no desktop opener set, the refusal can come only from the machine's fault.
    setDesktopLinkOpener(nullptr);
    EXPECT_FALSE(openURL(folder)) << "the machine refuses the open";
}

// Encoding works byte by byte, so 错 turns into three escapes. A slash is encoded too unless the
// second argument is true, which lets a whole path through with its separators intact.
TEST(PercentEncoding, KeepsOnlyTheUnreservedBytes) {
    EXPECT_EQ(percentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percentEncode("a b\n#+&=?/"), "a%20b%0A%23%2B%26%3D%3F%2F");
    EXPECT_EQ(percentEncode("/a b/", true), "/a%20b/");
    EXPECT_EQ(percentEncode("错"), "%E9%94%99");
}

TEST(DesktopWithoutMachine, OpeningFailsWithoutARecordOrDesktop) {
    // Tests share one process, so the backends are put back to their defaults first; a machine
    // installed by another test must not answer here. With the defaults, opening returns false and
    // the list of applications is empty.
    resetBackends();
    EXPECT_FALSE(openURL("x-apple.systempreferences:com.apple.Battery-Settings.extension"));
    EXPECT_FALSE(openURL("https://example.com"));
    EXPECT_TRUE(workspace().runningApplications().empty());
}

}  // namespace
