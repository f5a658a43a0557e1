// The menu-bar strip, offscreen: where the item goes, what it paints, that a click acts on the
// release over the item, and that its rectangle is the anchor.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include "platform/qt/appearance_provider.h"
#include "platform/qt/menu_bar_strip.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"
#include "tests/support/gui_application.h"

namespace {

using namespace platform;
using namespace platform::qt;

// `expected` is in strip coordinates, in points. An empty glyph or a text width of 0 means that
// part is absent, and its expected rectangle is then empty.
struct LayoutCase {
    const char* name;
    double stripWidth;
    QSizeF glyph;
    double textWidth;
    MenuBarStripLayout expected;
};

class StripLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StripLayout, RightAlignedWithPaddingAndGap) {
    const auto& c = GetParam();
    MenuBarStripLayout l = layoutMenuBarStrip(c.stripWidth, c.glyph, c.textWidth);
    EXPECT_EQ(l.item, c.expected.item);
    EXPECT_EQ(l.glyph, c.expected.glyph);
    EXPECT_EQ(l.text, c.expected.text);
}

// The item is built from the right edge leftwards. With both parts its left is 1440 - 8 - (6 + 30
// + 4 + 100 + 6) = 1286. Text alone gets no gap: 800 - 8 - (6 + 50 + 6) = 730, the text starting
// at 736. The glyph is centred in the 24 pt height: (24 - 15) / 2 = 4.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripLayout,
    ::testing::Values(
        // 8 pt from the edge, 6 pt padding each side: 1440 - 8 - (6 + 30 + 6) = 1390.
        LayoutCase{"glyphOnly", 1440, {30, 15}, 0, {{1390, 0, 42, 24}, {1396, 4.5, 30, 15}, {}}},
        // With text: the glyph, 4 pt, then the text.
        LayoutCase{"glyphAndText", 1440, {30, 15}, 100, {{1286, 0, 146, 24}, {1292, 4.5, 30, 15}, {1326, 0, 100, 24}}},
        LayoutCase{"textOnly", 800, {}, 50, {{730, 0, 62, 24}, {}, {736, 0, 50, 24}}}),
    [](const auto& info) { return std::string(info.param.name); });

QImage solid(QSize pixels, QColor colour, double ratio) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    image.setDevicePixelRatio(ratio);
    return image;
}

struct MenuBarStripTest : ::testing::Test {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    // Held by pointer because both can be built only in SetUp(), after the GUI application exists
    // and the machine is installed.
    std::unique_ptr<AppearanceProvider> appearance;
    std::unique_ptr<ScreenModel> screens;
    void SetUp() override {
        voltaro::testing::guiApplication();
        mac.install();
        appearance = std::make_unique<AppearanceProvider>(workspace(), runtime.main());
        screens = std::make_unique<ScreenModel>(workspace(), runtime.main());
    }
    void TearDown() override {
        // Each test's strip item is a local that refers to both objects; it is gone by the time
        // TearDown() runs, so they can be released here.
        screens.reset();
        appearance.reset();
    }
    void send(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButton button) {
        // The third button argument is the set still held after the event: the pressed button on a
        // press, none on a release.
        QMouseEvent e(type, local, w->mapToGlobal(local), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
};

TEST_F(MenuBarStripTest, SpansTheTopEdgeAndPaintsTheGlyphOnTheMenuBarFill) {
    MenuBarStripItem item(*appearance, *screens);
    QWidget* strip = item.stripWidget();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(strip->geometry(), QRect(screen.x(), screen.y(), screen.width(), 24));
    EXPECT_TRUE(strip->isVisible());
    // The screen model's y grows upwards from the lower edge, so QRectF's bottom(), which is y +
    // height, is the upper edge here. That is the edge the strip lowers by 24.
    EXPECT_EQ(screens->mainScreen()->visibleFrame.bottom(), screen.height() - 24.0) << "the strip takes its height";

    item.setImage(solid({60, 30}, Qt::red, 2.0));  // 30 x 15 pt
    QImage shot = strip->grab().toImage();
    const MenuBarStripLayout l = item.layout();
    EXPECT_EQ(l.glyph, QRectF(screen.width() - 8 - 6 - 30, 4.5, 30, 15));
    EXPECT_EQ(shot.pixelColor(l.glyph.center().toPoint()), QColor(Qt::red));
    // A point at the far left, well away from the right-aligned item, shows the bare fill.
    EXPECT_EQ(shot.pixelColor(5, 12), menuBarFill(false));

    mac.ctl({"appearance", "dark"});
    // The strip repaints in the dark fill only after the queued appearance change has reached the
    // provider.
    runtime.runUntilIdle();
    EXPECT_EQ(strip->grab().toImage().pixelColor(5, 12), menuBarFill(true));
}

TEST_F(MenuBarStripTest, TheTitleFollowsTheGlyphInTheTextColour) {
    MenuBarStripItem item(*appearance, *screens);
    item.setImage(solid({60, 30}, Qt::red, 2.0));
    const QRectF glyphAlone = item.layout().item;
    // The prefix length counts characters: 3 covers "88%", and the rest keeps the default colour.
    item.setTitle(StatusItemTitle::withColouredPrefix("88%   12次", 3, QColor(0, 200, 0)));
    const MenuBarStripLayout l = item.layout();
    // The item grows by the 4 pt gap plus the text's width. That width depends on the font, so the
    // test sets a lower bound and not an exact number.
    EXPECT_GT(l.item.width(), glyphAlone.width() + 4);
    EXPECT_EQ(l.text.left(), l.glyph.right() + 4);
    // The right edge stays 8 pt from the strip's end, so a longer title pushes the item to the
    // left.
    EXPECT_EQ(l.item.right(), item.stripWidget()->width() - 8);

    QImage shot = item.stripWidget()->grab().toImage();
    bool green = false, dark = false;
    // Searches the text's rectangle for at least one pixel of each colour. The thresholds are
    // loose because smoothed glyph edges blend with the fill, and the dark test relies on the
    // light appearance the machine starts with.
    for (int x = int(l.text.left()); x < int(l.text.right()); ++x)
        for (int y = 4; y < 20; ++y) {
            QColor c = shot.pixelColor(x, y);
            if (c.green() > 150 && c.red() < 80) green = true;
            if (c.red() < 80 && c.green() < 80 && c.blue() < 80) dark = true;
        }
    EXPECT_TRUE(green) << "the coloured prefix";
    EXPECT_TRUE(dark) << "the rest in the menu bar's text colour";
}

TEST_F(MenuBarStripTest, AClickActsOnTheReleaseOverTheItemAndItsRectangleIsTheAnchor) {
    MenuBarStripItem item(*appearance, *screens);
    item.setImage(solid({60, 30}, Qt::red, 2.0));
    std::vector<StatusItemClick> clicks;
    QObject::connect(&item, &StatusItem::clicked, [&](const StatusItemClick& c) { clicks.push_back(c); });
    QWidget* strip = item.stripWidget();
    const QPointF centre = item.layout().item.center();

    send(strip, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    EXPECT_TRUE(clicks.empty()) << "nothing on the press";
    send(strip, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, StatusItemButton::Left);
    // Clicks are reported in the screen model's coordinates, not in Qt's, so they can be compared
    // with anchorRect().
    EXPECT_EQ(clicks[0].position, screens->fromQt(strip->mapToGlobal(centre)));

    send(strip, QEvent::MouseButtonPress, centre, Qt::RightButton);
    send(strip, QEvent::MouseButtonRelease, centre, Qt::RightButton);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].button, StatusItemButton::Right);

    // Pressed on the item, released beside it: no click. Pressed beside it: none either.
    send(strip, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    // (10, 12) is on the strip but far left of the item, so the release reaches the widget and is
    // turned down by position alone.
    send(strip, QEvent::MouseButtonRelease, QPointF(10, 12), Qt::LeftButton);
    send(strip, QEvent::MouseButtonPress, QPointF(10, 12), Qt::LeftButton);
    send(strip, QEvent::MouseButtonRelease, QPointF(10, 12), Qt::LeftButton);
    EXPECT_EQ(clicks.size(), 2u);

    const double height = QGuiApplication::primaryScreen()->geometry().height();
    const QRectF local = item.layout().item;
    // x carries over from the strip, while y is turned round: the strip's top 24 pt start at
    // height - 24 when counted from below.
    EXPECT_EQ(item.anchorRect(), QRectF(local.x(), height - 24, local.width(), 24));
    EXPECT_EQ(item.itemWindow(), strip->windowHandle());
}

TEST_F(MenuBarStripTest, HidingTheItemHidesTheStripAndGivesTheHeightBack) {
    MenuBarStripItem item(*appearance, *screens);
    // Taken with the item already made, so this frame is the one reduced by the strip.
    const QRectF shown = screens->mainScreen()->visibleFrame;
    item.setVisible(false);
    EXPECT_FALSE(item.stripWidget()->isVisible());
    // The upper edge moves back by the strip's 24 pt; showing the item again must restore the same
    // frame, with the height taken once and not twice.
    EXPECT_EQ(screens->mainScreen()->visibleFrame.bottom(), shown.bottom() + 24);
    item.setVisible(true);
    EXPECT_TRUE(item.stripWidget()->isVisible());
    EXPECT_EQ(screens->mainScreen()->visibleFrame, shown);
}

}  // namespace
