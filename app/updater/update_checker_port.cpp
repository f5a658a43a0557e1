/*
 * Builds the checker the application runs with: the downloader and the checker get the same
 * runtime, transport and bundle path, and the staging area is cleaned before the caller holds the
 * checker and can start a check.
 */
#include "app/updater/update_checker_port.h"

#include "app/updater/download_run.h"
#include "platform/bundle.h"
#include "platform/paths.h"

namespace voltaro::updater {

std::shared_ptr<UpdateChecker> makeApplicationUpdateChecker(const core::UpdaterSettings& settings,
                                                            std::shared_ptr<platform::HttpTransport> transport,
                                                            std::function<void()> terminate) {
    const auto& bundle = platform::Bundle::main();
    std::optional<std::string> bundlePath;
    if (bundle.isInBundle()) bundlePath = bundle.bundlePath().string();
    auto& runtime = platform::Runtime::current();
    // The transport is copied here and moved into the dependencies below; in the other order the
    // downloader would get a null pointer.
    auto installation = std::make_shared<UpdateDownloader>(
        runtime, transport, bundlePath ? std::optional<std::filesystem::path>(*bundlePath) : std::nullopt,
        bundle.identifier());
    UpdateChecker::Dependencies deps{runtime,       std::move(transport), platform::UserDefaults::standard(),
                                     nullptr,       installation,         nullptr,
                                     bundle.info(), bundlePath,           std::move(terminate)};
    // The checker derives from enable_shared_from_this, so it has to be owned by a shared_ptr
    // before it can hand out references to itself.
    auto checker = std::make_shared<UpdateChecker>(
        std::move(deps), platform::paths::updateFeedOverride().value_or(settings.feedURL), settings.fallbackFeedURLs,
        settings.automaticallyChecksForUpdates, settings.automaticallyInstallUpdates, settings.acceptBetaUpdates,
        settings.updateCheckInterval, settings.skippedVersion);
    checker->cleanupObsoletePendingUpdates();
    return checker;
}

}  // namespace voltaro::updater
