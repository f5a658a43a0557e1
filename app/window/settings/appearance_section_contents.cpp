#include "app/window/settings/appearance_section_contents.h"

#include "app/window/settings/menubar_sections.h"

namespace voltaro::window::settings {

// To fill a slot: declare `void fillXSection(AppearanceSectionSlot&)` in the section's header,
// include it here and return it from its case below. Keep one line per section.
SectionContent sectionContent(AppearanceSectionId id) {
    using Id = AppearanceSectionId;
    switch (id) {
        case Id::privilegedHelper:
            return &fillPrivilegedHelperSection;
        case Id::systemIntegration:
            return nullptr;
        case Id::visualEffects:
            return nullptr;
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
            return nullptr;
        case Id::diagnosticLog:
            return nullptr;
        case Id::desktopGraph:
            return nullptr;
        case Id::accentColor:
            return &fillAccentColorSection;
        case Id::softwareUpdate:
            return nullptr;
        case Id::support:
            return nullptr;
    }
    return nullptr;
}

}  // namespace voltaro::window::settings
