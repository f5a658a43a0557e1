// The shell offscreen on virtual time: the page switch with its factories and placeholders,
// one 5 s timer per shown page, the sidebar's rows and widths, and the settings lock with its
// banner.
#include "app/window/main_content_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QtTest/QTest>

#include "tests/window/window_fixture.h"

namespace {

using voltaro::window::BatteryCareFocus;
using voltaro::window::careFocus;
using voltaro::window::MainContentView;
using voltaro::window::PageContext;
using voltaro::window::PageFactories;
using voltaro::window::SidebarSection;

// A page that counts its builds and the ticks of its timer.
struct PageLog {
    int builds = 0;
    int ticks = 0;
    // One entry per build, in build order, so a test can read both which sections went through the
    // ticking factory and in what sequence. A section shown as a placeholder adds nothing here.
    std::vector<SidebarSection> built;
    std::vector<BatteryCareFocus> focuses;
};

// It writes into a log owned by the fixture, so the counts survive the page and can be read after
// a switch has destroyed it.
class TickingPage final : public QWidget {
public:
    TickingPage(const PageContext& context, PageLog& log) {
        ++log.builds;
        log.built.push_back(context.section);
        log.focuses.push_back(careFocus(context.section));
        // The callback captures the log and not the page, so a tick touches nothing that belongs
        // to the widget.
        m_token = context.timer.subscribe([&log] { ++log.ticks; });
    }

private:
    platform::Cancellable m_token;
};

// Views are locals of the test bodies and the log is a member here, so the log outlives each page
// that refers to it. Each test gets a new fixture, so the counts start from zero.
class MainContentViewTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    PageLog log;

    // Only four sections get a factory. The others, such as `menuBar` and `shortcuts`, are left
    // out, which is how the tests below reach the placeholder.
    PageFactories pages() {
        PageFactories factories;
        auto ticking = [this](const PageContext& c) -> QWidget* { return new TickingPage(c, log); };
        factories.set(SidebarSection::dashboard, ticking);
        factories.set({SidebarSection::chargeControl, SidebarSection::sleepBehavior, SidebarSection::energyUsage},
                      ticking);
        return factories;
    }

    // 1000 x 680 lies above the view's minimum of 920 x 640, so the resize takes effect as asked.
    // The banner's expected width is worked out from this 1000.
    std::unique_ptr<MainContentView> make(SidebarSection first = SidebarSection::dashboard) {
        auto view = std::make_unique<MainContentView>(services(), environment, pages(), first);
        view->resize(1000, 680);
        return view;
    }

    // The text of the row of a section in the sidebar.
    static QListWidgetItem* row(QListWidget& list, const QString& text) {
        // Null when no item has exactly this text, so the tests pass only texts the sidebar lists.
        auto found = list.findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
};

TEST_F(MainContentViewTest, TheFirstPageIsBuiltWithItsOwnTimerAndTicksEveryFiveSeconds) {
    auto view = make();
    EXPECT_EQ(view->selectedSection(), SidebarSection::dashboard);
    EXPECT_EQ(log.builds, 1);
    ASSERT_NE(view->currentTimer(), nullptr);
    runtime.advance(platform::seconds(5));
    EXPECT_EQ(log.ticks, 1);
    // The clock now stands at 15 s, with ticks at 5, 10 and 15 s: two more than after the first
    // advance.
    runtime.advance(platform::seconds(10));
    EXPECT_EQ(log.ticks, 3);
}

TEST_F(MainContentViewTest, APublicationNeitherRebuildsThePageNorRestartsItsPeriod) {
    auto view = make();
    // A QPointer turns null when its widget is destroyed, so a rebuilt page could not pass for the
    // old one even if it landed at the same address.
    QPointer<QWidget> page = view->currentPage();
    runtime.advance(platform::seconds(3));
    // Services publish between ticks, as the battery service does every second.
    for (int i = 0; i < 4; ++i) {
        // The values alternate true, false, true, false, so each pass after the first changes both
        // settings.
        settings->showPercentageInIcon.set(i % 2 == 0);
        settings->completelyDisableSleep.set(i % 2 == 0);
        // 3 s and four steps of 0.5 s end exactly at 5 s. The last publication comes at 4.5 s, so
        // a period restarted by it would not have ticked yet.
        runtime.advance(platform::seconds(0.5));
    }
    EXPECT_EQ(log.ticks, 1);  // at 5 s, as if nothing had published
    EXPECT_EQ(log.builds, 1);
    EXPECT_EQ(view->currentPage(), page.data());
}

TEST_F(MainContentViewTest, ALeftPageIsDestroyedWithItsTimer) {
    auto view = make();
    QPointer<QWidget> dashboard = view->currentPage();
    // One second short of the dashboard's first tick, so a timer that survived the switch would
    // give itself away at 5 s.
    runtime.advance(platform::seconds(4));
    view->select(SidebarSection::chargeControl);
    // Checked with no turn of the event loop after `select`, so the old page has to be gone by the
    // time the call returns.
    EXPECT_TRUE(dashboard.isNull());
    EXPECT_EQ(log.builds, 2);
    // The new page's period starts at its build: nothing at the old page's 5 s.
    runtime.advance(platform::seconds(1));
    EXPECT_EQ(log.ticks, 0);
    // 5 s after the new page's build and 9 s after the start of the test.
    runtime.advance(platform::seconds(4));
    EXPECT_EQ(log.ticks, 1);
    // Selecting the page shown changes nothing.
    view->select(SidebarSection::chargeControl);
    EXPECT_EQ(log.builds, 2);
}

TEST_F(MainContentViewTest, TheThreeCareEntriesShareOneFactoryWithTheirFocus) {
    auto view = make();
    view->select(SidebarSection::chargeControl);
    view->select(SidebarSection::sleepBehavior);
    view->select(SidebarSection::energyUsage);
    EXPECT_EQ(log.built, (std::vector{SidebarSection::dashboard, SidebarSection::chargeControl,
                                      SidebarSection::sleepBehavior, SidebarSection::energyUsage}));
    // The first focus was logged by the dashboard, whose page goes through `careFocus` too, so it
    // is skipped. The other three must follow the order of the selections above.
    EXPECT_EQ(std::vector(log.focuses.begin() + 1, log.focuses.end()),
              (std::vector{BatteryCareFocus::charge, BatteryCareFocus::sleep, BatteryCareFocus::energy}));
}

TEST_F(MainContentViewTest, APageNotBuiltYetIsItsPlaceholderWithTitleAndSymbol) {
    // `pages()` registers nothing for this section. The labels are then looked up by object name,
    // so renaming them in the placeholder breaks this test.
    auto view = make(SidebarSection::menuBar);
    auto* title = view->currentPage()->findChild<QLabel*>("placeholderTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "菜单栏");
    auto* symbol = view->currentPage()->findChild<QLabel*>("placeholderSymbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_FALSE(symbol->pixmap().isNull());
}

TEST_F(MainContentViewTest, TheSidebarListsTheGroupsWithHeadersAndSelectsByClick) {
    auto view = make();
    // Shown before the clicks, because the item rectangles they aim at come from the list's
    // layout.
    view->show();
    QListWidget& list = *view->sidebar();
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
    // Headers are items of the same list, so an index into it counts them as well. "捷径" is missing
    // because that section has no row.
    EXPECT_EQ(texts, (QStringList{"仪表板", "电池保养", "充电控制", "睡眠行为", "能源使用", "自动化", "定时设置",
                                  "外观", "翻盖", "菜单栏", "其他"}));
    // Headers are not selectable.
    EXPECT_EQ(row(list, "电池保养")->flags(), Qt::NoItemFlags);
    EXPECT_EQ(view->selectedRow(), SidebarSection::dashboard);
    QListWidgetItem* sleep = row(list, "睡眠行为");
    // The click goes to the viewport, as `visualItemRect` answers in viewport coordinates and not
    // in those of the list.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(sleep).center());
    EXPECT_EQ(view->selectedSection(), SidebarSection::sleepBehavior);
    EXPECT_EQ(view->selectedRow(), SidebarSection::sleepBehavior);
    // A click on a header leaves the page.
    QListWidgetItem* header = row(list, "外观");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(header).center());
    EXPECT_EQ(view->selectedSection(), SidebarSection::sleepBehavior);
}

TEST_F(MainContentViewTest, ShortcutsShowsWithNoRowSelectedUntilARowIsChosen) {
    auto view = make(SidebarSection::shortcuts);
    EXPECT_EQ(view->selectedSection(), SidebarSection::shortcuts);
    // The section shown and the selected row are separate answers: a section without a row gives
    // an empty row, not the nearest one or the dashboard.
    EXPECT_EQ(view->selectedRow(), std::nullopt);
    EXPECT_EQ(view->currentPage()->findChild<QLabel*>("placeholderTitle")->text(), "捷径");
    view->select(SidebarSection::other);
    EXPECT_EQ(view->selectedRow(), SidebarSection::other);
}

TEST_F(MainContentViewTest, TheSidebarIs180To250WideAnd200AtFirstTheDetailAtLeast400) {
    auto view = make();
    view->show();
    EXPECT_EQ(view->sidebar()->minimumWidth(), 180);
    EXPECT_EQ(view->sidebar()->maximumWidth(), 250);
    EXPECT_EQ(view->sidebar()->width(), 200);
    EXPECT_EQ(view->detail()->minimumWidth(), 400);
    // The sidebar at its widest and the detail at its narrowest take 250 + 400 = 650, well within
    // the minimum width of 920.
    EXPECT_EQ(view->minimumSize(), QSize(920, 640));
}

TEST_F(MainContentViewTest, TheNavigationTitlesShowAndTheBannerLeavesTheFirstRowUncovered) {
    // Both settings are on before the view is built, so it has to start out locked instead of
    // reacting to a change.
    settings->lockSettingsWhileSleepDisabled.set(true);
    settings->completelyDisableSleep.set(true);
    auto view = make();
    view->resize(1000, 680);
    view->show();
    // Ends the slide at once, so that what follows sees the banner at its final place.
    view->finishBannerAnimation();
    EXPECT_TRUE(view->sidebarTitle()->isVisible());
    EXPECT_EQ(view->sidebarTitle()->text(), "Voltaro");
    EXPECT_TRUE(view->pageTitle()->isVisible());
    EXPECT_EQ(view->pageTitle()->text(), "仪表板");
    // Lifts the lock while the titles are walked through. It is set again further down, so the
    // banner is also measured over a page without a sidebar row.
    settings->completelyDisableSleep.set(false);
    view->select(SidebarSection::energyUsage);
    EXPECT_EQ(view->pageTitle()->text(), "能源使用");
    view->select(SidebarSection::shortcuts);
    EXPECT_EQ(view->pageTitle()->text(), "捷径");
    settings->completelyDisableSleep.set(true);
    view->finishBannerAnimation();
    ASSERT_TRUE(view->banner()->isVisible());

    QListWidget& list = *view->sidebar();
    const QRect firstRow = list.visualItemRect(list.item(0));
    // The row's rectangle is in viewport coordinates. Mapping it to the view makes it comparable
    // with the banner's geometry.
    const QPoint rowTop = list.viewport()->mapTo(view.get(), firstRow.topLeft());
    EXPECT_LE(view->banner()->geometry().bottom(), rowTop.y()) << "the banner covers the sidebar's first row";
    EXPECT_LE(view->banner()->geometry().bottom(), view->currentPage()->mapTo(view.get(), QPoint(0, 0)).y())
        << "nor the page";
}

TEST_F(MainContentViewTest, TheLockDisablesSidebarAndPageButNotItsBanner) {
    settings->lockSettingsWhileSleepDisabled.set(true);
    settings->completelyDisableSleep.set(true);
    auto view = make();
    view->show();
    EXPECT_TRUE(view->isLocked());
    EXPECT_FALSE(view->sidebar()->isEnabled());
    EXPECT_FALSE(view->currentPage()->isEnabled());
    ASSERT_TRUE(view->bannerShown());
    EXPECT_TRUE(view->banner()->isVisible());
    // Qt disables children along with their parent, so the button can only stay enabled if it sits
    // outside the sidebar and the page.
    EXPECT_TRUE(view->unlockButton()->isEnabled());
    EXPECT_EQ(view->banner()->findChild<QLabel*>("lockBannerText")->text(), "设置已被锁定（完全禁用睡眠生效中）");
    EXPECT_EQ(view->unlockButton()->text(), "解锁");
    // 24 pt in from the sides, 8 pt under the top.
    EXPECT_EQ(view->banner()->geometry().left(), 24);
    EXPECT_EQ(view->banner()->geometry().top(), 8);
    EXPECT_EQ(view->banner()->width(), 1000 - 48);

    QTest::mouseClick(view->unlockButton(), Qt::LeftButton);
    EXPECT_FALSE(view->isLocked());
    EXPECT_TRUE(view->sidebar()->isEnabled());
    EXPECT_TRUE(view->currentPage()->isEnabled());
    // The lock ends with the click, but the banner is still sliding out. Only the end of the
    // animation hides it, so the two are checked apart.
    EXPECT_TRUE(view->isBannerAnimating());
    view->finishBannerAnimation();
    EXPECT_FALSE(view->banner()->isVisible());
}

TEST_F(MainContentViewTest, TheBannerMovesAtOnceWithReduceMotion) {
    workspace.change([](platform::DesktopAppearance& a) { a.reduceMotion = true; });
    // Delivers the desktop change first. The check below makes sure the banner is not tested with
    // motion still on.
    runtime.runUntilIdle();
    ASSERT_TRUE(appearance.reduceMotion());
    auto view = make();
    view->show();
    // The lock comes on after the view is shown, the case in which the banner would otherwise
    // slide in.
    settings->lockSettingsWhileSleepDisabled.set(true);
    settings->completelyDisableSleep.set(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(view->isLocked());
    EXPECT_FALSE(view->isBannerAnimating());
    EXPECT_TRUE(view->banner()->isVisible());
    EXPECT_EQ(view->banner()->geometry().top(), 8);
}

TEST_F(MainContentViewTest, TurningSleepDisablingOffAndOnLocksTheWindowAgain) {
    settings->lockSettingsWhileSleepDisabled.set(true);
    settings->completelyDisableSleep.set(true);
    auto view = make();
    // An unlock holds only until sleep disabling is turned off. Turning it on again starts a new
    // lock, which this unlock no longer covers.
    view->settingsLock().unlock();
    settings->completelyDisableSleep.set(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(view->isLocked());
    settings->completelyDisableSleep.set(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(view->isLocked());
    EXPECT_FALSE(view->sidebar()->isEnabled());
    // The view is never shown in this test, so `isVisible` would be false whatever the lock does.
    // `bannerShown` answers for the banner's state instead.
    EXPECT_TRUE(view->bannerShown());
}

TEST_F(MainContentViewTest, LockWhileSleepDisabledAloneShowsNoBanner) {
    // The lock needs both settings, and this one alone only arms it.
    settings->lockSettingsWhileSleepDisabled.set(true);
    auto view = make();
    view->show();
    EXPECT_FALSE(view->isLocked());
    EXPECT_FALSE(view->banner()->isVisible());
    EXPECT_TRUE(view->sidebar()->isEnabled());
}

}  // namespace
