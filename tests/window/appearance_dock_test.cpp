// The other page's Dock switch on the real status-bar controller: the application's activation
// policy follows it at once, with no restart.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "app/views/switch_toggle.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/widgets/toggle_row.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "tests/menubar/status_bar_fixture.h"
#include "tests/window/page_platform.h"

namespace voltaro::menubar {
namespace {

using window::settings::AppearanceSectionId;

// Takes the status-bar fixture unchanged; the subclass only gives this suite its own name.
class AppearanceDockTest : public testing::StatusBarControllerTest {};

TEST_F(AppearanceDockTest, TheDockSwitchChangesTheActivationPolicyAtOnce) {
    makeSettled();
    // Fatal on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(application.policies.empty());
    EXPECT_EQ(application.policies.back(), core::ActivationPolicy::accessory);

    window::testing::PagePlatform pagePlatform(runtime, workspace);
    // The store is handed over through an aliasing shared_ptr with no owner behind it, so it is
    // not deleted when services goes away; the fixture's settings must outlive the page.
    window::WindowServices services;
    // The page borrows the fixture's store.
    services.settingsManager = std::shared_ptr<core::SettingsManager>(std::shared_ptr<void>(), &settings);
    window::PageTimer timer(runtime.main());
    // Declared last and so destroyed first, while the services and the timer it was given still
    // exist.
    window::settings::AppearanceView page(services, pagePlatform.environment, timer);
    page.show();
    runtime.runUntilIdle();
    // The cast is unchecked and relies on the object name. A missing row stays null and is caught
    // by the assertion below.
    auto* row = static_cast<window::ToggleRow*>(
        page.slot(AppearanceSectionId::systemIntegration)->findChild<QWidget*>(QStringLiteral("showDockIconToggle")));
    ASSERT_TRUE(row);
    row->toggle()->click();
    runtime.runUntilIdle();
    EXPECT_EQ(application.policies.back(), core::ActivationPolicy::regular);
    row->toggle()->click();
    runtime.runUntilIdle();
    EXPECT_EQ(application.policies.back(), core::ActivationPolicy::accessory);
}

}  // namespace
}  // namespace voltaro::menubar
