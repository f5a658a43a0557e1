// Long presses and reorder drags on the popover's real content, bound to the status item
// controller as the application binds them, with pointer events sent through the content's
// window so Qt picks their receivers as it does on screen.
#include <gtest/gtest.h>

#include <QTest>

#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/menu_bar_panel.h"
#include "app/menubar/popover_widget_list.h"
#include "app/menubar/popover_widget_parts.h"
#include "app/menubar/popover_widget_region_registry.h"
#include "app/views/hover_marquee_text.h"
#include "app/views/port_output_details_view.h"
#include "app/views/power_flow_sankey_view.h"
#include "app/views/ports_widget_view.h"
#include "platform/qt/icon_provider.h"
#include "tests/menubar/popover_banner_fakes.h"
#include "tests/menubar/status_bar_fixture.h"

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;
using K = voltaro::core::PopoverWidgetKey;

namespace {

// A test sets the flags it needs, calls `makeWithContent()`, and only then uses the pointer
// helpers: `view` is null until the controller has opened the popover.
class PopoverGesturesTest : public StatusBarControllerTest {
protected:
    FakePopoverCharge popoverCharge;
    FakeBannerServices banners;
    FakeHistories histories;
    FakeHighUsage highUsage;
    voltaro::views::PortsStringTable portsStrings =
        voltaro::views::PortsStringTable::parse("\"ports.title\" = \"接口\";");
    platform::qt::IconProvider icons;
    // The content belongs to its parent window or to the real panel, so this pointer only watches
    // it and turns null once it is destroyed.
    QPointer<MenuBarContentView> view;
    std::unique_ptr<QWidget> window;  // the content's window, as the panel holds it

    QPointer<voltaro::views::PowerFlowSankeyView> diagram;
    bool withDiagram = false;
    // The popover's real window, its outside-press and key rules, in place of the recording one.
    bool withRealPanel = false;
    // Built from the base fixture's workspace and runtime, which exist before this class's members
    // do. The real panel is given a reference to it, so the controller is reset in `TearDown()`
    // before this goes.
    platform::qt::ScreenModel screens{workspace, runtime.main()};
    // Borrowed from the panel factory, which gives ownership away. It also selects the branch in
    // the content factory: non-null means the content goes into the panel, and `window` stays
    // null.
    MenuBarPanel* realPanel = nullptr;

    // Sets the reading and the settings first, then the factories, then makes the controller and
    // opens the popover. The factories run during those last steps and read the flags and members
    // then, so a flag set after this call has no effect.
    void makeWithContent() {
        auto s = reading(64);
        s.isPluggedIn = true;
        s.hasLivePowerTelemetry = true;
        s.adapterInputPower = 30;
        s.systemLoadPower = 30;
        // One active port with a name and an output: the ports card needs a text for a drag to
        // start on, and the diagram needs a port tile to press.
        voltaro::telemetry::TypeCPortInfo port;
        port.isActive = true;
        port.portNumber = 1;
        port.usbDeviceName = "iPhone";
        port.measuredOutboundWatts = 5;
        s.typeCPorts = {port};
        battery.published.set(s);
        // The specs card is last, so dragging either of the other two onto it must move that card
        // down the stored order.
        settings.popoverWidgetOrder.set({"levelGraph", "ports", "specs"});
        // Switches every card off before enabling three, so the list does not depend on which
        // cards are enabled by default.
        for (auto key : voltaro::core::allCases<K>()) voltaro::core::setEnabled(key, false, settings);
        voltaro::core::setEnabled(K::levelGraph, true, settings);
        voltaro::core::setEnabled(K::ports, true, settings);
        voltaro::core::setEnabled(K::specs, true, settings);
        contentFactory = [this](PopoverContent::Setup setup, MenuBarVisualStateStore& store) {
            ContentServices services{battery, popoverCharge, settings, store, icons};
            services.banners = &banners;
            services.histories = &histories;
            services.highUsage = &highUsage;
            services.portsStrings = &portsStrings;
            if (withDiagram)
                services.diagram = [this](QWidget* parent) {
                    voltaro::views::PowerFlowSankeyModel::Inputs inputs;
                    inputs.status = battery.published.get();
                    inputs.freshness = voltaro::telemetry::PowerDataFreshness::fresh;
                    // The parent passed in owns the diagram. The fixture keeps only a watching
                    // pointer, through which the tests read the scene and the state.
                    diagram = new voltaro::views::PowerFlowSankeyView(runtime, icons, inputs, parent);
                    diagram->setPortDetailsFactory([this](const auto& components, const QColor& colour) {
                        auto* details = new voltaro::views::PortOutputDetailsWindow(icons);
                        details->setComponents(components, colour, false);
                        return details;
                    });
                    return diagram.data();
                };
            // Relies on the panel factory having run before the content factory. In the other
            // order `realPanel` would still be null and the content would go into the plain
            // window.
            if (realPanel) {
                view = new MenuBarContentView(std::move(services), std::move(setup));
                realPanel->setContent(view);
                return makePopoverContent(view);
            }
            // With the recording panel nothing gives the content a window, so one is made here at
            // a fixed size. As the content's parent it also deletes it, in `window.reset()`.
            window = std::make_unique<QWidget>();
            window->resize(438, 900);
            view = new MenuBarContentView(std::move(services), std::move(setup), window.get());
            return makePopoverContent(view);
        };
        if (withRealPanel)
            panelFactory = [this]() -> std::unique_ptr<PopoverPanel> {
                auto made = std::make_unique<MenuBarPanel>(runtime, screens, workspace, MenuBarPanel::Options{});
                // Without animation, the panel's visibility can be checked straight after an
                // event, with no time to wait out.
                made->setAnimates(false);
                realPanel = made.get();
                return made;
            };
        make();
        // The content is made on the popover's first opening.
        controller->togglePopover();
        // Showing the window creates its native handle. Before that `windowHandle()` is null and
        // there is nothing to send pointer events to.
        if (!realPanel) window->show();
        // Lets work timed on the runtime's clock finish, then lays the content out, so that the
        // points the tests compute match where the cards are.
        runtime.advance(platform::seconds(2));
        view->layoutNow();
    }
    // The controller goes first, while the content it was bound to still exists, then the window
    // with the content. Both go before the fakes, which are members of this fixture and so last
    // until its destructor.
    void TearDown() override {
        controller.reset();
        window.reset();
        StatusBarControllerTest::TearDown();
    }

    QWindow* handle() { return view->window()->windowHandle(); }
    // Pointer events are sent to the window, so a point in a widget's own coordinates has to be
    // mapped to the window's before it is pressed.
    QPoint inWindow(QWidget* w, QPoint at) { return w->mapTo(view->window(), at); }
    void press(QPoint at) { QTest::mousePress(handle(), Qt::LeftButton, {}, at); }
    void move(QPoint at) { QTest::mouseMove(handle(), at); }
    void release(QPoint at) { QTest::mouseRelease(handle(), Qt::LeftButton, {}, at); }
    PopoverCardWidget* card(K key) { return view->widgetList()->card(key); }
    // Uses the card without a null check: the key must be one of the cards the list shows.
    QPoint centreOf(K key) { return inWindow(card(key), card(key)->rect().center()); }
};

}  // namespace

namespace {

// Where on a card a drag starts: every part of it starts the same reorder.
struct DragStart {
    const char* name;
    K card;
    // A point of the card's body, in the body's coordinates.
    std::function<QPoint(QWidget& body)> at;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const DragStart& start, std::ostream* os) {
    *os << start.name;
}

// Without a marquee text it returns a point outside any body, so the test stops at its `contains`
// check rather than pressing somewhere unintended.
QPoint onFirstMarquee(QWidget& body) {
    auto texts = body.findChildren<voltaro::views::HoverMarqueeText*>();
    if (texts.isEmpty()) return {-1, -1};
    return texts.front()->mapTo(&body, texts.front()->rect().center());
}

// The fixture already derives from `testing::Test`, so only the parameter interface is added.
// `TestWithParam` would bring in a second `Test` base.
class ReorderFromEveryPart : public PopoverGesturesTest, public ::testing::WithParamInterface<DragStart> {};

TEST_P(ReorderFromEveryPart, MovesTheCardAndStoresTheOrder) {
    makeWithContent();
    // Edit mode is set directly, so the drag needs no long press first. The layout is then brought
    // up to date, because the start point is read from it.
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    view->layoutNow();
    PopoverCardWidget* dragged = card(GetParam().card);
    ASSERT_TRUE(dragged && dragged->isVisible()) << GetParam().name;
    QPoint inBody = GetParam().at(*dragged->body());
    ASSERT_TRUE(dragged->body()->rect().contains(inBody)) << GetParam().name;
    QPoint start = inWindow(dragged->body(), inBody);
    press(start);
    // Two pixels are enough to begin the drag. The dragged key is checked here, before the pointer
    // reaches another card, so a drag that never began is not mistaken for a failed reorder.
    move(start + QPoint(0, 2));
    runtime.runUntilIdle();
    ASSERT_EQ(settings.draggingPopoverWidget.get(), std::string(voltaro::core::rawValue(GetParam().card)));
    // Over the last card, in steps, as a pointer moves.
    QPoint target = centreOf(K::specs);
    // Each step is a quarter of the way: for a target 200 pixels below, the pointer goes to 50,
    // 100, 150 and 200. The last step lands on the target itself, where the button is released.
    for (int step = 1; step <= 4; ++step) {
        move(start + (target - start) * step / 4);
        // Matches the 0.2 s that a list move lasts in `PopoverListMotion`, so a reorder started by
        // one step can settle before the next.
        runtime.advance(platform::seconds(0.2));
    }
    release(target);
    runtime.runUntilIdle();
    auto order = settings.popoverWidgetOrder.get();
    // Position in the stored order. The graph starts at 0 and the specs card at 2, so a drag that
    // worked leaves the graph's number the greater.
    auto at = [&](K key) {
        return std::find(order.begin(), order.end(), std::string(voltaro::core::rawValue(key))) - order.begin();
    };
    EXPECT_GT(at(GetParam().card), at(K::specs)) << GetParam().name;
    EXPECT_FALSE(settings.draggingPopoverWidget.get());
}

// The graph is pressed near its top and ten pixels above its bottom edge, the ports card on a
// row's text. The names become part of the test names, so they have to be unique and without
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Parts, ReorderFromEveryPart,
    ::testing::Values(DragStart{"GraphTitle", K::levelGraph, [](QWidget&) { return QPoint(40, 6); }},
                      DragStart{"GraphPlot", K::levelGraph,
                                [](QWidget& body) { return QPoint(body.width() / 2, body.height() - 10); }},
                      DragStart{"PortsRows", K::ports, onFirstMarquee}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using voltaro::telemetry::PowerFlowNode;

// A press held on a tile of the diagram: the tiles that act are controls, so the press does
// only what the tile does; a tile that does nothing lets the press start edit mode.
struct TilePress {
    const char* name;
    PowerFlowNode node;
    // The three flags are the expected results after release, in the order edit mode, outputs
    // collapsed, details window open. Each case sets exactly one.
    bool entersEditMode;
    bool collapses;
    bool opensDetails;
};

void PrintTo(const TilePress& press, std::ostream* os) {
    *os << press.name;
}

class TileLongPress : public PopoverGesturesTest, public ::testing::WithParamInterface<TilePress> {};

// All three effects are checked for each tile, so a tile that does its own action and also lets
// the long press through fails.
TEST_P(TileLongPress, DoesOneThingOnly) {
    withDiagram = true;
    makeWithContent();
    ASSERT_TRUE(diagram && diagram->isVisible());
    // The scene is kept in a local because `tile()` returns a pointer into it, or null for a node
    // it does not show.
    const auto scene = diagram->currentScene();
    const auto* tile = scene.tile(GetParam().node);
    ASSERT_TRUE(tile) << GetParam().name;
    // Tile frames are relative to the diagram's drawing area, so its corner is added. With the
    // corner at (10, 20), a frame at (100, 40) of 60 by 50 has its centre at (140, 85).
    QPointF local = diagram->diagramRect().topLeft() + QPointF(tile->frame.x + tile->frame.width / 2,
                                                              tile->frame.y + tile->frame.height / 2);
    QPoint at = inWindow(diagram, local.toPoint());
    press(at);
    runtime.advance(platform::seconds(0.6));  // held past the 0.5 s of a long press
    release(at);
    runtime.runUntilIdle();
    EXPECT_EQ(settings.popoverEditMode.get(), GetParam().entersEditMode) << GetParam().name;
    // The outputs start expanded, so finding them not expanded means the press collapsed them.
    EXPECT_EQ(!diagram->model().state().expanded, GetParam().collapses) << GetParam().name;
    EXPECT_EQ(diagram->detailsWindow() != nullptr, GetParam().opensDetails) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Tiles, TileLongPress,
                         ::testing::Values(TilePress{"MacBook", PowerFlowNode::macbook, false, true, false},
                                           TilePress{"Port", PowerFlowNode::portOutput, false, false, true},
                                           TilePress{"Other", PowerFlowNode::other, false, false, true},
                                           TilePress{"Cpu", PowerFlowNode::cpu, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both clicks press and release with no runtime time in between, so the long press cannot come due
// and edit mode must stay off. The second click must undo the first.
TEST_F(PopoverGesturesTest, AShortClickOnTheComputerTileTogglesTheOutputs) {
    withDiagram = true;
    makeWithContent();
    // The tile moves when the outputs go: it is looked up before each click.
    auto deviceTile = [this] {
        const auto scene = diagram->currentScene();
        const auto f = scene.tile(PowerFlowNode::macbook)->frame;
        return inWindow(diagram,
                        (diagram->diagramRect().topLeft() + QPointF(f.x + f.width / 2, f.y + f.height / 2)).toPoint());
    };
    QTest::mouseClick(handle(), Qt::LeftButton, {}, deviceTile());
    runtime.runUntilIdle();
    EXPECT_FALSE(diagram->model().state().expanded);
    QTest::mouseClick(handle(), Qt::LeftButton, {}, deviceTile());
    runtime.runUntilIdle();
    EXPECT_TRUE(diagram->model().state().expanded);
    EXPECT_FALSE(settings.popoverEditMode.get());
}

}  // namespace

namespace {

class DetailsWindowTest : public PopoverGesturesTest {
protected:
    // The node must have a tile in the current scene, as the result is used unchecked. After a
    // collapse the tile for other hardware is gone.
    QPoint tileCentre(PowerFlowNode node) {
        const auto scene = diagram->currentScene();
        const auto f = scene.tile(node)->frame;
        return inWindow(diagram,
                        (diagram->diagramRect().topLeft() + QPointF(f.x + f.width / 2, f.y + f.height / 2)).toPoint());
    }
    // Clicks the tile as a user would and returns the window the diagram then reports, which is
    // null if none opened, so callers assert on it first.
    QWidget* openOther() {
        QTest::mouseClick(handle(), Qt::LeftButton, {}, tileCentre(PowerFlowNode::other));
        runtime.runUntilIdle();
        return diagram->detailsWindow();
    }
    // A closed window goes on the next turn of the event loop.
    bool detailsGone() {
        // `deleteLater()` leaves an event that ordinary event processing may hold back. Asking for
        // that type with a null receiver delivers it for all objects, so the question below is
        // asked after the closed window is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !diagram->detailsWindow();
    }
};

// Needs the real panel, since the risk is that Escape or the press also closes the popover. Each
// way of closing gets its own details window, and the panel must stay visible after both.
TEST_F(DetailsWindowTest, EscapeAndAPressElsewhereCloseTheDetailsAndLeaveThePopoverOpen) {
    withDiagram = true;
    withRealPanel = true;
    makeWithContent();
    ASSERT_TRUE(realPanel && realPanel->isVisible());
    QWidget* details = openOther();
    ASSERT_TRUE(details && details->isVisible());
    EXPECT_EQ(details->size(), QSize(280, 267));
    // The key goes to the details' own window handle, not to the popover's.
    QTest::keyClick(details->windowHandle(), Qt::Key_Escape);
    runtime.runUntilIdle();
    EXPECT_TRUE(detailsGone());
    EXPECT_TRUE(realPanel->isVisible());

    ASSERT_TRUE(openOther());
    // The specs card is inside the popover but outside the details, so the press must dismiss only
    // the details and must not start edit mode.
    QTest::mouseClick(handle(), Qt::LeftButton, {}, centreOf(K::specs));
    runtime.runUntilIdle();
    EXPECT_TRUE(detailsGone());
    EXPECT_TRUE(realPanel->isVisible());
    EXPECT_FALSE(settings.popoverEditMode.get());
}

// Compares the change in position, not the position itself, so the result does not depend on where
// the windows were first placed.
TEST_F(DetailsWindowTest, TheDetailsMoveWithTheirTileAndGoWithIt) {
    withDiagram = true;
    makeWithContent();
    QWidget* details = openOther();
    ASSERT_TRUE(details);
    const QPoint before = details->pos();
    window->move(window->pos() + QPoint(30, 40));
    runtime.runUntilIdle();
    EXPECT_EQ(details->pos(), before + QPoint(30, 40));
    // Collapsed, the diagram shows no other-hardware tile: its details close.
    diagram->activate(PowerFlowNode::macbook);
    runtime.runUntilIdle();
    EXPECT_TRUE(detailsGone());
}

}  // namespace
