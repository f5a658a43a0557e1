/*
 * Translates a section id into the function that fills that section's slot. Nothing is called
 * here: AppearanceView asks for the pointer while it builds its column, tells the slot whether
 * there is one, and then calls it with the slot.
 */
#include "app/window/settings/appearance_section_contents.h"

#include "app/window/settings/maintenance_sections.h"
#include "app/window/settings/menubar_sections.h"
#include "app/window/settings/software_update_section.h"
#include "app/window/settings/support_section.h"
#include "app/window/settings/system_sections.h"

namespace voltaro::window::settings {

// To fill a slot: declare `void fillXSection(AppearanceSectionSlot&)` in the section's header,
// include it here and return it from its case below. Keep one line per section.
SectionContent sectionContent(AppearanceSectionId id) {
    using Id = AppearanceSectionId;
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point to a section added to the enum but not here.
    switch (id) {
        case Id::privilegedHelper:
            return &fillPrivilegedHelperSection;
        case Id::systemIntegration:
            return &fillSystemIntegrationSection;
        case Id::visualEffects:
            return &fillVisualEffectsSection;
        case Id::magsafeLED:
            return &fillMagsafeLEDSection;
        case Id::mainIconOptions:
            return &fillMainIconOptionsSection;
        case Id::batteryHealthDisplay:
            return &fillBatteryHealthDisplaySection;
        case Id::batterySpecDisplay:
            return &fillBatterySpecDisplaySection;
        case Id::adapterInfo:
            return &fillAdapterInfoSection;
        case Id::tidecapStatus:
            return &fillTidecapStatusSection;
        case Id::menuBarLayout:
            return &fillMenuBarLayoutSection;
        case Id::rightClick:
            return &fillRightClickSection;
        case Id::flipDock:
            return &fillFlipDockSection;
        case Id::quickActions:
            return &fillQuickActionsSection;
        case Id::diagnosticLog:
            return &fillDiagnosticLogSection;
        case Id::desktopGraph:
            return &fillDesktopGraphSection;
        case Id::accentColor:
            return &fillAccentColorSection;
        case Id::softwareUpdate:
            return &fillSoftwareUpdateSection;
        case Id::support:
            return &fillSupportSection;
    }
    // Reached when no case matches, as with a new enumerator that has no case yet. AppearanceView
    // takes the null as "not filled" and skips the content call, so the slot still appears with
    // its header.
    return nullptr;
}

}  // namespace voltaro::window::settings
