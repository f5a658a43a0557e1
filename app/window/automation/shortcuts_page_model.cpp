/*
 * Picks the Shortcuts page's text by system version and remembers whether the last attempt to open
 * the app failed.
 */
#include "app/window/automation/shortcuts_page_model.h"

namespace voltaro::window::automation {

ShortcutsPageModel::ShortcutsPageModel(OpenURL openURL, SystemVersion systemVersion)
    : m_openURL(std::move(openURL)), m_systemVersion(std::move(systemVersion)) {}

bool ShortcutsPageModel::actionsAvailable() const {
    return m_systemVersion && m_systemVersion().atLeast(13);
}

const char* ShortcutsPageModel::headerText() const {
    return actionsAvailable() ? texts::kRegistered : texts::kNeedsMacOS13;
}

void ShortcutsPageModel::openShortcutsApp() {
    m_openFailed = false;
    // Without an opener the expression is false, so that counts as a failed attempt too.
    const bool opened = m_openURL && m_openURL(kShortcutsURL);
    m_openFailed = !opened;
}

}  // namespace voltaro::window::automation
