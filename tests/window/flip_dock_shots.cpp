/*
 * Draws the badge view at its fixed 80 x 36 size in light, dark and editing states and saves each
 * over a desktop background. Every shot gets a fresh view, so no state carries over, and grab()
 * paints it without showing a window.
 */
#include "app/window/flip_dock/flip_dock_content_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/menubar/shot_files.h"
#include "tests/menubar/shot_sets.h"

namespace voltaro::window::testing {

bool renderFlipDockShots(const QString& dir, platform::VirtualRuntime& runtime) {
    platform::qt::IconProvider icons;
    struct Shot {
        const char* name;
        bool dark, editing;
        double level;
        bool charging;
    };
    const Shot shots[] = {
        {"flip-dock-light", false, false, 72, false},
        {"flip-dock-dark", true, false, 18, false},
        {"flip-dock-editing", false, true, 46, true},
    };
    bool ok = true;
    for (const Shot& s : shots) {
        FlipDockContentView view(runtime.main(), icons);
        view.resize(80, 36);
        view.setDark(s.dark);
        view.updateBattery(s.level, s.charging, true);
        view.showEditBorder(s.editing);
        // The save runs even after an earlier failure, so one bad shot spoils the result but not
        // the remaining files.
        ok &= voltaro::testing::saveShot(voltaro::testing::overDesktop(view.grab(), s.dark), dir, s.name);
    }
    return ok;
}

}  // namespace voltaro::window::testing
