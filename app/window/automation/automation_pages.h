#pragma once
// The window's factories of the two automation pages: AutomationView for the schedule section
// on the application's task scheduler and settings, ShortcutsSettingsView for the shortcuts
// section on the workspace's URL opener and the machine's version. Each visit builds a new page.
#include <QWidget>

#include "app/window/page_factories.h"

namespace voltaro::window::automation {

// Null (the shell's placeholder) without a task scheduler or settings store.
QWidget* makeAutomationPage(const PageContext& context);
QWidget* makeShortcutsPage(const PageContext& context);

}  // namespace voltaro::window::automation
