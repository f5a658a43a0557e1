#pragma once
// The application's real components. Each later subsystem adds its make function here, over
// an adapter of its real class; the components hold the real objects, so a later component
// (the status item, the main window) is given the real services made before it.
#include <QCoreApplication>

#include <memory>

#include "app/automation/automation_services.h"
#include "app/control/charge_service_bindings.h"
#include "app/control/clamshell_link.h"
#include "app/control/reference_behavior_service.h"
#include "app/control/sleep_service.h"
#include "app/control/xpc_client.h"
#include "app/core/app_components.h"
#include "app/menubar/status_bar_component.h"
#include "app/telemetry/apple_battery_gauging_monitor.h"
#include "app/telemetry/battery_service_port.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/telemetry/system_check_service.h"
#include "app/updater/update_checker_port.h"
#include "app/window/desktop_graph/desktop_power_graph_component.h"
#include "app/window/flip_dock/flip_dock_component.h"
#include "app/window/main_window_component.h"
#include "app/window/onboarding/onboarding_component.h"
#include "platform/backends.h"
#include "platform/http_child_transport.h"

namespace voltaro::core {

class DefaultAppComponents final : public AppComponents {
public:
    explicit DefaultAppComponents(ApplicationPort* application) : m_application(application) {}
    // A check still running at the quit holds the transport in its completion; its child goes now.
    ~DefaultAppComponents() override {
        if (m_httpTransport) m_httpTransport->close();
    }

    ApplicationPort* application() override { return m_application; }

    // The battery service on the installed backends; the 1 s loop falls back to the helper.
    std::shared_ptr<BatteryServicePort> makeBatteryService() override {
        auto fallback =
            telemetry::InstantPowerLoop::helperFallback([] { return XPCClient::shared().getRemoteProxy(); });
        // The battery service is made first; its links reach the later services when asked.
        telemetry::ChargeControlLink chargeControl;
        chargeControl.settings = [] { return control::ReferenceBehaviorService::shared().settings().get(); };
        chargeControl.dashboardVisible = [] { return control::ReferenceBehaviorService::shared().dashboardVisible(); };
        chargeControl.nativeLimitActive = [slot = m_chargeServiceSlot] {
            auto service = slot->lock();
            return service && service->isNativeLimitActive.get();
        };
        m_batteryService = std::make_shared<telemetry::BatteryServiceAppPort>(
            telemetry::makeApplicationBatteryService(std::move(fallback), std::move(chargeControl)));
        return m_batteryService;
    }
    std::shared_ptr<telemetry::BatteryService> batteryService() const {
        return m_batteryService ? m_batteryService->service() : nullptr;
    }
    // The charge service on the battery service and XPCClient.shared; it connects to the helper.
    std::shared_ptr<ChargeServicePort> makeChargeService() override {
        m_chargeService =
            control::makeApplicationChargeService(platform::Runtime::current(), batteryService(), XPCClient::shared());
        *m_chargeServiceSlot = m_chargeService;
        return control::makeChargeServicePort(m_chargeService);
    }
    std::shared_ptr<control::ChargeService> chargeService() const { return m_chargeService; }
    // The sleep service on the charge service, the battery service and XPCClient.shared.
    std::shared_ptr<void> makeSleepService() override {
        m_sleepService = control::SleepService::create(
            platform::Runtime::current(), platform::UserDefaults::standard(), m_chargeService,
            control::makeBatteryChargeLink(batteryService()), XPCClient::shared(), platform::powerEvents());
        return m_sleepService;
    }
    // The task scheduler and the intents socket, on the services made before them.
    std::shared_ptr<void> makeTaskScheduler(const std::shared_ptr<SettingsManager>& settings) override {
        m_automation = automation::makeAutomationServices(platform::Runtime::current(), settings);
        return m_automation;
    }
    // The menu-bar item on the real battery, charge, system-check, energy and update services.
    std::shared_ptr<StatusBarPort> makeStatusBarController(const std::shared_ptr<SettingsManager>& settings) override {
        return menubar::makeStatusBarComponent(batteryService(), m_chargeService, settings, m_application,
                                               m_systemCheckService, m_highPowerAppService, m_updateChecker);
    }
    // The per-application energy service on the store and the installed workspace.
    std::shared_ptr<void> makeHighPowerAppService(const std::shared_ptr<SettingsManager>& settings) override {
        if (!settings) return nullptr;
        m_highPowerAppService =
            telemetry::HighPowerAppService::create(platform::Runtime::current(), *settings, platform::workspace());
        return m_highPowerAppService;
    }
    std::shared_ptr<telemetry::HighPowerAppService> highPowerAppService() const { return m_highPowerAppService; }
    // The system check on the detector and the installed workspace; its first check starts now.
    std::shared_ptr<SystemCheckPort> makeSystemCheckService() override {
        struct Port final : SystemCheckPort {
            std::shared_ptr<telemetry::SystemCheckService> service;
            void setNativeLimitOwnershipProvider(std::function<bool()> provider) override {
                service->setNativeLimitOwnershipProvider(std::move(provider));
            }
        };
        auto port = std::make_shared<Port>();
        port->service = m_systemCheckService = telemetry::SystemCheckService::create(platform::Runtime::current());
        return port;
    }
    std::shared_ptr<telemetry::SystemCheckService> systemCheckService() const { return m_systemCheckService; }

    ReferenceBehaviorPort* referenceBehaviorService() override { return &m_referenceBehavior; }

    // AppleBatteryGaugingMonitor::shared(), whose flag the charge service reads.
    GaugingMonitorPort* gaugingMonitor() override { return &m_gaugingMonitor; }

    // Through XPCClient.shared, the helper's lid-closed sleep switch.
    ClamshellPort* clamshell() override { return &m_clamshell; }

    // OnboardingManager.shared, and its window on the store and the launch-at-login service.
    std::shared_ptr<OnboardingPort> onboardingManager() override { return window::sharedOnboardingPort(); }
    std::shared_ptr<OnboardingWindowPort> makeOnboardingWindow(const std::shared_ptr<SettingsManager>& settings,
                                                               LaunchAtLoginService& launchAtLogin) override {
        return window::makeOnboardingComponent(settings, launchAtLogin);
    }
    // The floating companions: the badge above the Dock and the desktop power graph.
    std::shared_ptr<FlipDockPort> makeFlipDockController() override { return window::makeFlipDockComponent(); }
    std::shared_ptr<DesktopPowerGraphPort> makeDesktopPowerGraphController() override {
        return window::makeDesktopPowerGraphComponent();
    }

    // The main window on the eight services; those not made are absent.
    std::shared_ptr<MainWindowPort> makeMainWindowController(const std::shared_ptr<SettingsManager>& settings,
                                                             LaunchAtLoginService& launchAtLogin) override {
        window::WindowServices services;
        services.batteryService = batteryService();
        services.chargeService = m_chargeService;
        services.settingsManager = settings;
        services.launchAtLoginService = &launchAtLogin;
        services.sleepService = m_sleepService;
        services.taskScheduler = m_automation ? m_automation->scheduler : nullptr;
        services.updateChecker = m_updateChecker;
        services.highPowerAppService = m_highPowerAppService;
        return window::makeMainWindowComponent(std::move(services));
    }

    // The update checker, each transfer in a VoltaroFetch child of the bundle; the status item and
    // the main window read it.
    std::shared_ptr<UpdaterPort> makeUpdateChecker(const UpdaterSettings& settings) override {
        m_httpTransport = std::make_shared<platform::HttpChildTransport>(platform::Runtime::current().main(),
                                                                         platform::bundledFetchExecutable());
        // The immediate installation ends in the shell's quit, which runs the shutdown once.
        m_updateChecker = updater::makeApplicationUpdateChecker(settings, m_httpTransport, [] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        });
        return std::make_shared<updater::UpdateCheckerPort>(m_updateChecker);
    }
    std::shared_ptr<updater::UpdateChecker> updateChecker() const { return m_updateChecker; }

private:
    // ReferenceBehaviorService.shared, started with the real charge service.
    class ReferenceBehavior final : public ReferenceBehaviorPort {
    public:
        explicit ReferenceBehavior(const DefaultAppComponents& owner) : m_owner(owner) {}
        void start(std::shared_ptr<SettingsManager> settings, ChargeServicePort* chargeService) override {
            std::weak_ptr<control::ChargeService> charge;
            if (chargeService) charge = m_owner.m_chargeService;
            control::ReferenceBehaviorService::shared().start(std::move(settings), charge);
        }
        std::shared_ptr<SettingsManager> settings() override {
            return control::ReferenceBehaviorService::shared().settings();
        }

    private:
        const DefaultAppComponents& m_owner;
    };

    class GaugingMonitor final : public GaugingMonitorPort {
    public:
        void start() override { telemetry::AppleBatteryGaugingMonitor::shared()->start(); }
    };

    class Clamshell final : public ClamshellPort {
    public:
        void beginRestoreAtQuit(platform::MonoTime deadline) override {
            auto& runtime = platform::Runtime::current();
            m_restore = std::make_unique<control::ClamshellQuitRestore>(
                runtime, control::ClamshellLink::of(XPCClient::shared()), deadline - runtime.now());
        }
        void finishRestoreAtQuit() override {
            if (m_restore) m_restore->finish();
        }

    private:
        std::unique_ptr<control::ClamshellQuitRestore> m_restore;
    };

    ApplicationPort* m_application;
    GaugingMonitor m_gaugingMonitor;
    Clamshell m_clamshell;
    std::shared_ptr<std::weak_ptr<control::ChargeService>> m_chargeServiceSlot =
        std::make_shared<std::weak_ptr<control::ChargeService>>();
    ReferenceBehavior m_referenceBehavior{*this};
    std::shared_ptr<telemetry::BatteryServiceAppPort> m_batteryService;
    std::shared_ptr<control::ChargeService> m_chargeService;
    std::shared_ptr<control::SleepService> m_sleepService;
    std::shared_ptr<automation::AutomationServices> m_automation;
    std::shared_ptr<telemetry::HighPowerAppService> m_highPowerAppService;
    std::shared_ptr<platform::HttpChildTransport> m_httpTransport;
    std::shared_ptr<updater::UpdateChecker> m_updateChecker;
    std::shared_ptr<telemetry::SystemCheckService> m_systemCheckService;
};

}  // namespace voltaro::core
