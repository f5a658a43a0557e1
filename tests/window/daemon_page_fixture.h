#pragma once
// A page of the main window from its factory on the real battery service against the real
// voltaro-sim daemon, as the application runs it (tests/support/battery_daemon_fixture.h): the
// battery service started on an unplugged machine, the page's services, platform pieces and
// timer, and the page shown at the window's 800 x 680. The page goes before the service.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/window/page_factories.h"
#include "app/window/page_timer.h"
#include "tests/support/battery_daemon_fixture.h"
#include "tests/support/gui_application.h"
#include "tests/window/page_platform.h"

namespace voltaro::window::testing {

class PageOnTheDaemon : public voltaro::testing::BatteryDaemonTest {
protected:
    void SetUp() override {
        voltaro::testing::guiApplication();
        BatteryDaemonTest::SetUp();
    }
    void TearDown() override {
        closePage();
        BatteryDaemonTest::TearDown();
    }

    // The battery service, started with the adapter out and refreshed once.
    void startUnplugged() {
        startBattery();
        drive({"unplug"});
        battery->refreshNow();
    }
    // Builds the page for the section with the factory and shows it; null when it is no View.
    template <class View>
    View* openPage(SidebarSection section, const PageFactory& factory) {
        m_host.emplace(*runtime, battery);
        m_page.reset(
            factory(PageContext{section, m_host->services, m_host->platformPieces.environment, m_host->timer}));
        auto* view = dynamic_cast<View*>(m_page.get());
        if (!view) return nullptr;
        view->resize(800, 680);
        view->show();
        loop.runOnce(std::chrono::milliseconds(20));
        return view;
    }
    void closePage() {
        m_page.reset();
        m_host.reset();
    }

private:
    struct Host {
        Host(platform::Runtime& runtime, std::shared_ptr<telemetry::BatteryService> battery)
            : platformPieces(runtime), timer(runtime.main()) {
            services.batteryService = std::move(battery);
        }
        WindowServices services;
        PagePlatform platformPieces;
        PageTimer timer;
    };
    std::optional<Host> m_host;
    std::unique_ptr<QWidget> m_page;
};

}  // namespace voltaro::window::testing
