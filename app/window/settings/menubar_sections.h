#pragma once
// The "其他" page's sections on the menu bar, the helper and the look: the privileged helper,
// the MagSafe LED, the five display sections, the menu-bar layout, the right click, the
// flip-dock card and the accent colour. Each fills its slot below the header.
#include <functional>
#include <memory>

#include "app/window/page_factories.h"
#include "app/window/settings/helper_section_model.h"

namespace voltaro::window::settings {

class AppearanceSectionSlot;

void fillPrivilegedHelperSection(AppearanceSectionSlot& slot);
void fillMagsafeLEDSection(AppearanceSectionSlot& slot);
void fillMainIconOptionsSection(AppearanceSectionSlot& slot);
void fillBatteryHealthDisplaySection(AppearanceSectionSlot& slot);
void fillBatterySpecDisplaySection(AppearanceSectionSlot& slot);
void fillAdapterInfoSection(AppearanceSectionSlot& slot);
void fillTidecapStatusSection(AppearanceSectionSlot& slot);
void fillMenuBarLayoutSection(AppearanceSectionSlot& slot);
void fillRightClickSection(AppearanceSectionSlot& slot);
void fillFlipDockSection(AppearanceSectionSlot& slot);
void fillAccentColorSection(AppearanceSectionSlot& slot);

// Where the helper section gets its services; the application's charge service and the shared
// helper client unless replaced (tests); none restores those.
using HelperSectionServicesFactory = std::function<std::unique_ptr<HelperSectionServices>(const WindowServices&)>;
void setHelperSectionServicesFactory(HelperSectionServicesFactory factory);

}  // namespace voltaro::window::settings
