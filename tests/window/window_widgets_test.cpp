// The pieces every page shares, offscreen: the dashboard's palette, card surface sampled in
// both schemes, the hover lift with and without reduce motion, CardStyle, ToggleRow and
// SectionHeaderView, and the switch.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/widgets/card_style.h"
#include "app/window/widgets/dashboard_card.h"
#include "app/window/widgets/dashboard_palette.h"
#include "app/window/widgets/section_header_view.h"
#include "app/window/widgets/toggle_row.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/materials.h"
#include "tests/window/window_fixture.h"

namespace {

using namespace voltaro::window;

// Lays a translucent colour on an opaque one, channel by channel: white at alpha 0.25 over black
// gives 0.25 in each. The alpha of `bottom` is not used and the result is opaque, so calls are
// nested from the lowest layer outwards.
QColor over(const QColor& top, const QColor& bottom) {
    double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Compares 8-bit channels with some slack, since blending several layers rounds more than once. A
// failure prints the actual colour.
void expectNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name().toStdString();
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name().toStdString();
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name().toStdString();
}

// A host in the window's palette with cards in a column.
struct CardHost {
    QWidget host;
    // Borrowed pointers; the cards are children of `host` and go with it.
    std::vector<DashboardCard*> cards;
    explicit CardHost(bool dark, int count = 1, double scale = kCardHoverScale) {
        host.setPalette(windowPalette(dark, QColor(0, 122, 255)));
        // Paints the window colour behind the cards, which the tests need both as the lowest layer
        // under a translucent card and as the colour around it.
        host.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(30, 30, 30, 30);
        column->setSpacing(8);
        for (int i = 0; i < count; ++i) {
            auto* card = new DashboardCard(scale, &host);
            card->setFixedHeight(120);
            column->addWidget(card);
            cards.push_back(card);
        }
        // Just high enough for the margins, cards and gaps, so the layout has no spare height to
        // spread: two cards give 60 + 240 + 8 = 308.
        host.resize(360, 30 * 2 + count * 120 + (count - 1) * 8);
        host.show();
    }
    // Renders afresh on each call, so a change of palette or lift shows without waiting for a
    // paint event.
    QImage grab() { return host.grab().toImage(); }
};

// The ground gives each test its own settings store, icons and virtual runtime, used below by the
// bound toggle row and the section header.
class WindowWidgetsTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {};

TEST_F(WindowWidgetsTest, ThePaletteHasTheSixFixedColours) {
    struct Row {
        const char* name;
        const QColor& colour;
        double r, g, b;
    };
    const Row rows[] = {
        {"level", DashboardPalette::level(), 0.408, 0.733, 0.561},
        {"temperature", DashboardPalette::temperature(), 0.345, 0.627, 0.941},
        {"watts", DashboardPalette::watts(), 0.659, 0.353, 0.988},
        {"capacity", DashboardPalette::capacity(), 0.949, 0.69, 0.149},
        {"cycle", DashboardPalette::cycle(), 0.98, 0.322, 0.286},
        {"dashedRule", DashboardPalette::dashedRule(), 1, 0.502, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One step of an 8-bit channel is 1/255, about 0.004, so a tolerance of 0.001 fails a
        // colour that is off by a single step.
        EXPECT_NEAR(row.colour.redF(), row.r, 1e-3);
        EXPECT_NEAR(row.colour.greenF(), row.g, 1e-3);
        EXPECT_NEAR(row.colour.blueF(), row.b, 1e-3);
        EXPECT_EQ(row.colour.alphaF(), 1.0);
    }
}

TEST_F(WindowWidgetsTest, TheCardSurfaceIsTheSchemesTintOverTheMaterial) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        CardSurface surface = cardSurface(dark);
        EXPECT_NEAR(surface.tint.alphaF(), dark ? 0.82 : 0.85, 1e-3);
        EXPECT_NEAR(surface.rim.alphaF(), dark ? 0.12 : 0.45, 1e-3);
        CardHost host(dark);
        QImage image = host.grab();
        QPoint centre = host.cards[0]->geometry().center();
        QColor window = windowPalette(dark, Qt::blue).color(QPalette::Window);
        // Rebuilds the card from the bottom up: window colour, then the material's fill, then the
        // scheme's tint. Swapping the two upper layers would give another colour, as both blends
        // depend on what lies beneath.
        QColor expected =
            over(surface.tint, over(platform::qt::materialFill(platform::qt::Material::ultraThin, dark), window));
        expectNear(image.pixelColor(centre), expected);
        // Outside the rounded corner the window shows through.
        QPoint corner = host.cards[0]->geometry().topLeft() + QPoint(1, 1);
        expectNear(image.pixelColor(corner), window, 3);
    }
}

TEST_F(WindowWidgetsTest, ASchemeSwitchRetintsTheSameCard) {
    CardHost host(false);
    DashboardCard* card = host.cards[0];
    QPoint centre = card->geometry().center();
    QColor light = host.grab().pixelColor(centre);
    host.host.setPalette(windowPalette(true, QColor(0, 122, 255)));
    EXPECT_EQ(host.cards[0], card);
    QColor dark = host.grab().pixelColor(centre);
    // Asks for a clear drop in lightness, not just a different colour, so a slight change of tint
    // would not pass for a switch to dark.
    EXPECT_LT(dark.lightnessF(), light.lightnessF() - 0.4);
}

TEST_F(WindowWidgetsTest, TheCardSpansItsSlotWithContentAtThePadding) {
    CardHost host(false);
    DashboardCard* card = host.cards[0];
    EXPECT_EQ(card->width(), 360 - 60);
    // The content rectangle is in the card's own coordinates: a card of 300 x 120 with 12 on each
    // side leaves (12, 12, 276, 96).
    EXPECT_EQ(card->contentRect(), QRectF(12, 12, card->width() - 24, card->height() - 24));
}

// Samples two points at rest, lifted and at rest again. The first card lies before its neighbour
// in the column, so its shadow can darken the neighbour only if the lifted card is drawn above it.
TEST_F(WindowWidgetsTest, HoverLiftsTheCardOnTheSpringAboveItsNeighbour) {
    CardHost host(false, 2);
    DashboardCard* top = host.cards[0];
    // In the 8 pt gap under the top card, beside its middle.
    QPoint gap(top->geometry().center().x(), top->geometry().bottom() + 5);
    // With the top card on rows 30 to 149 and the next one starting at 158, the gap sample is row
    // 154 and this one is row 161, just inside the neighbour.
    QPoint onNeighbour(top->geometry().center().x(), host.cards[1]->geometry().top() + 3);
    QImage resting = host.grab();
    QColor before = resting.pixelColor(gap);
    QColor neighbourBefore = resting.pixelColor(onNeighbour);
    top->setHovering(true);
    EXPECT_TRUE(top->isLiftAnimating());
    // Jumps to the end of the animation, so the test needs no waiting and the lift can be compared
    // exactly.
    top->finishLift();
    EXPECT_EQ(top->lift(), (HoverLift{1.05, 0.2, 16, 7, 1}));
    QColor after = host.grab().pixelColor(gap);
    // The lifted card grew over the gap and its shadow falls onto the card below.
    EXPECT_NE(after, before);
    // The margin of 0.02 keeps a rounding difference from passing as a shadow.
    EXPECT_LT(host.grab().pixelColor(onNeighbour).lightnessF(), neighbourBefore.lightnessF() - 0.02);
    top->setHovering(false);
    top->finishLift();
    EXPECT_EQ(top->lift(), HoverLift{});
    // The picture has to come back as well as the lift values, or a trace of the shadow would stay
    // in the gap.
    expectNear(host.grab().pixelColor(gap), before, 1);
}

TEST_F(WindowWidgetsTest, WithReduceMotionOnlyTheShadowShowsAtOnce) {
    CardHost host(true);
    DashboardCard* card = host.cards[0];
    card->setReduceMotion(true);
    card->setHovering(true);
    EXPECT_FALSE(card->isLiftAnimating());
    // Read straight after setHovering, with no finishLift in between. The first value stays 1.0
    // where the animated card above reaches 1.05, so the card does not grow.
    EXPECT_EQ(card->lift(), (HoverLift{1.0, 0.38, 16, 7, 1}));
}

TEST_F(WindowWidgetsTest, LeavingOrHidingEndsTheHover) {
    CardHost host(false);
    DashboardCard* card = host.cards[0];
    // Makes the lift change at once, so the last check can read the resting state without
    // finishing an animation.
    card->setReduceMotion(true);
    card->setHovering(true);
    card->hide();
    EXPECT_FALSE(card->isHovering());
    EXPECT_EQ(card->lift(), HoverLift{});
}

// hoverSpring maps elapsed time to progress, from 0 at the start to about 1 at
// hoverSpringDuration(). Going past 1 on the way is wanted, but by less than 2 percent.
TEST_F(WindowWidgetsTest, TheSpringSettlesWithALittleOvershoot) {
    EXPECT_EQ(hoverSpring(0), 0);
    double duration = hoverSpringDuration();
    EXPECT_NEAR(hoverSpring(duration), 1, 2e-3);
    double peak = 0;
    // Takes 101 evenly spaced samples, both ends included, to find the highest point of the curve.
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, hoverSpring(duration * i / 100));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.02);
}

TEST_F(WindowWidgetsTest, CardStylePadsItsContentOnTheControlBackground) {
    QWidget host;
    host.setPalette(windowPalette(false, Qt::blue));
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(20, 20, 20, 20);
    auto* content = new QLabel("x");
    auto* card = CardStyle::wrap(content, &host);
    column->addWidget(card);
    host.resize(300, 200);
    host.show();
    // The position is relative to the card, so (16, 16) is the padding itself and does not include
    // the host's margin of 20.
    EXPECT_EQ(content->geometry().topLeft(), QPoint(16, 16));
    QImage image = host.grab().toImage();
    // Eight pixels in is the middle of the 16 wide padding, clear of the label's text, and half
    // the height keeps away from the corners.
    QPoint inside = card->geometry().topLeft() + QPoint(8, card->height() / 2);
    expectNear(image.pixelColor(inside), Qt::white);
}

TEST_F(WindowWidgetsTest, AToggleRowGrowsWithALongSubtitle) {
    ToggleRow shortRow("标题", "一行");
    // Twelve repeats are far too long for one line at 320, so the subtitle has to wrap; the short
    // row is the one-line measure to compare with.
    ToggleRow longRow("标题", QString("很长的说明文字，").repeated(12));
    for (ToggleRow* row : {&shortRow, &longRow}) {
        row->setPalette(windowPalette(false, Qt::blue));
        row->setFixedWidth(320);
        row->show();
    }
    EXPECT_GT(longRow.heightForWidth(320), shortRow.heightForWidth(320) + 20);
    EXPECT_EQ(longRow.titleLabel()->font(), voltaro::views::uiFont(13, QFont::Medium));
    EXPECT_EQ(longRow.subtitleLabel()->font(), voltaro::views::uiFont(11));
    EXPECT_EQ(longRow.toggle()->switchSize(), voltaro::views::SwitchSize::small);
}

// Follows the binding both ways: the setting's value appears on the row, a click writes it back,
// and a later write from outside reaches the row again.
TEST_F(WindowWidgetsTest, ABoundToggleRowShowsAndWritesItsSetting) {
    // Set before bind(), so that the row has to pick up a value that was already there.
    settings->showPercentageInIcon.set(true);
    ToggleRow row("显示百分比", "");
    row.bind(settings->showPercentageInIcon);
    row.show();
    EXPECT_TRUE(row.isOn());
    // Clicks the switch inside the row, as a user would, so the write passes through the row's own
    // handling.
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_FALSE(settings->showPercentageInIcon.get());
    settings->showPercentageInIcon.set(true);
    // Lets work posted by the write run on the virtual runtime before the row is read.
    runtime.runUntilIdle();
    EXPECT_TRUE(row.isOn());
}

TEST_F(WindowWidgetsTest, TheSectionHeaderHasItsSymbolColumnAndTexts) {
    SectionHeaderView header("翻盖", "laptopcomputer.and.arrow.down", "电池指示器", icons);
    header.setPalette(windowPalette(false, QColor(0, 122, 255)));
    header.resize(400, 60);
    header.show();
    EXPECT_EQ(header.iconLabel()->width(), 20);
    // A null pixmap would mean that the icon provider had nothing for this symbol name.
    EXPECT_FALSE(header.iconLabel()->pixmap().isNull());
    EXPECT_EQ(header.titleLabel()->font(), voltaro::views::uiFont(14, QFont::DemiBold));
    EXPECT_EQ(header.descriptionLabel()->font(), voltaro::views::uiFont(11));
    EXPECT_TRUE(header.descriptionLabel()->wordWrap());
    // The title starts 10 to the right of the 20 wide symbol column.
    EXPECT_EQ(header.titleLabel()->geometry().left(), 30);
}

TEST_F(WindowWidgetsTest, TheSwitchFlipsOnAClickButNotWhenSetQuietly) {
    voltaro::views::SwitchToggle toggle(voltaro::views::SwitchSize::mini);
    EXPECT_EQ(toggle.size(), QSize(26, 15));
    int clicks = 0;
    QObject::connect(&toggle, &QAbstractButton::clicked, [&] { ++clicks; });
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    // Changes the state without counting as a click: the counter below still stands at 1, from the
    // mouse click alone.
    toggle.setCheckedQuietly(false);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(clicks, 1);
}

}  // namespace
