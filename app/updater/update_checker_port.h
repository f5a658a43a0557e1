#pragma once
// The update checker as the application delegate sees it (UpdaterPort), and the application's
// checker: the built-in manifest address unless VOLTARO_UPDATE_FEED replaces it, the standard
// defaults, the running bundle and the installed notification centre.
#include <memory>

#include "app/core/app_components.h"
#include "app/updater/update_checker.h"

namespace voltaro::updater {

std::shared_ptr<UpdateChecker> makeApplicationUpdateChecker(const core::UpdaterSettings& settings,
                                                            std::shared_ptr<platform::HttpTransport> transport);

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
    // FIXME: the installation step fills this (the installer script at quit).
    void installOnExitIfReady() override {}
    void setAutomaticallyChecksForUpdates(bool value) override { m_checker->automaticallyChecksForUpdates = value; }
    void setUpdateCheckInterval(double seconds) override { m_checker->updateCheckInterval = seconds; }
    void setAutomaticallyInstallUpdates(bool value) override { m_checker->automaticallyInstallUpdates = value; }
    void setAcceptBetaUpdates(bool value) override { m_checker->acceptBetaUpdates = value; }
    void setSkippedVersion(const std::string& version) override { m_checker->skippedVersion = version; }

private:
    std::shared_ptr<UpdateChecker> m_checker;
};

}  // namespace voltaro::updater
