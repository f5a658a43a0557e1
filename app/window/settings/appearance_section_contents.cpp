#include "app/window/settings/appearance_section_contents.h"

namespace voltaro::window::settings {

// To fill a slot: declare `void fillXSection(AppearanceSectionSlot&)` in the section's header,
// include it here and return it from its case below. Keep one line per section.
SectionContent sectionContent(AppearanceSectionId id) {
    using Id = AppearanceSectionId;
    switch (id) {
        case Id::privilegedHelper:
            return nullptr;
        case Id::systemIntegration:
            return nullptr;
        case Id::visualEffects:
            return nullptr;
        case Id::magsafeLED:
            return nullptr;
        case Id::mainIconOptions:
            return nullptr;
        case Id::batteryHealthDisplay:
            return nullptr;
        case Id::batterySpecDisplay:
            return nullptr;
        case Id::adapterInfo:
            return nullptr;
        case Id::tidecapStatus:
            return nullptr;
        case Id::menuBarLayout:
            return nullptr;
        case Id::rightClick:
            return nullptr;
        case Id::flipDock:
            return nullptr;
        case Id::quickActions:
            return nullptr;
        case Id::diagnosticLog:
            return nullptr;
        case Id::desktopGraph:
            return nullptr;
        case Id::accentColor:
            return nullptr;
        case Id::softwareUpdate:
            return nullptr;
        case Id::support:
            return nullptr;
    }
    return nullptr;
}

}  // namespace voltaro::window::settings
