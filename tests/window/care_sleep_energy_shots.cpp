/*
 * Renders the care page's sleep, energy and charge views to image files, using a simulated machine
 * on virtual time. Each scene first puts the machine into a state, then builds a fresh page for
 * the light and the dark look, advances the runtime until the state has reached the services, and
 * grabs the widgets. Two machines run one after the other, in separate scopes because they use the
 * same helper and log directories. A failed save only lowers the result and lets later shots go
 * on, while a missing card, dialog or helper connection ends the run at once.
 */
#include "tests/menubar/shot_sets.h"

#include <QMessageBox>
#include <cstdlib>
#include <filesystem>

#include "app/control/clamshell_link.h"
#include "app/control/sleep_service.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/views/switch_toggle.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/sleep_behavior_card.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "platform/backends.h"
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

constexpr int kPageWidth = 800;
constexpr int kPageHeight = 680;

// A machine with the application's services started and the care page's services bound to
// them, as the window binds them.
struct CareMachine {
    CareMachine(platform::VirtualRuntime& runtime, const std::filesystem::path& base, sim::MachinePreset preset)
        : machine(runtime, base / "care-sleep-shots-helper", std::move(preset)) {}

    // Plugged in (at the level, when given), the helper connected, then the page's services.
    bool start(platform::VirtualRuntime& runtime, const std::filesystem::path& base, const char* level = nullptr) {
        // The adapter and level are set before the helper and the application start, so both come
        // up on that state. A null level keeps the preset's own.
        machine.ctl({"plug", "96W"});
        if (level) machine.ctl({"set", "level", level});
        machine.helper.start();
        machine.startApplication();
        // Gives up after 10 s of virtual time; on failure the services are still empty, so no page
        // may be built.
        if (!machine.advanceUntil([&] { return machine.xpc->isConnected.get(); }, 10s)) return false;
        logger.emplace(&runtime, base / "care-sleep-shots-logs");
        pagePlatform.emplace(runtime);
        services.batteryService = machine.battery;
        services.chargeService = machine.charge;
        services.sleepService = machine.sleep;
        services.settingsManager =
            std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, *logger);
        return true;
    }
    // The page as the window shows it, settled for a second.
    std::unique_ptr<BatteryCareView> page(BatteryCareFocus focus, bool dark, PageTimer& timer) {
        // The view gets a plain pointer to the timer, so the caller must declare the timer before
        // the view: locals are destroyed in reverse order.
        auto view = std::make_unique<BatteryCareView>(services, pagePlatform->environment, focus, &timer);
        view->setPalette(windowPalette(dark, QColor(0, 122, 255)));
        view->resize(kPageWidth, kPageHeight);
        view->show();
        // The predicate is never true, so this runs the full second rather than stopping early.
        machine.advanceUntil([] { return false; }, 1s);
        return view;
    }

    control::testing::ChargeMachine machine;
    std::optional<core::AppLogger> logger;
    std::optional<PagePlatform> pagePlatform;
    // Declared last and so destroyed first, releasing its shares while the machine and the logger
    // still exist.
    WindowServices services;
};

// The whole column, not only what the scroll view shows.
QImage wholeColumn(BatteryCareView& view) {
    QWidget* column = view.column();
    const int width = view.viewport()->width();
    // Wrapped text makes the height depend on the width, so the layout is asked for its height at
    // the viewport's width where it supports that. A column needing 500 is still drawn 680 high;
    // one needing 1100 gets all 1100.
    const int height = column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    column->resize(width, std::max(kPageHeight, height));
    return column->grab().toImage();
}

}  // namespace

bool renderCareSleepEnergyShots(const QString& dir, platform::VirtualRuntime& runtime) {
    const char* home = std::getenv("VOLTARO_HOME");
    // The temporary path behind c_str() lives until this initialiser ends, by which time base
    // holds its own copy.
    const std::filesystem::path base(home ? home : std::filesystem::temp_directory_path().c_str());
    bool ok = true;
    {
        CareMachine care(runtime, base, *sim::presetNamed(sim::kDefaultPreset));
        if (!care.start(runtime, base, "64")) return false;
        runtime.advance(3s);
        auto& machine = care.machine;
        auto& services = care.services;
        // The page reaches the helper through this page-wide link, so it has to be set before the
        // first page is built.
        setPageClamshellLink(control::ClamshellLink::of(*machine.xpc));

        // The lid switch on and confirmed: the status line in orange.
        services.sleepService->setSleepMode(control::SleepMode::stopCharging);
        for (bool dark : {false, true}) {
            PageTimer timer(runtime.main());
            auto view = care.page(BatteryCareFocus::sleep, dark, timer);
            auto* card = dynamic_cast<SleepBehaviorCard*>(view->card(CareCardKind::sleepBehavior));
            if (!card) return false;
            // Only the light pass sends the request; the dark page relies on the state it left
            // behind.
            if (!dark) {
                card->clamshell().setClamshellSleepDisabled(true);
                machine.advanceUntil([&] { return card->clamshell().state.get().switchOn(); }, 2s);
            }
            ok &= voltaro::testing::saveShot(wholeColumn(*view), dir, dark ? "care-sleep-dark" : "care-sleep-light");
        }
        for (bool dark : {false, true}) {
            PageTimer timer(runtime.main());
            auto view = care.page(BatteryCareFocus::sleep, dark, timer);
            auto* card = dynamic_cast<SleepBehaviorCard*>(view->card(CareCardKind::sleepBehavior));
            if (!card) return false;
            // The loop above left the switch on. It has to be off first, so that the click below
            // is a request to turn it on, which brings up the confirmation.
            card->clamshell().setClamshellSleepDisabled(false);
            machine.advanceUntil([&] { return !card->clamshell().state.get().switchOn(); }, 2s);
            card->toggle(SleepSetting::clamshell)->click();
            runtime.runUntilIdle();
            QMessageBox* dialog = card->confirmation();
            if (!dialog) return false;
            // In the look of the page it was asked from.
            ok &= voltaro::testing::saveShot(dialog->grab().toImage(), dir,
                                             dark ? "care-clamshell-confirm-dark" : "care-clamshell-confirm-light");
            // Answers the open question while its card still exists, then lets the resulting work
            // run before the view goes.
            card->clamshell().cancel();
            runtime.runUntilIdle();
        }
        services.sleepService->setSleepMode(control::SleepMode::continue_);

        // High power on mains, as the picker would leave it.
        services.settingsManager->highPowerModePolicy = core::LowPowerModePolicy::adapterOnly;
        machine.charge->setHighPowerMode(false, true);
        for (bool dark : {false, true}) {
            PageTimer timer(runtime.main());
            auto view = care.page(BatteryCareFocus::energy, dark, timer);
            ok &= voltaro::testing::saveShot(wholeColumn(*view), dir, dark ? "care-energy-dark" : "care-energy-light");
        }
        services.settingsManager->highPowerModePolicy = core::LowPowerModePolicy::alwaysOff;
        machine.charge->setHighPowerMode(false, false);
        // The system's low-power mode on: its banner across the status box.
        machine.ctl({"lowpower", "on"});
        for (bool dark : {false, true}) {
            PageTimer timer(runtime.main());
            auto view = care.page(BatteryCareFocus::energy, dark, timer);
            // Waits for the service to notice the change, up to 3 s; once the flag is set, a later
            // pass need not wait.
            machine.advanceUntil([&] { return machine.charge->isLowPowerModeEnabled.get(); }, 3s);
            ok &= voltaro::testing::saveShot(wholeColumn(*view), dir,
                                             dark ? "care-energy-lowpower-dark" : "care-energy-lowpower-light");
        }
        machine.ctl({"lowpower", "off"});
        runtime.advance(3s);
        // Drops the link made from this machine's connection before the scope ends and destroys
        // the machine.
        setPageClamshellLink({});
        services = {};
    }
    // A machine whose system has no optimised charging: the card says so.
    {
        CareMachine care(runtime, base, *sim::presetNamed("intel"));
        if (!care.start(runtime, base)) return false;
        for (bool dark : {false, true}) {
            PageTimer timer(runtime.main());
            auto view = care.page(BatteryCareFocus::charge, dark, timer);
            // The message arrives some time after the start, so the shot waits for it; only this
            // card's slot is grabbed, not the column.
            care.machine.advanceUntil([&] { return care.machine.charge->smartChargingStatusMessage.get().has_value(); },
                                      3s);
            ok &= voltaro::testing::saveShot(
                view->slot(CareCardKind::optimisedCharging)->grab().toImage(), dir,
                dark ? "care-optimised-unsupported-dark" : "care-optimised-unsupported-light");
        }
        runtime.advance(3s);
    }
    std::error_code ec;
    // Runs after both scopes, when no machine uses the directories any more. With the error code
    // nothing is thrown, and a failed removal does not change the result.
    std::filesystem::remove_all(base / "care-sleep-shots-helper", ec);
    std::filesystem::remove_all(base / "care-sleep-shots-logs", ec);
    return ok;
}

}  // namespace voltaro::window::testing
