#pragma once
// The main window as the application delegate keeps it (core::MainWindowPort): the controller
// on the application's services, its pages from window_pages.cpp, the standard defaults, the
// default notification centre, and ReferenceBehaviorService.shared() told whether the window
// is on screen (the battery service reads it there). None without a settings store.
#include <memory>

#include "app/core/app_components.h"
#include "app/window/page_factories.h"

namespace voltaro::window {

std::shared_ptr<core::MainWindowPort> makeMainWindowComponent(WindowServices services);

}  // namespace voltaro::window
