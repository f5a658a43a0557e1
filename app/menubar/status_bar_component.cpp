#include "app/menubar/status_bar_component.h"

#include <QWidget>

#include "app/control/charge_service.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_panel.h"
#include "app/menubar/status_bar_controller.h"
#include "app/telemetry/battery_service.h"
#include "platform/darwin_notify.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/status_item.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace voltaro::menubar {

namespace {

class BatteryAdapter final : public MenuBarBatterySource {
public:
    explicit BatteryAdapter(std::shared_ptr<telemetry::BatteryService> service) : m_service(std::move(service)) {}
    platform::Published<telemetry::BatteryStatus>& status() override { return m_service->status; }
    void setPanelOpen(bool open) override { m_service->setPanelOpen(open); }
    void beginPresentationTransition() override { m_service->beginPresentationTransition(); }
    void endPresentationTransition() override { m_service->endPresentationTransition(); }

private:
    std::shared_ptr<telemetry::BatteryService> m_service;
};

class ChargeAdapter final : public MenuBarChargeControl {
public:
    explicit ChargeAdapter(std::shared_ptr<control::ChargeService> service) : m_service(std::move(service)) {}
    platform::Published<control::ChargeMode>& chargeMode() override { return m_service->chargeMode; }
    void enableCharging() override { m_service->enableCharging(); }
    void disableCharging() override { m_service->disableCharging(); }

private:
    std::shared_ptr<control::ChargeService> m_service;
};

class StatusBarComponent final : public core::StatusBarPort {
public:
    StatusBarComponent(std::shared_ptr<telemetry::BatteryService> battery,
                       std::shared_ptr<control::ChargeService> charge, std::shared_ptr<core::SettingsManager> settings,
                       core::ApplicationPort* application)
        : m_runtime(platform::Runtime::current()),
          m_settings(std::move(settings)),
          m_battery(std::move(battery)),
          m_charge(std::move(charge)),
          m_appearance(platform::workspace(), m_runtime.main()),
          m_screens(platform::workspace(), m_runtime.main()) {
        bool glass = platform::operatingSystemVersion().atLeast(26);
        m_controller = StatusBarController::create({
            m_runtime,
            m_battery,
            m_charge,
            *m_settings,
            m_systemCheck,
            m_highPowerApps,
            m_updater,
            core::AppLogger::shared(),
            platform::distributedNotifications(),
            platform::workspace(),
            [this] { return platform::qt::makeStatusItem(m_appearance, m_screens); },
            [this, glass]() -> std::unique_ptr<PopoverPanel> {
                auto panel = std::make_unique<MenuBarPanel>(m_runtime, m_screens, platform::workspace(),
                                                            MenuBarPanel::Options{glass, m_appearance.isDark()});
                // The popover's content comes with its own views; until then the host is empty.
                panel->setContent(new QWidget);
                return panel;
            },
            [this] { return m_appearance.systemAppearance() == platform::qt::Appearance::Dark; },
            application,
            {},
        });
        std::weak_ptr<StatusBarController> weak = m_controller;
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::systemAppearanceChanged, &m_appearance,
                         [weak] {
                             if (auto controller = weak.lock()) controller->refreshIconForMenuBarAppearance();
                         });
    }

    void setOnUserInteraction(std::function<void()> callback) override {
        m_controller->onUserInteraction = std::move(callback);
    }
    bool isPopoverVisible() override { return m_controller->isPopoverVisible(); }

private:
    platform::Runtime& m_runtime;
    std::shared_ptr<core::SettingsManager> m_settings;
    BatteryAdapter m_battery;
    ChargeAdapter m_charge;
    NeutralSystemCheck m_systemCheck;
    NeutralHighPowerAppSampling m_highPowerApps;
    NeutralUpdateInstalling m_updater;
    platform::qt::AppearanceProvider m_appearance;
    platform::qt::ScreenModel m_screens;
    std::shared_ptr<StatusBarController> m_controller;
};

}  // namespace

std::shared_ptr<core::StatusBarPort> makeStatusBarComponent(std::shared_ptr<telemetry::BatteryService> batteryService,
                                                            std::shared_ptr<control::ChargeService> chargeService,
                                                            std::shared_ptr<core::SettingsManager> settingsManager,
                                                            core::ApplicationPort* application) {
    if (!batteryService || !chargeService || !settingsManager) return nullptr;
    return std::make_shared<StatusBarComponent>(std::move(batteryService), std::move(chargeService),
                                                std::move(settingsManager), application);
}

}  // namespace voltaro::menubar
