#pragma once
// UpdateChecker: the application's one self-updater. It checks the release manifest on a
// timer, 2 s after launch and on request, picks the newest eligible release, compares it with
// the running version and publishes the outcome for the settings page and the popover banner,
// or posts a notice. All state lives on the main queue; the network waits and pauses are
// callbacks on it, and the flags isChecking and isDownloading are the only re-entry guard.
//
// Downloading, verifying and staging are UpdateInstallation's (download_run.h in the
// application): the check cycle reaches the staged-copy lookup and the download through it. Its
// neutral form finds nothing staged and downloads nothing. The checker itself keeps the staging
// area's bookkeeping (the launch cleanup, the ready state) and starts the installer script
// (installer_script.h) at quit or at once with a restart.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/updater/manifest_fetch.h"
#include "app/updater/update_release.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"

namespace voltaro::updater {

inline constexpr const char* kLastUpdateCheckDateKey = "lastUpdateCheckDate";
inline constexpr const char* kDefaultBundleIdentifier = "com.voltaro.Voltaro";

class UpdateChecker;

class UpdateInstallation {
public:
    virtual ~UpdateInstallation() = default;
    // The address of a verified staged copy of the release, or none; done runs on the main queue.
    virtual void existingStagedApp(const UpdateReleaseInfo& release,
                                   std::function<void(std::optional<std::string>)> done) = 0;
    virtual void downloadAndStage(UpdateChecker& checker, const UpdateReleaseInfo& release, bool silent,
                                  std::function<void()> done) = 0;
};

class NeutralUpdateInstallation final : public UpdateInstallation {
public:
    explicit NeutralUpdateInstallation(platform::Executor& main) : m_main(main) {}
    void existingStagedApp(const UpdateReleaseInfo&, std::function<void(std::optional<std::string>)> done) override {
        m_main.post([done = std::move(done)] { done(std::nullopt); });
    }
    void downloadAndStage(UpdateChecker&, const UpdateReleaseInfo&, bool, std::function<void()> done) override {
        m_main.post(std::move(done));
    }

private:
    platform::Executor& m_main;
};

class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
public:
    struct Dependencies {
        platform::Runtime& runtime;
        std::shared_ptr<platform::HttpTransport> transport;
        platform::UserDefaults& defaults;
        // Null: the installed centre at the time of each notice.
        std::shared_ptr<platform::UserNotificationCenter> notifications;
        // Null: the neutral form.
        std::shared_ptr<UpdateInstallation> installation;
        // One "Updater" line of the diagnostic file log; null: AppLogger.shared.
        std::function<void(const std::string&)> log;
        // The running bundle's information property list.
        platform::Dictionary bundleInfo;
        // The running bundle; none outside a bundle (nothing is then installed in place).
        std::optional<std::string> bundlePath = {};
        // Asks the application to terminate (the shell's quit); null: nothing happens.
        std::function<void()> terminate = {};
        // Opens a file-viewer window with the path selected; null: `open -R` through the tools.
        std::function<void(const std::string&)> revealInFileViewer = {};
        // Opens a web address; null: platform::openURL.
        std::function<bool(const std::string&)> openURL = {};
    };

    UpdateChecker(Dependencies dependencies, std::optional<std::string> feedURL,
                  std::vector<std::string> fallbackFeedURLs, bool automaticallyChecksForUpdates,
                  bool automaticallyInstallUpdates, bool acceptBetaUpdates, double updateCheckInterval,
                  std::string skippedVersion);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    platform::Published<bool> isChecking{false};
    platform::Published<bool> isDownloading{false};
    platform::Published<double> downloadProgress{0};
    platform::Published<bool> isReadyToInstall{false};
    platform::Published<bool> silentNoticeDismissed{false};
    platform::Published<std::optional<platform::Date>> lastCheckDate;
    platform::Published<bool> updateAvailable{false};
    platform::Published<std::optional<std::string>> latestVersion;
    platform::Published<std::optional<std::string>> releaseNotes;
    platform::Published<std::optional<std::string>> downloadURL;
    platform::Published<std::optional<std::string>> error;
    platform::Published<std::string> currentVersion;
    platform::Published<UpdatePhase> phase{phase::Idle{}};

    std::optional<std::string> feedURL;
    std::vector<std::string> fallbackFeedURLs;
    bool automaticallyChecksForUpdates;
    bool automaticallyInstallUpdates;
    bool acceptBetaUpdates;
    double updateCheckInterval;
    std::string skippedVersion;
    std::function<void(const std::string&)> onSkippedVersionChanged;
    std::optional<UpdateReleaseInfo> currentRelease;
    std::optional<std::int64_t> currentBuild;
    // True once an installer script was started; never false again in this process.
    bool hasScheduledExitInstaller() const { return m_hasScheduledExitInstaller; }

    // Each asynchronous operation calls done on the main queue when it is over, in any case.
    void checkForUpdates(std::function<void()> done = {});
    void checkForUpdatesIfNeeded(std::function<void()> done = {});
    void performCheck(bool manual, std::function<void()> done = {});
    void reschedulePeriodicTimerIfNeeded();
    bool hasPeriodicTimer() const { return static_cast<bool>(m_periodicTimer); }
    // The period the timer was armed with.
    std::optional<double> periodicTimerSeconds() const { return m_periodicSeconds; }
    void skipCurrentUpdate();
    void applyFailure(const std::string& message, bool recordTimestamp);
    // The only way into readyToInstall.
    void markReadyToInstall(const UpdateReleaseInfo& info, const std::string& stagedAppPath, bool notifyUser);
    // Every phase change but into readyToInstall goes through here, so isReadyToInstall is true
    // exactly while the phase is readyToInstall.
    void setPhase(UpdatePhase next);
    // The launch tidy-up of the staging area: every entry that is no strictly newer version goes.
    void cleanupObsoletePendingUpdates();
    // The settings page's download: a web page is opened, an archive downloaded and staged.
    void downloadCurrentUpdate(std::function<void()> done = {});
    void installAndRelaunchNow();
    void installOnExitIfReady();
    void log(const std::string& message);
    void postUpdateReadyNotification(const std::string& version);
    void postUpdateAvailableNotification(const std::string& version);

    static std::string readCurrentVersion(const platform::Dictionary& info);
    static std::optional<std::int64_t> readCurrentBuild(const platform::Dictionary& info);
    static std::string readCurrentVersion();
    static std::optional<std::int64_t> readCurrentBuild();

private:
    void onFetched(bool manual, FetchResult result, std::function<void()> done);
    void offerNewer(bool manual, const UpdateReleaseInfo& release, std::function<void()> done);
    void endCheck(std::function<void()> done);
    void recordCheckDate();
    void revealInFileViewer(const std::string& path);
    void notify(std::string identifier, std::string title, std::string body);

    Dependencies m_deps;
    std::shared_ptr<UpdateInstallation> m_installation;
    platform::WorkItem m_periodicTimer;
    std::optional<double> m_periodicSeconds;
    bool m_hasScheduledExitInstaller = false;
    // The write end of the installer's standard input, held until the process ends.
    int m_installerPipe = -1;
};

}  // namespace voltaro::updater
