#pragma once
// The first-run and companion windows with the three real programs in a sandbox, the
// application on an X server of the test's own (tests/support/x11_sandbox.h). Windows are found
// by title and geometry with xdotool and read with xprop; the settings are read back from the
// sandbox's defaults file; every wait polls against a deadline.
#include "tests/support/x11_sandbox.h"

namespace voltaro::window::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voltaro::testing::Process;
using voltaro::testing::WindowGeometry;

class CompanionSandbox : public voltaro::testing::X11Sandbox {
protected:
    std::vector<const char*> requiredTools() const override { return {kXdotool, kXprop}; }
    void SetUp() override {
        X11Sandbox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startHelper();
    }
};

// One companion window on a start past the first run at login: onboarding done and launch at
// login on, so nothing but the companion the setting turns on opens.
class OneCompanionSandbox : public CompanionSandbox {
protected:
    OneCompanionSandbox(const char* title, const char* setting) : m_title(title), m_setting(setting) {}
    void SetUp() override {
        CompanionSandbox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store("hasCompletedOnboarding", true);
        store("autoLaunch", true);
        store(m_setting, true);
    }
    std::optional<WindowGeometry> companion() {
        auto all = windows(m_title);
        if (all.empty()) return std::nullopt;
        return all.front();
    }

private:
    const char* m_title;
    const char* m_setting;
};

}  // namespace voltaro::window::testing
