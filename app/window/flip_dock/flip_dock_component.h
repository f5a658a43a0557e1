#pragma once
// The flip-dock badge as the application delegate keeps it (core::FlipDockPort): the
// controller on the main queue and the platform's screens, symbols and appearance.
#include <memory>

#include "app/core/app_components.h"

namespace voltaro::window {

std::shared_ptr<core::FlipDockPort> makeFlipDockComponent();

}  // namespace voltaro::window
