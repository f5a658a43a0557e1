#pragma once
// The other page's system-integration section (login item, main window at launch, the system
// battery icon's percentage, the Dock icon) and visual-effects section (reduce transparency,
// the appearance mode, the language).
namespace voltaro::window::settings {

class AppearanceSectionSlot;

void fillSystemIntegrationSection(AppearanceSectionSlot& slot);
void fillVisualEffectsSection(AppearanceSectionSlot& slot);

}  // namespace voltaro::window::settings
