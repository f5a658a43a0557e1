#pragma once
// The desktop power graph as the application delegate keeps it (core::DesktopPowerGraphPort):
// the controller on the platform's screens, symbols and appearance, reading the watts history
// of the application's battery service.
#include <memory>

#include "app/core/app_components.h"

namespace voltaro::window {

std::shared_ptr<core::DesktopPowerGraphPort> makeDesktopPowerGraphComponent();

}  // namespace voltaro::window
