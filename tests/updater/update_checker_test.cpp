/*
 * Drives the update checker through whole checks with scripted feed answers, a fake installation
 * and a recording notification centre, all on virtual time. The fixture's make() builds a checker
 * and run() performs one check to its end; tests then compare the published phase, flags and error
 * with the log lines, notices and downloads it caused. The date of the last check lives in the
 * user defaults as well as in the checker, so tests look at both. Further tests cover the periodic
 * timer, the rules for when a check may run, and reading the version from the bundle.
 */
#include "app/updater/update_checker.h"

#include "app/updater/update_manifest_parser.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/scripted_http_transport.h"

namespace voltaro::updater {
namespace {

using testing::ScriptedHttpTransport;

constexpr const char* kFeed = "https://feed.test/updates/voltaro-latest.json";

// extra is pasted in before the closing brace, so it has to bring its own leading comma, as in
// R"(, "prerelease": true)".
std::string manifest(const std::string& version, const std::string& extra = "") {
    return R"({"version": ")" + version + R"(", "url": "https://feed.test/Voltaro.dmg")" + extra + "}";
}

// Stands in for staging and downloading. Both answers are posted to the main executor and not
// called directly, so the checker has returned from its call before the callback runs.
class FakeInstallation final : public UpdateInstallation {
public:
    explicit FakeInstallation(platform::Executor& main) : m_main(main) {}
    // The answer to each lookup; empty means that no copy is staged.
    std::optional<std::string> staged;
    int lookups = 0;
    std::vector<bool> downloads;  // the silent flag of each
    void existingStagedApp(const UpdateReleaseInfo&, std::function<void(std::optional<std::string>)> done) override {
        ++lookups;
        // staged is copied at the time of the call, so a later change by the test does not alter
        // an answer already under way.
        m_main.post([done = std::move(done), s = staged] { done(s); });
    }
    // Records the request and reports the end without touching the checker. The phase therefore
    // stays Available in tests where a download was started.
    void downloadAndStage(UpdateChecker&, const UpdateReleaseInfo&, bool silent, std::function<void()> done) override {
        downloads.push_back(silent);
        m_main.post(std::move(done));
    }

private:
    platform::Executor& m_main;
};

struct CheckerFixture : ::testing::Test {
    testing::Sandbox sandbox;
    platform::VirtualRuntime runtime;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(runtime.main());
    std::shared_ptr<platform::RecordingUserNotificationCenter> notices =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main(),
                                                                    platform::AuthorizationStatus::Authorized);
    std::shared_ptr<FakeInstallation> installation = std::make_shared<FakeInstallation>(runtime.main());
    std::vector<std::string> logLines;
    // The running version is 1.0.0, so a feed that offers 1.0.0 has nothing new and 1.5.0 is an
    // update.
    platform::Dictionary info{{"CFBundleShortVersionString", platform::Value("1.0.0")},
                              {"CFBundleVersion", platform::Value("100")}};

    // By default the interval is one day, updates install automatically and no version is skipped.
    // Each call gives a new checker over the same transport, notices, installation and stored
    // defaults, so a date saved earlier is seen by the next one.
    std::shared_ptr<UpdateChecker> make(double interval = 86400, bool autoInstall = true, std::string skipped = "") {
        UpdateChecker::Dependencies deps{
            runtime, transport,    platform::UserDefaults::standard(),
            notices, installation, [this](const std::string& line) { logLines.push_back(line); },
            info};
        return std::make_shared<UpdateChecker>(std::move(deps), kFeed, std::vector<std::string>{}, true, autoInstall,
                                               false, interval, std::move(skipped));
    }
    // manual separates a check asked for by the user from an automatic one. The callback also runs
    // when the check is turned away at the start, so the wait ends in that case too. The two
    // minutes are virtual.
    void run(UpdateChecker& checker, bool manual) {
        bool done = false;
        checker.performCheck(manual, [&] { done = true; });
        ASSERT_TRUE(runtime.runUntil([&] { return done; }, std::chrono::minutes(2)));
    }
    // Reads the defaults directly, to tell a date that was saved from one that only the checker
    // holds.
    std::optional<platform::Value> storedDate() {
        return platform::UserDefaults::standard().object(kLastUpdateCheckDateKey);
    }
};

TEST_F(CheckerFixture, TimerPeriodIsTheIntervalClamped) {
    struct Case {
        double interval;
        // The period is held between 300 s and 3600 s: 60 becomes 300, 86400 becomes 3600, and 600
        // stays as it is.
        double period;
    } cases[] = {{60, 300}, {86400, 3600}, {600, 600}};
    for (const auto& c : cases) {
        auto checker = make(c.interval);
        checker->reschedulePeriodicTimerIfNeeded();
        EXPECT_EQ(checker->periodicTimerSeconds(), c.period) << c.interval;
    }
}

TEST_F(CheckerFixture, TimerFiresChecksAndIsNeverTwo) {
    transport->script(kFeed, {ScriptedHttpTransport::ok(manifest("1.0.0"))});
    auto checker = make(300);
    checker->reschedulePeriodicTimerIfNeeded();
    runtime.advance(std::chrono::seconds(200));
    // Changed at 200 s, so the replacement timer is due at 800 s.
    checker->updateCheckInterval = 600;
    checker->reschedulePeriodicTimerIfNeeded();
    runtime.advance(std::chrono::seconds(200));  // the 300 s timer would have fired at 300 s
    // 400 s have passed in all, which is beyond the first timer's 300 s.
    EXPECT_TRUE(transport->requests().empty());
    runtime.advance(std::chrono::seconds(400));  // 600 s after the new timer
    EXPECT_EQ(transport->requests().size(), 1u);
    // Rescheduling with automatic checks off removes the timer. The two hours that follow would
    // hold twelve periods of 600 s, so an unchanged request count shows that nothing kept running.
    checker->automaticallyChecksForUpdates = false;
    checker->reschedulePeriodicTimerIfNeeded();
    EXPECT_FALSE(checker->hasPeriodicTimer());
    runtime.advance(std::chrono::hours(2));
    EXPECT_EQ(transport->requests().size(), 1u);
}

TEST_F(CheckerFixture, AutomaticCheckOnlyWhenDue) {
    transport->script(kFeed, {ScriptedHttpTransport::ok(manifest("1.0.0"))});
    const auto now = runtime.wallNow();
    struct Case {
        const char* name;
        std::optional<platform::Date> last;
        // The comparison includes the limit: 3600 s old is due and 3599 s is not. A date in the
        // future counts as due, otherwise a clock set back by a day would hold checks off until it
        // caught up.
        bool checks;
    } cases[] = {
        {"never checked", std::nullopt, true},
        {"exactly the interval old", now - std::chrono::seconds(3600), true},
        {"younger than the interval", now - std::chrono::seconds(3599), false},
        {"in the future (clock set back)", now + std::chrono::hours(24), true},
    };
    for (const auto& c : cases) {
        // Stored before make(), because the checker takes its date from the defaults when it is
        // built.
        if (c.last)
            ASSERT_TRUE(platform::UserDefaults::standard().set(kLastUpdateCheckDateKey, platform::Value(*c.last)));
        else
            ASSERT_TRUE(platform::UserDefaults::standard().remove(kLastUpdateCheckDateKey));
        auto checker = make(3600);
        EXPECT_EQ(checker->lastCheckDate.get(), c.last) << c.name;
        // The transport's log grows over all the cases, so each one counts from where it started.
        const auto before = transport->requests().size();
        bool done = false;
        checker->checkForUpdatesIfNeeded([&] { done = true; });
        // The callback is awaited in the case that is not due as well: it must run even if no
        // request is made.
        ASSERT_TRUE(runtime.runUntil([&] { return done; }, std::chrono::minutes(1)));
        EXPECT_EQ(transport->requests().size() - before, c.checks ? 1u : 0u) << c.name;
    }
}

TEST_F(CheckerFixture, DecisionTable) {
    struct Case {
        const char* name;
        std::string body;
        bool manual;
        std::string skipped;
        std::optional<std::string> staged;
        bool autoInstall;
        // Checking marks a row that ends with an update. A finished check does not stay in that
        // phase, so the loop swaps it for ReadyToInstall or Available with the release filled in.
        UpdatePhase phase;
        bool updateAvailable;
        // One entry per download, holding its silent flag: true for an automatic check, false for
        // a manual one.
        std::vector<bool> downloads;
        // In these rows a notice appears only when an automatic check finds an update and
        // automatic installation is off. A manual check, a staged copy or a started download gives
        // none.
        std::size_t notices;
        // The last line written. For the beta row it is still the line that announced the check,
        // so nothing is logged when no release passes.
        std::string lastLog;
    } cases[] = {
        {"no release passes",
         manifest("3.0-beta"),
         false,
         "",
         {},
         true,
         phase::UpToDate{},
         false,
         {},
         0,
         "开始自动检查更新（当前 1.0.0）"},
        {"not newer", manifest("1.0.0"), false, "", {}, true, phase::UpToDate{}, false, {}, 0, "已是最新版本：1.0.0"},
        {"skipped on an automatic check",
         manifest("1.5.0"),
         false,
         "1.5.0",
         {},
         true,
         phase::UpToDate{},
         false,
         {},
         0,
         "检测到新版本 1.5.0（已设为跳过）"},
        {"a manual check ignores the skip",
         manifest("1.5.0"),
         true,
         "1.5.0",
         {},
         false,
         phase::Checking{},
         true,
         {},
         0,
         "发现新版本：1.5.0"},
        {"staged copy",
         manifest("1.5.0"),
         false,
         "",
         "/staged/Voltaro.app",
         true,
         phase::Checking{},
         true,
         {},
         0,
         "新版本已校验并暂存就绪：1.5.0 (/staged/Voltaro.app)"},
        {"automatic install, automatic check",
         manifest("1.5.0"),
         false,
         "",
         {},
         true,
         phase::Checking{},
         true,
         {true},
         0,
         "发现新版本：1.5.0"},
        {"automatic install, manual check",
         manifest("1.5.0"),
         true,
         "",
         {},
         true,
         phase::Checking{},
         true,
         {false},
         0,
         "发现新版本：1.5.0"},
        {"no automatic install, automatic check",
         manifest("1.5.0"),
         false,
         "",
         {},
         false,
         phase::Checking{},
         true,
         {},
         1,
         "发现新版本：1.5.0"},
    };
    for (const auto& c : cases) {
        transport->script(kFeed, {ScriptedHttpTransport::ok(c.body)});
        installation->staged = c.staged;
        // The installation and the log are shared by the rows, so what the row before left is
        // cleared. The notices cannot be cleared here and are counted by difference.
        installation->downloads.clear();
        logLines.clear();
        const auto noticesBefore = notices->added().size();
        auto checker = make(86400, c.autoInstall, c.skipped);
        run(*checker, c.manual);
        UpdatePhase expected = c.phase;
        // Parses the body that the checker received, to compare whole releases and not just
        // versions. The pick is dereferenced in each row, so every body must yield a release with
        // these arguments, even where the row expects UpToDate.
        UpdateReleaseInfo release =
            *UpdateManifestParser::pickLatestRelease(UpdateManifestParser::parseReleases(c.body, true), true);
        // A staged path leads to ReadyToInstall with that path; without one the phase is
        // Available, whether or not a download was started.
        if (std::holds_alternative<phase::Checking>(expected))
            expected = c.staged ? UpdatePhase(phase::ReadyToInstall{release, *c.staged}) : phase::Available{release};
        EXPECT_EQ(checker->phase.get(), expected) << c.name;
        EXPECT_EQ(checker->updateAvailable.get(), c.updateAvailable) << c.name;
        EXPECT_EQ(checker->isReadyToInstall.get(), c.staged.has_value()) << c.name;
        EXPECT_FALSE(checker->isChecking.get()) << c.name;
        EXPECT_EQ(installation->downloads, c.downloads) << c.name;
        EXPECT_EQ(notices->added().size() - noticesBefore, c.notices) << c.name;
        ASSERT_FALSE(logLines.empty()) << c.name;
        EXPECT_EQ(logLines.back(), c.lastLog) << c.name;
        // Each row is a completed check, so the date is saved even when nothing newer was found or
        // the version was skipped.
        EXPECT_TRUE(checker->lastCheckDate.get().has_value()) << c.name;
        EXPECT_TRUE(storedDate().has_value()) << c.name;
    }
}

TEST_F(CheckerFixture, NothingPickedReportsTheRunningVersion) {
    transport->script(kFeed, {ScriptedHttpTransport::ok(manifest("3.0", R"(, "prerelease": true)"))});
    auto checker = make();
    run(*checker, false);
    // The prerelease 3.0 is passed over, and the version shown falls back to the running one
    // instead of the one the feed offers.
    EXPECT_EQ(checker->latestVersion.get(), "1.0.0");
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::UpToDate{}));
}

TEST_F(CheckerFixture, FailedAutomaticCheckKeepsTheDateAManualOneStoresIt) {
    transport->script(kFeed, {ScriptedHttpTransport::ok("", 404)});
    auto checker = make();
    run(*checker, false);
    EXPECT_EQ(checker->error.get(), "检查更新失败：HTTP 404");
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::Failed{"检查更新失败：HTTP 404"}));
    EXPECT_EQ(logLines.back(), "检查更新失败：HTTP 404");
    // Leaving the date alone keeps the next automatic check due. A failed manual check does store
    // one, as the second run shows.
    EXPECT_FALSE(checker->lastCheckDate.get().has_value());
    EXPECT_FALSE(storedDate().has_value());
    run(*checker, true);
    EXPECT_TRUE(checker->lastCheckDate.get().has_value());
    ASSERT_TRUE(storedDate().has_value());
    // The saved date and the one held in memory must be the same value.
    EXPECT_EQ(*storedDate()->datePtr(), *checker->lastCheckDate.get());
}

TEST_F(CheckerFixture, FailureWhileReadyKeepsThePhase) {
    auto checker = make();
    UpdateReleaseInfo release;
    release.version = "2.0";
    checker->markReadyToInstall(release, "/s/Voltaro.app", false);
    checker->updateAvailable.set(true);
    checker->applyFailure("x", false);
    // A failed check does not take away a release that is ready to install: the phase keeps its
    // release and path, while the error is set and updateAvailable is cleared.
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::ReadyToInstall{release, "/s/Voltaro.app"}));
    EXPECT_EQ(checker->error.get(), "x");
    EXPECT_FALSE(checker->updateAvailable.get());
}

TEST_F(CheckerFixture, GuardsAgainstReentry) {
    transport->script(kFeed, {ScriptedHttpTransport::ok(manifest("1.0.0"))});
    auto checker = make();
    UpdateReleaseInfo release;
    release.version = "2.0";
    checker->markReadyToInstall(release, "/s/Voltaro.app", false);
    // Cleared after the release is marked ready, so that the log shows only what run() adds. The
    // turned-away check must not even announce itself.
    logLines.clear();
    run(*checker, false);
    EXPECT_TRUE(transport->requests().empty());
    EXPECT_TRUE(logLines.empty());
    // With the ready flag off and isDownloading still false, the Downloading phase alone has to
    // stop the automatic check.
    checker->isReadyToInstall.set(false);
    checker->phase.set(phase::Downloading{release, 0.5});
    run(*checker, false);
    EXPECT_TRUE(transport->requests().empty());
    // This flag stops a manual check as well.
    checker->isDownloading.set(true);
    run(*checker, true);
    EXPECT_TRUE(transport->requests().empty());
    checker->isDownloading.set(false);
    checker->isReadyToInstall.set(true);
    run(*checker, true);  // a manual check in the ready state runs
    EXPECT_EQ(transport->requests().size(), 1u);
    // A second check while one runs does nothing.
    bool first = false, second = false;
    // Both calls are made before the runtime moves on, so the second meets a running check. Its
    // callback still has to run, but only the first adds a request: 1 + 1 = 2.
    checker->performCheck(true, [&] { first = true; });
    checker->performCheck(true, [&] { second = true; });
    ASSERT_TRUE(runtime.runUntil([&] { return first && second; }, std::chrono::minutes(1)));
    EXPECT_EQ(transport->requests().size(), 2u);
}

TEST_F(CheckerFixture, ACheckerGoneDuringTheRetryPausesLeavesTheRunSafe) {
    transport->script(kFeed, {ScriptedHttpTransport::ok("", 503)});
    auto checker = make();
    bool done = false;
    checker->performCheck(true, [&] { done = true; });
    // At 1 s two of the four attempts have been made, at 0 s and 0.8 s, and the pause of 2 s is
    // running.
    runtime.advance(std::chrono::seconds(1));
    // Lets go of the checker in the middle of that pause, with two attempts still to come.
    checker.reset();
    runtime.advance(std::chrono::seconds(30));
    // The remaining attempts fall at 2.8 s and 7.8 s, so the fetch runs to its end without the
    // checker. The result has nobody to go to, and the completion callback is not called.
    EXPECT_EQ(transport->requests().size(), 4u);
    EXPECT_FALSE(done);
}

TEST_F(CheckerFixture, NoAddressFails) {
    UpdateChecker::Dependencies deps{runtime, transport,    platform::UserDefaults::standard(),
                                     notices, installation, [this](const std::string& l) { logLines.push_back(l); },
                                     info};
    // Neither a main address nor a fallback. The error differs from the one for a fetch that
    // failed, but the date follows the same rule: stored after a manual check only.
    auto checker = std::make_shared<UpdateChecker>(std::move(deps), std::nullopt, std::vector<std::string>{}, true,
                                                   true, false, 86400, "");
    run(*checker, false);
    EXPECT_EQ(checker->error.get(), "未配置更新源地址");
    EXPECT_FALSE(checker->lastCheckDate.get().has_value());
    run(*checker, true);
    EXPECT_TRUE(checker->lastCheckDate.get().has_value());
}

TEST_F(CheckerFixture, SkipRecordsTheVersion) {
    auto checker = make();
    std::vector<std::string> told;
    checker->onSkippedVersionChanged = [&](const std::string& v) { told.push_back(v); };
    // No release has been found yet, so there is nothing to skip and the callback stays silent.
    checker->skipCurrentUpdate();
    EXPECT_TRUE(told.empty());
    transport->script(kFeed, {ScriptedHttpTransport::ok(manifest("1.5.0"))});
    // Off, so the check ends with the update merely available and no download begins.
    checker->automaticallyInstallUpdates = false;
    run(*checker, true);
    checker->skipCurrentUpdate();
    // The version is reported through the callback and also kept in the checker, so the automatic
    // check below passes over 1.5.0 without a restart.
    EXPECT_EQ(told, std::vector<std::string>{"1.5.0"});
    EXPECT_EQ(checker->skippedVersion, "1.5.0");
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::UpToDate{}));
    EXPECT_FALSE(checker->updateAvailable.get());
    run(*checker, false);
    EXPECT_EQ(logLines.back(), "检测到新版本 1.5.0（已设为跳过）");
}

TEST_F(CheckerFixture, NoticesCarryTheVersion) {
    auto checker = make();
    checker->postUpdateAvailableNotification("2.0");
    checker->postUpdateReadyNotification("2.0");
    // The notices pass through the main executor and have to be delivered before they can be read.
    runtime.runUntilIdle();
    auto added = notices->added();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].identifier, "update-available-2.0");
    EXPECT_EQ(added[0].content.title, "发现 Voltaro 新版本");
    EXPECT_EQ(added[0].content.body, "v2.0 已发布，可在设置中查看更新说明并下载安装。");
    EXPECT_TRUE(added[0].content.defaultSound);
    EXPECT_EQ(added[1].identifier, "update-ready-2.0");
    EXPECT_EQ(added[1].content.title, "Voltaro 新版本已就绪");
    EXPECT_EQ(added[1].content.body, "v2.0 已在后台下载并校验完成，退出或重启应用后将自动更新。");
}

TEST_F(CheckerFixture, AWebPageIsNeverDownloaded) {
    transport->script(
        kFeed, {ScriptedHttpTransport::ok(R"([{"tag_name": "2.0", "html_url": "https://h/2.0", "assets": []}])")});
    auto checker = make();
    run(*checker, false);
    // Automatic installation is on by default in make(), so a release with a file would be
    // downloaded here. A page address leads to a notice instead, and the page is still published
    // as the download URL.
    EXPECT_TRUE(installation->downloads.empty());
    ASSERT_EQ(notices->added().size(), 1u);
    EXPECT_EQ(notices->added()[0].identifier, "update-available-2.0");
    EXPECT_EQ(checker->downloadURL.get(), "https://h/2.0");
}

TEST(UpdateCheckerVersionTest, ReadsTheBundle) {
    using platform::Value;
    using D = platform::Dictionary;
    // The short version string is preferred, then the bundle version, then "0.1.0" as the last
    // resort.
    EXPECT_EQ(UpdateChecker::readCurrentVersion(D{}), "0.1.0");
    EXPECT_EQ(UpdateChecker::readCurrentBuild(D{}), std::nullopt);
    EXPECT_EQ(UpdateChecker::readCurrentVersion(D{{"CFBundleVersion", Value("77")}}), "77");
    // The short version is the number 3 and not a string, so it is passed over and the bundle
    // version is used.
    EXPECT_EQ(UpdateChecker::readCurrentVersion(
                  D{{"CFBundleShortVersionString", Value(std::int64_t{3})}, {"CFBundleVersion", Value("77")}}),
              "77");
    struct Case {
        const char* text;
        // The whole text has to be one signed 64-bit number. 9223372036854775807 is the largest
        // that fits, and the next value gives none instead of wrapping round. A lone sign, a
        // leading space and a dotted version give none too.
        std::optional<std::int64_t> build;
    } cases[] = {{"100", 100},
                 {"+5", 5},
                 {"-5", -5},
                 {"1.2.3", std::nullopt},
                 {"", std::nullopt},
                 {"9223372036854775807", 9223372036854775807},
                 {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", std::nullopt},
                 {"+", std::nullopt},
                 {" 5", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::readCurrentBuild(D{{"CFBundleVersion", Value(c.text)}}), c.build) << c.text;
    // The number 5 gives no build although the text "+5" gives 5: the value has to be a string.
    EXPECT_EQ(UpdateChecker::readCurrentBuild(D{{"CFBundleVersion", Value(std::int64_t{5})}}), std::nullopt);
}

}  // namespace
}  // namespace voltaro::updater
