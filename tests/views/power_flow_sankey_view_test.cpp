/*
 * Feeds made-up battery readings to the power-flow diagram and checks what it then does: its
 * timers, model state, windows, accessible elements and pixels. A reading goes into the view's
 * inputs, the model turns it into a scene of tiles and bands, and the tests take click positions
 * and expected geometry from that same scene. The fixture owns the virtual clock and the icons
 * shared by the views of a test. Tests that depend on exposure, painting or window state must let
 * the event loop run before they look. The last two tests go below the widget, to the layer
 * painting and the icon provider.
 */
#include "app/views/power_flow_sankey_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <QAccessible>

#include "app/views/port_output_details_view.h"
#include "app/views/power_flow_details_view.h"
#include "app/views/power_flow_painter.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/image_difference.h"

namespace voltaro::views {
namespace {

using telemetry::BatteryStatus;
using telemetry::PowerFlowNode;

// Input and load are equal, so the reading leaves no surplus for the battery and no shortfall for
// it to cover.
BatteryStatus onAdapter(double watts) {
    BatteryStatus s;
    s.isPluggedIn = true;
    s.hasLivePowerTelemetry = true;
    s.adapterInputPower = watts;
    s.systemLoadPower = watts;
    return s;
}

// On the adapter with a device drawing `outputWatts` from port 1.
BatteryStatus onAdapterWithPortOutput(double watts, double outputWatts) {
    BatteryStatus s = onAdapter(watts);
    telemetry::TypeCPortInfo port;
    port.portNumber = 1;
    port.measuredOutboundWatts = outputWatts;
    // Replaces the whole list, so the reading has exactly this one port. Tests change its wattage
    // later through index 0.
    s.typeCPorts = {port};
    return s;
}

// The views get the fixture's runtime and icons while being locals of the test bodies, so they are
// destroyed before either of the two.
class SankeyViewTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite: Qt needs an application object before any
    // widget is created.
    static void SetUpTestSuite() { voltaro::testing::guiApplication(); }

    // Returns a hidden view without a parent. Tests call show() themselves, because several of
    // them check what differs between hidden and shown.
    std::unique_ptr<PowerFlowSankeyView> make(BatteryStatus status) {
        PowerFlowSankeyModel::Inputs inputs;
        inputs.status = std::move(status);
        inputs.freshness = telemetry::PowerDataFreshness::fresh;
        auto view = std::make_unique<PowerFlowSankeyView>(runtime, icons, inputs);
        // The height comes from the view's own hint, so the whole diagram fits at this width.
        view->resize(390, view->sizeHint().height());
        return view;
    }

    // A view in a window of its own, shown.
    std::unique_ptr<PowerFlowSankeyView> makeInWindow(QWidget& window, BatteryStatus status) {
        window.resize(438, 400);
        // The view joins the window before show(), because a child added to a visible window stays
        // hidden until it is shown itself. The unique_ptr still owns it although it now has a Qt
        // parent, so callers declare the window first: the view is then destroyed first and leaves
        // its parent, and is not deleted twice.
        auto view = make(std::move(status));
        view->setParent(&window);
        window.show();
        return view;
    }

    // The colour of a point of the diagram, drawn alone (no backdrop).
    QColor at(PowerFlowSankeyView& view, double x, double y) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        // A fresh QImage holds undefined pixels. Black gives translucent parts a known ground to
        // blend with.
        image.fill(Qt::black);
        view.render(&image);
        // x and y are in the diagram's coordinates; the padding moves them into the view's. The
        // sum is truncated to a whole pixel.
        return image.pixelColor(int(PowerFlowSankeyView::kPadding + x), int(PowerFlowSankeyView::kPadding + y));
    }

    // Gives the tile's centre in the view's coordinates, ready for a mouse click. It depends on
    // the present layout, so tests call it again after each change.
    QPoint centreOf(PowerFlowSankeyView& view, PowerFlowNode node) {
        const auto scene = view.currentScene();
        const auto* tile = scene.tile(node);
        EXPECT_TRUE(tile);
        // A missing tile has already failed the test above; returning the origin merely avoids a
        // null dereference.
        if (!tile) return {};
        return (view.diagramRect().topLeft() + QPointF(tile->frame.x + tile->frame.width / 2, tile->frame.centerY()))
            .toPoint();
    }

    // Tests move this clock on by hand with advance(), so the glint's position does not depend on
    // how fast the machine is.
    platform::VirtualRuntime runtime;
    platform::qt::IconProvider icons;
};

TEST_F(SankeyViewTest, SweepTimerRunsOnlyWhileTheGlintMovesOnScreen) {
    auto view = make(onAdapter(20));
    EXPECT_FALSE(view->sweepTimerActive());
    view->show();
    EXPECT_TRUE(view->sweepTimerActive());
    // The view stays visible from here to hide(), so each change of the timer is due to the one
    // setting changed just before it.
    view->setReduceMotion(true);
    EXPECT_FALSE(view->sweepTimerActive());
    view->setReduceMotion(false);
    EXPECT_TRUE(view->sweepTimerActive());
    // A frozen glint needs no repaints.
    view->setSweepProgress(0.5);
    EXPECT_FALSE(view->sweepTimerActive());
    // An empty value hands the glint back to the clock, and the timer has to start again.
    view->setSweepProgress(std::nullopt);
    EXPECT_TRUE(view->sweepTimerActive());
    view->hide();
    EXPECT_FALSE(view->sweepTimerActive());
    // Visible and free to move, but 0.1 W is too small a flow for a glint, so the timer must stay
    // off.
    auto idle = make(onAdapter(0.1));
    idle->show();
    EXPECT_FALSE(idle->sweepTimerActive());
}

// A minimised window shows no glint: the sweep's repaints stop with it and come back with it.
TEST_F(SankeyViewTest, TheSweepStopsWhileItsWindowIsMinimised) {
    QWidget window;
    auto view = makeInWindow(window, onAdapter(20));
    // Window state changes reach the widgets as events, so every step here lets the queue run
    // before it asks about the timer.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->sweepTimerActive());
    window.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->sweepTimerActive()) << "the glint runs in a minimised window";
    window.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->sweepTimerActive()) << "the glint did not come back with the window";
}

TEST_F(SankeyViewTest, ReduceMotionShowsTheBandColoursFlatAtHalfOpacity) {
    auto view = make(onAdapter(20));
    view->show();
    view->setReduceMotion(true);
    // Early on the band, where the adapter's yellow still holds.
    const QColor flat = at(*view, 60, 106);
    // Swaps in a reading of 0 W, so the same pixel can be sampled again without the coloured flow
    // over it. The difference between the two samples is the colour's share.
    view->setInputs([] {
        PowerFlowSankeyModel::Inputs in;
        in.status = onAdapter(0);
        in.freshness = telemetry::PowerDataFreshness::fresh;
        return in;
    }());
    // Ends any transition, so the second sample shows the settled picture.
    view->finishAnimations();
    const QColor body = at(*view, 60, 106);
    // Yellow at 0.5 over the body: red and green well above blue; without flow, grey.
    EXPECT_GT(flat.red(), flat.blue() + 40) << flat.name().toStdString();
    EXPECT_LT(std::abs(body.red() - body.blue()), 8) << body.name().toStdString();
    // At half opacity the red channel moves half way from the body to the yellow's 0.993 * 255,
    // about 253. A body red of 60 would give a difference of about 97; 12 levels are allowed for
    // rounding and antialiasing.
    EXPECT_NEAR(flat.red() - body.red(), 0.5 * (0.993 * 255 - body.red()), 12);
}

// The port badge hangs 4 pt past the diagram's trailing edge, into the view's padding: it shows
// whole whether the glint runs (kept layers) or stands still (a whole paint).
TEST_F(SankeyViewTest, ThePortBadgeShowsWholeBeyondTheDiagramsEdge) {
    BatteryStatus status = onAdapter(38);
    // Two active ports, each giving out 5 W, are what makes the badge appear with the number 2.
    for (std::int64_t number : {1, 2}) {
        telemetry::TypeCPortInfo port;
        port.portNumber = number;
        port.isActive = true;
        port.measuredOutboundWatts = 5;
        status.typeCPorts.push_back(port);
    }
    auto view = make(status);
    view->show();
    const auto scene = view->currentScene();
    const auto* tile = scene.tile(PowerFlowNode::portOutput);
    ASSERT_TRUE(tile);
    ASSERT_EQ(tile->badge, 2);
    // Makes sure the geometry really tests the overhang: if the tile ended further in, the sample
    // below would prove nothing about clipping.
    ASSERT_GT(tile->frame.right() + 2, view->diagramRect().width()) << "the badge reaches past the edge";
    for (bool sweeping : {true, false}) {
        view->setReduceMotion(!sweeping);
        // Confirms that the setting took effect, so each pass samples the way of painting it is
        // meant for.
        ASSERT_EQ(view->sweepTimerActive(), sweeping);
        // 1.5 to the right of the tile and 2 above its bottom edge: a spot covered by the badge
        // and not by the tile. If the badge were cut off, the gold limits below would fail.
        const QColor gold = at(*view, tile->frame.right() + 1.5, tile->frame.y + tile->frame.height - 2);
        EXPECT_GT(gold.red(), 200) << sweeping << " " << gold.name().toStdString();
        EXPECT_GT(gold.green(), 150) << sweeping << " " << gold.name().toStdString();
        EXPECT_LT(gold.blue(), 120) << sweeping << " " << gold.name().toStdString();
    }
}

TEST_F(SankeyViewTest, ClickOnTheComputerTileCollapsesTheOutputSide) {
    auto view = make(onAdapter(20));
    view->show();
    // The CPU tile has to be there first, or its absence after the click would say nothing.
    ASSERT_TRUE(view->currentScene().tile(PowerFlowNode::cpu));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::macbook));
    EXPECT_FALSE(view->model().state().expanded);
    EXPECT_FALSE(view->currentScene().tile(PowerFlowNode::cpu));
    // The position is worked out again because folding the output side may have moved the
    // computer's tile.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::macbook));
    EXPECT_TRUE(view->model().state().expanded);
    // The CPU tile is not a button.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::cpu));
    EXPECT_TRUE(view->model().state().expanded);
    // The click on the CPU tile must have neither folded the diagram nor opened a window.
    EXPECT_FALSE(view->detailsWindow());
}

TEST_F(SankeyViewTest, OtherHardwareTileOpensItsDetailsAtTheTrailingEdge) {
    auto view = make(onAdapter(20));
    // Sets two unmistakable colours before the click, so finding them in the details window shows
    // that it took them from the diagram and not from the application's default palette.
    QPalette look = view->palette();
    look.setColor(QPalette::Window, QColor(30, 30, 30));
    look.setColor(QPalette::Highlight, QColor(175, 82, 222));
    view->setPalette(look);
    view->show();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::other));
    EXPECT_EQ(view->model().state().detailsFocus, PowerFlowNode::other);
    EXPECT_TRUE(view->model().state().showingDetails);
    // The cast also checks the kind of window: anything other than the power details gives null
    // and stops the test.
    auto* details = dynamic_cast<PowerFlowDetailsView*>(view->detailsWindow());
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(details->palette().color(QPalette::Highlight), QColor(175, 82, 222)) << "the diagram's look";
    EXPECT_EQ(details->palette().color(QPalette::Window), QColor(30, 30, 30));
    EXPECT_EQ(details->width(), PowerFlowDetailsView::kWidth);
    // The reading carries no breakdown by component, and the total shown is the full 20 W.
    EXPECT_EQ(details->totalText(), "20 W");
    const auto scene = view->currentScene();
    // Turns the tile's right edge from diagram to screen coordinates, because a top-level window's
    // x is in screen coordinates.
    const int trailing =
        view->mapToGlobal(QPoint(int(view->diagramRect().x() + scene.tile(PowerFlowNode::other)->frame.right()), 0))
            .x();
    EXPECT_GE(details->x(), trailing);
    // A second tap replaces the window and keeps the flag.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::other));
    EXPECT_TRUE(view->model().state().showingDetails);
    ASSERT_TRUE(view->detailsWindow());
    view->detailsWindow()->close();
    // Lets work queued by the close run before the flag is read.
    QApplication::processEvents();
    EXPECT_FALSE(view->model().state().showingDetails);
    // Closing clears the flag but leaves the focus on the tile that was last opened.
    EXPECT_EQ(view->model().state().detailsFocus, PowerFlowNode::other);
}

TEST_F(SankeyViewTest, AtTheScreensEdgeTheDetailsOpenAtTheTilesLeadingEdge) {
    auto view = make(onAdapter(20));
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last column inside the rectangle, hence the + 1. In a room 800 wide
    // starting at 0, a view 390 wide goes to 410 and covers columns 410 to 799, which leaves no
    // space to its right.
    view->move(room.right() - view->width() + 1, room.top() + 200);
    view->show();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::other));
    ASSERT_TRUE(view->detailsWindow());
    const auto scene = view->currentScene();
    const auto* tile = scene.tile(PowerFlowNode::other);
    const int leading = view->mapToGlobal(QPoint(int(view->diagramRect().x() + tile->frame.x), 0)).x();
    // The window must end where the tile begins, so it opens to the left without covering the
    // tile.
    EXPECT_LE(view->detailsWindow()->x() + view->detailsWindow()->width(), leading);
    EXPECT_LE(view->detailsWindow()->x() + view->detailsWindow()->width(), room.right());
}

TEST_F(SankeyViewTest, PortOutputTileOpensTheHostsDetails) {
    BatteryStatus status = onAdapterWithPortOutput(30, 5);
    auto view = make(status);
    // The components are lent to the factory for its call, so the test keeps the address just to
    // see that the factory ran and does not read through it afterwards.
    const telemetry::PowerFlowComponents* handed = nullptr;
    QColor colour;
    view->setPortDetailsFactory([&](const telemetry::PowerFlowComponents& components, const QColor& portColor) {
        handed = &components;
        colour = portColor;
        return new QWidget;
    });
    view->show();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::portOutput));
    EXPECT_EQ(view->model().state().detailsFocus, PowerFlowNode::portOutput);
    EXPECT_TRUE(view->model().state().showingPortDetails);
    EXPECT_TRUE(handed);
    // QColor keeps its channels as integers, so the expected colour is built from the same
    // fractions to round to the same values.
    EXPECT_EQ(colour, QColor::fromRgbF(0.95f, 0.78f, 0.2f));
    ASSERT_TRUE(view->detailsWindow());
    EXPECT_TRUE(view->detailsWindow()->isVisible());
}

TEST_F(SankeyViewTest, OpenPortDetailsFollowTheNewestSplit) {
    BatteryStatus status = onAdapterWithPortOutput(30, 5);
    auto view = make(status);
    // Two callbacks: the first builds the window on the click, the second brings an open window up
    // to date when new inputs arrive.
    view->setPortDetailsFactory(
        [&](const telemetry::PowerFlowComponents& components, const QColor& portColor) {
            auto* details = new PortOutputDetailsWindow(icons);
            details->setComponents(components, portColor, false);
            return details;
        },
        [](QWidget* window, const telemetry::PowerFlowComponents& components) {
            // The cast relies on the view passing back the window that the first callback made.
            // Only the components arrive here, so a fixed colour stands in for the port's, and the
            // test looks at texts alone.
            static_cast<PortOutputDetailsWindow*>(window)->setComponents(components, Qt::yellow, false);
        });
    view->show();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(*view, PowerFlowNode::portOutput));
    auto* details = dynamic_cast<PortOutputDetailsWindow*>(view->detailsWindow());
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->view()->shownTexts().contains("5.00 W"));

    status.typeCPorts[0].measuredOutboundWatts = 7.5;
    // Starts from the inputs in use, so nothing but the status differs from what the view already
    // has.
    PowerFlowSankeyModel::Inputs inputs = view->model().inputs();
    inputs.status = status;
    view->setInputs(inputs);
    EXPECT_TRUE(details->view()->shownTexts().contains("7.50 W"));
    // The old value must be gone as well, which rules out a second row added beside the first.
    EXPECT_FALSE(details->view()->shownTexts().contains("5.00 W"));
}

TEST_F(SankeyViewTest, EachTileIsAnAccessibleElementAndTheActingOnesAreButtons) {
    BatteryStatus status = onAdapterWithPortOutput(30, 5);
    auto view = make(status);
    view->setPortDetailsFactory([](const auto&, const QColor&) { return new QWidget; });
    view->show();
    // Goes through Qt's accessibility lookup, the same way in that a screen reader's bridge takes.
    QAccessibleInterface* diagram = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(diagram);
    const int tiles = int(view->currentScene().tiles.size());
    ASSERT_EQ(diagram->childCount(), tiles);
    std::map<QString, QAccessibleInterface*> byName;
    for (int i = 0; i < tiles; ++i) {
        QAccessibleInterface* tile = diagram->child(i);
        ASSERT_TRUE(tile && tile->isValid());
        // child() and indexOfChild() must be each other's inverse, and every tile must name the
        // diagram as its parent, or a reader could not walk the tree both ways.
        EXPECT_EQ(diagram->indexOfChild(tile), i);
        EXPECT_EQ(tile->parent(), diagram);
        byName[tile->text(QAccessible::Name)] = tile;
    }
    ASSERT_TRUE(byName.count("MacBook"));
    QAccessibleInterface* device = byName["MacBook"];
    EXPECT_EQ(device->role(), QAccessible::Button);
    EXPECT_EQ(device->text(QAccessible::Value), "出站连接已展开");
    QAccessibleInterface* cpu = nullptr;
    QAccessibleInterface* other = nullptr;
    QAccessibleInterface* portTile = nullptr;
    // Matches by prefix because these names carry the reading after the label. The CPU's, for one,
    // goes on after a full-width comma.
    for (auto& [name, tile] : byName) {
        if (name.startsWith("CPU")) cpu = tile;
        if (name.startsWith(QString::fromUtf8("其他硬件"))) other = tile;
        if (name.startsWith(QString::fromUtf8("接口供电"))) portTile = tile;
    }
    ASSERT_TRUE(cpu && other && portTile);
    EXPECT_EQ(other->role(), QAccessible::Button);
    EXPECT_EQ(portTile->role(), QAccessible::Button);
    EXPECT_NE(cpu->role(), QAccessible::Button);
    // The element offers an action interface but lists nothing in it, so assistive tools find
    // nothing to press.
    EXPECT_TRUE(cpu->actionInterface()->actionNames().isEmpty());
    EXPECT_TRUE(cpu->text(QAccessible::Name).startsWith(QString::fromUtf8("CPU，")));
    // Pressing the computer's element folds the outputs; its value follows.
    device->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(view->model().state().expanded);
    EXPECT_EQ(device->text(QAccessible::Value), "出站连接已折叠");
    // The children are counted from the present scene, so folding the outputs shortens the list at
    // once.
    EXPECT_EQ(diagram->childCount(), int(view->currentScene().tiles.size()));
    // `cpu` was fetched before the fold. An element a reader still holds must report itself
    // invalid once its tile has left the scene.
    EXPECT_FALSE(cpu->isValid()) << "the CPU tile left with the outputs";
}

TEST_F(SankeyViewTest, InteractiveTilesRegisterTheirFrames) {
    RegionReporter::Frames frames;  // outlives the reporters
    QWidget root;
    root.resize(500, 300);
    BatteryStatus status = onAdapter(30);
    PowerFlowSankeyModel::Inputs inputs;
    inputs.status = status;
    inputs.freshness = telemetry::PowerDataFreshness::fresh;
    // `root` owns this view and deletes it, so it is a plain pointer here, unlike the views made
    // by the fixture.
    auto* view = new PowerFlowSankeyView(runtime, icons, inputs, &root);
    // The offset of 20 and 30 is not zero on purpose for the checks below: a region reported in
    // the view's own coordinates would miss by that much.
    view->setGeometry(20, 30, 390, view->sizeHint().height());
    view->reportControlRegions(&root, frames);
    root.show();
    ASSERT_TRUE(frames.count("sankeyDeviceNode"));
    ASSERT_TRUE(frames.count("sankeyOtherNode"));
    // The reading has no port output, so there is no such tile and no region for it.
    EXPECT_FALSE(frames.count("sankeyPortNode"));
    const auto scene = view->currentScene();
    const auto& device = scene.tile(PowerFlowNode::macbook)->frame;
    // The view's offset in `root`, the padding of 4 and the tile's place in the diagram add up to
    // the region. One pixel is allowed for rounding.
    EXPECT_NEAR(frames["sankeyDeviceNode"].x(), 20 + 4 + device.x, 1);
    EXPECT_NEAR(frames["sankeyDeviceNode"].y(), 30 + 4 + device.y, 1);
    // Folds the outputs through the model instead of a click. The region of the vanished tile must
    // be withdrawn, not left behind at its old place.
    view->model().toggleExpanded();
    EXPECT_FALSE(frames.count("sankeyOtherNode"));
    EXPECT_TRUE(frames.count("sankeyDeviceNode"));
}

TEST_F(SankeyViewTest, ValuesEaseAndLayoutsFadeExceptUnderReduceMotion) {
    auto view = make(onAdapter(20));
    view->show();
    // Paints the 20 W picture before the reading changes, so the new values follow a state that
    // was actually drawn.
    view->grab();
    PowerFlowSankeyModel::Inputs in;
    in.status = onAdapter(25);
    in.freshness = telemetry::PowerDataFreshness::fresh;
    view->setInputs(in);
    EXPECT_TRUE(view->animatingValues());
    // Labels switch at once: the scene shown carries the new text.
    EXPECT_EQ(view->currentScene().bands.front().text, "25 W");
    // Ends the easing of the values before the layout changes, so the next check is about the fade
    // alone.
    view->finishAnimations();
    view->grab();
    view->model().toggleExpanded();
    EXPECT_TRUE(view->animatingLayout());
    view->finishAnimations();
    view->grab();
    // From here on a new value and a new layout must both take effect without any animation.
    view->setReduceMotion(true);
    in.status = onAdapter(30);
    view->setInputs(in);
    EXPECT_FALSE(view->animatingValues());
    view->model().toggleExpanded();
    EXPECT_FALSE(view->animatingLayout());
}

TEST_F(SankeyViewTest, AReadingThatChangesNothingDrawnStartsNoAnimation) {
    auto view = make(onAdapter(20));
    view->show();
    view->grab();
    view->finishAnimations();
    PowerFlowSankeyModel::Inputs in = view->model().inputs();
    // Hands back an unchanged copy of the inputs: being told again is no reason to animate.
    view->setInputs(in);
    EXPECT_FALSE(view->animatingValues());
    EXPECT_FALSE(view->animatingLayout());
    in.status = onAdapter(21);
    view->setInputs(in);
    EXPECT_TRUE(view->animatingValues());
    // The same reading again keeps the running animation where it is.
    runtime.advance(platform::seconds(0.1));
    view->grab();
    // Setting the 21 W reading a second time while its easing runs must not end the easing.
    view->setInputs(in);
    EXPECT_TRUE(view->animatingValues());
}

using voltaro::testing::worstDifference;

// Counts the paints a widget receives.
class PaintCounter final : public QObject {
public:
    // Installing a filter does not hand over ownership. The counters are locals declared after
    // their view, so they are destroyed first, and a QObject that goes away drops out as a filter.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Counts and passes on: the base class returns false, so the widget still gets the event
        // and paints as usual.
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Readings arrive every few seconds and most change nothing drawn: those repaint nothing. One
// that does change the drawing repaints it, and the glint freezing or moving on repaints too.
TEST_F(SankeyViewTest, OnlyAChangeOfTheDrawingOrOfTheGlintRepaints) {
    auto view = make(onAdapter(20));
    view->setSweepProgress(0.5);  // no frames of the sweep in between
    view->show();
    // The window system asks for the first paints when the window appears. They have to be over
    // before counting starts, or they would be taken for repaints caused by the test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->finishAnimations();
    // Delivers the updates still queued, so the counter below starts from a quiet view.
    QCoreApplication::processEvents();
    PaintCounter counter(*view);
    PowerFlowSankeyModel::Inputs in = view->model().inputs();
    view->setInputs(in);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "the same reading repainted the diagram";
    view->setSweepProgress(0.6);
    QCoreApplication::processEvents();
    // The count runs on from the 0 above, and moving the glint once must cost exactly one paint.
    EXPECT_EQ(counter.paints, 1) << "the glint moved without a repaint";
    in.status = onAdapter(25);
    view->setInputs(in);
    view->finishAnimations();
    QCoreApplication::processEvents();
    // At least one more than before. The exact number is left open because the change of values
    // may paint more than once.
    EXPECT_GE(counter.paints, 2) << "a new reading was not drawn";
    EXPECT_EQ(view->currentScene().bands.front().text, "25 W");
}

// A frame of the running sweep repaints only the stretch the glint lit and lights: what the
// window shows after each frame is what painting the whole diagram at that moment shows.
TEST_F(SankeyViewTest, EachFrameOfTheSweepLeavesTheWholePicture) {
    // A port output and a CPU share give the diagram several bands and tiles, so a strip repainted
    // too narrowly has more places to show.
    BatteryStatus status = onAdapterWithPortOutput(30, 5);
    status.hasPowerBreakdown = true;
    status.cpuPower = 8;
    status.hasCPUPower = true;
    QWidget window;
    auto view = makeInWindow(window, status);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->finishAnimations();
    ASSERT_TRUE(view->sweepTimerActive());
    PaintCounter counter(*view);
    // Eight steps of 0.37 s carry the glint through almost 3 s of virtual time, so the frames
    // catch it at different places.
    for (int step = 0; step < 8; ++step) {
        // The glint's moment is the runtime's wall clock: move it on and wait for the frame.
        runtime.advance(platform::seconds(0.37));
        // Read afresh in every step, because the grab at the end of a step paints the view too and
        // raises the count.
        const int before = counter.paints;
        // Real time passes here while the virtual clock stands still, so the frame and the full
        // paint below show the same moment.
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 5000)) << "no frame at step " << step;
        QCoreApplication::processEvents();
        // Takes what is on screen rather than asking the view to paint, since a new paint would
        // hide stale pixels. The view is a direct child of the window, so its geometry is the
        // right crop.
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage().copy(view->geometry());
        const QImage whole = view->grab().toImage();
        ASSERT_EQ(shown.size(), whole.size());
        // Both images drop their alpha channel, so the comparison is about colour alone.
        const QImage opaqueShown = shown.convertToFormat(QImage::Format_RGB32);
        EXPECT_LE(worstDifference(opaqueShown, whole.convertToFormat(QImage::Format_RGB32)), 2)
            << "stale pixels after the frame at step " << step;
    }
}

// Nobody sees an easing in a minimised window: the change shows at once there, and eases again
// once the window is back.
TEST_F(SankeyViewTest, AChangeOffScreenShowsAtOnce) {
    QWidget window;
    auto view = makeInWindow(window, onAdapter(20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->grab();
    PowerFlowSankeyModel::Inputs in = view->model().inputs();
    window.setWindowState(Qt::WindowMinimized);
    // The view must have heard of the minimising before the reading arrives, or it would still
    // ease.
    QCoreApplication::processEvents();
    in.status = onAdapter(25);
    view->setInputs(in);
    EXPECT_FALSE(view->animatingValues()) << "the values eased in a minimised window";
    window.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    // Paints the 25 W picture now that the window is back, before the next reading changes it.
    view->grab();
    in.status = onAdapter(30);
    view->setInputs(in);
    EXPECT_TRUE(view->animatingValues()) << "the values no longer ease on screen";
}

// The frame composites and the whole paint mask only the stretch the glint lights; the picture
// is the one that masking each whole layer gives, at the device's pixel ratio and under a host's
// scale (a lifted card) at a position that falls between pixels.
TEST_F(SankeyViewTest, SweepFramesDrawWhatMaskingTheWholeLayersDraws) {
    BatteryStatus status = onAdapter(30);
    status.hasPowerBreakdown = true;
    status.cpuPower = 8;
    status.hasCPUPower = true;
    status.gpuPower = 3;
    status.hasGPUPower = true;
    PowerFlowSankeyModel::Inputs inputs;
    inputs.status = status;
    inputs.freshness = telemetry::PowerDataFreshness::fresh;
    PowerFlowSankeyModel model(runtime, inputs);
    // There is no widget in this test to show, so the model is told directly that it appears.
    model.appear();
    struct Device {
        const char* name;
        double scale;
        QPointF origin;  // of the diagram, in device pixels
    };
    for (const Device& device :
         {Device{"1x", 1, {4, 4}}, Device{"2x", 2, {8, 8}}, Device{"lifted 1.02x", 1.02, {11.37, 7.81}},
          Device{"lifted 2.04x", 2.04, {9.5, 6.25}}}) {
        // With QTransform the left factor acts first: scale, then shift. At 1.02x, x = 10 lands on
        // 10.2 + 11.37 = 21.57.
        const QTransform transform = QTransform::fromScale(device.scale, device.scale) *
                                     QTransform::fromTranslate(device.origin.x(), device.origin.y());
        const auto grid = powerFlowLayerGrid(transform);
        ASSERT_TRUE(grid) << device.name;
        EXPECT_EQ(grid->scale, device.scale) << device.name;
        // The diagram's origin on the layers' pixels lands on the device's own position, within
        // a 256th of a pixel.
        const QPointF first = device.origin - grid->offset;
        EXPECT_NEAR(first.x(), std::round(first.x()), 1.0 / 256) << device.name;
        EXPECT_NEAR(first.y(), std::round(first.y()), 1.0 / 256) << device.name;
        // The whole layer masked by the mask's gradient, in the diagram's coordinates (the masked
        // layers hold nothing in the margin).
        auto wholeLayer = [&](const QImage& layer, const SweepMask& mask, const PowerFlowScene& scene) {
            // Splits the offset into whole pixels, used to crop, and the fraction that is left,
            // used to shift the gradient.
            const QPoint corner(int(grid->offset.x()), int(grid->offset.y()));
            const QPointF fraction = grid->offset - corner;
            // The crop is as large as the layer but starts at the corner, so it runs past the
            // right and bottom edges. QImage::copy fills that part with transparent pixels.
            QImage diagram = layer.copy(QRect(corner, layer.size()));
            // With the ratio set, the painter below works in diagram units. That is why the
            // fraction, which is in device pixels, is divided by the scale.
            diagram.setDevicePixelRatio(grid->scale);
            {
                QPainter p(&diagram);
                p.translate(fraction / grid->scale);
                // Keeps what the layer holds and multiplies it by the alpha of what is drawn over
                // it. The white of the gradient therefore never shows.
                p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                QLinearGradient gradient(mask.gradientStart + mask.translation, 0, mask.gradientEnd + mask.translation,
                                         0);
                // setColorAt accepts positions from 0 to 1, so the stops are clamped into that
                // range.
                for (const auto& stop : mask.stops)
                    gradient.setColorAt(std::clamp(stop.location, 0.0, 1.0),
                                        QColor::fromRgbF(1, 1, 1, float(stop.alpha)));
                // One unit wider than the scene on every side, so its edges are masked in full and
                // not by a partly covered pixel.
                p.fillRect(QRectF(-1, 0, scene.width + 2, scene.height + 2), gradient);
            }
            QImage out(layer.size(), QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            // Back to plain pixels, so the result is laid at the corner one to one without
            // scaling.
            diagram.setDevicePixelRatio(1);
            QPainter(&out).drawImage(corner, diagram);
            return out;
        };
        // Takes in both ends of the sweep, where the lit stretch is cut off at a side of the
        // diagram or lies outside it.
        for (double progress : {0.0, 0.3, 0.5, 0.8, 1.0}) {
            model.setFrozenProgress(progress);
            // 382 is the diagram's width in a view 390 wide, with the padding of 4 taken off each
            // side.
            const PowerFlowScene scene = model.scene(382);
            const PowerFlowLayers layers = renderPowerFlowLayers(scene, icons, false, *grid);
            // The moment is stored once in the style and reused for the masks below, so all three
            // pictures show the glint at the same place. The last value rounds the scale up: 1.02
            // gives 2 and 2.04 gives 3.
            const PowerFlowPaintStyle style{false, runtime.wallNow(), true, std::ceil(device.scale)};
            // The device: its pixels from the layers' first, the diagram where the transform puts it.
            QImage framed(layers.under.size(), QImage::Format_ARGB32_Premultiplied);
            // An opaque white ground is the same for all three pictures. QImage copies share their
            // pixels until one is painted on, so the copies do not affect each other.
            framed.fill(Qt::white);
            QImage whole = framed.copy();
            QImage direct = framed.copy();
            // The shift comes before the scale, so the offset stays in device pixels and is not
            // enlarged.
            auto onDevice = [&](QPainter& p) {
                p.translate(grid->offset);
                p.scale(device.scale, device.scale);
            };
            {
                QPainter p(&framed);
                onDevice(p);
                compositePowerFlowLayers(p, layers, scene, style);
            }
            {
                // The reference picture, in the order that matters for overlaps: the bodies, the
                // masked band colours, what lies over them, then the masked glyph colours. Bands
                // and symbols each use their own sweep profile.
                QPainter p(&whole);
                p.drawImage(0, 0, layers.under);
                p.drawImage(
                    0, 0,
                    wholeLayer(layers.bandColours,
                               sweepMask(scene.sweep, 0, scene.height, kBandSweepProfile, style.now, true), scene));
                p.drawImage(0, 0, layers.over);
                p.drawImage(
                    0, 0,
                    wholeLayer(layers.glyphColours,
                               sweepMask(scene.sweep, 0, scene.height, kSymbolSweepProfile, style.now, true), scene));
            }
            // A whole paint draws the bodies straight onto the target and only the lit stretch of
            // the colours.
            {
                QPainter p(&direct);
                onDevice(p);
                paintPowerFlowScene(p, scene, icons, style);
            }
            // Within the gradient table's rounding of a shifted start.
            EXPECT_LE(worstDifference(framed, whole), 2) << "progress " << progress << ", " << device.name;
            // Within the rounding of drawing translucent pieces one by one instead of as a layer
            // (a whole paint under a host's scale resamples its lit stretch).
            if (device.origin == grid->offset) {
                // Compared just for devices where the grid kept the diagram's origin as it was;
                // the others are covered by the layer comparison above.
                EXPECT_LE(worstDifference(direct, whole), 3) << "direct, progress " << progress << ", " << device.name;
            }
        }
    }
}

TEST_F(SankeyViewTest, EverySymbolTheDiagramNamesIsDrawn) {
    // The list is kept by hand, so a symbol newly used by the diagram has to be added here to be
    // covered.
    for (const char* name :
         {"battery.100", "battery.100.bolt", "laptopcomputer", "cpu", "square.grid.3x3", "cable.connector",
          "cable.connector.horizontal", "display", "ellipsis", "memorychip", "sun.max", "internaldrive", "wifi"}) {
        // A known name is not enough: the provider must also produce a picture for it at size 18.
        EXPECT_TRUE(icons.has(name)) << name;
        EXPECT_FALSE(icons.image(name, 18, Qt::black).isNull()) << name;
    }
}

}  // namespace
}  // namespace voltaro::views
