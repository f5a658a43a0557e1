#include "app/updater/update_checker_port.h"

#include "platform/bundle.h"
#include "platform/paths.h"

namespace voltaro::updater {

std::shared_ptr<UpdateChecker> makeApplicationUpdateChecker(const core::UpdaterSettings& settings,
                                                            std::shared_ptr<platform::HttpTransport> transport) {
    UpdateChecker::Dependencies deps{platform::Runtime::current(),
                                     std::move(transport),
                                     platform::UserDefaults::standard(),
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     platform::Bundle::main().info()};
    return std::make_shared<UpdateChecker>(
        std::move(deps), platform::paths::updateFeedOverride().value_or(settings.feedURL), settings.fallbackFeedURLs,
        settings.automaticallyChecksForUpdates, settings.automaticallyInstallUpdates, settings.acceptBetaUpdates,
        settings.updateCheckInterval, settings.skippedVersion);
}

}  // namespace voltaro::updater
