#pragma once
// The ground the menu-bar tests stand on: virtual time, a sandbox, the logger and the settings
// store in it, the battery stand-in and the GUI application. A test that needs a reading
// publishes it on `battery` in its own SetUp.
#include <gtest/gtest.h>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "tests/menubar/status_bar_fakes.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

namespace voltaro::menubar::testing {

class MenuBarTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    voltaro::core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    FakeBattery battery;

    void SetUp() override { voltaro::testing::guiApplication(); }
};

}  // namespace voltaro::menubar::testing
