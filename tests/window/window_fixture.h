#pragma once
// The main window's ground in one process: a sandbox, virtual time, the settings store, a
// workspace with one screen of its own and a look the test changes, and the window's platform
// pieces (symbols, appearance, screens) on it. No service beyond the settings: the shell and
// its placeholders must stand without them.
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/page_factories.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

namespace voltaro::window::testing {

// One 1440 x 900 screen with the menu bar (25) and a Dock of 70 off its visible frame; the
// look (dark, reduce motion, the screen) changes at the test's word.
class ShellWorkspace final : public platform::Workspace {
public:
    platform::DesktopAppearance look = [] {
        platform::DesktopAppearance a;
        a.screen = platform::ScreenDescription{{0, 0, 1440, 900}, {0, 70, 1440, 805}};
        return a;
    }();

    void change(const std::function<void(platform::DesktopAppearance&)>& edit) {
        edit(look);
        for (auto& [queue, handler] : m_observers) queue->post([h = handler, a = look] { h(a); });
    }

    std::vector<platform::RunningApplicationInfo> runningApplications() override { return {}; }
    platform::Image iconForFile(const std::string&, int) override { return {}; }
    platform::Cancellable observeApplicationActivated(platform::Executor&, ActivationHandler) override { return {}; }
    platform::Cancellable observeActiveSpaceChanged(platform::Executor&, std::function<void()>) override { return {}; }
    platform::DesktopAppearance appearance() override { return look; }
    platform::Cancellable observeAppearance(platform::Executor& queue,
                                            std::function<void(const platform::DesktopAppearance&)> handler) override {
        m_observers.emplace_back(&queue, std::move(handler));
        return {};
    }
    platform::Status recordOpenedURL(const std::string&) override { return {}; }

private:
    std::vector<std::pair<platform::Executor*, std::function<void(const platform::DesktopAppearance&)>>> m_observers;
};

// By name and C++ type: the settings widgets carry no Q_OBJECT, so qobject_cast cannot tell
// them. A missing one fails the test.
template <class W>
W* childNamed(QWidget& root, const QString& name) {
    for (QWidget* widget : root.findChildren<QWidget*>(name))
        if (auto* found = dynamic_cast<W*>(widget)) return found;
    ADD_FAILURE() << name.toStdString();
    return nullptr;
}

// Pages shown at the window's size, settled on virtual time and kept until the test ends.
class ShownPages {
public:
    explicit ShownPages(platform::VirtualRuntime& runtime) : m_runtime(runtime) {}
    template <class P>
    P& show(P* page) {
        page->resize(720, 900);
        page->show();
        m_pages.emplace_back(page);
        m_runtime.runUntilIdle();
        return *page;
    }

private:
    platform::VirtualRuntime& m_runtime;
    std::vector<std::unique_ptr<QWidget>> m_pages;
};

class WindowGround {
public:
    WindowGround() { voltaro::testing::guiApplication(); }

    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    std::shared_ptr<core::SettingsManager> settings =
        std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
    ShellWorkspace workspace;
    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance{workspace, runtime.main()};
    platform::qt::ScreenModel screens{workspace, runtime.main()};
    PageEnvironment environment{runtime, icons, appearance, screens};

    WindowServices services() const {
        WindowServices s;
        s.settingsManager = settings;
        return s;
    }
};

}  // namespace voltaro::window::testing
