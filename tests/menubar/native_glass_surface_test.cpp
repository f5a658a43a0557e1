/*
 * Checks how a glass host moves one content widget between its glass child and itself as
 * transparency is reduced and restored, and what the opaque state paints. No host is ever shown,
 * so the checks read parents, geometry, the mask and a grabbed image.
 */
#include <gtest/gtest.h>

#include "app/menubar/native_glass_surface.h"
#include "tests/support/gui_application.h"

using voltaro::menubar::NativeMenuGlassView;

namespace {

class GlassHostTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first QWidget is constructed.
    void SetUp() override { voltaro::testing::guiApplication(); }
};

TEST_F(GlassHostTest, ReduceTransparencyMovesTheSameContentOutOfTheGlassAndBack) {
    auto* content = new QWidget;
    NativeMenuGlassView host(content);
    host.resize(438, 307);
    EXPECT_EQ(content->parentWidget(), host.glass());
    // The second round starts from a restored host, so a move that works only once fails.
    for (int round = 0; round < 2; ++round) {
        host.configure(true, false);
        EXPECT_EQ(host.content(), content);
        EXPECT_EQ(content->parentWidget(), &host);
        // isHidden() reads the glass's own flag; isVisible() would be false in both states under
        // an unshown host.
        EXPECT_TRUE(host.glass()->isHidden());
        EXPECT_EQ(content->geometry(), host.rect());
        host.configure(false, false);
        EXPECT_EQ(content->parentWidget(), host.glass());
        EXPECT_FALSE(host.glass()->isHidden());
    }
}

TEST_F(GlassHostTest, TheOpaqueBackdropAndTheLightLookInBothSchemes) {
    auto* content = new QWidget;
    NativeMenuGlassView host(content);
    host.resize(438, 307);
    host.configure(true, true);
    QImage shot = host.grab().toImage();
    QColor centre = shot.pixelColor(219, 150);
    EXPECT_NEAR(centre.redF(), 0.96, 0.01);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_GT(content->palette().color(QPalette::Window).lightnessF(), 0.9) << "light even in the dark scheme";
    // The rounded clip: the corner lies outside the shape.
    EXPECT_FALSE(host.mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(host.mask().contains(QPoint(219, 150)));
}

TEST_F(GlassHostTest, AnUnchangedFlagKeepsTheContentWhereItIs) {
    auto* content = new QWidget;
    NativeMenuGlassView host(content);
    // Only the scheme flag is set here, so no reparenting may follow.
    host.configure(false, true);
    EXPECT_EQ(content->parentWidget(), host.glass());
    EXPECT_FALSE(host.isReduced());
}

}  // namespace
