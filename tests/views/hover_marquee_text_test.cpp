/*
 * Checks the text that slides sideways under the pointer when it is too wide for its place. Two
 * pure functions turn overflow and time into an offset, and the widget feeds them its measured
 * overflow and the runtime's wall clock, so a virtual clock makes each position predictable.
 */
#include "app/views/hover_marquee_text.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/value.h"
#include "tests/support/gui_application.h"

using namespace voltaro::views;

namespace {

TEST(HoverMarquee, PeriodAndOffsets) {
    // One sweep over 90 pt takes 5 s, and over 20 pt 2.5 s, which is 8 pt per second.
    EXPECT_DOUBLE_EQ(marqueePeriod(90), 5);
    EXPECT_DOUBLE_EQ(marqueePeriod(20), 2.5);
    struct Case {
        const char* name;
        double overflow, t, offset;
    };
    const Case cases[] = {
        {"narrower text", -30, 1.2, 0},
        {"overflow of exactly 1 pt", 1, 1.2, 0},
        {"start of a sweep", 90, 0, 0},
        {"half a sweep", 90, 2.5, -45},
        {"a full sweep", 90, 5, -90},
        {"sliding back", 90, 7.5, -45},
        {"two sweeps: back at the start", 90, 10, 0},
        {"short overflow, 8 pt per second", 20, 1.25, -10},
        {"a phase from the clock", 20, 1001.25, -10},
    };
    // A cycle is one sweep out and one back: at 7.5 s with a period of 5, half of the way back is
    // done. For 20 pt, 1001.25 s is 200 full cycles plus 1.25 s, so -10.
    for (const auto& c : cases) EXPECT_NEAR(marqueeOffset(c.overflow, c.t), c.offset, 1e-9) << c.name;
}

TEST(HoverMarquee, MovesOnlyWhileHoveredAndOverflowingOnTheRuntimesClock) {
    voltaro::testing::guiApplication();
    platform::VirtualRuntime runtime;
    runtime.virtualClock().setWallNow(platform::dateFromReferenceSeconds(1000 + 2.5));
    HoverMarqueeText text(runtime.main());
    text.resize(100, 14);
    QFont font;
    font.setPixelSize(12);
    text.setText(QString(40, QChar('M')), font, Qt::black);
    double o = text.overflow();
    // Later checks need real overflow, and its size depends on the installed font.
    ASSERT_GT(o, 1);
    EXPECT_FALSE(text.isAnimating());
    EXPECT_EQ(text.currentOffset(), 0);
    text.setHovering(true);
    EXPECT_TRUE(text.isAnimating());
    // The phase comes from the clock and not from the moment the hover began.
    EXPECT_NEAR(text.currentOffset(), marqueeOffset(o, 1002.5), 1e-9);
    runtime.advance(platform::seconds(1));
    EXPECT_NEAR(text.currentOffset(), marqueeOffset(o, 1003.5), 1e-6);
    text.setHovering(false);
    EXPECT_FALSE(text.isAnimating());
    EXPECT_EQ(text.currentOffset(), 0);
    // A text that fits never gets a frame timer.
    text.setText("短", font, Qt::black);
    text.setHovering(true);
    EXPECT_FALSE(text.isAnimating());
    EXPECT_EQ(text.toolTip(), QString::fromUtf8("短"));
    text.setHelp(QString("help"));
    EXPECT_EQ(text.toolTip(), "help");
}

}  // namespace
