/*
 * Maps the main window's pages to titles and symbols, groups them for the sidebar and picks the
 * page to open first. A title doubles as the lookup key: a text is matched against title() for
 * each page, so changing a title also changes the text that finds the page.
 */
#include "app/window/sidebar_section.h"

namespace voltaro::window {

std::string_view title(SidebarSection section) {
    switch (section) {
        case SidebarSection::dashboard:
            return "仪表板";
        case SidebarSection::chargeControl:
            return "充电控制";
        case SidebarSection::sleepBehavior:
            return "睡眠行为";
        case SidebarSection::energyUsage:
            return "能源使用";
        case SidebarSection::schedule:
            return "定时设置";
        case SidebarSection::shortcuts:
            return "捷径";
        case SidebarSection::flipDock:
            return "翻盖";
        case SidebarSection::menuBar:
            return "菜单栏";
        case SidebarSection::other:
            return "其他";
    }
    // A value outside the enumerators reads as the dashboard, and symbol() falls back the same
    // way, so title and symbol still agree.
    return "仪表板";
}

std::string_view symbol(SidebarSection section) {
    switch (section) {
        case SidebarSection::dashboard:
            return "square.grid.2x2";
        case SidebarSection::chargeControl:
            return "bolt.batteryblock";
        case SidebarSection::sleepBehavior:
            return "moon";
        case SidebarSection::energyUsage:
            return "leaf";
        case SidebarSection::schedule:
            return "calendar.badge.clock";
        case SidebarSection::shortcuts:
            return "bolt.horizontal.circle";
        case SidebarSection::flipDock:
            return "laptopcomputer.and.arrow.down";
        case SidebarSection::menuBar:
            return "menubar.rectangle";
        case SidebarSection::other:
            return "shippingbox";
    }
    return "square.grid.2x2";
}

std::optional<SidebarSection> sidebarSectionFromTitle(std::string_view text) {
    for (auto section : kAllSidebarSections) {
        // Byte-exact, with no trimming. Titles must stay unique, because the first match wins.
        if (title(section) == text) return section;
    }
    return std::nullopt;
}

const std::vector<SidebarGroup>& SidebarGroup::all() {
    // A local static is built at the first call, safely even with several threads, and the
    // returned reference stays valid afterwards. The order inside the braces is the order of
    // groups and of their pages.
    static const std::vector<SidebarGroup> groups = {
        {"top", std::nullopt, {SidebarSection::dashboard}},
        {"battery",
         "电池保养",
         {SidebarSection::chargeControl, SidebarSection::sleepBehavior, SidebarSection::energyUsage}},
        {"automation", "自动化", {SidebarSection::schedule}},
        {"appearance", "外观", {SidebarSection::flipDock, SidebarSection::menuBar, SidebarSection::other}},
    };
    return groups;
}

SidebarSection firstSection(const std::optional<std::string>& debugSection) {
    if (!debugSection) return SidebarSection::dashboard;
    // "菜单栏" opens the menu-bar page and "捷径" the shortcuts page, though no group lists it; an
    // unknown or empty text gives the dashboard.
    return sidebarSectionFromTitle(*debugSection).value_or(SidebarSection::dashboard);
}

}  // namespace voltaro::window
