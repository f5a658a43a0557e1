/*
 * Drives the popover's widget list and its edit panel as live widgets on a clock the tests move by
 * hand. A test writes a setting or a published value, drains the runtime so that observers rebuild
 * the layout, then reads back visibility, geometry, texts or the layout signature. List and panel
 * share one settings object, so a click in either shows up in the other. Motion is a separate
 * step: the clock is advanced and applyMotion called before a card is expected in a new place.
 */
#include "app/menubar/popover_widget_list.h"

#include "app/menubar/popover_widget_parts.h"
#include "app/views/high_usage_list.h"
#include "app/views/popover_control_region_registry.h"
#include "app/views/popover_graph_view.h"
#include "app/views/ports_widget_view.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/menubar/popover_widget_region_registry.h"
#include "platform/qt/icon_provider.h"
#include "tests/menubar/menu_bar_fixture.h"
#include "tests/menubar/popover_banner_fakes.h"

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;
using voltaro::core::PopoverWidgetKey;
using K = PopoverWidgetKey;

namespace {

// A body for the keys whose views live in their own modules.
QWidget* labelBody(K key, QWidget* parent) {
    // The text is read up to its terminating null, so the raw value has to end in one.
    auto* label = new QLabel(QString::fromUtf8(voltaro::core::rawValue(key).data()), parent);
    label->setFixedHeight(20);
    return label;
}

// Holds the fakes, a root widget and the two widgets under test. The fakes are passed to the list
// by reference or pointer, so they have to outlive it.
class WidgetListTest : public MenuBarTest {
protected:
    FakeBannerServices banners;
    FakeHistories histories;
    FakeHighUsage highUsage;
    // Just two keys are defined. The ports test relies on "ports.power" being absent, so adding it
    // here would break that test.
    voltaro::views::PortsStringTable portsStrings =
        voltaro::views::PortsStringTable::parse("\"ports.title\" = \"接口\";\n\"ports.device\" = \"设备\";");
    platform::qt::IconProvider icons;
    std::vector<PowerModeAction> powerActions;
    std::unique_ptr<QWidget> rootWidget;  // after the application exists
    std::unique_ptr<PopoverWidgetList> list;
    std::unique_ptr<PopoverEditPanel> panel;
    // List and panel are children of rootWidget but owned by unique_ptr, so they go first. If the
    // root went first, Qt would delete its children and the later resets would delete them again.
    void TearDown() override {
        list.reset();
        panel.reset();
        rootWidget.reset();
    }

    void SetUp() override {
        MenuBarTest::SetUp();
        rootWidget = std::make_unique<QWidget>();
        rootWidget->resize(438, 900);
        voltaro::telemetry::BatteryStatus s;
        s.hasBatterySample = true;
        // Published before make(), so the first layout already sees a battery sample.
        battery.published.set(s);
    }
    // By default the list gets histories, high-usage data and port strings. With withHistories
    // false all three are null, which leaves the graph, high-usage and ports keys to whatever
    // `bodies` returns.
    void make(WidgetBodyFactory bodies = labelBody, bool withHistories = true) {
        // The initialiser is positional, so it has to follow the field order of the struct. The
        // lambda holds `this`, which stays valid because TearDown drops the list before the
        // fixture ends.
        WidgetListServices services{settings,
                                    battery,
                                    icons,
                                    runtime.main(),
                                    &banners,
                                    withHistories ? &histories : nullptr,
                                    withHistories ? &highUsage : nullptr,
                                    withHistories ? &portsStrings : nullptr,
                                    nullptr,
                                    [this](PowerModeAction a) { powerActions.push_back(a); },
                                    nullptr,
                                    bodies};
        list = std::make_unique<PopoverWidgetList>(services, rootWidget.get(), rootWidget.get());
        list->resize(390, list->sizeHint().height());
        panel = std::make_unique<PopoverEditPanel>(settings, icons, rootWidget.get());
        panel->resize(390, panel->sizeHint().height());
        // Qt reports a child as visible only while its ancestors are shown, so without this the
        // isVisible checks would fail.
        rootWidget->show();
        runtime.runUntilIdle();
    }
    // Lets the list's layout motion run to its end.
    void settle() {
        runtime.advance(platform::seconds(PopoverListMotion::kLayoutSeconds));
        list->applyMotion();
    }
};

TEST_F(WidgetListTest, CardsFollowTheStoredOrderAndFlagsAndKeepTheirWidgets) {
    make();
    // Defaults: high usage, specs and ports on; no port connected.
    EXPECT_EQ(list->shownCards(), (std::vector<K>{K::highUsage, K::specs}));
    // The signature has three fields parted by bars: the ids of the listed high-usage apps (none
    // here, "a,b,c" in a later test), the shown cards in order, and a digit that turns to 1 in the
    // banner test.
    EXPECT_EQ(list->layoutSignature(), "|highUsage,specs|0");
    PopoverCardWidget* specs = list->card(K::specs);
    const int specsY = specs->y(), highUsageY = list->card(K::highUsage)->y();
    settings.popoverWidgetOrder.set({"specs", "highUsage"});
    runtime.runUntilIdle();
    EXPECT_EQ(list->shownCards(), (std::vector<K>{K::specs, K::highUsage}));
    // The same pointer after the reorder proves that the card was moved, not rebuilt.
    EXPECT_EQ(list->card(K::specs), specs);
    // The cards glide to their new places over 0.2 s.
    EXPECT_TRUE(list->moving());
    // The new order is known but no time has passed, so the card still stands at its old y.
    EXPECT_EQ(specs->y(), specsY);
    runtime.advance(platform::seconds(0.1));
    list->applyMotion();
    // Half of the 0.2 s has run, so the card has to lie strictly between its two places.
    EXPECT_GT(specs->y(), highUsageY);
    EXPECT_LT(specs->y(), specsY);
    settle();
    EXPECT_FALSE(list->moving());
    EXPECT_LT(list->card(K::specs)->y(), list->card(K::highUsage)->y());
    EXPECT_EQ(specs->y(), highUsageY);
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    // Edit mode lists the ports card although no port is connected. Its key is not in the stored
    // order of two, and it is appended after them.
    EXPECT_EQ(list->layoutSignature(), "|specs,highUsage,ports|0");
}

TEST_F(WidgetListTest, UnderReduceMotionTheListTakesEachLayoutAtOnce) {
    make();
    WidgetListLook look;
    look.reduceMotion = true;
    // The look has to be set before the order changes, as it decides how the next layout is taken.
    list->setLook(look);
    const int highUsageY = list->card(K::highUsage)->y();
    settings.popoverWidgetOrder.set({"specs", "highUsage"});
    runtime.runUntilIdle();
    EXPECT_FALSE(list->moving());
    EXPECT_EQ(list->card(K::specs)->y(), highUsageY);
    settings.showSpecsInPopover.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(list->card(K::specs)->isVisible());
    // The reorder had put this card second. With specs hidden at once, it takes the top place
    // without any clock advance.
    EXPECT_EQ(list->card(K::highUsage)->y(), highUsageY);
}

TEST_F(WidgetListTest, ThePortsCardKeepsItsHeightWhenANewStatusArrivesOnScreen) {
    make();
    // No port is connected, so edit mode is what brings the ports card on screen.
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    settle();
    PopoverCardWidget* ports = list->card(K::ports);
    ASSERT_TRUE(ports && ports->isVisible());
    const int height = ports->height();
    // The current status is copied and changed in one field, so hasBatterySample stays true and
    // the percentage is the sole difference.
    auto s = battery.published.get();
    s.percentage = 55;
    battery.published.set(s);
    runtime.runUntilIdle();
    settle();
    EXPECT_EQ(ports->height(), height);
}

TEST_F(WidgetListTest, RemoveButtonSwitchesTheFlagOffAndKeepsTheOrder) {
    make();
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    // Copied before the click, to show that removing a card touches its flag and not its place.
    // Switched on again, it returns where it was.
    auto order = settings.popoverWidgetOrder.get();
    QWidget* remove = list->removeButton(K::specs);
    ASSERT_TRUE(remove && remove->isVisible());
    EXPECT_EQ(remove->toolTip(), QString::fromUtf8("移除「规格」小工具"));
    // Above the card's top-leading corner, outside the card.
    EXPECT_LT(remove->y(), list->card(K::specs)->y() + list->card(K::specs)->cardRect().top());
    QTest::mouseClick(remove, Qt::LeftButton);
    runtime.runUntilIdle();
    EXPECT_FALSE(settings.showSpecsInPopover.get());
    EXPECT_EQ(settings.popoverWidgetOrder.get(), order);
    // The card fades out where it was, then leaves.
    EXPECT_TRUE(list->card(K::specs)->isVisible());
    EXPECT_TRUE(list->moving());
    runtime.advance(platform::seconds(0.1));
    list->applyMotion();
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(list->card(K::specs)->graphicsEffect());
    ASSERT_TRUE(list->card(K::specs)->isVisible() && fade);
    // At 0.1 s of 0.2 s the fade is half done, hence 0.5. The tolerance leaves room for rounding
    // in the effect.
    EXPECT_NEAR(fade->opacity(), 0.5, 0.01);
    settle();
    EXPECT_FALSE(list->card(K::specs)->isVisible());
    // The panel offers the widgets that are switched off, so specs now joins power mode and
    // health.
    EXPECT_EQ(panel->chips(0), (std::vector<K>{K::specs, K::powerMode, K::health}));
}

TEST_F(WidgetListTest, ChipsAddTheirCardAndDoneEndsEditMode) {
    make();
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    // Group 0 holds the plain cards and group 1 the graphs. High usage, specs and ports are on by
    // default and so have no chip, even though the ports card needs edit mode to show here.
    EXPECT_EQ(panel->chips(0), (std::vector<K>{K::powerMode, K::health}));
    EXPECT_EQ(panel->chips(1), (std::vector<K>{K::levelGraph, K::tempGraph, K::wattsGraph, K::capacityGraph}));
    EXPECT_EQ(panel->chip(K::health)->toolTip(), QString::fromUtf8("点击添加「电池健康」"));
    QTest::mouseClick(panel->chip(K::health), Qt::LeftButton);
    runtime.runUntilIdle();
    EXPECT_TRUE(settings.showHealthInPopover.get());
    EXPECT_EQ(panel->chips(0), (std::vector<K>{K::powerMode}));
    // Health lands between specs and ports, its place in the default order, rather than at the
    // end.
    EXPECT_EQ(list->layoutSignature(), "|highUsage,specs,health,ports|0");
    panel->endEditMode();
    EXPECT_FALSE(settings.popoverEditMode.get());
    settings.popoverEditMode.set(true);
    // The runtime is not drained after edit mode is set again, so the button has to work before
    // observers have seen the new value.
    QTest::mouseClick(panel->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(settings.popoverEditMode.get());
}

TEST_F(WidgetListTest, TheDraggedCardIsAFadedGrabAndCardsReportTheirRegions) {
    make();
    settings.popoverEditMode.set(true);
    settings.draggingPopoverWidget.set(std::string("specs"));
    runtime.runUntilIdle();
    EXPECT_TRUE(list->dragGhost()->isVisible());
    // At the start the ghost covers exactly the card it stands for. The shrinking shows in its
    // scale, not in its geometry.
    EXPECT_EQ(list->dragGhost()->geometry(), list->card(K::specs)->geometry());
    // The feedback eases out over 0.12 s to 45 % and 98 %.
    auto* ghost = static_cast<DragGhost*>(list->dragGhost());
    EXPECT_TRUE(list->moving());
    runtime.advance(platform::seconds(PopoverListMotion::kDragSeconds));
    list->applyMotion();
    EXPECT_NEAR(ghost->opacity(), 0.45, 1e-9);
    EXPECT_NEAR(ghost->scale(), 0.98, 1e-9);
    settings.draggingPopoverWidget.set(std::nullopt);
    runtime.runUntilIdle();
    // And back when the drag ends.
    EXPECT_TRUE(list->dragGhost()->isVisible());
    runtime.advance(platform::seconds(PopoverListMotion::kDragSeconds));
    list->applyMotion();
    EXPECT_FALSE(list->dragGhost()->isVisible());
    EXPECT_TRUE(list->card(K::specs)->isVisible());
    const auto& frames = PopoverWidgetRegionRegistry::shared().frames;
    ASSERT_TRUE(frames.count("highUsage"));
    // The list was never moved from the root's origin, so the card's y is the same in the list's
    // and the root's coordinates.
    EXPECT_EQ(frames.at("highUsage").top(), list->card(K::highUsage)->y());
}

TEST_F(WidgetListTest, PowerModeShowsTheSystemStateAndAsksForItsOpposite) {
    make();
    settings.popoverShowPowerMode.set(true);
    auto s = battery.published.get();
    // The published state is on, so a click has to ask for disable. The card takes the state from
    // the battery status, not from earlier clicks.
    s.isLowPowerMode = true;
    battery.published.set(s);
    runtime.runUntilIdle();
    QWidget* body = list->card(K::powerMode)->body();
    QTest::mouseClick(body, Qt::LeftButton);
    // Asserted, because the next line indexes the vector.
    ASSERT_EQ(powerActions.size(), 1u);
    EXPECT_EQ(powerActions[0], PowerModeAction::disable);
}

TEST_F(WidgetListTest, KeysWithoutAViewGetNoCard) {
    // The factory yields null for each key it is asked for, and the histories, high-usage data and
    // port strings are missing too.
    make([](K, QWidget*) -> QWidget* { return nullptr; }, false);
    settings.popoverShowPowerMode.set(true);
    // Switched on yet expected to be absent: a flag alone gives no card when nothing supplies a
    // body.
    settings.popoverShowWattsGraph.set(true);
    runtime.runUntilIdle();
    // Specs, health and power mode are the list's own; the others need their module's view.
    EXPECT_EQ(list->shownCards(), (std::vector<K>{K::specs, K::powerMode}));
}

TEST_F(WidgetListTest, BannersShowTheirTextsAndActions) {
    make();
    banners.showBanner.set(true);
    // Both items carry true, yet the summary checked below names just the second.
    banners.check.set(std::vector<SystemCheckItem>{{"充电上限", true}, {"优化电池充电", true}});
    banners.ready.set(true);
    // Version, service status and nativeReady are plain fields that notify nobody, so they are set
    // before the runtime is drained and the banners read them.
    banners.version = "2.4.1";
    banners.serviceStatus = 2;
    banners.nativeReady = true;
    runtime.runUntilIdle();
    auto* helper = list->helperBanner();
    ASSERT_TRUE(helper->isVisible());
    EXPECT_EQ(helper->text(), QString::fromUtf8("放电与 SMC 充电控制需要特权辅助工具（当前：未注册）"));
    std::vector<QString> titles;
    for (auto* b : helper->buttons()) titles.push_back(b->text());
    // The order matters beyond looks: the clicks below pick the buttons by index, 0 for install
    // and 2 for system settings.
    EXPECT_EQ(titles, (std::vector<QString>{QString::fromUtf8("安装"), QString::fromUtf8("用管理员密码安装"),
                                            QString::fromUtf8("打开系统设置")}));
    QTest::mouseClick(helper->buttons()[0], Qt::LeftButton);
    // The fake keeps the completion callback of the install request, and the test answers it by
    // hand. at() throws if the click made no request.
    banners.installs.at(0)(true, "等待批准");
    runtime.runUntilIdle();
    EXPECT_EQ(helper->message(), QString::fromUtf8("已提交安装：等待批准"));
    // The request was accepted but still waits for approval, so it does not count as a success
    // yet.
    EXPECT_EQ(banners.successes, 0);
    QTest::mouseClick(helper->buttons()[2], Qt::LeftButton);
    EXPECT_EQ(banners.loginItemsOpened, 1);

    ASSERT_TRUE(list->systemCheckBanner()->isVisible());
    EXPECT_EQ(list->systemCheckBanner()->summary(), QString::fromUtf8("系统设置可能干扰充电控制：优化电池充电"));
    QTest::mouseClick(list->systemCheckBanner(), Qt::LeftButton);
    EXPECT_EQ(banners.batterySettingsOpened, 1);
    // Helper and system-check banners are both up and the last field is 1, so it does not count
    // them.
    EXPECT_EQ(list->layoutSignature(), "|highUsage,specs|1");
}

TEST_F(WidgetListTest, WithoutTheLowPowerSwitchThePowerModeKeyGetsNoCard) {
    // The fields after runtime.main() are left at their defaults, so no power-mode callback is
    // passed.
    WidgetListServices services{settings, battery, icons, runtime.main()};
    settings.popoverShowPowerMode.set(true);
    // Lives on the stack with rootWidget as parent. It is destroyed when the test body ends,
    // before TearDown deletes the root, so Qt does not try to delete it.
    PopoverWidgetList bare(services, rootWidget.get(), rootWidget.get());
    runtime.runUntilIdle();
    EXPECT_EQ(bare.shownCards(), (std::vector<K>{K::specs}));
}

TEST_F(WidgetListTest, GraphCardsFollowTheirHistories) {
    make();
    settings.popoverShowWattsGraph.set(true);
    settings.showLevelGraphInPopover.set(true);
    runtime.runUntilIdle();
    // The static cast is unchecked. It holds because make() passes the histories, from which the
    // list builds a graph view instead of the label from labelBody.
    auto* watts = static_cast<voltaro::views::PopoverGraphView*>(list->card(K::wattsGraph)->body());
    EXPECT_EQ(watts->content().caption, "记录中…");
    EXPECT_EQ(watts->content().title, "功耗：");
    // Two samples make a curve. The caption takes the newest, 12.84, shown with one decimal as
    // "12.8 W".
    histories.watts.set({{{}, 3.0}, {{}, 12.84}});
    histories.level.set({{{}, 50}});
    runtime.runUntilIdle();
    EXPECT_EQ(watts->content().caption, "12.8 W");
    EXPECT_EQ(watts->content().points.size(), 2u);
    auto* level = static_cast<voltaro::views::PopoverGraphView*>(list->card(K::levelGraph)->body());
    // One level sample is not enough for a curve, so the waiting caption stays.
    EXPECT_EQ(level->content().caption, "记录中…（电量变化后出现曲线）");
    // The level graph draws in the accent colour, the metric graphs in their own.
    EXPECT_EQ(level->content().colour, QColor(0, 122, 255));
    EXPECT_EQ(watts->content().colour, voltaro::views::kGraphPurple);
}

TEST_F(WidgetListTest, TheHighUsageCardListsTheTopThreeAndKeysTheSignature) {
    make();
    auto* card = list->card(K::highUsage);
    ASSERT_TRUE(card);
    voltaro::views::HighUsageList* rows = nullptr;
    // Every child widget is tested by its C++ type, so the search does not depend on object names
    // or on how deep the list is nested. With several matches the last would win.
    for (auto* w : card->body()->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<voltaro::views::HighUsageList*>(w)) rows = found;
    ASSERT_TRUE(rows);
    // An empty list has two texts: still measuring until `measured` is set, and no data
    // afterwards.
    EXPECT_EQ(rows->emptyText(), QString::fromUtf8("正在测量…"));
    highUsage.measured.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(rows->emptyText(), QString::fromUtf8("暂无耗电数据"));
    highUsage.apps.set(
        {{"a", "Safari", 4.2, {}}, {"b", "Mail", 0.3, {}}, {"c", "Xcode", 9, {}}, {"d", "Music", 1, {}}});
    runtime.runUntilIdle();
    EXPECT_EQ(rows->rows().size(), 3u);
    // The first three apps are kept in the order given, not sorted: Mail at 0.3 stays while Music
    // at 1 is dropped. Sorting by use is left to the source.
    EXPECT_EQ(list->layoutSignature(), "a,b,c|highUsage,specs|0");
}

TEST_F(WidgetListTest, ThePortsCardShowsOnceAPortIsConnectedAndItsSwitchFlipsTheDetails) {
    make();
    // The card may be missing altogether or merely hidden; either counts as not shown.
    EXPECT_FALSE(list->card(K::ports) && list->card(K::ports)->isVisible());
    auto s = battery.published.get();
    voltaro::telemetry::TypeCPortInfo port;
    port.isActive = true;
    port.usbDeviceName = "iPhone";
    s.typeCPorts = {port};
    battery.published.set(s);
    runtime.runUntilIdle();
    ASSERT_TRUE(list->card(K::ports) && list->card(K::ports)->isVisible());
    auto* view = static_cast<voltaro::views::PortsWidgetView*>(list->card(K::ports)->body());
    QStringList texts = view->shownTexts();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("接口")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("设备")));
    EXPECT_TRUE(texts.contains("ports.power"));  // a key missing from the table shows itself
    // The expected label is computed from the port itself, so the test does not pin its wording.
    EXPECT_TRUE(texts.contains(QString::fromStdString(port.connectedDeviceLabel())));
    // Label and switch both flip the setting: the label turns the details on here and the switch
    // turns them off below. The setting changes at once, the view's texts after the runtime is
    // drained.
    QTest::mouseClick(view->detailsLabel(), Qt::LeftButton);
    EXPECT_TRUE(settings.showPortsTechnicalDetails.get());
    runtime.runUntilIdle();
    EXPECT_TRUE(view->shownTexts().contains("ports.section.measured"));
    QTest::mouseClick(view->detailsSwitch(), Qt::LeftButton);
    EXPECT_FALSE(settings.showPortsTechnicalDetails.get());
    const auto& controls = voltaro::views::PopoverControlRegionRegistry::shared().frames;
    EXPECT_TRUE(controls.count("portsControls"));
}

TEST_F(WidgetListTest, EverySymbolTheListAndPanelNameIsDrawn) {
    std::vector<std::string> names{"minus.circle.fill",
                                   "line.3.horizontal",
                                   "leaf",
                                   "arrow.triangle.2.circlepath",
                                   "exclamationmark.triangle.fill",
                                   "arrow.up.right.square",
                                   "arrow.down.circle.fill",
                                   "xmark",
                                   "bolt.badge.clock",
                                   "circle",
                                   "checkmark.circle.fill",
                                   "cable.connector"};
    // Adds the chip symbol of each widget key, so a new key whose symbol has no drawing fails here
    // by name.
    for (auto key : voltaro::core::allCases<K>()) names.push_back(widgetChipSymbol(key));
    for (const auto& name : names) EXPECT_TRUE(icons.has(QString::fromStdString(name))) << name;
}

}  // namespace
