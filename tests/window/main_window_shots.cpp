/*
 * Renders the main window in five fixed states and saves each as an image in the given directory.
 * The shots share one fixture machine, one set of page factories and the caller's settings store.
 * Each sets the lock, builds a fresh view, runs the pending work, grabs the picture and switches
 * the lock settings off again. The result is true only if each save succeeded.
 */
#include "tests/menubar/shot_sets.h"

#include <QSplitter>
#include <memory>

#include "app/core/settings_manager.h"
#include "app/window/dashboard/dashboard_view.h"
#include "app/window/main_content_view.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "tests/menubar/shot_files.h"
#include "tests/window/dashboard_fixture.h"
#include "tests/window/page_platform.h"

namespace voltaro::window::testing {

bool renderMainWindowShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& store) {
    // The program's store, not owned here.
    std::shared_ptr<core::SettingsManager> settings(&store, [](core::SettingsManager*) {});
    PagePlatform pagePlatform(runtime);
    WindowServices services;
    services.settingsManager = settings;
    // Every registered page, the dashboard on the fixture machine.
    FakeDashboardServices machine;
    fillFixture(machine, runtime.wallNow());
    PageFactories pages = makeWindowPages();
    // Replaces the registered dashboard. The factory refers to `machine`, which is declared
    // earlier and so outlives the views.
    pages.set(SidebarSection::dashboard, [&](const PageContext& context) -> QWidget* {
        auto* view = new DashboardView(context.environment.runtime, context.environment.icons, machine.sources(true),
                                       &context.timer);
        view->setReduceMotion(true);
        return view;
    });

    auto shot = [&](bool dark, bool locked, const char* name, SidebarSection section = SidebarSection::dashboard,
                    QSize size = QSize(1000, 680), int sidebar = 0) {
        // Set before the view is built, so a locked shot starts out locked.
        settings->lockSettingsWhileSleepDisabled.set(locked);
        settings->completelyDisableSleep.set(locked);
        MainContentView view(services, pagePlatform.environment, pages, section);
        view.setPalette(windowPalette(dark, QColor(0, 122, 255)));
        view.resize(size);
        view.show();
        // Only after the resize, as the two sizes share the full width: 250 leaves 670 of 920.
        if (sidebar > 0) view.splitter()->setSizes({sidebar, size.width() - sidebar});
        runtime.runUntilIdle();
        view.finishBannerAnimation();
        bool saved = voltaro::testing::saveShot(view.grab().toImage(), dir, name);
        // Both go back to off, so the next shot does not inherit the lock.
        settings->lockSettingsWhileSleepDisabled.set(false);
        settings->completelyDisableSleep.set(false);
        runtime.runUntilIdle();
        return saved;
    };
    bool ok = true;
    // `&=` does not short-circuit, so a failed save still lets the later shots run.
    ok &= shot(false, false, "main-window-light");
    ok &= shot(true, false, "main-window-dark");
    ok &= shot(false, true, "main-locked-light");
    // The window at its minimum with the sidebar at its widest.
    ok &= shot(false, false, "main-window-minimum-light", SidebarSection::dashboard, QSize(920, 640), 250);
    // A page of its own once it lands; its placeholder until then.
    ok &= shot(false, false, "main-charge-light", SidebarSection::chargeControl);
    return ok;
}

}  // namespace voltaro::window::testing
