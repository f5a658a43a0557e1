/*
 * Checks the popover's sizing, placement and widget ordering first as plain functions, then
 * through a controller wired to fakes. In the controller tests time moves only through advance,
 * and the test itself reports the panel's show and close through its delegate, so each stage of an
 * opening or closing can be examined separately. Work the controller defers to the next turn shows
 * up after advance(0). Control and widget regions live in shared registries, which the fixture
 * empties around each test.
 */
#include <gtest/gtest.h>

#include "app/menubar/popover_presentation.h"
#include "app/menubar/popover_widget_region_registry.h"
#include "app/views/popover_control_region_registry.h"
#include "platform/notification_center.h"
#include "tests/menubar/status_bar_fixture.h"

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;
using Type = PopoverContent::PointerEvent::Type;

namespace {

// The cap leaves 48 pt of the screen's height free: 1080 - 48 = 1032. For a height of 300 that
// would give 252, so the floor of 320 applies. With no screen known the cap is a fixed 852.
TEST(PopoverPresentation, TheContentHeightCap) {
    EXPECT_EQ(contentHeightCap(QRectF(0, 0, 1920, 1080)), 1032);
    EXPECT_EQ(contentHeightCap(QRectF(0, 0, 800, 300)), 320);
    EXPECT_EQ(contentHeightCap(std::nullopt), 852);
}

// A fitting size has to pass two checks: it must lie within the limits, and it must differ enough
// from the current size. Against a height of 309, 309.4 is only 0.4 off and is ignored, while 310
// is a full point off and resizes. A difference in one dimension is enough, as 437 by 309 shows.
TEST(PopoverPresentation, ContentSizesAreAcceptedInclusivelyAndAboveHalfAPoint) {
    struct Case {
        const char* name;
        QSizeF fitting;
        bool changes;
    };
    const QSizeF current(438, 309);
    const Case cases[] = {
        {"too tall: 1250", {438, 1250}, false},
        {"309.4 is within the threshold", {438, 309.4}, false},
        {"310 resizes", {438, 310}, true},
        {"1200 high, inclusive", {438, 1200}, true},
        {"80 high, inclusive", {438, 80}, true},
        {"79 is too low", {438, 79}, false},
        {"200 wide, inclusive", {200, 309}, true},
        {"801 wide", {801, 309}, false},
        {"the width alone changes", {437, 309}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(popoverContentSizeChange(current, c.fitting).has_value(), c.changes) << c.name;
}

// A 1512 x 982 screen whose menu bar is 32 pt deep, with a notch between x 660 and 852.
platform::qt::ScreenFacts notchedScreen() {
    platform::qt::ScreenFacts s;
    s.frame = QRectF(0, 0, 1512, 982);
    s.visibleFrame = QRectF(0, 0, 1512, 950);
    s.topSafeAreaInset = 32;
    s.auxiliaryTopLeftArea = QRectF(0, 950, 660, 32);
    s.auxiliaryTopRightArea = QRectF(852, 950, 660, 32);
    return s;
}

// Rectangles here have y growing upwards, so a panel's top is y plus height and the safe top is
// 982 - 32 = 950. The first panel tops out at 600 + 366 = 966 and spans x 600 to 1038, across the
// notch, so it drops by 966 - 950 = 16. In the last case the top is 975; dropping by 25 would put
// y at -20, so there is no result.
TEST(PopoverPresentation, NotchAvoidance) {
    auto screen = notchedScreen();
    // A panel whose top reaches 966 over the notch moves down by 16, keeping x and size.
    EXPECT_EQ(notchAvoidingFrame(QRectF(600, 600, 438, 366), screen), QRectF(600, 584, 438, 366));
    // Beside the notch, or already below the safe top: it stays.
    EXPECT_EQ(notchAvoidingFrame(QRectF(1000, 600, 438, 366), screen), std::nullopt);
    // The top is 500 + 446 = 946, under the safe top of 950, although the panel's x range crosses
    // the notch.
    EXPECT_EQ(notchAvoidingFrame(QRectF(600, 500, 438, 446), screen), std::nullopt);
    // No inset, no notch.
    screen.topSafeAreaInset = 0;
    EXPECT_EQ(notchAvoidingFrame(QRectF(600, 600, 438, 366), screen), std::nullopt);
    // Without auxiliary areas the whole width is the gap.
    auto plain = notchedScreen();
    plain.auxiliaryTopLeftArea.reset();
    plain.auxiliaryTopRightArea.reset();
    // This is the x position that stayed put beside the notch above; with no side areas to bound
    // the gap, it now has to move.
    EXPECT_EQ(notchAvoidingFrame(QRectF(1000, 600, 438, 366), plain), QRectF(1000, 584, 438, 366));
    // A move that would go below the screen is not made.
    EXPECT_EQ(notchAvoidingFrame(QRectF(600, 5, 438, 970), notchedScreen()), std::nullopt);
}

// The moved key takes the index its target had before the move. Moving a onto c removes a, leaving
// b, c, d, and inserts it at index 2, which gives b, c, a, d. So a key moved forwards lands after
// its target and one moved backwards lands before it. An unknown key on either side gives no order
// at all.
TEST(PopoverPresentation, Reorder) {
    std::vector<std::string> order{"a", "b", "c", "d"};
    EXPECT_EQ(reorderedWidgetOrder(order, "c", "a"), (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(reorderedWidgetOrder(order, "a", "c"), (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(reorderedWidgetOrder(order, "a", "b"), (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_EQ(reorderedWidgetOrder(order, "a", "d"), (std::vector<std::string>{"b", "c", "d", "a"}));
    EXPECT_EQ(reorderedWidgetOrder(order, "x", "a"), std::nullopt);
    EXPECT_EQ(reorderedWidgetOrder(order, "a", "x"), std::nullopt);
}

// The region registries are shared by the whole process, so regions left by one test could turn
// another test's press on empty content into a press on a control or card. They are cleared both
// before and after each test for that reason.
class PopoverControllerTest : public StatusBarControllerTest {
protected:
    void SetUp() override {
        StatusBarControllerTest::SetUp();
        withContent = true;
        voltaro::views::PopoverControlRegionRegistry::shared().frames.clear();
        PopoverWidgetRegionRegistry::shared().frames.clear();
        PopoverWidgetRegionRegistry::shared().viewport.reset();
    }
    void TearDown() override {
        voltaro::views::PopoverControlRegionRegistry::shared().frames.clear();
        PopoverWidgetRegionRegistry::shared().frames.clear();
    }
};

// Follows one content object from creation to resizing. The panel has its first size before any
// content exists, and later sizes are taken over only when they pass the limits and the half-point
// threshold.
TEST_F(PopoverControllerTest, TheFirstOpenMakesTheContentAndSizesThePanelToIt) {
    screen = platform::qt::ScreenFacts{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), 0, {}, {}};
    makeSettled();
    EXPECT_EQ(controller->contentHeightCap(), 1032);
    EXPECT_EQ(content, nullptr) << "an item nobody opened holds no content";
    EXPECT_EQ(controller->popoverContent(), nullptr);
    EXPECT_EQ(panel->size, QSizeF(438, 309));  // the first size
    controller->presentPopover();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(controller->popoverContent(), content);
    EXPECT_EQ(content->setup.maximumHeight, 1032);
    EXPECT_GE(content->layouts, 1);
    EXPECT_EQ(panel->size, QSizeF(438, 309));  // the first size, which the content fits
    content->fitting = {438, 1250};
    content->setup.onContentSizeChange();
    // A resize is applied on the next turn, so the turn has to run before checking that nothing
    // changed; otherwise a wrongly accepted size would still be pending and go unnoticed.
    advance(0);
    EXPECT_EQ(panel->size, QSizeF(438, 309));
    content->fitting = {438, 309.4};
    content->setup.onContentSizeChange();
    advance(0);
    EXPECT_EQ(panel->size, QSizeF(438, 309));
    content->fitting = {438, 310};
    content->setup.onContentSizeChange();
    EXPECT_EQ(panel->size, QSizeF(438, 309));  // on the next turn
    advance(0);
    EXPECT_EQ(panel->size, QSizeF(438, 310));
}

// Content lives only as long as an opening: it is made when the popover is presented and given up
// after the close has been reported. The count equals the number of openings, so a released
// content is not reused.
TEST_F(PopoverControllerTest, EachOpeningMakesTheContentAndEachCloseGivesItBack) {
    makeSettled();
    advance(60);
    EXPECT_EQ(contentsMade, 0);
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        controller->presentPopover();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(controller->popoverContent(), content);
        EXPECT_GE(content->layouts, 1);
        EXPECT_EQ(panel->size, QSizeF(438, 309));
        panel->delegate.popoverDidShow();
        controller->closePopover();
        panel->delegate.popoverDidClose();
        // The release is deferred past popoverDidClose, so time must move on before the content is
        // gone.
        advance(1);
        EXPECT_EQ(contentsMade, opening);
        EXPECT_EQ(content, nullptr) << "a closed popover holds no content";
        EXPECT_EQ(controller->popoverContent(), nullptr);
    }
}

// Because the release is deferred, presenting again in the same turn must call it off. If the
// pending release still ran, the visible panel would lose its content; the count of 1 shows that
// the first content was kept and not replaced.
TEST_F(PopoverControllerTest, AnOpeningBeforeTheCloseIsOverKeepsTheContent) {
    makeOpened();
    panel->delegate.popoverDidShow();
    controller->closePopover();
    panel->delegate.popoverDidClose();
    controller->presentPopover();  // in the same turn, before the content is given back
    advance(1);
    EXPECT_TRUE(panel->visible);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(controller->popoverContent(), content);
    EXPECT_EQ(contentsMade, 1);
}

TEST_F(PopoverControllerTest, TheAutomaticOpeningMakesTheContent) {
    arguments = {"Voltaro", "--show-menu-panel"};
    make();
    EXPECT_EQ(contentsMade, 0);
    advance(1.5);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(contentsMade, 1);
    ASSERT_NE(content, nullptr);
    EXPECT_GE(content->layouts, 1);
}

TEST_F(PopoverControllerTest, WithoutAScreenTheCapIs852) {
    makeOpened();
    EXPECT_EQ(content->setup.maximumHeight, 852);
}

// The fakes write to one shared journal, which records the order of calls across services and not
// just within each of them. A presentation transition opens before the panel is shown or closed
// and ends only when the delegate reports that this has happened.
TEST_F(PopoverControllerTest, PresentAndCloseCallTheServicesInOrder) {
    makeSettled();
    Journal journal;
    battery.journal = &journal;
    sampling.journal = &journal;
    panel->journal = &journal;
    contentJournal = &journal;
    controller->presentPopover();
    // The first opening makes the content (and lays it out) before it is measured.
    EXPECT_EQ(journal, (Journal{"beginPresentationTransition", "setPanelOpen(true)", "startMonitoring", "layoutNow",
                                "fittingSize", "layoutNow", "show", "makeKey"}));
    journal.clear();
    panel->delegate.popoverDidShow();
    EXPECT_EQ(journal, Journal{"endPresentationTransition"});
    // The system check runs 0.1 s after the panel is reported as shown: not yet at 0.099 s, and
    // once at 0.1 s.
    advance(0.099);
    EXPECT_EQ(systemCheck.checks, 0);
    advance(0.001);
    EXPECT_EQ(systemCheck.checks, 1);
    journal.clear();
    controller->closePopover();
    EXPECT_EQ(journal, (Journal{"beginPresentationTransition", "performClose"}));
    journal.clear();
    // Monitoring stops and the panel counts as closed only on this report; closePopover alone
    // merely starts the transition and asks the panel to close.
    panel->delegate.popoverDidClose();
    EXPECT_EQ(journal, (Journal{"endPresentationTransition", "setPanelOpen(false)", "stopMonitoring"}));
    // Every opening checks again.
    controller->presentPopover();
    panel->delegate.popoverDidShow();
    advance(0.1);
    EXPECT_EQ(systemCheck.checks, 2);
}

TEST_F(PopoverControllerTest, PresentingUnderTheNotchMovesThePanelDown) {
    screen = notchedScreen();
    makeSettled();
    // The frame is given in advance, so the controller finds a panel whose top is at 966, 16 above
    // the safe top of 950.
    panel->frame = QRectF(600, 600, 438, 366);
    controller->presentPopover();
    ASSERT_FALSE(panel->framesSet.empty());
    EXPECT_EQ(panel->framesSet.back(), QRectF(600, 584, 438, 366));
}

TEST_F(PopoverControllerTest, TheSettingsButtonClosesThePanelAndPostsOpenSettings) {
    makeSettled();
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        voltaro::core::kOpenSettingsNotification, nullptr, nullptr, [&](const auto&) { ++posted; });
    controller->presentPopover();
    content->setup.onOpenSettings();
    EXPECT_FALSE(panel->visible);
    // The panel is already hidden at this point, but the notification is counted only after
    // another turn has run.
    advance(0);
    EXPECT_EQ(posted, 1);
}

// One start of the application: its arguments, the environment value if there is one, and whether
// and with which behavior the panel should open.
struct AutoOpenCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    bool opens;
    PopoverBehavior behavior;
};

// Either the launch argument or an environment value of exactly 1 opens the panel; "true" does
// not. The behavior becomes applicationDefined only when the environment alone asks for the
// opening, since the argument takes precedence when both are present.
TEST_F(PopoverControllerTest, AutomaticOpeningAfterOneAndAHalfSeconds) {
    const AutoOpenCase cases[] = {
        {"the launch argument", {"Voltaro", "--show-menu-panel"}, std::nullopt, true, PopoverBehavior::transient},
        {"the environment at 1", {"Voltaro"}, "1", true, PopoverBehavior::applicationDefined},
        {"the argument wins over the environment",
         {"Voltaro", "--show-menu-panel"},
         "1",
         true,
         PopoverBehavior::transient},
        {"any other value", {"Voltaro"}, "true", false, PopoverBehavior::transient},
        {"neither", {"Voltaro"}, std::nullopt, false, PopoverBehavior::transient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous controller goes away before the next is made, so its timers and panel
        // cannot affect the next case.
        controller.reset();
        arguments = c.arguments;
        showPanelEnvironment = c.environment;
        make();
        advance(1.499);
        EXPECT_FALSE(panel->visible);
        advance(0.001);
        EXPECT_EQ(panel->visible, c.opens);
        EXPECT_EQ(panel->behavior(), c.behavior);
    }
}

// The press becomes a long press at 0.499 + 0.001 = 0.5 s. The move goes 10 pt along each axis,
// about 14.1 pt in all, so it stays within the tolerance and does not cancel the hold.
TEST_F(PopoverControllerTest, ALongPressOnEmptyContentEntersEditMode) {
    makeOpened();
    content->pointer(Type::press, {100, 200});
    advance(0.499);
    EXPECT_FALSE(settings.popoverEditMode.get());
    content->pointer(Type::move, {110, 210});  // within 16 pt
    advance(0.001);
    EXPECT_TRUE(settings.popoverEditMode.get());
}

TEST_F(PopoverControllerTest, PressesThatAreNotALongPressOnEmptyContent) {
    makeOpened();
    struct Case {
        const char* name;
        std::function<void()> gesture;
    };
    // The region stays registered for all the cases. It covers x 24 to 414 and y 24 to 62, so the
    // press at 30, 30 hits it and those at 100, 200 do not.
    voltaro::views::PopoverControlRegionRegistry::shared().frames["chargeHeader"] = QRectF(24, 24, 390, 38);
    const Case cases[] = {
        {"moved more than 16 pt",
         [&] {
             content->pointer(Type::press, {100, 200});
             content->pointer(Type::move, {100, 216.5});
         }},
        {"released early",
         [&] {
             content->pointer(Type::press, {100, 200});
             advance(0.3);
             content->pointer(Type::release, {100, 200});
         }},
        {"on a registered control",
         [&] {
             content->pointer(Type::press, {30, 30});
         }},
        {"outside the content",
         [&] {
             content->pointer(Type::press, {500, 30});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.gesture();
        // Twice the 0.5 s hold, so a long press that was not cancelled would have fired by now.
        advance(1);
        // Ends a gesture that is still held, so the next case starts with a fresh press.
        content->pointer(Type::release, {0, 0});
        EXPECT_FALSE(settings.popoverEditMode.get());
    }
}

TEST_F(PopoverControllerTest, DraggingInEditModeReordersAtMostOncePerSpacing) {
    makeOpened();
    settings.popoverWidgetOrder.set({"highUsage", "specs", "powerMode"});
    // The cards are taken from the normalized order, which is the one the controller works with,
    // and not from the list just stored.
    auto order = settings.normalizedPopoverWidgetOrder();
    ASSERT_GE(order.size(), 3u);
    auto& frames = PopoverWidgetRegionRegistry::shared().frames;
    // Three cards, 50 pt high with gaps of 4: y 100 to 150, 154 to 204 and 208 to 258. The test
    // leaves these regions in place after a reorder, so a pointer position keeps referring to the
    // same card.
    frames[QString::fromStdString(order[0])] = QRectF(24, 100, 390, 50);
    frames[QString::fromStdString(order[1])] = QRectF(24, 154, 390, 50);
    frames[QString::fromStdString(order[2])] = QRectF(24, 208, 390, 50);
    EXPECT_FALSE(controller->isReorderPanEnabled());
    settings.popoverEditMode.set(true);
    advance(0);
    EXPECT_TRUE(controller->isReorderPanEnabled());

    content->pointer(Type::press, {50, 220});
    content->pointer(Type::move, {50, 221});  // began on the third card
    EXPECT_EQ(settings.draggingPopoverWidget.get(), order[2]);
    // The third card takes the first one's index and the other two shift down. This reorder also
    // starts the 0.18 s spacing.
    content->pointer(Type::move, {50, 110});  // over the first
    auto moved = settings.popoverWidgetOrder.get();
    ASSERT_GE(moved.size(), 3u);
    EXPECT_EQ(moved[0], order[2]);
    EXPECT_EQ(moved[1], order[0]);
    EXPECT_EQ(moved[2], order[1]);
    // Within 0.18 s another move changes nothing.
    content->pointer(Type::move, {50, 160});
    EXPECT_EQ(settings.popoverWidgetOrder.get(), moved);
    advance(0.179);
    // The moves at 160, 161 and 162 all fall on the same card, so only the elapsed time decides
    // whether they reorder: not at 0.179 s, but at 0.18 s.
    content->pointer(Type::move, {50, 161});
    EXPECT_EQ(settings.popoverWidgetOrder.get(), moved);
    advance(0.001);
    content->pointer(Type::move, {50, 162});
    EXPECT_NE(settings.popoverWidgetOrder.get(), moved);
    content->pointer(Type::release, {50, 162});
    EXPECT_FALSE(settings.draggingPopoverWidget.get());
    EXPECT_FALSE(controller->reorderDraggingKey());
}

// The spacing runs from the failed call: a valid move 0.1 s later is refused, and one at 0.1 +
// 0.08 = 0.18 s succeeds. The refused move does not restart the spacing, or the last one, only
// 0.08 s after it, would be refused too.
TEST_F(PopoverControllerTest, AFailedLookupAlsoStartsANewSpacing) {
    makeSettled();
    auto before = settings.normalizedPopoverWidgetOrder();
    controller->reorderPopoverWidget("specs", "noSuchWidget");
    EXPECT_EQ(settings.normalizedPopoverWidgetOrder(), before);
    advance(0.1);
    controller->reorderPopoverWidget(before[1], before[0]);
    EXPECT_EQ(settings.normalizedPopoverWidgetOrder(), before);  // still inside 0.18 s
    advance(0.08);
    controller->reorderPopoverWidget(before[1], before[0]);
    EXPECT_EQ(settings.normalizedPopoverWidgetOrder()[0], before[1]);
}

// Edit mode and the dragged widget are kept in the settings, which outlast the popover's content,
// so closing has to clear them or the next opening would start in the middle of an edit.
TEST_F(PopoverControllerTest, ClosingInEditModeEndsItAndTheDrag) {
    makeSettled();
    controller->presentPopover();
    settings.popoverEditMode.set(true);
    settings.draggingPopoverWidget.set("specs");
    advance(0);
    controller->closePopover();
    panel->delegate.popoverDidClose();
    advance(0);
    EXPECT_FALSE(settings.popoverEditMode.get());
    EXPECT_FALSE(settings.draggingPopoverWidget.get());
    EXPECT_FALSE(controller->isReorderPanEnabled());
}

TEST_F(PopoverControllerTest, ANewSystemCheckResultReLaysTheContentOut) {
    makeOpened();
    int layouts = content->layouts;
    // The content does not report this new size itself, so the panel's growth to 400 has to come
    // from the new check result.
    content->fitting = {438, 400};
    systemCheck.result.set(SystemCheckSummary{true, "x"});
    advance(0);
    EXPECT_GT(content->layouts, layouts);
    EXPECT_EQ(panel->size, QSizeF(438, 400));
}

}  // namespace
