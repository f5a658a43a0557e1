#pragma once
// The other page's maintenance sections: quick actions (reset after a confirmation, settings
// export, debug file), the diagnostic log and the desktop-graph switch; and the page
// operations behind the export and the debug file.
class QMessageBox;

namespace voltaro::window::settings {

class AppearanceSectionSlot;
class AppearanceView;

void fillQuickActionsSection(AppearanceSectionSlot& slot);
void fillDiagnosticLogSection(AppearanceSectionSlot& slot);
void fillDesktopGraphSection(AppearanceSectionSlot& slot);

// Write the file, leave the outcome in quickActionFeedback and post the notice on success.
void exportSettingsDomain(AppearanceView& page);
void saveDebugBundle(AppearanceView& page);
// The reset confirmation while it is presented, else null.
QMessageBox* resetConfirmation(const AppearanceView& page);

}  // namespace voltaro::window::settings
