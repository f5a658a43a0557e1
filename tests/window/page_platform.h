#pragma once
// The platform pieces a page of the main window stands on, over a workspace (the installed one
// unless told): the symbols, the appearance, the screens, and the environment that hands them
// to a page factory or a view.
#include "app/window/page_factories.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"

namespace voltaro::window::testing {

struct PagePlatform {
    explicit PagePlatform(platform::Runtime& runtime, platform::Workspace& workspace = platform::workspace())
        : appearance(workspace, runtime.main()),
          screens(workspace, runtime.main()),
          environment{runtime, icons, appearance, screens} {}
    PagePlatform(const PagePlatform&) = delete;
    PagePlatform& operator=(const PagePlatform&) = delete;

    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance;
    platform::qt::ScreenModel screens;
    PageEnvironment environment;
};

}  // namespace voltaro::window::testing
