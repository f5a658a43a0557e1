/*
 * Builds the two automation pages from a PageContext, passing each the services it needs by
 * reference or as small callbacks; the pages get no parent here, so the caller has to place or
 * delete them.
 */
#include "app/window/automation/automation_pages.h"

#include "app/core/settings_manager.h"
#include "app/window/automation/automation_page_view.h"
#include "app/window/automation/shortcuts_page_view.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace voltaro::window::automation {

QWidget* makeAutomationPage(const PageContext& context) {
    const auto& services = context.services;
    if (!services.taskScheduler || !services.settingsManager) return nullptr;
    return new AutomationView(context.environment.runtime, *services.taskScheduler, *services.settingsManager,
                              context.environment.icons);
}

QWidget* makeShortcutsPage(const PageContext& context) {
    // The version is wrapped in a callback, not read here, so the page can ask again whenever it
    // draws.
    return new ShortcutsSettingsView([](const std::string& url) { return platform::openURL(url); },
                                     [] { return platform::operatingSystemVersion(); }, context.environment.icons);
}

}  // namespace voltaro::window::automation
