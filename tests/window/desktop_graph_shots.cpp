/*
 * Renders the desktop graph panel to image files, in light and dark, each once translucent over a
 * desktop backdrop and once masked and opaque. One sample history feeds all the pictures, so they
 * differ only in appearance and surface.
 */
#include <cmath>

#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "app/window/desktop_graph/desktop_power_graph_view.h"
#include "platform/qt/icon_provider.h"
#include "tests/menubar/shot_files.h"
#include "tests/menubar/shot_sets.h"

namespace voltaro::window::testing {

bool renderDesktopGraphShots(const QString& dir) {
    // Two minutes of a laptop under a changing load: 6 to 18 W.
    std::vector<telemetry::MetricSample> watts;
    for (int i = 0; i < 150; ++i) watts.push_back({{}, 11 + 5 * std::sin(i / 9.0) + 2 * std::sin(i / 2.3)});
    platform::qt::IconProvider icons;
    bool ok = true;
    for (bool dark : {false, true}) {
        DesktopPowerGraphView view(icons);
        view.setAttribute(Qt::WA_TranslucentBackground);
        view.resize(kDesktopGraphDefaultSize.toSize());
        view.setDark(dark);
        view.setSamples(desktopGraphSamples(watts), desktopGraphCurrentText(watts));
        // The &= does not short-circuit, so a failed save still lets the remaining shots be
        // written, and the result reports the failure.
        ok &= voltaro::testing::saveShot(voltaro::testing::overDesktop(view.grab(), dark), dir,
                                         QString("desktop-graph-%1").arg(dark ? "dark" : "light"));
        // Without a compositor: masked to its shape and opaque.
        view.setMasked(true);
        // Reuses the view just grabbed; masking it earlier would spoil the translucent shot.
        ok &= voltaro::testing::saveShot(view.grab().toImage(), dir,
                                         QString("desktop-graph-opaque-%1").arg(dark ? "dark" : "light"));
    }
    return ok;
}

}  // namespace voltaro::window::testing
