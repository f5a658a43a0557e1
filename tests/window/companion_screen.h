#pragma once
// A workspace that describes one screen of its own, as the simulator's `ctl screen` does, so
// the floating companions are placed on known geometry: 1440 x 900 with the menu bar (25) and
// a Dock of 70 at the bottom taken off the visible frame.
#include "platform/workspace.h"

namespace voltaro::testing {

class CompanionScreenWorkspace final : public platform::Workspace {
public:
    platform::ScreenDescription screen{{0, 0, 1440, 900}, {0, 70, 1440, 805}};

    std::vector<platform::RunningApplicationInfo> runningApplications() override { return {}; }
    platform::Image iconForFile(const std::string&, int) override { return {}; }
    platform::Cancellable observeApplicationActivated(platform::Executor&, ActivationHandler) override { return {}; }
    platform::Cancellable observeActiveSpaceChanged(platform::Executor&, std::function<void()>) override { return {}; }
    platform::DesktopAppearance appearance() override {
        platform::DesktopAppearance look;
        look.screen = screen;
        return look;
    }
    platform::Cancellable observeAppearance(platform::Executor&,
                                            std::function<void(const platform::DesktopAppearance&)>) override {
        return {};
    }
    platform::Status recordOpenedURL(const std::string&) override { return {}; }
};

}  // namespace voltaro::testing
