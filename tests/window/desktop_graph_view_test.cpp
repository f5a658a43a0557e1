// The desktop power graph's panel keeps what it draws around the line between redraws: after
// any change it must still draw what a panel made in that state draws.
#include "app/window/desktop_graph/desktop_power_graph_view.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <cmath>
#include <functional>

#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"
#include "tests/support/gui_application.h"

namespace {

using namespace voltaro::window;
using voltaro::telemetry::MetricSample;

// Gives 150 samples, more than the 120 the graph keeps. It is a pure function of base, so two
// calls with the same base give identical drawings.
std::vector<MetricSample> watts(double base) {
    std::vector<MetricSample> history;
    for (int i = 0; i < 150; ++i) history.push_back({{}, base + 5 * std::sin(i / 9.0) + 2 * std::sin(i / 2.3)});
    return history;
}

// Draws the panel into an image without the window background (only DrawChildren is passed), so
// pixels the panel leaves translucent keep their alpha and can be measured.
QImage rendered(DesktopPowerGraphView& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill, two equal panels could compare as
    // different.
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void hover(DesktopPowerGraphView& view) {
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&view, &enter);
}

// A named step from the starting state to another. It is applied to two separate panels, so it
// must lead to the same result each time and keep no state of its own.
struct Change {
    const char* name;
    std::function<void(DesktopPowerGraphView&)> apply;
};

class DesktopGraphViewTest : public ::testing::TestWithParam<Change> {
protected:
    void SetUp() override { voltaro::testing::guiApplication(); }

    // The state every panel starts in.
    void prepare(DesktopPowerGraphView& view) {
        view.setAttribute(Qt::WA_TranslucentBackground);
        view.resize(kDesktopGraphDefaultSize.toSize());
        view.setSamples(desktopGraphSamples(watts(11)), desktopGraphCurrentText(watts(11)));
    }

    platform::qt::IconProvider icons;
};

// Compares a panel that had already drawn itself before the change with one that had not. A kept
// drawing that the change failed to renew shows up as a difference between the two.
TEST_P(DesktopGraphViewTest, AfterTheChangeDrawsWhatAPanelMadeInThatStateDraws) {
    DesktopPowerGraphView drawn(icons);
    prepare(drawn);
    // This render is needed for more than the comparison: it makes the panel fill what it keeps,
    // so that the change has something to outdate.
    const QImage before = rendered(drawn);
    GetParam().apply(drawn);
    const QImage after = rendered(drawn);

    DesktopPowerGraphView fresh(icons);
    prepare(fresh);
    GetParam().apply(fresh);
    // Guards the check below, which a change with no visible effect would pass without proving
    // anything.
    EXPECT_NE(after, before) << "the change shows";
    EXPECT_EQ(after, rendered(fresh));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DesktopGraphViewTest,
    ::testing::Values(Change{"NewSamplesAndValue",
                             [](DesktopPowerGraphView& v) {
                                 v.setSamples(desktopGraphSamples(watts(30)), desktopGraphCurrentText(watts(30)));
                             }},
                      Change{"SameSamplesNewValue",
                             [](DesktopPowerGraphView& v) { v.setSamples(desktopGraphSamples(watts(11)), "99.9 W"); }},
                      Change{"Dark", [](DesktopPowerGraphView& v) { v.setDark(true); }},
                      Change{"Hovered", [](DesktopPowerGraphView& v) { hover(v); }},
                      Change{"HoveredThenLeft",
                             [](DesktopPowerGraphView& v) {
                                 // The render in the middle makes the panel keep a drawing in its
                                 // hovered state, which the following changes must replace.
                                 hover(v);
                                 (void)rendered(v);
                                 // Without this the panel would end up looking as it began, and
                                 // the test's demand for a visible change would fail.
                                 v.setDark(true);
                                 QEvent leave(QEvent::Leave);
                                 QCoreApplication::sendEvent(&v, &leave);
                             }},
                      Change{"Resized", [](DesktopPowerGraphView& v) { v.resize(320, 160); }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST(DesktopGraphSurfaceTest, WithoutACompositorThePanelIsOpaqueInTheMaterialsColours) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    using platform::qt::Material;
    using platform::qt::materialFill;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        DesktopPowerGraphView view(icons);
        view.resize(kDesktopGraphDefaultSize.toSize());
        view.setDark(dark);
        view.setSamples(desktopGraphSamples(watts(11)), desktopGraphCurrentText(watts(11)));
        // In the header's empty middle, clear of the text, the line and the edge.
        const QPoint backdrop(120, 4);
        // Measured before setMasked(true), on the same view, so the test also covers the switch
        // from translucent to opaque.
        EXPECT_LT(rendered(view).pixelColor(backdrop).alpha(), 255) << "translucent for a compositor";

        view.setMasked(true);
        // The three points sampled are the empty header, the graph area and the caption's side of
        // the header, so opacity is not checked on the backdrop alone.
        const QImage image = rendered(view);
        for (QPoint at : {backdrop, QPoint(130, 100), QPoint(30, 14)})
            EXPECT_EQ(image.pixelColor(at).alpha(), 255) << at.x() << "," << at.y();
        // The material over the window background, blended here once.
        const QColor base = materialFill(Material::windowBackground, dark);
        const QColor material = materialFill(Material::ultraThin, dark);
        const double a = material.alphaF();
        const QColor seen = image.pixelColor(backdrop);
        // Ordinary source-over blending: with a = 0.75, three quarters of the material and one
        // quarter of the base. The tolerance of 0.02 is about 5 steps of 255, room for rounding to
        // 8-bit channels.
        EXPECT_NEAR(seen.redF(), material.redF() * a + base.redF() * (1 - a), 0.02);
        EXPECT_NEAR(seen.blueF(), material.blueF() * a + base.blueF() * (1 - a), 0.02);
    }
}

// A press, moves and a release by the pointer, in the frame of the view where it was pressed.
struct Gesture {
    const char* name;
    QPointF press;
    std::vector<QPointF> moves;
    // What the window manager is asked to take, none when nothing.
    std::optional<Qt::Edges> handed;
};

// Builds the event as Qt reports it: a move has no causing button but the left one held, and a
// release names the left button with none held. The screen position is always reckoned from (300,
// 300), so it stays right even after the view has moved itself.
void send(DesktopPowerGraphView& view, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // The pointer's place on the screen, the view at (300, 300) when pressed.
    QMouseEvent event(type, at, QPointF(300, 300) + at, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

TEST(DesktopGraphDragTest, AClickNeverHandsTheWindowToTheWindowManagerAndADragDoesOncePastTheDragDistance) {
    voltaro::testing::guiApplication();
    // Derived from the platform's setting, not fixed, so the drags pass the threshold whatever it
    // is. With a distance of 10, far is 12, while the wobble of one pixel each way stays inside.
    const int far = QApplication::startDragDistance() + 2;
    const std::vector<Gesture> gestures = {
        {"a zero-length click", {130, 80}, {}, std::nullopt},
        {"a wobble inside the drag distance", {130, 80}, {{131, 81}}, std::nullopt},
        {"a drag of the background", {130, 80}, {{130.0 + far, 80}, {130.0 + far + 10, 90}}, Qt::Edges{}},
        {"a drag of the right edge", {258, 80}, {{258.0 + far, 80}}, Qt::RightEdge},
    };
    platform::qt::IconProvider icons;
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        // Each gesture runs with both answers, on a new view each time so that no press or
        // position carries over.
        for (bool windowManagerTakes : {true, false}) {
            DesktopPowerGraphView view(icons);
            view.resize(kDesktopGraphDefaultSize.toSize());
            view.move(300, 300);
            std::vector<Qt::Edges> asked;
            // Stands in for the window manager: it records the edges asked for and returns whether
            // the drag was taken. Empty edges mean moving the window, a named edge means resizing
            // it.
            view.startSystemDrag = [&](Qt::Edges edges) {
                asked.push_back(edges);
                return windowManagerTakes;
            };
            send(view, QEvent::MouseButtonPress, gesture.press);
            for (QPointF at : gesture.moves) send(view, QEvent::MouseMove, at);
            send(view, QEvent::MouseButtonRelease, gesture.moves.empty() ? gesture.press : gesture.moves.back());
            // After the release the pointer moves on: nothing follows it.
            const QPoint released = view.pos();
            // This move still reports the left button as held, so the view has to end the drag on
            // the release itself and cannot rely on the button state.
            send(view, QEvent::MouseMove, {40, 40});
            EXPECT_EQ(view.pos(), released) << "the window follows the pointer after the release";
            if (gesture.handed) {
                // Exactly one entry: the background drag has two moves past the distance, yet the
                // window is handed over once.
                EXPECT_EQ(asked, std::vector<Qt::Edges>{*gesture.handed});
            } else {
                EXPECT_TRUE(asked.empty()) << "handed to the window manager without a drag";
                EXPECT_EQ(view.pos(), QPoint(300, 300));
            }
            if (windowManagerTakes) {
                EXPECT_EQ(view.pos(), QPoint(300, 300)) << "the window manager moves it, not we";
            } else if (gesture.handed == Qt::Edges{}) {
                // The last move is (far + 10, 10) from the press, and the window shifts by all of
                // it: the stretch used up in passing the drag distance is not lost. With far = 12
                // it ends at (322, 310).
                EXPECT_EQ(view.pos(), QPoint(300 + far + 10, 310)) << "refused, the drag moves it itself";
            }
        }
    }
}

}  // namespace
