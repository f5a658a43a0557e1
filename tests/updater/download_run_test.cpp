/*
 * Drives UpdateDownloader and UpdateChecker together through a scripted transport and a virtual
 * clock, then checks the state, log lines, notices and requests that a run leaves behind. A test
 * scripts the answers for an address, puts the checker into the Available phase and starts a run,
 * pumping the runtime until the completion fires. Sinks record the phases and download flags along
 * the way, so their history can be read after the run. Answers have to be scripted before the run
 * starts, and a test that swaps the downloader must build a new checker and new sinks as well.
 */
#include "app/updater/download_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "tests/support/scripted_http_transport.h"
#include "tests/updater/updater_fixture.h"

namespace voltaro::updater {
namespace {

using testing::ScriptedHttpTransport;
using namespace std::chrono_literals;

constexpr const char* kArchiveURL = "https://updates.test/Voltaro-2.0.0.zip";

// Members are initialised in the order they are declared, and that order matters: the runtime
// comes before whatever takes it, the running bundle before the downloader, and the vectors before
// the sinks that write into them. Destruction goes the other way, so the sinks are gone before
// their vectors.
struct DownloadRunTest : ::testing::Test, InstallationSandbox {
    platform::VirtualRuntime runtime;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(runtime.main());
    std::shared_ptr<platform::RecordingUserNotificationCenter> notices =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main(),
                                                                    platform::AuthorizationStatus::Authorized);
    // Stands for the application being updated. Its version matches the CFBundleShortVersionString
    // given to the checker, and the downloader and the checker get the same path.
    fs::path running = bundle("running", "1.0.0");
    std::shared_ptr<UpdateDownloader> downloader =
        std::make_shared<UpdateDownloader>(runtime, transport, running, kBundleID);
    std::vector<std::string> logLines;
    // Addresses the checker asked to open; they are recorded here and nothing is really opened.
    std::vector<std::string> opened;
    std::shared_ptr<UpdateChecker> checker = makeChecker();
    std::vector<UpdatePhase> phases;
    std::vector<bool> downloading;
    // A sink also delivers the value already held, so a run that never touches the flag still
    // leaves one false in `downloading`.
    platform::Cancellable phaseSink = checker->phase.sink([this](const UpdatePhase& p) { phases.push_back(p); });
    platform::Cancellable downloadingSink =
        checker->isDownloading.sink([this](bool value) { downloading.push_back(value); });

    std::shared_ptr<UpdateChecker> makeChecker() {
        UpdateChecker::Dependencies deps{runtime,
                                         transport,
                                         platform::UserDefaults::standard(),
                                         notices,
                                         downloader,
                                         [this](const std::string& line) { logLines.push_back(line); },
                                         {{"CFBundleShortVersionString", platform::Value("1.0.0")}},
                                         running.string(),
                                         {},
                                         {},
                                         [this](const std::string& url) {
                                             opened.push_back(url);
                                             return true;
                                         }};
        return std::make_shared<UpdateChecker>(std::move(deps), "https://updates.test/updates/voltaro-latest.json",
                                               std::vector<std::string>{}, true, true, false, 86400, "");
    }
    // The default version and address belong together: the archive scripted under kArchiveURL
    // holds a 2.0.0 bundle. A test that changes one of them has to keep what it serves in step.
    UpdateReleaseInfo release(const std::string& version = "2.0.0", const std::string& url = kArchiveURL) {
        UpdateReleaseInfo info;
        info.version = version;
        info.downloadURL = url;
        return info;
    }
    // Builds a bundle of the given version, zips it and returns the raw bytes for use as the body
    // of a scripted answer. Folder and archive carry the version in their names, so two versions
    // can be served from one sandbox.
    std::string signedZip(const std::string& version = "2.0.0") {
        const fs::path archive = work() / ("served-" + version + ".zip");
        testing::writeArchive(archive, testing::ArchiveFormat::Zip, bundle("served-" + version, version));
        return *platform::files::readFile(archive);
    }
    // Sets by hand what a successful check would have found, since no check runs here. The release
    // is stored as well as put into the phase because downloadCurrentUpdate takes no release and
    // has to find it in the checker.
    void offer(const UpdateReleaseInfo& info) {
        checker->currentRelease = info;
        checker->updateAvailable.set(true);
        checker->setPhase(phase::Available{info});
    }
    // Offers the release, starts the run and pumps the runtime until the completion sets `done`.
    // The limit of two minutes leaves ample room for the longest retry sequence, 1.0 + 2.5 + 5.0 =
    // 8.5 seconds. On a timeout ASSERT_TRUE leaves only this helper, and the calling test goes on
    // to its own checks.
    void runDownload(const UpdateReleaseInfo& info, bool silent) {
        offer(info);
        bool done = false;
        downloader->downloadAndStage(*checker, info, silent, [&] { done = true; });
        ASSERT_TRUE(runtime.runUntil([&] { return done; }, 2min)) << "the run ended";
        // Work may still be queued when the completion fires; it has to be drained before a test
        // looks at the notices and recorded values.
        runtime.runUntilIdle();
    }
    std::size_t requestsTo(const std::string& url) const {
        std::size_t n = 0;
        // Adds the comparison as 0 or 1, so each retry counts as a request of its own.
        for (const auto& r : transport->requests()) n += r.request.url == url;
        return n;
    }
};

TEST_F(DownloadRunTest, FailedTransfersEndOfferingTheReleaseAgain) {
    struct Case {
        const char* name;
        std::vector<platform::HttpResult> answers;
        std::size_t requests;
        std::vector<double> pauses;
        const char* description;
    };
    // A 404 ends the run at once, while a 503 and a lost connection are tried again, and the 503
    // run gives up after its fourth request. The one scripted 503 serves all four. In the third
    // case the retry meets a 404 and stops there, so only the first pause appears. The broken
    // archive arrives without error and fails while being unpacked, which causes no second
    // request.
    const Case cases[] = {
        {"404", {ScriptedHttpTransport::ok("", 404)}, 1, {}, "下载失败（HTTP 404）"},
        {"503", {ScriptedHttpTransport::ok("", 503)}, 4, {1.0, 2.5, 5.0}, "下载失败（HTTP 503）"},
        {"a lost connection, then 404",
         {platform::urlError(platform::URLErrorCode::NetworkConnectionLost), ScriptedHttpTransport::ok("", 404)},
         2,
         {1.0},
         "下载失败（HTTP 404）"},
        {"a broken archive", {ScriptedHttpTransport::ok("not a zip")}, 1, {}, "解压更新包失败"},
    };
    for (const auto& c : cases) {
        // The transport's record grows across the whole loop; an address per case lets requestsTo
        // count this case alone.
        const std::string url = std::string("https://updates.test/") + c.name + ".zip";
        transport->script(url, c.answers);
        logLines.clear();
        runDownload(release("2.0.0", url), false);
        const std::string published = std::string("下载更新失败：") + c.description;
        EXPECT_EQ(requestsTo(url), c.requests) << c.name;
        std::vector<double> pauses;
        const auto& all = transport->requests();
        // Starts at the second request of this case and measures the gap to the one before. In the
        // 503 case the record holds 5 requests, one of them from the 404 case, so i runs from 5 -
        // 4 + 1 = 2 to 4 and yields three pauses. With a single request i starts at the size and
        // the list stays empty.
        for (std::size_t i = all.size() - c.requests + 1; i < all.size(); ++i)
            pauses.push_back(platform::toSeconds(all[i].at - all[i - 1].at));
        EXPECT_EQ(pauses, c.pauses) << c.name;
        EXPECT_EQ(checker->error.get(), published) << c.name;
        // The release goes back on offer with its address intact, so the user can try the same
        // download again.
        EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::Available{release("2.0.0", url)})) << c.name;
        EXPECT_TRUE(checker->updateAvailable.get()) << c.name;
        EXPECT_FALSE(checker->isDownloading.get()) << c.name;
        EXPECT_FALSE(checker->isReadyToInstall.get()) << c.name;
        // The log and the published error share the description but differ in their prefix.
        EXPECT_EQ(logLines.back(), std::string("更新下载/校验失败：") + c.description) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name << ": " << ::testing::PrintToString(leftovers());
    }
}

TEST_F(DownloadRunTest, OnlyASilentSuccessPostsTheReadyNotice) {
    transport->script(kArchiveURL, {ScriptedHttpTransport::ok(signedZip())});
    runDownload(release(), false);
    const std::string staged = (stagingRootDirectory() / "2.0.0/Voltaro.app").string();
    EXPECT_EQ(checker->phase.get(), UpdatePhase(phase::ReadyToInstall{release(), staged}));
    EXPECT_TRUE(checker->isReadyToInstall.get());
    EXPECT_TRUE(notices->added().empty());
    EXPECT_EQ(logLines.front(), std::string("开始下载更新：2.0.0 -> ") + kArchiveURL);

    // Without this the second run would find the verified 2.0.0 copy and reuse it, and no download
    // would start for the log to announce.
    fs::remove_all(stagingRootDirectory());
    logLines.clear();
    runDownload(release(), true);
    ASSERT_EQ(notices->added().size(), 1u);
    // The identifier is built from the version.
    EXPECT_EQ(notices->added()[0].identifier, "update-ready-2.0.0");
    EXPECT_EQ(logLines.front(), std::string("开始静默下载更新：2.0.0 -> ") + kArchiveURL);
    EXPECT_EQ(logLines.back(), "新版本已校验并暂存就绪：2.0.0 (" + staged + ")");
    EXPECT_TRUE(leftovers().empty());
}

// Reports half of the transfer before the scripted answer arrives.
class HalfwayTransport final : public platform::HttpTransport {
public:
    explicit HalfwayTransport(std::shared_ptr<ScriptedHttpTransport> inner) : m_inner(std::move(inner)) {}
    void get(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override {
        m_inner->get(std::move(request), std::move(completion));
    }
    // Calls the progress callback at once, before any request goes out, so 50 of 100 reaches the
    // checker as 0.5.
    void download(platform::HttpRequest request, std::filesystem::path destination, platform::DownloadProgress progress,
                  std::function<void(platform::DownloadResult)> completion) override {
        progress(50, 100);
        // The base version is named in full, since a plain call would come back here without end.
        // It reaches the scripted transport through the get override above. The callback is moved
        // away only now, after its use on the line before.
        HttpTransport::download(std::move(request), std::move(destination), std::move(progress), std::move(completion));
    }

private:
    std::shared_ptr<ScriptedHttpTransport> m_inner;
};

TEST_F(DownloadRunTest, ThePhaseGoesThroughDownloadingWithProgressAndVerifying) {
    transport->script(kArchiveURL, {ScriptedHttpTransport::ok(signedZip())}, 100ms);
    // A checker keeps the downloader it was built with, and the fixture's sinks watch the first
    // checker. The downloader is therefore replaced first, then the checker, then both sinks, all
    // before the run.
    downloader =
        std::make_shared<UpdateDownloader>(runtime, std::make_shared<HalfwayTransport>(transport), running, kBundleID);
    checker = makeChecker();
    phaseSink = checker->phase.sink([this](const UpdatePhase& p) { phases.push_back(p); });
    downloadingSink = checker->isDownloading.sink([this](bool value) { downloading.push_back(value); });
    runDownload(release(), true);
    // Looks for a phase anywhere in the history; the order of the phases is not checked.
    auto seen = [&](const UpdatePhase& p) { return std::find(phases.begin(), phases.end(), p) != phases.end(); };
    EXPECT_TRUE(seen(phase::Downloading{release(), 0}));
    EXPECT_TRUE(seen(phase::Downloading{release(), 0.5})) << "progress reaches the phase";
    EXPECT_TRUE(seen(phase::Verifying{release()}));
    EXPECT_EQ(checker->downloadProgress.get(), 1.0);
    // The leading false is the value before the run; the other two mark the start and end of the
    // transfer.
    EXPECT_EQ(downloading, (std::vector<bool>{false, true, false}));
}

TEST_F(DownloadRunTest, AVerifiedStagedCopyIsReusedWithoutARequest) {
    fs::create_directories(stagingRootDirectory() / "2.0.0");
    // Puts the bundle where a finished run would have staged it. No answer is scripted, so the run
    // can become ready only through this copy.
    signer.makeBundle(stagingRootDirectory() / "2.0.0", "2.0.0");
    runDownload(release(), true);
    EXPECT_TRUE(transport->requests().empty());
    EXPECT_TRUE(checker->isReadyToInstall.get());
    EXPECT_EQ(downloading, std::vector<bool>{false}) << "isDownloading is never touched";
    ASSERT_EQ(notices->added().size(), 1u) << "a silent run notifies";
}

TEST_F(DownloadRunTest, ASecondRunWhileTheFirstAwaitsItsStagedCopyCheckChangesNothing) {
    transport->script(kArchiveURL, {ScriptedHttpTransport::ok(signedZip())});
    offer(release());
    int finished = 0;
    downloader->downloadAndStage(*checker, release(), false, [&] { ++finished; });
    // Starts before the runtime has been pumped, so the first run is still waiting for its check
    // of the staged copy and no transfer has begun. Both completions must still fire, or a caller
    // would wait for ever.
    downloader->downloadAndStage(*checker, release(), false, [&] { ++finished; });
    ASSERT_TRUE(runtime.runUntil([&] { return finished == 2; }, 2min));
    runtime.runUntilIdle();
    EXPECT_EQ(requestsTo(kArchiveURL), 1u);
    EXPECT_TRUE(checker->isReadyToInstall.get());
}

TEST_F(DownloadRunTest, RefusedReleasesFetchNothing) {
    struct Case {
        const char* name;
        UpdateReleaseInfo info;
        const char* error;
    };
    UpdateReleaseInfo noAddress = release();
    noAddress.downloadURL.reset();
    UpdateReleaseInfo webPage = release("2.0.0", "https://updates.test/download.html");
    webPage.isWebPage = true;
    // A web page has an address but no archive behind it, so it gets the same error as a missing
    // address. The version becomes a folder name under the staging root: "../2.0" would lead to a
    // folder beside the root and ".." to its parent. In the last case each line break is shown as
    // U+FFFD, which keeps the message on one line.
    const Case cases[] = {
        {"no download address", noAddress, "更新信息缺少下载地址"},
        {"a web page", webPage, "更新信息缺少下载地址"},
        {"an escaping version", release("../2.0"), "更新版本号无效：../2.0"},
        {"a dot version", release(".."), "更新版本号无效：.."},
        {"a version with line breaks", release("9.9.9\nTeamIdentifier=TESTTEAM01\n1"),
         "更新版本号无效：9.9.9\uFFFDTeamIdentifier=TESTTEAM01\uFFFD1"},
    };
    for (const auto& c : cases) {
        runDownload(c.info, false);
        // These errors appear without the prefix of a failed download, because the release is
        // refused before a download begins.
        EXPECT_EQ(checker->error.get(), c.error) << c.name;
        EXPECT_TRUE(transport->requests().empty()) << c.name;
    }
    // This is where "../2.0" would have ended up.
    EXPECT_FALSE(fs::exists(stagingRootDirectory().parent_path() / "2.0"));
}

TEST_F(DownloadRunTest, TheDownloadActionOpensAWebPageAndDownloadsAnArchive) {
    UpdateReleaseInfo webPage = release("2.0.0", "https://updates.test/download.html");
    webPage.isWebPage = true;
    offer(webPage);
    bool done = false;
    // Takes the release from the checker. For a web page the address is opened and the completion
    // fires without any request.
    checker->downloadCurrentUpdate([&] { done = true; });
    ASSERT_TRUE(runtime.runUntil([&] { return done; }, 1min));
    EXPECT_EQ(opened, std::vector<std::string>{"https://updates.test/download.html"});
    EXPECT_TRUE(transport->requests().empty());

    transport->script(kArchiveURL, {ScriptedHttpTransport::ok(signedZip())});
    offer(release());
    // Left at true, the flag would end the next runUntil at once, before the second download had
    // run.
    done = false;
    checker->downloadCurrentUpdate([&] { done = true; });
    ASSERT_TRUE(runtime.runUntil([&] { return done; }, 2min));
    EXPECT_EQ(requestsTo(kArchiveURL), 1u);
    EXPECT_TRUE(checker->isReadyToInstall.get());
    EXPECT_TRUE(notices->added().empty()) << "the user's own download posts nothing";
}

// A failure of the platform shows its kind in Chinese; the path and the platform's own words
// go to the log only.
TEST_F(DownloadRunTest, PlatformFailuresShowTheirKindAndLogTheDetail) {
    // The archive served is a good one, so the blocked folder is the only cause of the failure.
    transport->script(kArchiveURL, {ScriptedHttpTransport::ok(signedZip())});
    // A file where the staging root belongs: no folder can be made under it, not even by root.
    fs::create_directories(stagingRootDirectory().parent_path());
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // run starts.
    std::ofstream(stagingRootDirectory()) << "in the way";
    runDownload(release(), false);
    fs::remove(stagingRootDirectory());
    EXPECT_EQ(checker->error.get(), "下载更新失败：无法创建暂存目录");
    ASSERT_FALSE(logLines.empty());
    // Only the part up to the opening bracket is compared, since the detail after it is the
    // platform's own wording. The path is looked for separately.
    EXPECT_TRUE(logLines.back().starts_with("更新下载/校验失败：无法创建暂存目录（")) << logLines.back();
    EXPECT_NE(logLines.back().find((stagingRootDirectory() / "2.0.0").string()), std::string::npos) << logLines.back();
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(DownloadRunTest, TheRequestCarriesOnlyTheUpdaterHeaderAndItsTimeouts) {
    const auto request = downloadRequest(kArchiveURL);
    // The whole list is compared, so a header added later fails here even if this one is
    // unchanged.
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Voltaro-Updater"}}));
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(30));
    EXPECT_EQ(request.totalTimeout, std::optional<platform::Duration>(std::chrono::seconds(600)));
}

}  // namespace
}  // namespace voltaro::updater
