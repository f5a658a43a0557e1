#pragma once
// The update checker as the application delegate sees it (UpdaterPort), and the application's
// checker: the built-in manifest address unless VOLTARO_UPDATE_FEED replaces it, the standard
// defaults, the running bundle, the installed notification centre and the download run, with
// the staging area tidied before any check.
#include <memory>

#include "app/core/app_components.h"
#include "app/updater/update_checker.h"

namespace voltaro::updater {

// terminate asks the application to quit (the immediate installation's restart).
std::shared_ptr<UpdateChecker> makeApplicationUpdateChecker(const core::UpdaterSettings& settings,
                                                            std::shared_ptr<platform::HttpTransport> transport,
                                                            std::function<void()> terminate = {});

class UpdateCheckerPort final : public core::UpdaterPort {
public:
    explicit UpdateCheckerPort(std::shared_ptr<UpdateChecker> checker) : m_checker(std::move(checker)) {}
    const std::shared_ptr<UpdateChecker>& checker() const { return m_checker; }

    void setOnSkippedVersionChanged(std::function<void(const std::string&)> callback) override {
        m_checker->onSkippedVersionChanged = std::move(callback);
    }
    void startPeriodicChecks() override { m_checker->reschedulePeriodicTimerIfNeeded(); }
    void checkForUpdatesIfNeeded(std::function<void()> done) override {
        m_checker->checkForUpdatesIfNeeded(std::move(done));
    }
    std::optional<platform::Date> lastCheckDate() override { return m_checker->lastCheckDate.get(); }
    void installOnExitIfReady() override { m_checker->installOnExitIfReady(); }
    void setAutomaticallyChecksForUpdates(bool value) override { m_checker->automaticallyChecksForUpdates = value; }
    void setUpdateCheckInterval(double seconds) override { m_checker->updateCheckInterval = seconds; }
    void setAutomaticallyInstallUpdates(bool value) override { m_checker->automaticallyInstallUpdates = value; }
    void setAcceptBetaUpdates(bool value) override { m_checker->acceptBetaUpdates = value; }
    void setSkippedVersion(const std::string& version) override { m_checker->skippedVersion = version; }

private:
    std::shared_ptr<UpdateChecker> m_checker;
};

}  // namespace voltaro::updater
