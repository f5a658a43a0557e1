/*
 * Checks the sidebar's fixed tables: the order, title and symbol of the pages, the lookup of a
 * page by its title, and the groups the sidebar lists. Titles double as keys, since a stored title
 * picks the first page, so changing one also changes which stored values are recognised.
 */
#include "app/window/sidebar_section.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using voltaro::window::firstSection;
using voltaro::window::SidebarGroup;
using voltaro::window::SidebarSection;
using voltaro::window::sidebarSectionFromTitle;

struct SectionRow {
    SidebarSection section;
    const char* title;
    const char* symbol;
};

TEST(SidebarSectionTest, EveryPageHasItsTitleAndSymbolInDeclarationOrder) {
    const SectionRow rows[] = {
        {SidebarSection::dashboard, "仪表板", "square.grid.2x2"},
        {SidebarSection::chargeControl, "充电控制", "bolt.batteryblock"},
        {SidebarSection::sleepBehavior, "睡眠行为", "moon"},
        {SidebarSection::energyUsage, "能源使用", "leaf"},
        {SidebarSection::schedule, "定时设置", "calendar.badge.clock"},
        {SidebarSection::shortcuts, "捷径", "bolt.horizontal.circle"},
        {SidebarSection::flipDock, "翻盖", "laptopcomputer.and.arrow.down"},
        {SidebarSection::menuBar, "菜单栏", "menubar.rectangle"},
        {SidebarSection::other, "其他", "shippingbox"},
    };
    // Stops the test on a mismatch, because the loop uses one index for both lists and could run
    // past the end of the shorter one.
    ASSERT_EQ(std::size(rows), voltaro::window::kAllSidebarSections.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(voltaro::window::kAllSidebarSections[i], rows[i].section);
        // title() and symbol() are found through the namespace of their argument, so they need no
        // using declaration.
        EXPECT_EQ(title(rows[i].section), rows[i].title);
        EXPECT_EQ(symbol(rows[i].section), rows[i].symbol);
        // The way back from title to section has to return the same page, which also requires that
        // no two pages share a title.
        EXPECT_EQ(sidebarSectionFromTitle(rows[i].title), rows[i].section);
    }
}

TEST(SidebarSectionTest, TheFirstPageIsTheExactTitleOrTheDashboard) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        SidebarSection expected;
    };
    // Only a whole, exact title counts: no trimming, no prefix match and no case names. Anything
    // else falls back to the dashboard, including an absent value.
    const Case cases[] = {
        {"absent", std::nullopt, SidebarSection::dashboard},
        {"menu bar by title", "菜单栏", SidebarSection::menuBar},
        {"shortcuts, which has no row", "捷径", SidebarSection::shortcuts},
        {"case name", "menuBar", SidebarSection::dashboard},
        {"empty", "", SidebarSection::dashboard},
        {"title with a space", "菜单栏 ", SidebarSection::dashboard},
        {"a part of a title", "充电", SidebarSection::dashboard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstSection(c.value), c.expected);
    }
}

TEST(SidebarSectionTest, TheGroupsHoldEveryPageButShortcutsOnce) {
    const auto& groups = SidebarGroup::all();
    // The checks below index groups 0 to 3, so a shorter list has to end the test here.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].id, "top");
    // The top group has no title at all, which is different from an empty one.
    EXPECT_FALSE(groups[0].title);
    EXPECT_EQ(groups[0].sections, std::vector{SidebarSection::dashboard});
    EXPECT_EQ(groups[1].id, "battery");
    EXPECT_EQ(groups[1].title, "电池保养");
    EXPECT_EQ(groups[1].sections,
              (std::vector{SidebarSection::chargeControl, SidebarSection::sleepBehavior, SidebarSection::energyUsage}));
    EXPECT_EQ(groups[2].id, "automation");
    EXPECT_EQ(groups[2].title, "自动化");
    EXPECT_EQ(groups[2].sections, std::vector{SidebarSection::schedule});
    EXPECT_EQ(groups[3].id, "appearance");
    EXPECT_EQ(groups[3].title, "外观");
    EXPECT_EQ(groups[3].sections,
              (std::vector{SidebarSection::flipDock, SidebarSection::menuBar, SidebarSection::other}));
    // A multiset keeps repeats, so a page listed in two groups is counted twice.
    std::multiset<SidebarSection> listed;
    for (const auto& group : groups) listed.insert(group.sections.begin(), group.sections.end());
    EXPECT_EQ(listed.count(SidebarSection::shortcuts), 0u);
    // 1 + 3 + 1 + 3 listings make 8: the nine pages less shortcuts.
    EXPECT_EQ(listed.size(), 8u);
    // Guards against one page listed twice while another is left out: that would still give 8
    // listings, but only 7 different pages.
    EXPECT_EQ(std::set(listed.begin(), listed.end()).size(), 8u);
}

}  // namespace
