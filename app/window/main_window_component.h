#pragma once
// The main window as the application delegate keeps it (core::MainWindowPort): the controller
// on the application's services, its pages from window_pages.cpp, the standard defaults, the
// default notification centre, and ReferenceBehaviorService.shared() told whether the window
// is on screen (the battery service reads it there). The controller is made on the first
// showWindow(), so an application that never shows its window builds none. None without a
// settings store.
#include <memory>

#include "app/core/app_components.h"
#include "app/window/page_factories.h"

namespace voltaro::window {

class MainWindowController;

class LazyMainWindowPort : public core::MainWindowPort {
public:
    // Whether the window has been built yet.
    virtual bool isBuilt() const = 0;
    // The controller, built now when it was not.
    virtual MainWindowController& controller() = 0;
};

std::shared_ptr<core::MainWindowPort> makeMainWindowComponent(WindowServices services);

}  // namespace voltaro::window
