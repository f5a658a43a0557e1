#pragma once
// The content of each section of the "其他" page, one function per section.
#include "app/window/settings/appearance_sections.h"

namespace voltaro::window::settings {

class AppearanceSectionSlot;

// Adds the section's rows to slot.body() below the header (card kinds page and none), or, for
// card kind own, the section's whole view to the empty slot.body(). It may read and write the
// page's services and state through slot.page() and keep subscriptions with slot.keep().
using SectionContent = void (*)(AppearanceSectionSlot& slot);

// Null while a section has no content yet: its slot then draws only its header and frame.
SectionContent sectionContent(AppearanceSectionId id);

}  // namespace voltaro::window::settings
