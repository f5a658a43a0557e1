#pragma once
// The battery-care pages from the window's page factories on the whole charge path in one
// process, on virtual time (tests/control/charge_machine_harness.h): the simulated Mac, the
// real helper service, the real battery and charge services, plugged in and connected to the
// helper, with the page's platform pieces (tests/window/page_platform.h) and timer. The test adds the services its page
// needs to `services` before it opens the page; TearDown takes the page down before the machine.
#include <gtest/gtest.h>

#include <QColor>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/control/charge_service_bindings.h"
#include "app/control/clamshell_link.h"
#include "app/control/sleep_service.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_card.h"
#include "app/window/page_factories.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/backends.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"
#include "tests/window/page_platform.h"

namespace voltaro::window::testing {

using namespace std::chrono_literals;

class CareMachineTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<control::testing::ChargeMachine> machine;
    std::optional<PagePlatform> pagePlatform;
    WindowServices services;
    std::unique_ptr<PageTimer> timer;
    std::unique_ptr<QWidget> page;

    void SetUp() override { voltaro::testing::guiApplication(); }
    void TearDown() override {
        page.reset();
        setPageClamshellLink({});
        timer.reset();
        services = {};
        pagePlatform.reset();
        machine.reset();
    }

    // The machine on the adapter at `level`, the application connected to its helper and 3 s on.
    void startMachine(const char* preset, double level) {
        machine = std::make_unique<control::testing::ChargeMachine>(runtime, sandbox.systemRoot() / "helper",
                                                                    *sim::presetNamed(preset));
        machine->ctl({"plug", "96W"});
        machine->ctl({"set", "level", std::to_string(level)});
        machine->helper.start();
        machine->startApplication();
        ASSERT_TRUE(until([&] { return machine->xpc->isConnected.get(); }, 10s)) << "never connected to the helper";
        runtime.advance(3s);
        // The sleep page asks this machine's helper about lid-closed sleep.
        setPageClamshellLink(control::ClamshellLink::of(*machine->xpc));
        services.batteryService = machine->battery;
        services.chargeService = machine->charge;
        pagePlatform.emplace(runtime);
    }
    // The settings store in the standard domain and the sleep service on the machine, as the
    // sleep and energy pages stand on them.
    void addSettingsAndSleep(core::AppLogger& logger) {
        services.settingsManager =
            std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
        services.sleepService = control::SleepService::create(
            runtime, platform::UserDefaults::standard(), machine->charge,
            control::makeBatteryChargeLink(machine->battery), *machine->xpc, *platform::currentBackends().powerEvents);
    }
    // The page for the section with a fresh timer, in the light palette, shown at `size`.
    BatteryCareView* openCare(SidebarSection section, QSize size) {
        page.reset();
        timer = std::make_unique<PageTimer>(runtime.main());
        page.reset(makeWindowPages().build(PageContext{section, services, pagePlatform->environment, *timer}));
        auto* view = dynamic_cast<BatteryCareView*>(page.get());
        if (!view) return nullptr;
        view->setPalette(windowPalette(false, QColor(0, 122, 255)));
        view->resize(size);
        view->show();
        return view;
    }
    // The open page's card of this kind, out of its frame.
    template <class Card>
    Card* card(CareCardKind kind) {
        auto* view = dynamic_cast<BatteryCareView*>(page.get());
        if (!view) return nullptr;
        QWidget* content = view->card(kind);
        if (auto* frame = dynamic_cast<CareCardFrame*>(content)) content = frame->content();
        return dynamic_cast<Card*>(content);
    }
    bool until(const std::function<bool()>& done, platform::Duration limit = 5s) {
        return machine->advanceUntil(done, limit);
    }
    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
};

}  // namespace voltaro::window::testing
