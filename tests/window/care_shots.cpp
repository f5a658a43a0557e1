/*
 * Renders the charge section of the battery-care page to image files, driven by a simulated
 * machine on virtual time. The machine is plugged in and its helper and application started; then
 * three states are set up one after the other and each is saved from a new view: a low limit in
 * light and in dark, and a calibration in its holding phase. The states build on each other, so
 * their order matters. The result is true only if each state was reached and each image saved.
 */
#include "tests/menubar/shot_sets.h"

#include <cstdlib>
#include <filesystem>

#include "app/window/care/battery_care_view.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/workspace.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/menubar/shot_files.h"
#include "tests/window/page_platform.h"

namespace voltaro::window::testing {

namespace {

using namespace std::chrono_literals;

// The detail column of the 1000 pt window beside its 200 pt sidebar.
constexpr int kPageWidth = 800;
constexpr int kPageHeight = 680;

}  // namespace

bool renderCareShots(const QString& dir, platform::VirtualRuntime& runtime) {
    const char* home = std::getenv("VOLTARO_HOME");
    const std::filesystem::path helperDir =
        std::filesystem::path(home ? home : std::filesystem::temp_directory_path().c_str()) / "care-shots-helper";
    bool ok = true;
    {
        // Lives in a block of its own so that it is destroyed before its helper directory is
        // removed.
        control::testing::ChargeMachine machine(runtime, helperDir);
        machine.ctl({"plug", "96W"});
        machine.ctl({"set", "level", "64"});
        machine.ctl({"set", "temp", "33.6"});
        machine.helper.start();
        machine.startApplication();
        if (!machine.advanceUntil([&] { return machine.xpc->isConnected.get(); }, 10s)) return false;
        runtime.advance(3s);

        PagePlatform pagePlatform(runtime);
        WindowServices services;
        services.batteryService = machine.battery;
        services.chargeService = machine.charge;

        auto shot = [&](bool dark, const char* name) {
            // Declared before the view, which holds a pointer to it, so that the view is destroyed
            // first.
            PageTimer timer(runtime.main());
            BatteryCareView view(services, pagePlatform.environment, BatteryCareFocus::charge, &timer);
            view.setPalette(windowPalette(dark, QColor(0, 122, 255)));
            view.resize(kPageWidth, kPageHeight);
            view.show();
            runtime.runUntilIdle();
            // The whole column, not only what the scroll view shows.
            QWidget* column = view.column();
            const int width = view.viewport()->width();
            // The column's height can depend on its width, as with wrapped text, so it is asked
            // for the height at the viewport's width.
            const int height =
                column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
            column->resize(width, std::max(kPageHeight, height));
            return voltaro::testing::saveShot(column->grab().toImage(), dir, name);
        };

        // The permission comes first, since a limit of 49 needs it. The way back below runs in
        // reverse: limit to 80, then permission off.
        machine.charge->setAllowChargeLimitsBelow80(true);
        machine.charge->setChargeLimit(49);
        runtime.advance(3s);
        ok &= shot(false, "care-charge-light");
        ok &= shot(true, "care-charge-dark");

        machine.charge->setChargeLimit(80);
        machine.charge->setAllowChargeLimitsBelow80(false);
        machine.charge->startCalibration();
        const bool holding = machine.advanceUntil(
            [&] { return machine.charge->calibrationPhase.get() == control::CalibrationPhase::holding; }, 8h);
        if (!holding) std::fprintf(stderr, "the calibration never reached its holding phase\n");
        // Nothing is saved if the phase was not reached, as the picture would show another state.
        ok &= holding && shot(false, "care-charge-calibrating-light");
        machine.charge->stopCalibration();
        runtime.advance(3s);
    }
    std::error_code ec;
    // The error code overload does not throw, so a failed clean-up leaves the result as it is.
    std::filesystem::remove_all(helperDir, ec);
    return ok;
}

}  // namespace voltaro::window::testing
