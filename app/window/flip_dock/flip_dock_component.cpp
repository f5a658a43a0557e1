#include "app/window/flip_dock/flip_dock_component.h"

#include "app/window/flip_dock/flip_dock_controller.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"

namespace voltaro::window {

namespace {

// The platform pieces live in the holder, made before the controller and released after it.
struct FlipDockPieces {
    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance{platform::workspace(), platform::Runtime::current().main()};
    platform::qt::ScreenModel screens{platform::workspace(), platform::Runtime::current().main()};
};

struct FlipDockHolder {
    FlipDockPieces pieces;
    FlipDockController controller{
        {platform::Runtime::current().main(), pieces.screens, pieces.icons, &pieces.appearance}};
};

}  // namespace

std::shared_ptr<core::FlipDockPort> makeFlipDockComponent() {
    auto holder = std::make_shared<FlipDockHolder>();
    // The badge follows the screens: a Dock or a screen that moves takes the badge along.
    QObject::connect(&holder->pieces.screens, &platform::qt::ScreenModel::screensChanged, &holder->pieces.screens,
                     [controller = &holder->controller] { controller->updateWindowPosition(); });
    return std::shared_ptr<core::FlipDockPort>(holder, &holder->controller);
}

}  // namespace voltaro::window
