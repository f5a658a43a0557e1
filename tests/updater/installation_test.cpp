// The staging area's launch cleanup and ready state, and the installer script on the real
// /bin/sh in a sandbox "Applications" folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/updater/installer_script.h"
#include "app/updater/update_checker.h"
#include "tests/updater/updater_fixture.h"

namespace voltaro::updater {
namespace {

using namespace std::chrono_literals;

// The fixture for cleanup, ready state and installation. Ending the application and revealing a
// path are only recorded, so a test can go on after either. `applications` is declared before
// `target`, which is built from it.
struct InstallationTest : ::testing::Test, InstallationSandbox {
    platform::VirtualRuntime runtime;
    std::vector<std::string> logLines;
    std::vector<std::string> revealed;
    int terminations = 0;
    // Read when makeChecker runs; changing it later has no effect on a checker that already
    // exists.
    std::string runningVersion = "1.0.0";
    fs::path applications = work() / "Applications";
    fs::path target = applications / "Voltaro.app";

    // Transport, notification centre and downloader are null, so tests may only take paths that
    // need none of them. This is why they call markReadyToInstall with false as its last argument:
    // a silent run would want to post a notice. Tests that never install pass no bundle path.
    std::shared_ptr<UpdateChecker> makeChecker(std::optional<std::string> bundlePath) {
        UpdateChecker::Dependencies deps{runtime,
                                         nullptr,
                                         platform::UserDefaults::standard(),
                                         nullptr,
                                         nullptr,
                                         [this](const std::string& line) { logLines.push_back(line); },
                                         {{"CFBundleShortVersionString", platform::Value(runningVersion)}},
                                         std::move(bundlePath),
                                         [this] { ++terminations; },
                                         [this](const std::string& path) { revealed.push_back(path); },
                                         {}};
        return std::make_shared<UpdateChecker>(std::move(deps), std::nullopt, std::vector<std::string>{}, true, true,
                                               false, 86400, "");
    }
    // The running 1.0.0 in Applications and a proven 2.0.0 in the staging area.
    fs::path stageUpdate() {
        fs::create_directories(applications);
        signer.makeBundle(applications, "1.0.0");
        fs::create_directories(stagingRootDirectory() / "2.0.0");
        return signer.makeBundle(stagingRootDirectory() / "2.0.0", "2.0.0");
    }
    // Carries no download address, since these tests start from a bundle that is already staged.
    UpdateReleaseInfo release() const {
        UpdateReleaseInfo info;
        info.version = "2.0.0";
        return info;
    }
    // The new version alone does not show that the script has finished, because the backup and the
    // staging area are removed after the swap. Waiting for all three keeps a test from looking
    // while the script is still clearing up.
    bool installed() const {
        return shortVersion(target) == "2.0.0" && !fs::exists(fs::path(target.string() + ".updating-backup")) &&
               !fs::exists(stagingRootDirectory());
    }
};

TEST_F(InstallationTest, TheLaunchCleanupKeepsOnlyNewerVersions) {
    struct Case {
        const char* name;
        std::string running;
        std::vector<std::string> folders;
        std::vector<std::string> kept;
    };
    // An equal version goes as well as an older one. A prerelease ranks below its release, so
    // 2.0.0 stays for a running 2.0.0-beta.1, and 2.0.0-beta.2 goes for a running 2.0.0. A folder
    // whose name is no version is removed, but if the running version itself does not parse there
    // is nothing to compare with and every folder stays.
    const Case cases[] = {
        {"older, equal, newer", "2.0.0", {"1.9.0", "2.0.0", "2.1.0"}, {"2.1.0"}},
        {"a release above the running prerelease", "2.0.0-beta.1", {"2.0.0"}, {"2.0.0"}},
        {"a prerelease below the running release", "2.0.0", {"2.0.0-beta.2"}, {}},
        {"no version at all", "2.0.0", {"notes", "latest"}, {}},
        {"a running version that does not parse", "garbage", {"0.0.1", "1.0.0"}, {"0.0.1", "1.0.0"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(stagingRootDirectory());
        for (const auto& f : c.folders) fs::create_directories(stagingRootDirectory() / f);
        runningVersion = c.running;
        makeChecker(std::nullopt)->cleanupObsoletePendingUpdates();
        std::vector<std::string> kept;
        // The iterator throws when its folder is missing, so the cases that keep nothing also show
        // that the cleanup leaves the staging root itself in place.
        for (const auto& e : fs::directory_iterator(stagingRootDirectory()))
            kept.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the comparison with the expected list
        // stable.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST_F(InstallationTest, TheLaunchCleanupRemovesStrayFilesAndLinksButNotHiddenEntries) {
    fs::create_directories(stagingRootDirectory());
    append(stagingRootDirectory() / "stray.txt", "x");
    append(stagingRootDirectory() / ".hidden", "x");
    const fs::path outside = work() / "outside";
    fs::create_directories(outside / "keep");
    // The link bears the name of an obsolete version but leads out of the staging area, so a
    // cleanup that followed it would delete `keep`.
    fs::create_directory_symlink(outside, stagingRootDirectory() / "0.9.0");
    makeChecker(std::nullopt)->cleanupObsoletePendingUpdates();
    EXPECT_FALSE(fs::exists(stagingRootDirectory() / "stray.txt"));
    EXPECT_TRUE(fs::exists(stagingRootDirectory() / ".hidden"));
    // symlink_status looks at the link itself, whereas a plain exists would follow it to its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stagingRootDirectory() / "0.9.0")));
    EXPECT_TRUE(fs::exists(outside / "keep")) << "a link is removed as a link";

    fs::remove_all(stagingRootDirectory());
    makeChecker(std::nullopt)->cleanupObsoletePendingUpdates();  // no root: nothing happens
    EXPECT_FALSE(fs::exists(stagingRootDirectory()));
}

TEST_F(InstallationTest, MarkingReadyBringsBackTheBannerAndLeavingTheStateClearsTheFlag) {
    auto checker = makeChecker(std::nullopt);
    // The dismissed notice and the old error stand for leftovers of an earlier attempt; becoming
    // ready has to clear both.
    checker->silentNoticeDismissed.set(true);
    checker->error.set("old");
    checker->markReadyToInstall(release(), "/staged/Voltaro.app", false);
    EXPECT_FALSE(checker->silentNoticeDismissed.get());
    EXPECT_EQ(checker->error.get(), std::nullopt);
    EXPECT_EQ(checker->downloadProgress.get(), 1.0);
    EXPECT_TRUE(checker->isReadyToInstall.get());
    checker->setPhase(phase::Available{release()});
    EXPECT_FALSE(checker->isReadyToInstall.get()) << "the flag follows the phase";
    // The request is ignored and the phase stays at Available from the step before. Entering the
    // ready state by setPhase would skip the resets that markReadyToInstall does along with it.
    checker->setPhase(phase::ReadyToInstall{release(), "/elsewhere/Voltaro.app"});
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::Available{release()})) << "only markReadyToInstall leads in";
}

TEST_F(InstallationTest, EachRestrictionHasItsReason) {
    fs::create_directories(applications);
    const fs::path missing = work() / "missing";
    struct Case {
        std::string path;
        std::optional<std::string> reason;
    };
    // The first four paths are judged by their text and need not exist. The others depend on the
    // folder that holds the bundle, and a missing folder counts as not writable. The bundle at
    // `target` is never created here, so its own absence is no restriction. With the trailing
    // slash, a plain parent_path would give the bundle instead of Applications, and the row would
    // fail on a missing folder. The ending is accepted in capitals too.
    const Case cases[] = {
        {"/Applications/Voltaro", "当前并非从 .app 包启动，无法自动替换"},
        {"/private/var/folders/xy/T/Voltaro.app",
         "应用正处于系统临时路径（App Translocation），请将其拖入「应用程序」后重启"},
        {"/Users/a/AppTranslocation/1/Voltaro.app",
         "应用正处于系统临时路径（App Translocation），请将其拖入「应用程序」后重启"},
        {"/Users/a/DerivedData/b/Voltaro.app", "调试构建目录不支持原地覆盖更新"},
        {(missing / "Voltaro.app").string(), "当前用户对「" + missing.string() + "」无写入权限，请手动打开安装包更新"},
        {target.string(), std::nullopt},
        {target.string() + "/", std::nullopt},
        {(applications / "Voltaro.APP").string(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(checkDirectInstallRestriction(c.path), c.reason) << c.path;
}

TEST_F(InstallationTest, AFolderTheUserCannotWriteIsNamed) {
    const std::string expected = "当前用户对「/usr」无写入权限，请手动打开安装包更新";
    if (::geteuid() != 0) {
        EXPECT_EQ(checkDirectInstallRestriction("/usr/Voltaro.app"), expected);
        return;
    }
    // Root may write every folder: ask as nobody, in a child of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user is no longer root, the process may not
        // change its group. The child leaves through _exit, so it never returns into the test
        // runner or runs the exit handlers copied from the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(checkDirectInstallRestriction("/usr/Voltaro.app") == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another reason, 2: cannot become nobody";
}

TEST_F(InstallationTest, TheScriptTakesItsPathsOnlyAsArguments) {
    // The argument true adds the command that opens the target again; the text is otherwise
    // checked for how it gets its input.
    const std::string text = installerScriptText(true);
    EXPECT_NE(text.find("STAGED=\"$1\"\nTARGET=\"$2\"\nSTAGING_ROOT=\"$3\"\n"), std::string::npos);
    // The loop reads standard input until it ends, which happens when the last write end of the
    // pipe is closed. The system closes it when the application goes, however it ends, so the
    // script needs no process id to watch.
    EXPECT_NE(text.find("while IFS= read -r _line; do :; done"), std::string::npos);
    EXPECT_NE(text.find(" -n -a \"$TARGET\""), std::string::npos);
    EXPECT_EQ(installerScriptText(false).find(" -n -a "), std::string::npos);
    // No path is written into the text itself, so a quote or a space in a folder name cannot
    // change what the shell runs.
    EXPECT_EQ(text.find(target.string()), std::string::npos);
}

TEST_F(InstallationTest, TheScriptSwapsOnlyAfterTheParentHasGone) {
    const fs::path staged = stageUpdate();
    // Returns the write end of the pipe, and this process plays the application by holding it. The
    // wait of 1.5 seconds is meant to run out, which shows that the version stayed at 1.0.0 all
    // that time; closing the pipe then lets the swap begin.
    auto pipe = spawnInstallerScript(staged, target, false);
    ASSERT_TRUE(pipe) << pipe.errorMessage();
    // While the write end is open the parent lives: nothing may move.
    EXPECT_FALSE(testing::eventually([&] { return shortVersion(target) != "1.0.0"; }, 1500ms));
    EXPECT_TRUE(fs::exists(staged));
    ::close(*pipe);
    EXPECT_TRUE(testing::eventually([&] { return installed(); }, 10s)) << "the new bundle is in place";
    // The copy must keep the signature valid, not just carry the new version number.
    EXPECT_TRUE(platform::codesign::verify(target, platform::codesign::trustedRootKeys(std::nullopt)));
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".updating-new")));
}

TEST_F(InstallationTest, ReadOnlyFoldersOfTheBackupAndTheStagingAreaGoAfterTheSwap) {
    const fs::path staged = stageUpdate();
    // One locked folder moves into the backup with the old bundle and the other lies in the
    // staging area, so both removals are tried. Mode 0555 forbids deleting entries inside a
    // folder, and a plain recursive removal would stop there. The file has to be written before
    // the mode is set.
    for (const fs::path& folder : {target / "Contents/Resources/locked", stagingRootDirectory() / "leftover/locked"}) {
        fs::create_directories(folder);
        std::ofstream(folder / "file") << "x";
        fs::permissions(folder, fs::perms(0555));
    }
    // As a user whom the modes bind, as the application runs.
    EXPECT_TRUE(asUnprivilegedUser([&] {
        auto pipe = spawnInstallerScript(staged, target, false);
        if (!expect(static_cast<bool>(pipe), "the script starts")) return false;
        ::close(*pipe);
        return expect(testing::eventually([&] { return installed(); }, 10s),
                      "installed, backup " +
                          std::to_string(fs::exists(fs::path(target.string() + ".updating-backup"))) + ", staging " +
                          std::to_string(fs::exists(stagingRootDirectory())));
    }));
}

TEST_F(InstallationTest, AFailedCopyLeavesTheInstalledBundleAsItWas) {
    const fs::path staged = stageUpdate();
    ::mkfifo((staged / "Contents/pipe").c_str(), 0644);  // ditto refuses special files
    const fs::path leftover = target.string() + ".updating-new";
    // The marker tells the old leftover from the new copy, which takes the same path. Its
    // disappearance shows that the script has got going, and only after that does the absence of
    // the whole folder mean that the failed copy was cleared away.
    fs::create_directories(leftover / "from-an-earlier-run");
    auto pipe = spawnInstallerScript(staged, target, false);
    ASSERT_TRUE(pipe);
    ::close(*pipe);
    // The leftover goes first: once it is gone the script has reached its copy.
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(leftover / "from-an-earlier-run"); }, 10s));
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(leftover); }, 10s)) << "the half copy is removed";
    EXPECT_TRUE(fs::exists(staged));
    // Waits out the full 1.5 seconds in case a swap still follows the failed copy.
    EXPECT_FALSE(testing::eventually([&] { return shortVersion(target) != "1.0.0"; }, 1500ms));
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".updating-backup")));
    // The staging area stays after a failure, so the update can be installed later without another
    // download.
    EXPECT_TRUE(fs::exists(stagingRootDirectory()));
}

TEST_F(InstallationTest, AVanishedStagedBundleIsReportedAndOfferedAgain) {
    auto checker = makeChecker(target.string());
    // Nothing exists at this path. markReadyToInstall accepts it all the same; the bundle is
    // looked for only when the installation starts.
    checker->markReadyToInstall(release(), (stagingRootDirectory() / "2.0.0/Voltaro.app").string(), false);
    checker->installAndRelaunchNow();
    EXPECT_EQ(checker->error.get(), "暂存的安装包不存在，请重新下载");
    // Going back to Available lets the user download again, and the application must not quit with
    // nothing to install.
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::Available{release()}));
    EXPECT_FALSE(checker->isReadyToInstall.get());
    EXPECT_EQ(terminations, 0);
}

TEST_F(InstallationTest, ARestrictionIsShownWithTheStagedBundleRevealed) {
    const fs::path staged = stageUpdate();
    // The restriction comes from this path of the running bundle. The staged bundle is sound, so
    // the checker stays ready, unlike when the bundle has vanished, and reveals it for installing
    // by hand.
    auto checker = makeChecker("/Users/a/DerivedData/b/Voltaro.app");
    checker->markReadyToInstall(release(), staged.string(), false);
    checker->installAndRelaunchNow();
    EXPECT_EQ(checker->error.get(), "调试构建目录不支持原地覆盖更新");
    EXPECT_EQ(revealed, std::vector<std::string>{staged.string()});
    EXPECT_EQ(logLines.back(), "无法直接替换当前包（调试构建目录不支持原地覆盖更新），转为打开安装目录");
    EXPECT_TRUE(checker->isReadyToInstall.get());
    checker->installOnExitIfReady();  // silent at quit
    EXPECT_FALSE(checker->hasScheduledExitInstaller());
    EXPECT_EQ(terminations, 0);
}

TEST_F(InstallationTest, AnImmediateInstallationStartsOneScriptAndTerminates) {
    const fs::path staged = stageUpdate();
    auto checker = makeChecker(target.string());
    checker->markReadyToInstall(release(), staged.string(), false);
    // Starts a real script, but the terminate callback only counts, so this process lives on and
    // the later calls can be tried on a checker that has already scheduled its installer.
    checker->installAndRelaunchNow();
    EXPECT_TRUE(checker->hasScheduledExitInstaller());
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(logLines.back(), "已安排重启更新至 2.0.0，正在退出当前实例");
    checker->installAndRelaunchNow();
    checker->installOnExitIfReady();
    EXPECT_EQ(terminations, 1) << "no second script";
    // The last line is still the one from the first call, so the repeated calls logged nothing
    // either.
    EXPECT_EQ(logLines.back(), "已安排重启更新至 2.0.0，正在退出当前实例");
}

TEST_F(InstallationTest, TheInstallationAtQuitNeedsAutomaticInstallation) {
    const fs::path staged = stageUpdate();
    auto checker = makeChecker(target.string());
    checker->markReadyToInstall(release(), staged.string(), false);
    checker->automaticallyInstallUpdates = false;
    // The refusal changes nothing: the checker stays ready, and the same call goes through once
    // the setting is on.
    checker->installOnExitIfReady();
    EXPECT_FALSE(checker->hasScheduledExitInstaller());
    checker->automaticallyInstallUpdates = true;
    checker->installOnExitIfReady();
    // The script is scheduled here without asking the application to terminate, unlike
    // installAndRelaunchNow.
    EXPECT_TRUE(checker->hasScheduledExitInstaller());
    EXPECT_EQ(logLines.back(), "退出时静默应用已暂存更新：2.0.0");
    EXPECT_EQ(terminations, 0) << "the quit is already under way";
}

}  // namespace
}  // namespace voltaro::updater
