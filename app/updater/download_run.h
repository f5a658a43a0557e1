#pragma once
// The download run: the check cycle's staged-copy lookup and download. One offered release
// becomes a proven copy of the new bundle in the staging area: found there, or downloaded
// with progress and up to four attempts into a private temporary file, then checked and
// staged by archive_verification.h on a utility queue. It reports only through the checker's
// published state. The expected team and identifier are those of the running bundle.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/updater/update_checker.h"
#include "platform/http.h"
#include "platform/runtime.h"

namespace voltaro::updater {

inline constexpr auto kDownloadIdleTimeout = std::chrono::seconds(30);
inline constexpr auto kDownloadTotalTimeout = std::chrono::seconds(600);
// An application archive is tens of megabytes; a larger answer is no archive of ours.
inline constexpr std::int64_t kMaxArchiveBytes = std::int64_t{2} << 30;

class UpdateDownloader final : public UpdateInstallation, public std::enable_shared_from_this<UpdateDownloader> {
public:
    // runningBundle: none when the program runs outside a bundle (then no team is expected,
    // and every copy is refused as -9).
    UpdateDownloader(platform::Runtime& runtime, std::shared_ptr<platform::HttpTransport> transport,
                     std::optional<std::filesystem::path> runningBundle, std::string bundleIdentifier);

    void existingStagedApp(const UpdateReleaseInfo& release,
                           std::function<void(std::optional<std::string>)> done) override;
    void downloadAndStage(UpdateChecker& checker, const UpdateReleaseInfo& release, bool silent,
                          std::function<void()> done) override;

private:
    struct Run;
    std::optional<std::string> expectedTeam() const;
    void startTransfer(std::shared_ptr<Run> run);
    void attempt(std::shared_ptr<Run> run);
    void onAttemptFailed(std::shared_ptr<Run> run, platform::NetworkError error);
    void verify(std::shared_ptr<Run> run, std::filesystem::path archive);
    void finish(std::shared_ptr<Run> run, std::optional<platform::NetworkError> error, std::string staged = {});

    platform::Runtime& m_runtime;
    std::shared_ptr<platform::HttpTransport> m_transport;
    std::optional<std::filesystem::path> m_runningBundle;
    std::string m_bundleIdentifier;
    // Set before the staged-copy await and cleared on every exit, so a second run cannot
    // start in that window (isDownloading is set only when the transfer starts).
    bool m_running = false;
};

platform::HttpRequest downloadRequest(const std::string& url);

}  // namespace voltaro::updater
