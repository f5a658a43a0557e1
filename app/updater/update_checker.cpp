/*
 * Drives an update from the check to the start of the installer, and publishes its progress
 * through fields such as phase, isChecking and error. A check runs through performCheck, the
 * manifest fetch, onFetched and offerNewer, and while the checker lives its exits hand done to
 * endCheck. The asynchronous callbacks hold the checker weakly, so a check whose checker has gone
 * ends without calling done. A staged copy is installed either on request or at exit; both routes
 * share one flag, so only one installer script is scheduled.
 */
#include "app/updater/update_checker.h"

#include <algorithm>
#include <charconv>

#include "app/core/app_logger.h"
#include "app/updater/appcast_parser.h"
#include "app/updater/archive_verification.h"
#include "app/updater/installer_script.h"
#include "app/updater/update_manifest_parser.h"
#include "app/updater/update_text.h"
#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/workspace.h"

namespace voltaro::updater {

namespace fs = std::filesystem;

namespace {

constexpr double kMinimumTimerPeriod = 300;
// What the user reads when the shell does not start; the platform's words go to the log.
constexpr const char* kCannotStartInstaller = "无法启动系统 shell";
constexpr double kMaximumTimerPeriod = 3600;

// A missing key and a value that is not a string both give none; an empty string is returned as it
// is.
std::optional<std::string> infoText(const platform::Dictionary& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->second.isString()) return std::nullopt;
    return it->second.asString();
}

template <class P>
bool phaseIs(const UpdatePhase& p) {
    return std::holds_alternative<P>(p);
}

}  // namespace

UpdateChecker::UpdateChecker(Dependencies dependencies, std::optional<std::string> feedURL_,
                             std::vector<std::string> fallbackFeedURLs_, bool automaticallyChecksForUpdates_,
                             bool automaticallyInstallUpdates_, bool acceptBetaUpdates_, double updateCheckInterval_,
                             std::string skippedVersion_)
    : feedURL(std::move(feedURL_)),
      fallbackFeedURLs(std::move(fallbackFeedURLs_)),
      automaticallyChecksForUpdates(automaticallyChecksForUpdates_),
      automaticallyInstallUpdates(automaticallyInstallUpdates_),
      acceptBetaUpdates(acceptBetaUpdates_),
      updateCheckInterval(updateCheckInterval_),
      skippedVersion(std::move(skippedVersion_)),
      m_deps(std::move(dependencies)) {
    // A primary address that is not a valid URL is dropped, so performCheck begins with the
    // fallbacks instead of spending attempts on it.
    if (feedURL && !isValidURL(*feedURL)) feedURL.reset();
    // Gives m_installation a value in either case, so the calls through it need no null test.
    m_installation =
        m_deps.installation ? m_deps.installation : std::make_shared<NeutralUpdateInstallation>(m_deps.runtime.main());
    // A stored value of another type is ignored, which leaves no last check and so makes the next
    // automatic check due.
    if (auto stored = m_deps.defaults.object(kLastUpdateCheckDateKey); stored && stored->isDate())
        lastCheckDate.set(*stored->datePtr());
    // Read from m_deps, because the parameter was moved from in the initialiser list.
    currentVersion.set(readCurrentVersion(m_deps.bundleInfo));
    currentBuild = readCurrentBuild(m_deps.bundleInfo);
}

UpdateChecker::~UpdateChecker() {
    // Ends the ticks; the callback's weak pointer already makes a late one harmless.
    // m_installerPipe is not closed here, because its closing tells the script to start while this
    // process may still be running.
    m_periodicTimer.cancel();
}

void UpdateChecker::checkForUpdates(std::function<void()> done) {
    performCheck(true, std::move(done));
}

void UpdateChecker::checkForUpdatesIfNeeded(std::function<void()> done) {
    if (!automaticallyChecksForUpdates) return endCheck(std::move(done));
    const auto last = lastCheckDate.get();
    // A last check in the future (the clock was set back) counts as due, or checks would
    // stop until that date.
    const double elapsed = last ? platform::toSeconds(m_deps.runtime.wallNow() - *last) : 0;
    // The missing date needs its own test: elapsed is 0 in that case, which would otherwise read
    // as a check made just now.
    if (!last || elapsed < 0 || elapsed >= updateCheckInterval) return performCheck(false, std::move(done));
    endCheck(std::move(done));
}

// A manual check is turned away only while another check or a download is running. An automatic
// one also gives way to a copy that is ready to install, because entering the Checking phase would
// withdraw it.
void UpdateChecker::performCheck(bool manual, std::function<void()> done) {
    const auto& p = phase.get();
    if (!manual && (phaseIs<phase::Downloading>(p) || phaseIs<phase::Verifying>(p) || phaseIs<phase::Checking>(p) ||
                    isReadyToInstall.get()))
        return endCheck(std::move(done));
    if (isChecking.get() || isDownloading.get()) return endCheck(std::move(done));
    std::vector<std::string> urls;
    // The order matters: the fetch stops at the first address that yields releases, so the
    // fallbacks are reached only when the primary gives none.
    if (feedURL) urls.push_back(*feedURL);
    urls.insert(urls.end(), fallbackFeedURLs.begin(), fallbackFeedURLs.end());
    if (urls.empty()) {
        applyFailure("未配置更新源地址", manual);
        return endCheck(std::move(done));
    }
    // Blocks a second check from here until the cycle ends, including an automatic download. Each
    // exit in onFetched and offerNewer has to clear it; one that did not would make performCheck
    // refuse all later checks.
    isChecking.set(true);
    error.set(std::nullopt);
    setPhase(phase::Checking{});
    log(std::string("开始") + (manual ? "手动" : "自动") + "检查更新（当前 " + currentVersion.get() + "）");
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    fetchManifestWithFallback(
        m_deps.transport, m_deps.runtime.main(), m_deps.runtime.global(platform::QoS::Utility), std::move(urls),
        [weak] {
            // Asked when a body arrives, so a change of the beta setting during the fetch still
            // counts. With the checker gone the answer is false.
            auto self = weak.lock();
            return self && self->acceptBetaUpdates;
        },
        [weak, manual, done = std::move(done)](FetchResult result) mutable {
            if (auto self = weak.lock()) self->onFetched(manual, std::move(result), std::move(done));
        });
}

void UpdateChecker::onFetched(bool manual, FetchResult result, std::function<void()> done) {
    if (auto* failure = std::get_if<platform::NetworkError>(&result)) {
        const std::string message = "检查更新失败：" + failure->description;
        log("检查更新失败：" + platform::logText(*failure));
        applyFailure(message, manual);
        isChecking.set(false);
        return endCheck(std::move(done));
    }
    // Recorded once the manifest has been read, whatever comes of the release: a download that
    // fails later does not make the check due again.
    recordCheckDate();
    auto picked = UpdateManifestParser::pickLatestRelease(std::get<0>(result), acceptBetaUpdates);
    // Releases arrived but none was picked. currentRelease keeps its former value on this path;
    // updateAvailable being false is what keeps downloadCurrentUpdate from using it.
    if (!picked) {
        updateAvailable.set(false);
        latestVersion.set(currentVersion.get());
        releaseNotes.set(std::nullopt);
        downloadURL.set(std::nullopt);
        setPhase(phase::UpToDate{});
        isChecking.set(false);
        return endCheck(std::move(done));
    }
    const UpdateReleaseInfo release = *picked;
    const bool newer = UpdateManifestParser::isNewer(release, currentVersion.get(), currentBuild);
    // Published before the comparison, so the latest version and its notes can be shown even when
    // that version is not newer or is being skipped.
    latestVersion.set(release.version);
    releaseNotes.set(release.displayNotes());
    downloadURL.set(release.downloadURL);
    currentRelease = release;
    if (!newer) {
        updateAvailable.set(false);
        isReadyToInstall.set(false);
        setPhase(phase::UpToDate{});
        log("已是最新版本：" + currentVersion.get());
        isChecking.set(false);
        return endCheck(std::move(done));
    }
    // Only an automatic check honours the skipped version; a manual one offers it again. The match
    // is on the exact text, so skipping 1.4.0 does not hide 1.4.1.
    if (!manual && !skippedVersion.empty() && skippedVersion == release.version) {
        updateAvailable.set(false);
        setPhase(phase::UpToDate{});
        log("检测到新版本 " + release.version + "（已设为跳过）");
        isChecking.set(false);
        return endCheck(std::move(done));
    }
    updateAvailable.set(true);
    log("发现新版本：" + release.version);
    offerNewer(manual, release, std::move(done));
}

void UpdateChecker::offerNewer(bool manual, const UpdateReleaseInfo& release, std::function<void()> done) {
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    // The release is captured by value, since the caller's object may be gone when the lookup
    // answers.
    m_installation->existingStagedApp(release, [weak, manual, release,
                                                done = std::move(done)](std::optional<std::string> staged) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (staged) {
            // A copy staged earlier is announced through the phase alone, without a notification.
            self->markReadyToInstall(release, *staged, false);
            self->isChecking.set(false);
            return self->endCheck(std::move(done));
        }
        self->setPhase(phase::Available{release});
        // A web page is opened by the user, never downloaded: it would fail as a broken archive.
        if (self->automaticallyInstallUpdates && !release.isWebPage) {
            // The download is silent exactly when the check was automatic. isChecking stays true
            // until its callback runs, so no other check can start in the meantime.
            self->m_installation->downloadAndStage(*self, release, !manual, [weak, done = std::move(done)]() mutable {
                auto s = weak.lock();
                if (!s) return;
                s->isChecking.set(false);
                s->endCheck(std::move(done));
            });
            return;
        }
        if (!manual) self->postUpdateAvailableNotification(release.version);
        self->isChecking.set(false);
        self->endCheck(std::move(done));
    });
}

// Posts done instead of calling it, so even a check refused at once does not run its caller's
// continuation inside the call. An empty done is allowed.
void UpdateChecker::endCheck(std::function<void()> done) {
    if (done) m_deps.runtime.main().post(std::move(done));
}

void UpdateChecker::reschedulePeriodicTimerIfNeeded() {
    // The old timer goes first, so calling this again after a settings change never leaves two
    // running, and with automatic checks off none remains.
    m_periodicTimer.cancel();
    m_periodicTimer = {};
    m_periodicSeconds.reset();
    if (!automaticallyChecksForUpdates) return;
    // The timer only asks whether a check is due; checkForUpdatesIfNeeded compares the dates. An
    // interval of 86400 seconds is therefore polled every 3600, and one of 60 is raised to 300.
    const double period = std::clamp(updateCheckInterval, kMinimumTimerPeriod, kMaximumTimerPeriod);
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    m_periodicTimer = m_deps.runtime.main().scheduleRepeating(platform::seconds(period), [weak] {
        if (auto self = weak.lock()) self->checkForUpdatesIfNeeded();
    });
    m_periodicSeconds = period;
}

// Remembers the version and withdraws the offer; files already staged are not touched. Leaving the
// ReadyToInstall phase also keeps installOnExitIfReady from applying that copy.
void UpdateChecker::skipCurrentUpdate() {
    if (!latestVersion.get()) return;
    skippedVersion = *latestVersion.get();
    if (onSkippedVersionChanged) onSkippedVersionChanged(skippedVersion);
    updateAvailable.set(false);
    isReadyToInstall.set(false);
    setPhase(phase::UpToDate{});
}

// recordTimestamp is true for manual checks. A failed automatic check leaves the last date alone,
// so it is still due and the next timer tick tries again.
void UpdateChecker::applyFailure(const std::string& message, bool recordTimestamp) {
    error.set(message);
    updateAvailable.set(false);
    // A copy that is ready to install keeps its phase, and with it the path needed to install it;
    // the failure then shows only in error.
    if (!isReadyToInstall.get()) setPhase(phase::Failed{message});
    if (recordTimestamp) recordCheckDate();
}

// Writes phase directly because setPhase refuses ReadyToInstall. The flag is set first, so an
// observer of the phase change already finds isReadyToInstall true.
void UpdateChecker::markReadyToInstall(const UpdateReleaseInfo& info, const std::string& stagedAppPath,
                                       bool notifyUser) {
    isReadyToInstall.set(true);
    silentNoticeDismissed.set(false);
    downloadProgress.set(1.0);
    error.set(std::nullopt);
    phase.set(phase::ReadyToInstall{info, stagedAppPath});
    log("新版本已校验并暂存就绪：" + info.version + " (" + stagedAppPath + ")");
    if (notifyUser) postUpdateReadyNotification(info.version);
}

void UpdateChecker::setPhase(UpdatePhase next) {
    // readyToInstall carries a proven copy; only markReadyToInstall may claim one.
    if (std::holds_alternative<phase::ReadyToInstall>(next)) return;
    // Any other phase replaces the one that held the staged path, so the flag has to fall with it.
    if (isReadyToInstall.get()) isReadyToInstall.set(false);
    phase.set(std::move(next));
}

// Entries of the staging folder are judged by name. With 1.4.0 running, 1.3.0 and 1.4.0 are
// removed and 1.5.0 stays; a name that does not parse as a version is removed as well, and names
// starting with a dot are passed over.
void UpdateChecker::cleanupObsoletePendingUpdates() {
    const fs::path root = stagingRootDirectory();
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    // A staging folder that does not exist ends here, with nothing to clean.
    if (ec) return;
    const SemanticVersion running = SemanticVersion::parse(currentVersion.get()).value_or(SemanticVersion{});
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) continue;
        const auto version = SemanticVersion::parse(name);
        if (version && running < *version) continue;
        // A link goes as a link, never what it points to; a read-only copy goes too.
        platform::ignoreError(platform::files::removeTree(it->path()), "the cleanup passes over what stays");
    }
}

void UpdateChecker::downloadCurrentUpdate(std::function<void()> done) {
    // currentRelease can outlive its offer, after a skip or a failed check for instance, so
    // updateAvailable has to be tested along with it.
    if (!currentRelease || !updateAvailable.get() || isDownloading.get()) return endCheck(std::move(done));
    if (currentRelease->isWebPage) {
        if (currentRelease->downloadURL) {
            if (m_deps.openURL)
                m_deps.openURL(*currentRelease->downloadURL);
            else
                platform::openURL(*currentRelease->downloadURL);
        }
        return endCheck(std::move(done));
    }
    // An empty function stands in for a missing done, so the installation always receives
    // something it can call.
    m_installation->downloadAndStage(
        *this, *currentRelease, false, done ? std::move(done) : [] {});
}

void UpdateChecker::installAndRelaunchNow() {
    const auto* ready = std::get_if<phase::ReadyToInstall>(&phase.get());
    if (!ready || m_hasScheduledExitInstaller) return;
    // Copied out of the phase, because setPhase below replaces the variant and would leave ready
    // pointing at a destroyed value.
    const auto info = ready->release;
    const std::string staged = ready->stagedAppPath;
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow a link. If the lookup fails,
    // the copy counts as missing and the phase goes back to Available.
    if (!fs::exists(fs::symlink_status(staged, ec))) {
        setPhase(phase::Available{info});
        error.set("暂存的安装包不存在，请重新下载");
        return;
    }
    const auto reason = m_deps.bundlePath ? checkDirectInstallRestriction(*m_deps.bundlePath)
                                          : std::optional<std::string>("当前并非从 .app 包启动，无法自动替换");
    if (reason) {
        log("无法直接替换当前包（" + *reason + "），转为打开安装目录");
        error.set(*reason);
        // When the bundle cannot be replaced in place, the staged copy is shown to the user for
        // installing by hand; the phase stays ReadyToInstall.
        revealInFileViewer(staged);
        return;
    }
    auto pipe = spawnInstallerScript(staged, *m_deps.bundlePath, true);
    if (!pipe) {
        error.set(std::string("启动更新安装器失败：") + kCannotStartInstaller);
        log(std::string("启动重启更新失败：") + kCannotStartInstaller + "（" + pipe.errorMessage() + "）");
        return;
    }
    // Kept open and never written to: the system closes it when the process ends, and that lets
    // the script go on.
    m_installerPipe = *pipe;
    m_hasScheduledExitInstaller = true;
    log("已安排重启更新至 " + info.version + "，正在退出当前实例");
    // Comes last, so that if quitting leads to installOnExitIfReady, the flag is already set and
    // no second script is started.
    if (m_deps.terminate) m_deps.terminate();
}

// The quiet counterpart of installAndRelaunchNow: it runs only with automatic installation on,
// does not reopen the application and sets no error. Where something stands in the way it returns
// and leaves the staged copy where it is. It has to be called while the process is still alive,
// since the script waits for the exit.
void UpdateChecker::installOnExitIfReady() {
    if (!automaticallyInstallUpdates || m_hasScheduledExitInstaller) return;
    const auto* ready = std::get_if<phase::ReadyToInstall>(&phase.get());
    if (!ready || !m_deps.bundlePath) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(ready->stagedAppPath, ec))) return;
    if (checkDirectInstallRestriction(*m_deps.bundlePath)) return;
    auto pipe = spawnInstallerScript(ready->stagedAppPath, *m_deps.bundlePath, false);
    if (!pipe)
        return log(std::string("退出静默安装启动失败：") + kCannotStartInstaller + "（" + pipe.errorMessage() + "）");
    m_installerPipe = *pipe;
    m_hasScheduledExitInstaller = true;
    log("退出时静默应用已暂存更新：" + ready->release.version);
}

void UpdateChecker::revealInFileViewer(const std::string& path) {
    if (m_deps.revealInFileViewer) return m_deps.revealInFileViewer(path);
    platform::ProcessRequest request;
    request.executable = "/usr/bin/open";
    request.arguments = {"-R", path};
    // Bounds the wait for the helper process to five seconds.
    request.timeout = std::chrono::seconds(5);
    platform::ignoreError(platform::runProcess(request), "the reason is shown in any case");
}

void UpdateChecker::recordCheckDate() {
    // One reading of the clock serves both the published date and the stored one, so they agree.
    const auto now = m_deps.runtime.wallNow();
    lastCheckDate.set(now);
    platform::ignoreError(m_deps.defaults.set(kLastUpdateCheckDateKey, platform::Value(now)),
                          "the store logs a failed write; the date in memory still paces the checks");
}

void UpdateChecker::postUpdateAvailableNotification(const std::string& version) {
    notify("update-available-" + version, "发现 Voltaro 新版本",
           "v" + version + " 已发布，可在设置中查看更新说明并下载安装。");
}

void UpdateChecker::postUpdateReadyNotification(const std::string& version) {
    notify("update-ready-" + version, "Voltaro 新版本已就绪",
           "v" + version + " 已在后台下载并校验完成，退出或重启应用后将自动更新。");
}

void UpdateChecker::notify(std::string identifier, std::string title, std::string body) {
    auto center = m_deps.notifications ? m_deps.notifications : platform::currentUserNotificationCenter();
    // With no notification centre the notice is dropped; the published state still carries the
    // news.
    if (!center) return;
    center->add({std::move(identifier), {std::move(title), std::move(body), true}});
}

void UpdateChecker::log(const std::string& message) {
    // One line each: a version or an address from a manifest may hold line breaks, and no line
    // of the log may come from a manifest.
    const std::string line = printableText(message);
    if (m_deps.log)
        m_deps.log(line);
    else
        core::AppLogger::shared().log(line, "Updater");
}

// The short version string comes first, then the build string, then a fixed fallback when neither
// key holds text.
std::string UpdateChecker::readCurrentVersion(const platform::Dictionary& info) {
    if (auto v = infoText(info, "CFBundleShortVersionString")) return *v;
    if (auto v = infoText(info, "CFBundleVersion")) return *v;
    return "0.1.0";
}

// Accepts decimal digits with at most one sign: 42 and +42 give 42, -5 gives -5, while 1.2.3 and
// +-5 give none.
std::optional<std::int64_t> UpdateChecker::readCurrentBuild(const platform::Dictionary& info) {
    auto text = infoText(info, "CFBundleVersion");
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    const bool negative = digits.starts_with('-');
    // from_chars does not accept a leading plus, so the sign is taken off here and only a minus is
    // put back.
    if (digits.starts_with('+') || negative) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    std::string whole = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    // A number too large for 64 bits, such as 9223372036854775808, fails here and gives none
    // instead of a clipped value.
    if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    return value;
}

std::string UpdateChecker::readCurrentVersion() {
    return readCurrentVersion(platform::Bundle::main().info());
}
std::optional<std::int64_t> UpdateChecker::readCurrentBuild() {
    return readCurrentBuild(platform::Bundle::main().info());
}

}  // namespace voltaro::updater
