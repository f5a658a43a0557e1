// The onboarding view on the offscreen platform: the bottom bar per step, the check step's rows,
// the preset cards, the completion step's boxes (the launch-at-login answer kept honest) and the
// accent button's pressed look.
#include "app/window/onboarding/onboarding_view.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/core/app_logger.h"
#include "app/core/launch_at_login_service.h"
#include "app/core/settings_manager.h"
#include "app/window/onboarding/accent_button.h"
#include "app/window/onboarding/onboarding_manager.h"
#include "app/window/onboarding/onboarding_model.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

namespace {

using namespace voltaro;
using namespace voltaro::window;

// A login-item service that says yes or no as the test decides.
class SwitchableLoginItem final : public platform::LoginItem {
public:
    // While this is false both calls fail and leave `registered` as it was, so a refused change
    // never shows in status().
    bool accepts = true;
    bool registered = false;
    platform::LoginItemStatus status() override {
        return registered ? platform::LoginItemStatus::Enabled : platform::LoginItemStatus::NotRegistered;
    }
    platform::Status registerItem() override {
        if (!accepts) return platform::makeError("Operation not permitted");
        registered = true;
        return platform::success();
    }
    platform::Status unregisterItem() override {
        if (!accepts) return platform::makeError("Invalid argument");
        registered = false;
        return platform::success();
    }
};

// The members' order matters: they are built from top to bottom and destroyed in reverse. The
// logger needs the sandbox's home folder, the settings need the logger, and the view comes last
// because it is built from the manager, the settings, the login service and the icons.
class OnboardingViewTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    QApplication& application = voltaro::testing::guiApplication();  // before any widget
    voltaro::testing::Sandbox sandbox;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    // Shared with the service below, so a test can flip `accepts` and read `registered` on the
    // very object the service calls.
    std::shared_ptr<SwitchableLoginItem> loginItem = std::make_shared<SwitchableLoginItem>();
    core::LaunchAtLoginService launchAtLogin{{core::LaunchAtLoginService::Path::loginItem, loginItem, {}, {}}};
    SystemSettingsStatus machine;
    std::vector<std::string> opened;
    OnboardingManager manager{platform::UserDefaults::kStandardDomain,
                              {[this] { return machine; },
                               [this](const std::string& url) {
                                   opened.push_back(url);
                                   return true;
                               }}};
    platform::qt::IconProvider icons;
    OnboardingView view{manager, settings, launchAtLogin, icons};

    // Changes to the manager and the settings reach the view through the runtime's queue, so a
    // test settles before it looks at widgets.
    void settle() { runtime.runUntilIdle(); }
    template <class T = QWidget>
    T* find(const QString& name) {
        // Searches the current step content afresh and gives null if nothing has that name and
        // type. Redraws add and remove widgets, so tests look them up again after settle() instead
        // of keeping pointers.
        return view.stepContent()->findChild<T*>(name);
    }
    // Counts widgets at any depth below the step content, not just its direct children.
    int count(const QString& name) { return int(view.stepContent()->findChildren<QWidget*>(name).size()); }
    void click(QAbstractButton* button) {
        // A failed ASSERT returns from this helper only: the null button is not clicked, the
        // failure is recorded, and the calling test carries on.
        ASSERT_NE(button, nullptr);
        button->click();
        settle();
    }
};

TEST_F(OnboardingViewTest, TheBottomBarWalksTheFourStepsAndNeverLeavesThem) {
    manager.checkAndShowIfNeeded();
    settle();
    ASSERT_EQ(view.size(), QSize(500, 450));
    const char* left[] = {"跳过", "上一步", "上一步", "上一步"};
    const char* right[] = {"继续", "继续", "继续", "开始使用"};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(manager.currentStep.get(), step);
        EXPECT_EQ(view.stepContent()->objectName(), QString("step%1").arg(step));
        EXPECT_EQ(view.leftButton()->text(), QString::fromUtf8(left[step]));
        EXPECT_EQ(view.rightButton()->text(), QString::fromUtf8(right[step]));
        // The last step's right button would complete onboarding, so the loop does not click it
        // and ends on step 3.
        if (step < 3) click(view.rightButton());
    }
    click(view.leftButton());
    EXPECT_EQ(manager.currentStep.get(), 2) << "上一步 goes back one";
    EXPECT_EQ(rightButton(3).action, BottomBarAction::complete);
    // Starting from step 2, the first forward reaches 3 and the second has to stay there.
    perform(BottomBarAction::forward, manager);
    perform(BottomBarAction::forward, manager);
    EXPECT_EQ(manager.currentStep.get(), 3) << "继续 stops at the last step";
    manager.setStep(0);
    perform(BottomBarAction::back, manager);
    EXPECT_EQ(manager.currentStep.get(), 0);
    // Dots fill up to and including the current step: at step 1, dots 0 and 1 are filled, 2 and 3
    // are not.
    for (int dot = 0; dot < 4; ++dot) EXPECT_EQ(stepDotFilled(dot, 1), dot <= 1) << dot;
}

TEST_F(OnboardingViewTest, AStepChangeFadesTheNewStepInAndARedrawShowsAtOnce) {
    manager.checkAndShowIfNeeded();
    settle();
    EXPECT_FALSE(view.isStepAnimating()) << "the first step shows at once";
    EXPECT_EQ(view.stepOpacity(), 1);

    click(view.rightButton());
    EXPECT_EQ(view.stepContent()->objectName(), "step1");
    EXPECT_TRUE(view.isStepAnimating());
    // The fade is already running when this is read, so the test sets an upper bound instead of
    // expecting an exact opacity.
    EXPECT_LT(view.stepOpacity(), 0.5) << "the new step starts faded out";
    // Jumps to the end of the fade, which spares the test from waiting for it.
    view.finishStepAnimation();
    EXPECT_FALSE(view.isStepAnimating());
    EXPECT_EQ(view.stepOpacity(), 1);

    // A recheck redraws the same step: no fade.
    manager.checkSystemSettings();
    settle();
    EXPECT_FALSE(view.isStepAnimating());
    EXPECT_EQ(view.stepOpacity(), 1);
}

TEST_F(OnboardingViewTest, SkipAndStartBothCompleteOnboarding) {
    for (int step : {0, 3}) {
        ASSERT_TRUE(platform::UserDefaults::standard().remove("hasCompletedOnboarding").ok());
        // One manager serves both rounds, so its own flag is cleared along with the stored key.
        // Otherwise the second round would count as completed and checkAndShowIfNeeded would not
        // show onboarding again.
        manager.hasCompletedOnboarding.set(false);
        manager.checkAndShowIfNeeded();
        manager.setStep(step);
        settle();
        // Step 0 completes through its left button (skip), step 3 through its right one (start).
        click(step == 0 ? view.leftButton() : view.rightButton());
        EXPECT_TRUE(manager.hasCompletedOnboarding.get()) << step;
        EXPECT_FALSE(manager.showOnboarding.get()) << step;
        EXPECT_EQ(platform::UserDefaults::standard().object("hasCompletedOnboarding"), platform::Value(true)) << step;
    }
}

TEST_F(OnboardingViewTest, TheCheckStepShowsARowPerSystemFlagAndRedrawsOnRecheck) {
    struct Case {
        const char* name;
        SystemSettingsStatus status;
        std::vector<QString> rows;
    };
    // The status flags are the charge limit, optimised charging and low power mode, in that order.
    // The third never gives a row: the last case has it on and still passes.
    const Case cases[] = {
        {"both", {true, true, false}, {"系统充电上限已开启", "优化电池充电已开启"}},
        {"charge limit", {true, false, false}, {"系统充电上限已开启"}},
        {"optimised", {false, true, true}, {"优化电池充电已开启"}},
        {"neither, low power on", {false, false, true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine = c.status;
        manager.checkAndShowIfNeeded();
        // Has to follow checkAndShowIfNeeded, which runs the check but also puts the step back to
        // 0.
        manager.setStep(1);
        settle();
        std::vector<QString> titles;
        // The expected titles are compared with the model's rows, the number of rows with the
        // widgets drawn, so both layers are checked against the same status.
        for (const WarningRow& row : warningRows(c.status)) titles.push_back(row.title);
        EXPECT_EQ(titles, c.rows);
        EXPECT_EQ(count("warningRow"), int(c.rows.size()));
        // A single row is enough to replace the passed view with the two buttons; the two views
        // never appear together.
        const bool issues = !c.rows.empty();
        EXPECT_EQ(find("checkPassed") != nullptr, !issues);
        EXPECT_EQ(find<QAbstractButton>("openBatterySettings") != nullptr, issues);
        EXPECT_EQ(find<QAbstractButton>("recheck") != nullptr, issues);
    }
    // The user switches both off in the system settings and asks again.
    machine = {true, false, false};
    // The last case left the passed view on screen, which has no buttons. A check that finds the
    // charge limit on brings them back for the clicks below.
    manager.checkSystemSettings();
    settle();
    click(find<QAbstractButton>("openBatterySettings"));
    EXPECT_EQ(opened, std::vector<std::string>{OnboardingManager::kBatterySettingsURL});
    // Changing this alone alters nothing on screen; the recheck button makes the manager read it
    // again.
    machine = {};
    click(find<QAbstractButton>("recheck"));
    EXPECT_NE(find("checkPassed"), nullptr) << "the step redraws with the new result";
    EXPECT_EQ(count("warningRow"), 0);
}

TEST_F(OnboardingViewTest, APresetCardIsSelectedByTheStoredPresetAndTappingItAppliesIt) {
    manager.setStep(2);
    settle();
    EXPECT_TRUE(settings.popoverStylePreset.get().empty()) << "no card selected on a fresh install";
    // An empty stored preset must match no card, so none falls back to being the default choice.
    for (const PresetCard& card : presetCards())
        EXPECT_FALSE(presetSelected(card.preset, "")) << card.title.toStdString();
    // Set to the opposite of what the preset gives, so that finding it true afterwards proves the
    // card applied the preset's switches and did not just store its name.
    settings.showHealthInPopover.set(false);
    click(find<QAbstractButton>("presetCard:healthFocused"));
    EXPECT_EQ(settings.popoverStylePreset.get(), "healthFocused");
    EXPECT_TRUE(settings.showHealthInPopover.get());
    EXPECT_FALSE(settings.showSpecsInPopover.get());
    EXPECT_TRUE(presetSelected(core::PopoverStylePreset::healthFocused, settings.popoverStylePreset.get()));
    EXPECT_FALSE(presetSelected(core::PopoverStylePreset::powerUser, settings.popoverStylePreset.get()));
    click(find<QAbstractButton>("presetCard:powerUser"));
    EXPECT_EQ(settings.popoverStylePreset.get(), "powerUser");
    // The health preset had turned this off, so the second card has to overwrite what the first
    // one set.
    EXPECT_TRUE(settings.showSpecsInPopover.get());
}

TEST_F(OnboardingViewTest, AutoLaunchIsStoredOnlyWhenTheServiceSaysItWorked) {
    manager.setStep(3);
    settle();
    // Registered: stored on.
    find<QCheckBox>("autoLaunch")->click();
    settle();
    EXPECT_TRUE(loginItem->registered);
    EXPECT_TRUE(settings.autoLaunch.get());
    EXPECT_TRUE(find<QCheckBox>("autoLaunch")->isChecked());
    // The status label exists only when there is something to report, so success leaves none
    // behind.
    EXPECT_EQ(find<QLabel>("autoLaunchStatus"), nullptr);

    // The service refuses the removal: the box returns to on, and the service's text shows.
    loginItem->accepts = false;
    find<QCheckBox>("autoLaunch")->click();
    settle();
    EXPECT_TRUE(settings.autoLaunch.get());
    // The stored value is checked as well as the live setting: a refused removal must not leave
    // "off" behind for the next launch.
    EXPECT_EQ(platform::UserDefaults::standard().object("autoLaunch"), platform::Value(true));
    EXPECT_TRUE(find<QCheckBox>("autoLaunch")->isChecked());
    auto* status = find<QLabel>("autoLaunchStatus");
    ASSERT_NE(status, nullptr);
    // The text includes what the service reported, so it is shown literally: a "<" in it stays a
    // character and is not read as markup.
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    // Only the prefix is pinned; what follows it comes from the service.
    EXPECT_TRUE(status->text().startsWith("禁用失败：")) << status->text().toStdString();

    // A refused registration from off is neither shown nor stored as on.
    settings.autoLaunch.set(false);
    settle();
    // `accepts` is still false from the step above, so this click from off to on is refused too.
    find<QCheckBox>("autoLaunch")->click();
    settle();
    EXPECT_FALSE(settings.autoLaunch.get());
    EXPECT_FALSE(find<QCheckBox>("autoLaunch")->isChecked());

    // The login item still refuses everything at this point, which does not hold back the Dock
    // icon's setting.
    find<QCheckBox>("showDockIcon")->click();
    settle();
    EXPECT_TRUE(settings.showDockIcon.get());
}

TEST_F(OnboardingViewTest, TheAccentButtonIsDrawnAtEightyPercentWhilePressed) {
    AccentButton button("继续");
    button.setAccent(QColor(0, 122, 255));
    // No layout sizes a lone button, so it takes its own size hint before it is rendered.
    button.resize(button.sizeHint());
    // Rendered without a window background, so the drawn opacity shows as alpha.
    auto corner = [&] {
        QImage image(button.size(), QImage::Format_ARGB32);
        // A new QImage has undefined pixels. Clearing it to transparent makes the alpha read below
        // come from the button alone.
        image.fill(Qt::transparent);
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Samples near the left edge at half height, away from the corners. The idle alpha of 255
        // confirms that the point lies inside the fill.
        return image.pixelColor(4, button.height() / 2);
    };
    EXPECT_DOUBLE_EQ(button.drawOpacity(), 1.0);
    const QColor idle = corner();
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button.drawOpacity(), 0.8);
    const QColor pressed = corner();
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(idle.alpha(), 255);
    // 80% of 255 is 204. One alpha step is about 0.004, so the tolerance allows for rounding to 8
    // bits but not for a visibly different opacity.
    EXPECT_NEAR(pressed.alphaF(), 0.8, 0.01);
}

}  // namespace
