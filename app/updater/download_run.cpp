/*
 * Takes one release from its download address to a staged app bundle and reports progress and
 * outcome to an UpdateChecker. downloadAndStage turns away unusable releases and looks for a copy
 * already staged; without one, startTransfer and attempt fetch the archive, and onAttemptFailed
 * may repeat the attempt after a pause. verify then has the archive checked on the utility queue,
 * and finish settles the run. A shared Run carries the release, callback and attempt count through
 * these steps, while m_running admits one run at a time. Weak references across the queue hops let
 * the downloader or checker go away meanwhile.
 */
#include "app/updater/download_run.h"

#include <algorithm>
#include <cctype>

#include "app/updater/archive_verification.h"
#include "app/updater/update_text.h"

namespace voltaro::updater {

namespace fs = std::filesystem;

namespace {

template <class P>
bool phaseIs(const UpdatePhase& p) {
    return std::holds_alternative<P>(p);
}

// The path extension of the address's path (query and fragment dropped), lower-cased.
std::string pathExtension(const std::string& url) {
    // Cutting the query first keeps its dots out of the result: "App.ZIP?x=a.dmg" becomes
    // "App.ZIP" and gives "zip".
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto scheme = path.find("://");
    if (scheme != std::string::npos) {
        // The host is dropped because an address without a path would otherwise yield the end of
        // its host name as an extension.
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
    }
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension;
}

}  // namespace

// Shared by the closures of every step. The callback is moved out when the run ends, so a run may
// be ended only once.
struct UpdateDownloader::Run {
    std::weak_ptr<UpdateChecker> checker;
    UpdateReleaseInfo info;
    bool silent = false;
    std::function<void()> done;
    // Read once at the start, so the staged copy and a downloaded one are held to the same team.
    std::optional<std::string> team;
    // Counts from 1; the index into the retry delays is one less.
    int attempt = 1;
};

// Built anew for each attempt, so the limits are handed over per transfer and not shared by the
// whole run.
platform::HttpRequest downloadRequest(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", kUpdaterUserAgent}};
    request.idleTimeout = kDownloadIdleTimeout;
    request.totalTimeout = kDownloadTotalTimeout;
    request.maxBodyBytes = kMaxArchiveBytes;
    return request;
}

UpdateDownloader::UpdateDownloader(platform::Runtime& runtime, std::shared_ptr<platform::HttpTransport> transport,
                                   std::optional<fs::path> runningBundle, std::string bundleIdentifier)
    : m_runtime(runtime),
      m_transport(std::move(transport)),
      m_runningBundle(std::move(runningBundle)),
      m_bundleIdentifier(bundleIdentifier.empty() ? kDefaultBundleIdentifier : std::move(bundleIdentifier)) {}

// Without a running bundle there is no team, and verifyStagedApp then refuses every copy.
std::optional<std::string> UpdateDownloader::expectedTeam() const {
    if (!m_runningBundle) return std::nullopt;
    return readTeamID(*m_runningBundle, kTeamReadTimeout);
}

void UpdateDownloader::existingStagedApp(const UpdateReleaseInfo& release,
                                         std::function<void(std::optional<std::string>)> done) {
    auto& main = m_runtime.main();
    // The team is read while the closure is built, on the caller's thread. The closure holds
    // copies and not this, so the downloader may be gone before it runs.
    m_runtime.global(platform::QoS::Utility)
        .post([&main, release, team = expectedTeam(), id = m_bundleIdentifier, done = std::move(done)]() mutable {
            // The qualifier is needed because the member of the same name hides the free function.
            auto staged = updater::existingStagedApp(release, team, id);
            std::optional<std::string> path = staged ? std::optional(staged->string()) : std::nullopt;
            main.post([done = std::move(done), path] { done(path); });
        });
}

void UpdateDownloader::downloadAndStage(UpdateChecker& checker, const UpdateReleaseInfo& info, bool silent,
                                        std::function<void()> done) {
    // Posting the callback means it never runs inside the caller's own call. The lambda moves from
    // done, so it may be used once and only before done goes into the Run.
    auto finishNow = [&] { m_runtime.main().post(std::move(done)); };
    if (!info.downloadURL) {
        checker.applyFailure("更新信息缺少下载地址", false);
        return finishNow();
    }
    if (info.isWebPage) {
        checker.applyFailure("更新信息缺少下载地址", false);
        return finishNow();
    }
    // Tested before any path is built from the version, since verify later uses it as a folder
    // name.
    if (!isUsableVersionDirectoryName(info.version)) {
        checker.log("更新版本号无法用作暂存目录名，已拒绝：" + info.version);
        checker.applyFailure("更新版本号无效：" + printableText(info.version), false);
        return finishNow();
    }
    // m_running also covers the search for a staged copy, when isDownloading is not yet set. A
    // second request is dropped, but its callback still comes.
    if (m_running || checker.isDownloading.get()) return finishNow();
    m_running = true;
    auto run = std::make_shared<Run>();
    run->checker = checker.weak_from_this();
    run->info = info;
    run->silent = silent;
    run->done = std::move(done);
    run->team = expectedTeam();
    std::weak_ptr<UpdateDownloader> weak = weak_from_this();
    auto& main = m_runtime.main();
    m_runtime.global(platform::QoS::Utility).post([&main, weak, run, id = m_bundleIdentifier] {
        auto staged = updater::existingStagedApp(run->info, run->team, id);
        main.post([weak, run, staged] {
            auto self = weak.lock();
            if (!self) return;
            auto checker = run->checker.lock();
            if (!checker) return self->finish(run, std::nullopt);
            // No transfer has started on this path, so isDownloading was never set and only
            // m_running has to be released.
            if (staged) {
                checker->markReadyToInstall(run->info, staged->string(), run->silent);
                self->m_running = false;
                return self->m_runtime.main().post(std::move(run->done));
            }
            self->startTransfer(run);
        });
    });
}

void UpdateDownloader::startTransfer(std::shared_ptr<Run> run) {
    auto checker = run->checker.lock();
    if (!checker) return finish(run, std::nullopt);
    checker->isDownloading.set(true);
    checker->downloadProgress.set(0);
    checker->error.set(std::nullopt);
    checker->setPhase(phase::Downloading{run->info, 0});
    checker->log(std::string("开始") + (run->silent ? "静默" : "") + "下载更新：" + run->info.version + " -> " +
                 *run->info.downloadURL);
    // Retries call attempt directly and skip the reset above, so the last progress stays visible
    // until the new transfer reports its own.
    attempt(run);
}

void UpdateDownloader::attempt(std::shared_ptr<Run> run) {
    auto folder = privateTemporaryDirectory();
    if (!folder)
        return finish(run,
                      platform::NetworkError{"NSCocoaErrorDomain", 4, "无法创建临时文件夹", folder.errorMessage()});
    // A new name for each attempt keeps a partial file of an earlier one from being taken for this
    // download.
    const fs::path destination = *folder / ("Voltaro-dl-" + makeUUID());
    std::weak_ptr<UpdateDownloader> weak = weak_from_this();
    auto& main = m_runtime.main();
    auto progress = [&main, checker = run->checker, info = run->info](std::int64_t written, std::int64_t expected) {
        // Without a known total there is no fraction to show, and a zero would be divided by
        // below.
        if (expected <= 0) return;
        // 25 of 100 bytes gives 0.25; 150 of 100 is held at 1.0.
        const double value = std::clamp(static_cast<double>(written) / static_cast<double>(expected), 0.0, 1.0);
        main.post([checker, info, value] {
            auto self = checker.lock();
            if (!self) return;
            self->downloadProgress.set(value);
            // A report still queued when verification begins must not set the phase back to
            // Downloading.
            if (phaseIs<phase::Downloading>(self->phase.get())) self->setPhase(phase::Downloading{info, value});
        });
    };
    m_transport->download(downloadRequest(*run->info.downloadURL), destination, std::move(progress),
                          [weak, run, destination](platform::DownloadResult result) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (auto* error = std::get_if<platform::NetworkError>(&result))
                                  return self->onAttemptFailed(run, *error);
                              const auto& response = std::get<platform::DownloadResponse>(result);
                              // A response without a status code goes on to the file test. A 404
                              // becomes an updater error with code 404, from which onAttemptFailed
                              // gets the status back.
                              if (response.statusCode && (*response.statusCode < 200 || *response.statusCode >= 300))
                                  return self->onAttemptFailed(
                                      run,
                                      updaterError(*response.statusCode,
                                                   "下载失败（HTTP " + std::to_string(*response.statusCode) + "）"));
                              std::error_code ec;
                              if (!fs::is_regular_file(fs::symlink_status(destination, ec)))
                                  return self->onAttemptFailed(run, updaterError(-1, "下载文件丢失"));
                              self->verify(run, destination);
                          });
}

void UpdateDownloader::onAttemptFailed(std::shared_ptr<Run> run, platform::NetworkError error) {
    std::optional<std::int64_t> statusCode;
    // Codes of other domains are not HTTP statuses, so they reach the retry policy only inside the
    // error.
    if (error.domain == kUpdaterErrorDomain) statusCode = error.code;
    if (run->attempt < 4 && UpdateRetryPolicy::shouldRetry(statusCode, error)) {
        // Attempts 1, 2 and 3 use delays 0, 1 and 2, so the table needs three entries and a run
        // makes at most four transfers.
        const double pause = UpdateRetryPolicy::downloadDelays[static_cast<std::size_t>(run->attempt - 1)];
        ++run->attempt;
        std::weak_ptr<UpdateDownloader> weak = weak_from_this();
        // The pause does not block the main queue, and m_running stays set during it, so no other
        // run can start in between.
        m_runtime.main().postAfter(platform::seconds(pause), [weak, run] {
            if (auto self = weak.lock()) self->attempt(run);
        });
        return;
    }
    finish(run, std::move(error));
}

void UpdateDownloader::verify(std::shared_ptr<Run> run, fs::path archive) {
    auto checker = run->checker.lock();
    if (!checker) {
        std::error_code ec;
        // The archive is removed here because verifyAndStageArchive, which otherwise deletes it,
        // is not reached.
        fs::remove(archive, ec);
        return finish(run, std::nullopt);
    }
    checker->setPhase(phase::Verifying{run->info});
    // Set outright, since a transfer of unknown length has reported no progress.
    checker->downloadProgress.set(1.0);
    const fs::path versionDir = stagingRootDirectory() / run->info.version;
    // Taken from the address because the local file name carries no extension.
    const std::string extension = pathExtension(*run->info.downloadURL);
    std::weak_ptr<UpdateDownloader> weak = weak_from_this();
    auto& main = m_runtime.main();
    m_runtime.global(platform::QoS::Utility)
        .post([&main, weak, run, archive, extension, versionDir, id = m_bundleIdentifier] {
            auto staged = verifyAndStageArchive(archive, extension, run->info, versionDir, run->team, id);
            main.post([weak, run, staged] {
                auto self = weak.lock();
                if (!self) return;
                if (auto* error = std::get_if<platform::NetworkError>(&staged)) return self->finish(run, *error);
                self->finish(run, std::nullopt, std::get<fs::path>(staged).string());
            });
        });
}

// Takes an error, a staged path, or neither when the checker is gone; in that last case only
// m_running is reset and the callback posted.
void UpdateDownloader::finish(std::shared_ptr<Run> run, std::optional<platform::NetworkError> error,
                              std::string staged) {
    m_running = false;
    if (auto checker = run->checker.lock()) {
        if (error) {
            checker->log("更新下载/校验失败：" + platform::logText(*error));
            checker->applyFailure("下载更新失败：" + error->description, false);
            // Comes after applyFailure so that Available is the last phase set here and the
            // release stays on offer.
            checker->setPhase(phase::Available{run->info});
            checker->updateAvailable.set(true);
        } else if (!staged.empty()) {
            checker->markReadyToInstall(run->info, staged, run->silent);
        }
        checker->isDownloading.set(false);
    }
    m_runtime.main().post(std::move(run->done));
}

}  // namespace voltaro::updater
