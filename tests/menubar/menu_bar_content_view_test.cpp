#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "app/menubar/charge_header_view.h"
#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/menu_bar_panel_model.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/menubar/popover_widget_region_registry.h"
#include "app/views/battery_percentage_bar.h"
#include "app/views/popover_control_region_registry.h"
#include "platform/qt/icon_provider.h"
#include "tests/menubar/menu_bar_fixture.h"

using namespace voltaro::menubar;
using namespace voltaro::menubar::testing;

namespace {

class ContentViewTest : public MenuBarTest {
protected:
    FakePopoverCharge charge;
    MenuBarVisualStateStore store;
    platform::qt::IconProvider icons;
    int sizeChanges = 0;
    int settingsOpened = 0;
    std::unique_ptr<MenuBarContentView> view;

    void SetUp() override {
        // The base creates the GUI application, which must exist before the first QWidget.
        MenuBarTest::SetUp();
        voltaro::telemetry::BatteryStatus s;
        s.hasBatterySample = true;
        s.percentage = 86;
        s.isPluggedIn = true;
        s.isCharging = true;
        battery.published.set(s);
        // The list starts empty here; its cards are tested with the list itself.
        for (auto key : voltaro::core::allCases<voltaro::core::PopoverWidgetKey>())
            voltaro::core::setEnabled(key, false, settings);
    }
    void make(double maximumHeight = 852) {
        PopoverContent::Setup setup;
        setup.maximumHeight = maximumHeight;
        setup.onOpenSettings = [this] { ++settingsOpened; };
        setup.onContentSizeChange = [this] { ++sizeChanges; };
        view = std::make_unique<MenuBarContentView>(ContentServices{battery, charge, settings, store, icons}, setup);
        view->show();
        // Lets the deliveries queued during construction run, so a test starts from a settled
        // view. sizeChanges may already have moved by then, so tests compare it with a value taken
        // beforehand.
        runtime.runUntilIdle();
    }
    ChargeHeaderView& header() { return *view->header(); }
    LimitField& field() { return *header().capsule()->field(); }
};

TEST_F(ContentViewTest, TheHeaderShowsTheLimitAndTheBarAtTheDocumentedPlaces) {
    make();
    EXPECT_EQ(header().capsule()->shownText(), "限制：90%");
    EXPECT_EQ(header().capsule()->toolTip(), QString::fromUtf8("点击直接输入目标百分比（80…100%）"));
    // The header's 390 plus a margin of 24 on each side.
    EXPECT_EQ(view->width(), 438);
    EXPECT_EQ(header().geometry().topLeft(), QPoint(24, 24));
    EXPECT_EQ(header().width(), 390);
    // The bar: under the header, inside its shadow's reserve.
    QRectF bar = view->bar()->barRect().translated(view->bar()->mapTo(view.get(), QPoint(0, 0)));
    // The bar's widget starts at y 62, under the 24 margin and the 38 header, and keeps 4 free on
    // every side. The drawn bar is thus 390 - 8 = 382 wide and 44 - 8 = 36 high, starting at (28,
    // 66).
    EXPECT_EQ(bar, QRectF(28, 66, 382, 36));
    auto& controls = voltaro::views::PopoverControlRegionRegistry::shared().frames;
    EXPECT_EQ(controls.at("chargeHeader"), QRectF(24, 24, 390, 38));
    // The registered region is the whole widget with its reserve, so it is larger than the drawn
    // bar above.
    EXPECT_EQ(controls.at("batteryBar"), QRectF(24, 62, 390, 44));
    // The widget list is empty here: the scroll area takes no height.
    EXPECT_EQ(view->heights().widgetContentHeight(), 0);
    // Top margin, header, bar, gap, empty list and bottom margin make 144. Outside edit mode
    // neither the panel nor the gap of 12 before it counts.
    EXPECT_EQ(view->naturalHeight(), 24 + 38 + 44 + 14 + 0 + 24);
}

TEST_F(ContentViewTest, TypingALimitAndReturnSendsItOnce) {
    make();
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    ASSERT_TRUE(header().isEditingLimit());
    EXPECT_EQ(field().text(), "90");  // opens holding the stored limit
    // Typing must replace the 90; without the selection the new digits would be added to it.
    field().selectAll();
    QTest::keyClicks(&field(), "8a5");
    EXPECT_EQ(field().text(), "85");
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(charge.calls, std::vector<std::string>{"setChargeLimit 85"});
    EXPECT_FALSE(header().isEditingLimit());
}

TEST_F(ContentViewTest, ReturnInEditModeAppliesTheTypedLimitOnceAndEndsEditMode) {
    make();
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    // Keys sent to the window reach the field only through its focus, and that needs the window to
    // be active. The assertion below stops the test with a clear message instead of letting the
    // keys get lost.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get())) << "the popover content never became the active window";
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    ASSERT_TRUE(header().isEditingLimit());
    field().selectAll();
    QTest::keyClicks(&field(), "85");
    // Through the window, as the keyboard sends it: the edit panel's Return shortcut sees it.
    QTest::keyClick(view->windowHandle(), Qt::Key_Return);
    runtime.runUntilIdle();
    // One Return both commits the field and ends edit mode, and the limit must still be sent a
    // single time.
    EXPECT_EQ(charge.calls, std::vector<std::string>{"setChargeLimit 85"});
    EXPECT_FALSE(header().isEditingLimit());
    EXPECT_FALSE(settings.popoverEditMode.get());
    EXPECT_FALSE(view->editPanel()->isVisible());
    // Outside edit mode Return belongs to the field alone.
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    field().selectAll();
    QTest::keyClicks(&field(), "95");
    QTest::keyClick(view->windowHandle(), Qt::Key_Return);
    // The calls were not cleared, so the list also shows that the second Return added exactly one
    // entry.
    EXPECT_EQ(charge.calls, (std::vector<std::string>{"setChargeLimit 85", "setChargeLimit 95"}));
}

TEST_F(ContentViewTest, InsideTheGlassHostTheContentKeepsTheLightLookInTheDarkScheme) {
    make();
    view->setAppearance({.dark = false, .glass = true});
    const auto light = view->surfaces();
    const QImage lightShot = view->grab().toImage();
    view->setAppearance({.dark = true, .glass = true});
    // The glass flag overrides the requested dark scheme, and the reported appearance is the
    // resolved one, not the one passed in.
    EXPECT_FALSE(view->appearance().dark);
    EXPECT_EQ(view->surfaces().card.fill, light.card.fill);
    EXPECT_EQ(view->grab().toImage(), lightShot);
    // Before the glass host, the dark scheme is dark.
    view->setAppearance({.dark = true, .glass = false});
    EXPECT_TRUE(view->appearance().dark);
    // A visible difference here gives the equality of the two glass pictures its meaning: the
    // grabbed image does change with the scheme.
    EXPECT_NE(view->grab().toImage(), lightShot);
}

TEST_F(ContentViewTest, ThreeDigitsShowWholeInTheLimitField) {
    make();
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    field().setText("100");
    field().setCursorPosition(3);  // where typing leaves it: a field too narrow scrolls the 1 away
    const QImage shot = field().grab().toImage();
    // The start values are crossed, so an empty picture leaves right below left and fails the
    // first assertion instead of passing as a narrow text.
    int left = shot.width(), right = -1;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (qAlpha(shot.pixel(x, y)) > 0 && qGray(shot.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The advance includes the blank space beside the glyphs, so the inked width is allowed to be
    // 3 pixels smaller.
    const double advance = QFontMetricsF(field().font()).horizontalAdvance("100");
    ASSERT_GE(right, left) << "no text drawn";
    EXPECT_GE(right - left + 1, int(advance) - 3) << "part of 100 is cut";
    // Ink in the first or last column would mean that the text runs into the field's edge and may
    // be clipped there.
    EXPECT_GT(left, 0);
    EXPECT_LT(right, shot.width() - 1);
    // The row still fits the 100 pt capsule.
    EXPECT_LE(header().capsule()->field()->geometry().right(), 100);
}

TEST_F(ContentViewTest, EscapeEndsTheEditWithoutSendingEvenAfterAValidNumber) {
    make();
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    field().selectAll();
    QTest::keyClicks(&field(), "85");
    QTest::keyClick(&field(), Qt::Key_Escape);
    EXPECT_FALSE(header().isEditingLimit());
    // The draft 85 is still a valid number at this point, so only the closed editor keeps this
    // commit from sending it.
    view->commitLimitDraft();  // the focus loss and taps that follow
    EXPECT_TRUE(charge.calls.empty());
    // Opening again shows the stored limit, not the last draft.
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    EXPECT_EQ(field().text(), "90");
}

TEST_F(ContentViewTest, ATapElsewhereAppliesTheDraftAndAnEmptyDraftSendsNothing) {
    make();
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    field().selectAll();
    QTest::keyClicks(&field(), "5");
    // The tap is handed to the view directly, without a mouse event, so the commit does not depend
    // on where the focus goes.
    view->tapped({200, 300});
    EXPECT_EQ(charge.calls, std::vector<std::string>{"setChargeLimit 80"});  // clamped to the lower bound
    // Emptied so that the second half proves on its own that an empty draft sends nothing.
    charge.calls.clear();
    QTest::mouseClick(header().capsule(), Qt::LeftButton);
    field().clear();
    view->tapped({200, 300});
    EXPECT_TRUE(charge.calls.empty());
    // The earlier 80 was recorded but never published, so the capsule goes back to the service's
    // 90 and not to the last value sent.
    EXPECT_EQ(header().capsule()->shownText(), "限制：90%");
}

// A pure decision on plain facts, so no view is built. Only isEditingText changes between the two
// checks, and it alone moves Escape from the field to closing the panel.
TEST_F(ContentViewTest, WhileEditingTheFieldEscapeIsNotThePanels) {
    // The panel's local monitor lets Escape through to the field while an edit is open.
    LocalEventFacts facts{.type = LocalEventFacts::Type::keyDown,
                          .hasWindow = true,
                          .isPanelWindow = true,
                          .windowLevel = 101,
                          .isEscape = true,
                          .isEditingText = true};
    EXPECT_EQ(localEventAction(facts), LocalEventAction::passOn);
    facts.isEditingText = false;
    EXPECT_EQ(localEventAction(facts), LocalEventAction::closeAndConsume);
}

TEST_F(ContentViewTest, TheSwitchesCallTheChargeServiceAndFollowItsState) {
    make();
    header().dischargeSwitch()->click();
    header().topUpSwitch()->click();
    header().settingsButton()->click();
    // The switches ask the service and change nothing themselves; their active state is checked
    // only after the service has published below.
    EXPECT_EQ(charge.calls, (std::vector<std::string>{"setAutoDischarge on", "toggleFullCharge"}));
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(header().topUpSwitch()->toolTip(), "将电池充电至100%");
    // Published by hand, because the clicks above were merely recorded. A limit of 100 is what
    // makes the top-up switch active and turns its tooltip into the cancel text.
    charge.limit.set(100);
    charge.autoDischarge.set(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(header().topUpSwitch()->isActive());
    EXPECT_TRUE(header().dischargeSwitch()->isActive());
    EXPECT_EQ(header().topUpSwitch()->toolTip(), "取消充满，恢复限制 80%");
    EXPECT_EQ(header().dischargeSwitch()->toolTip(),
              "开启后，电池会放电到充电上限（100%）并保持；关闭则电量不充不放。");
}

TEST_F(ContentViewTest, WithoutTheHelperTheDischargeSwitchIsDimmedAndIgnoresClicks) {
    // Set before make(), so the view is built without the connection and has to start dimmed, not
    // just react to a later loss.
    charge.connected.set(false);
    make();
    auto* button = header().dischargeSwitch();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "低电量模式需要特权辅助工具，当前未连接（点下方“安装”）");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(charge.calls.empty());
    // Dimmed to 0.45: the title's pixels are lighter than the enabled top-up switch's.
    QImage dim = button->grab().toImage(), full = header().topUpSwitch()->grab().toImage();
    // Finds the darkest nearly opaque pixel, which belongs to the title. The alpha test leaves out
    // see-through pixels, whose grey value says nothing about what is seen.
    auto darkest = [](const QImage& image) {
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 200) least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    EXPECT_GT(darkest(dim), darkest(full) + 40);
    charge.connected.set(true);
    runtime.runUntilIdle();
    // The same button object comes back to life once the connection is published; the header is
    // not rebuilt.
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ContentViewTest, DraggingTheMarkerShowsTheValueInTheCapsuleAndTheReleaseAppliesIt) {
    make();
    auto* bar = view->bar();
    // Inverts the bar's mapping from position to percent: 4 for the reserve, 3 for the inset, and
    // 100 percent spread over the width less 6. With a width of 382 this is 7 + 92 * 3.76 =
    // 352.92, rounded to 353, which reads back as 92.
    int x92 = int(std::lround(4 + 3 + 92 * (bar->barRect().width() - 6) / 100.0));
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x92, 22));
    // The press alone already moves the marker and shows the preview; the single call recorded
    // after the release shows that the press sent nothing of its own.
    EXPECT_EQ(header().capsule()->shownText(), "限制：92%");
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x92, 22));
    EXPECT_EQ(charge.calls, std::vector<std::string>{"setChargeLimit 92"});
    EXPECT_EQ(header().capsule()->shownText(), "限制：90%");  // until the service publishes 92
}

TEST_F(ContentViewTest, HeightsReportedByTheLayoutResizeThePanel) {
    make(320);
    // Building the view may already have reported heights, so the checks count from here.
    int before = sizeChanges;
    auto* card = new QWidget;
    card->setFixedHeight(500);
    view->widgetListLayout()->addWidget(card);
    view->layoutNow();
    EXPECT_EQ(sizeChanges, before + 1);
    EXPECT_EQ(view->heights().widgetContentHeight(), 500);
    // The stored content height stays at the full 500, while the visible part gets 320 - 129 = 191
    // and scrolls the rest.
    EXPECT_EQ(view->scrollHeight(), 191);
    EXPECT_EQ(view->scrollArea()->height(), 191);
    auto* editControls = new QWidget;
    editControls->setFixedHeight(100);
    view->editPanelLayout()->addWidget(editControls);
    settings.popoverEditMode.set(true);
    runtime.runUntilIdle();
    // The switch itself, and the edit panel measured: its own controls, the spacing and the 100 added.
    EXPECT_EQ(sizeChanges, before + 3);
    // The reported height covers the panel's own controls and whatever is added to its layout,
    // with a spacing of 10 between them.
    int panel = view->editPanel()->sizeHint().height() + 10 + 100;
    EXPECT_EQ(view->heights().editPanelHeight(), panel);
    EXPECT_EQ(view->scrollHeight(), 120);  // 320 - 129 - panel < 120, raised to 120
    auto viewport = PopoverWidgetRegionRegistry::shared().viewport;
    ASSERT_TRUE(viewport);
    // The top is 24 + 38 + 44 + 14 = 120, and the height is the raised minimum, which also happens
    // to be 120.
    EXPECT_EQ(*viewport, QRectF(24, 120, 390, 120));
    EXPECT_EQ(view->naturalHeight(), 24 + 38 + 44 + 14 + 120 + 12 + panel + 24);
    view->layoutNow();  // unchanged: no new report
    EXPECT_EQ(sizeChanges, before + 3);
}

// Deliveries come on later turns of the main queue: a reading published just before the switch
// refreshes the view with edit mode already switched, before the switch's own delivery. The
// panel must still be told, or it keeps the other mode's height (Return seems to do nothing).
TEST_F(ContentViewTest, ASwitchOfEditModeFirstSeenByAnotherRefreshStillResizesThePanel) {
    make();
    // Once in and out, so the edit panel's height is measured and known.
    settings.popoverEditMode.set(true);
    // The first time in edit mode brings an extra report for the newly measured panel. Taking it
    // here leaves exactly one per switch in the loop.
    runtime.runUntilIdle();
    const double editHeight = view->naturalHeight();
    settings.popoverEditMode.set(false);
    runtime.runUntilIdle();
    const double plainHeight = view->naturalHeight();
    // With equal heights a missed resize could not be told from a correct one.
    ASSERT_GT(editHeight, plainHeight);
    for (bool on : {true, false, true, false}) {
        SCOPED_TRACE(on ? "entering" : "leaving");
        const int before = sizeChanges;
        // Publishing the same reading again is enough to queue a refresh. It must come before the
        // switch, so that its delivery is the first to see the new mode.
        battery.published.set(battery.published.get());
        settings.popoverEditMode.set(on);
        runtime.runUntilIdle();
        // Exactly one: the early refresh must tell the panel, and the switch's own later delivery
        // must not tell it again.
        EXPECT_EQ(sizeChanges, before + 1) << "the panel was not told of the new height";
        EXPECT_EQ(view->naturalHeight(), on ? editHeight : plainHeight);
        EXPECT_EQ(view->editPanel()->isVisible(), on);
    }
}

TEST_F(ContentViewTest, TheBarFollowsTheDebouncedIconAndTheAdapterRule) {
    charge.discharging.set(true);
    make();
    // The service says discharging, but the published reading is still charging, and the bar needs
    // both the service and the icon to agree.
    EXPECT_FALSE(view->bar()->inputs().isDischarging);  // the icon still shows charging
    EXPECT_TRUE(view->bar()->inputs().adapterPresent.value_or(false));
    EXPECT_EQ(view->bar()->inputs().limitRange, (voltaro::views::LimitRange{80, 100}));
    charge.below80.set(true);
    runtime.runUntilIdle();
    // Allowing limits below 80 reaches the bar as a wider range after the next delivery, without
    // rebuilding the view.
    EXPECT_EQ(view->bar()->inputs().limitRange, (voltaro::views::LimitRange{20, 100}));
}

}  // namespace
