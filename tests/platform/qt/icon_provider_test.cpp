// The symbols: every name the menu bar and the panel use exists, a symbol at font size S is
// S px tall, and the tint is the only colour it has.
#include <gtest/gtest.h>

#include <QPainter>

#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

namespace {

using platform::qt::IconProvider;

class IconProviderTest : public ::testing::Test {
protected:
    void SetUp() override { voltaro::testing::guiApplication(); }
    IconProvider icons;
};

TEST_F(IconProviderTest, HasTheSymbolsTheMenuBarAndPanelName) {
    for (const char* name : {"bolt.fill", "powerplug.fill", "heart.fill", "heart.text.square", "chart.xyaxis.line",
                             "list.bullet.rectangle", "battery.100", "battery.100.bolt", "cable.connector",
                             "exclamationmark.triangle.fill", "xmark.circle.fill", "gearshape", "leaf"})
        EXPECT_TRUE(icons.has(name)) << name;
    // A name is not a path: an empty one, one with folder parts, a leading dot or the file suffix
    // is refused, even where it would lead to an existing symbol.
    for (const char* name : {"", "no.such.symbol", "../symbols/bolt.fill", ".hidden", "bolt.fill.svg"})
        EXPECT_FALSE(icons.has(name)) << name;
    // An unknown name gives a null image and an empty size, not a substitute symbol, so callers
    // can test for it.
    EXPECT_TRUE(icons.image("no.such.symbol", 13, Qt::black).isNull());
    EXPECT_TRUE(icons.size("no.such.symbol", 13).isEmpty());
}

TEST_F(IconProviderTest, ASymbolAtFontSizeSIsSPixelsTall) {
    for (double size : {9.0, 13.0, 20.0}) {
        QSizeF s = icons.size("bolt.fill", size);
        EXPECT_DOUBLE_EQ(s.height(), size);
        // At size 13 the width is 13 * 12 / 20 = 7.8.
        EXPECT_NEAR(s.width(), size * 12.0 / 20.0, 1e-9) << "the file's aspect ratio";
        QImage twice = icons.image("bolt.fill", size, Qt::black, 2.0);
        // The ratio multiplies the pixels, not the logical size: 13 at ratio 2 is 26 pixels tall.
        EXPECT_EQ(twice.height(), qRound(size * 2));
        EXPECT_EQ(twice.devicePixelRatio(), 2.0);
    }
}

TEST_F(IconProviderTest, TheTintIsTheOnlyColour) {
    const QColor tint(255, 59, 48);
    QImage image = icons.image("heart.fill", 40, tint).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    int opaque = 0, transparent = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            // Edge pixels with partial alpha are passed over, because rounding in premultiplied
            // storage can shift their colour slightly. Fully opaque ones must match the tint
            // exactly.
            if (c.alpha() == 255) {
                ++opaque;
                EXPECT_EQ(c.rgb(), tint.rgb());
            } else if (c.alpha() == 0) {
                ++transparent;
            }
        }
    EXPECT_GT(opaque, image.width() * image.height() / 3) << "the heart fills the middle";
    EXPECT_GT(transparent, 0) << "and leaves the corners";
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), tint.rgb());
    EXPECT_EQ(image.pixelColor(0, image.height() - 1).alpha(), 0);
}

TEST_F(IconProviderTest, PaintKeepsTheAspectCentredInTheBounds) {
    QImage canvas(40, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        // The block ends the painter before the canvas is read below.
        QPainter p(&canvas);
        icons.paint(p, "bolt.fill", QRectF(0, 0, 40, 20), Qt::black);
        // Drawn last and over the same bounds, so any fallback drawing would show as red on top of
        // the bolt.
        icons.paint(p, "no.such.symbol", QRectF(0, 0, 40, 20), Qt::red);
    }
    // The 12 x 20 bolt sits in x 14..26; the sides stay white, nothing is red.
    EXPECT_EQ(canvas.pixelColor(3, 10), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(36, 10), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(20, 10), QColor(Qt::black));
}

}  // namespace
