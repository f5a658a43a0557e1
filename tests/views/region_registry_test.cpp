/*
 * Checks the hit testing that finds which popover region lies under a point, and the reporter that
 * keeps such a map of frames in step with live widgets. Two registries hold rectangles by name and
 * are filled by hand here, so their edge and clipping rules are tested without a window. The
 * reporter test builds real widgets instead and reads a plain map as the watched one is shown,
 * moved, resized, hidden and deleted. A small predicate that filters measured heights is covered
 * beside them.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "app/menubar/popover_widget_region_registry.h"
#include "app/views/popover_control_region_registry.h"
#include "app/views/region_reporter.h"
#include "tests/support/gui_application.h"

using voltaro::menubar::PopoverWidgetRegionRegistry;
using voltaro::views::PopoverControlRegionRegistry;
using voltaro::views::RegionReporter;

namespace {

TEST(PopoverControlRegions, EdgesAreHalfOpen) {
    PopoverControlRegionRegistry registry;
    EXPECT_FALSE(registry.contains({10, 10}));  // empty: a long press anywhere starts edit mode
    registry.frames["chargeHeader"] = QRectF(24, 24, 390, 38);
    struct Case {
        const char* name;
        QPointF point;
        bool inside;
    };
    // The frame spans x 24 to 414 and y 24 to 62. Its left and top edges belong to it, while x =
    // 414 and y = 62 already lie outside, so two frames sharing an edge cannot both claim a point.
    for (const Case& c : {Case{"top-left corner", {24, 24}, true}, Case{"inside", {100, 40}, true},
                          Case{"right edge", {414, 40}, false}, Case{"bottom edge", {100, 62}, false},
                          Case{"above", {100, 23.9}, false}})
        EXPECT_EQ(registry.contains(c.point), c.inside) << c.name;
    registry.frames.erase("chargeHeader");
    EXPECT_FALSE(registry.contains({100, 40}));
}

TEST(PopoverWidgetRegions, TheViewportClipsTheCards) {
    PopoverWidgetRegionRegistry registry;
    registry.frames["highUsage"] = QRectF(24, 100, 390, 120);
    registry.frames["specs"] = QRectF(24, 224, 390, 80);
    EXPECT_EQ(registry.regionID({30, 101}), "highUsage");   // no viewport: unclipped
    EXPECT_EQ(registry.regionID({30, 222}), std::nullopt);  // the 4 pt gap
    EXPECT_EQ(registry.regionID({30, 224}), "specs");
    EXPECT_EQ(registry.regionID({30, 220}), std::nullopt);  // bottom edge of the first
    // The viewport covers y 150 to 250, leaving 150 to 220 of the first card and 224 to 250 of the
    // second. The point at 260 is inside the second card's own frame and misses only because of
    // the clip.
    registry.viewport = QRectF(24, 150, 390, 100);
    EXPECT_EQ(registry.regionID({30, 120}), std::nullopt);  // scrolled above the visible area
    EXPECT_EQ(registry.regionID({30, 160}), "highUsage");
    EXPECT_EQ(registry.regionID({30, 260}), std::nullopt);  // below the viewport
    registry.viewport = QRectF(24, 400, 390, 100);
    EXPECT_TRUE(registry.snapshot().empty());  // nothing visible is dropped
}

TEST(PopoverWidgetRegions, MeasuredHeightsNeedAFiniteChangeAboveHalfAPoint) {
    using voltaro::menubar::acceptsMeasuredHeight;
    EXPECT_FALSE(acceptsMeasuredHeight(180, std::nan("")));
    // Infinity differs from 180 by more than any threshold, so a size comparison alone would let
    // it through; finiteness has to be tested as well.
    EXPECT_FALSE(acceptsMeasuredHeight(180, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(acceptsMeasuredHeight(180, 180.4));
    // The limit is strict: a change of exactly 0.5 is refused.
    EXPECT_FALSE(acceptsMeasuredHeight(180, 180.5));
    EXPECT_TRUE(acceptsMeasuredHeight(180, 180.6));
}

TEST(RegionReporter, ReportsOnShowMoveAndResizeAndRemovesOnHide) {
    voltaro::testing::guiApplication();
    std::map<QString, QRectF> frames;
    QWidget root;
    root.resize(438, 300);
    QWidget* holder = new QWidget(&root);
    holder->setGeometry(24, 24, 390, 100);
    QWidget* control = new QWidget(holder);
    control->setGeometry(10, 5, 100, 30);
    new RegionReporter(control, &root, "batteryBar", frames);
    EXPECT_TRUE(frames.empty());  // not on screen yet
    root.show();
    // Frames are in the root's coordinates, not the parent's: 24 + 10 = 34 across and 24 + 5 = 29
    // down.
    EXPECT_EQ(frames.at("batteryBar"), QRectF(34, 29, 100, 30));
    control->move(20, 5);
    EXPECT_EQ(frames.at("batteryBar"), QRectF(44, 29, 100, 30));
    control->resize(120, 30);
    EXPECT_EQ(frames.at("batteryBar"), QRectF(44, 29, 120, 30));
    control->hide();
    EXPECT_FALSE(frames.count("batteryBar"));
    control->show();
    EXPECT_TRUE(frames.count("batteryBar"));
    delete control;
    EXPECT_FALSE(frames.count("batteryBar"));
}

}  // namespace
