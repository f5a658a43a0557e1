#pragma once
// The main window's pages and the sidebar's groups of them. A page's title is its identity and
// its raw value; fromTitle matches it exactly. "捷径" belongs to no group: it has no sidebar row
// and is reached only as the first page named by the "DEBUG_SECTION" default.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voltaro::window {

enum class SidebarSection {
    dashboard,
    chargeControl,
    sleepBehavior,
    energyUsage,
    schedule,
    shortcuts,
    flipDock,
    menuBar,
    other,
};

inline constexpr std::array<SidebarSection, 9> kAllSidebarSections = {
    SidebarSection::dashboard,   SidebarSection::chargeControl, SidebarSection::sleepBehavior,
    SidebarSection::energyUsage, SidebarSection::schedule,      SidebarSection::shortcuts,
    SidebarSection::flipDock,    SidebarSection::menuBar,       SidebarSection::other,
};

// The title, which is also the raw value.
std::string_view title(SidebarSection section);
// The symbol of the section's sidebar row.
std::string_view symbol(SidebarSection section);
std::optional<SidebarSection> sidebarSectionFromTitle(std::string_view title);

struct SidebarGroup {
    std::string id;
    std::optional<std::string> title;  // the group's header; none for the top group
    std::vector<SidebarSection> sections;

    // The four groups in sidebar order, built once.
    static const std::vector<SidebarGroup>& all();
};

// The first page: the one the "DEBUG_SECTION" value names, else the dashboard.
SidebarSection firstSection(const std::optional<std::string>& debugSection);

// The window's debugging default naming its first page.
inline constexpr const char* kDebugSectionKey = "DEBUG_SECTION";

}  // namespace voltaro::window
