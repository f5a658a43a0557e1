/*
 * Wires the battery, charge, settings and telemetry services to the menu bar popover and hands the
 * result out as one core::StatusBarPort. Small adapters expose the services through the interfaces
 * the popover and its controller expect, mostly by returning the service's own published values.
 * StatusBarComponent owns the adapters and gives StatusBarController a set of factories: the panel
 * factory records the panel, and the content factory then fills it with a view, so the panel has
 * to exist first. Appearance changes run from one AppearanceProvider through applyAppearance to
 * the view and the glass host.
 */
#include "app/menubar/status_bar_component.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/control/charge_service.h"
#include "app/control/xpc_client.h"
#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/core/settings_manager.h"
#include "app/menubar/appearance_overrides.h"
#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/menu_bar_panel.h"
#include "app/menubar/native_glass_surface.h"
#include "app/menubar/popover_banner_adapter.h"
#include "app/menubar/popover_high_usage_source.h"
#include "app/menubar/popover_history_source.h"
#include "app/menubar/popover_power_flow.h"
#include "app/menubar/status_bar_controller.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/telemetry/system_check_service.h"
#include "app/telemetry/type_c_port_service.h"
#include "app/updater/update_checker.h"
#include "app/views/port_output_details_view.h"
#include "app/views/ports_widget_model.h"
#include "app/views/power_flow_painter.h"
#include "app/views/power_flow_sankey_view.h"
#include "platform/bundle.h"
#include "platform/darwin_notify.h"
#include "platform/files.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/status_item.h"
#include "platform/service_management.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace voltaro::menubar {

namespace {

// Forwards without a null check, because makeStatusBarComponent refuses a null battery service.
// status() returns the service's own published value, so a subscriber here and one on the service
// see the same changes.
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

// The system check's result as the popover reads it; without a service, no result ever.
class SystemCheckAdapter final : public SystemCheckSource {
public:
    explicit SystemCheckAdapter(std::shared_ptr<telemetry::SystemCheckService> service)
        : m_service(std::move(service)) {
        if (!m_service) return;
        // Only a present result is copied, so once a summary has been stored a later empty
        // publication leaves it in place. The lambda writes through this, so the adapter must stay
        // at its address while subscribed.
        m_subscription = m_service->checkResult().sink([this](const std::optional<telemetry::SystemCheckResult>& r) {
            if (r) m_result = SystemCheckSummary{r->hasWarnings(), r->warningSummary()};
        });
    }
    platform::Published<std::optional<SystemCheckSummary>>& checkResult() override { return m_result; }
    void performCheck() override {
        if (m_service) m_service->performCheck();
    }

private:
    std::shared_ptr<telemetry::SystemCheckService> m_service;
    platform::Published<std::optional<SystemCheckSummary>> m_result;
    // Declared after m_result so that it is destroyed first, and no callback can reach a result
    // that is already gone.
    platform::Cancellable m_subscription;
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

class PopoverChargeAdapter final : public PopoverChargeService {
public:
    explicit PopoverChargeAdapter(std::shared_ptr<control::ChargeService> service) : m_service(std::move(service)) {}
    platform::Published<int>& chargeLimit() override { return m_service->chargeLimit; }
    platform::Published<bool>& autoDischargeEnabled() override { return m_service->autoDischargeEnabled; }
    platform::Published<int>& fullChargeRestoreLimit() override { return m_service->fullChargeRestoreLimit; }
    platform::Published<bool>& allowChargeLimitsBelow80() override { return m_service->allowChargeLimitsBelow80; }
    platform::Published<bool>& isDischarging() override { return m_service->isDischarging; }
    platform::Published<bool>& isSailingModeEnabled() override { return m_service->isSailingModeEnabled; }
    platform::Published<control::ChargeMode>& chargeMode() override { return m_service->chargeMode; }
    // The connection flag lives in the shared XPCClient, not in the charge service, so it is the
    // one value here that does not depend on m_service.
    platform::Published<bool>& helperConnected() override { return XPCClient::shared().isConnected; }
    bool isNativeChargeLimitSupported() const override { return m_service->isNativeChargeLimitSupported(); }
    void setChargeLimit(int limit) override { m_service->setChargeLimit(limit); }
    void setAutoDischarge(bool enabled) override { m_service->setAutoDischarge(enabled); }
    void toggleFullCharge() override { m_service->toggleFullCharge(); }

private:
    std::shared_ptr<control::ChargeService> m_service;
};

// The battery service's published series, as the popover's graphs read them.
class HistoryAdapter final : public PopoverHistorySource {
public:
    explicit HistoryAdapter(std::shared_ptr<telemetry::BatteryService> service) : m_service(std::move(service)) {}
    platform::Published<std::vector<telemetry::LevelSample>>& levelHistory() override {
        return m_service->levelHistory;
    }
    platform::Published<std::vector<telemetry::MetricSample>>& temperatureHistory() override {
        return m_service->temperatureHistory;
    }
    platform::Published<std::vector<telemetry::MetricSample>>& wattsHistory() override {
        return m_service->wattsHistory;
    }
    platform::Published<std::vector<telemetry::MetricSample>>& capacityHistory() override {
        return m_service->capacityHistory;
    }

private:
    std::shared_ptr<telemetry::BatteryService> m_service;
};

// The energy service's ranking as the high-usage card reads it, and its monitoring switch for
// the controller; the card is left out when the application has no energy service.
class HighPowerAppsAdapter final : public PopoverHighUsageSource, public HighPowerAppSampling {
public:
    explicit HighPowerAppsAdapter(std::shared_ptr<telemetry::HighPowerAppService> service)
        : m_service(std::move(service)) {
        if (!m_service) return;
        // The app list is turned into card items before comparing, so a publication that changes
        // the apps but not the resulting items leaves m_ranked untouched and causes no update
        // downstream.
        m_cancellables += m_service->topRankedApps.sink([this](const std::vector<telemetry::HighPowerApp>& apps) {
            auto items = views::highUsageItems(apps);
            if (items != m_ranked.get()) m_ranked = std::move(items);
        });
        m_cancellables += m_service->hasMeasurement.sink([this](bool measured) {
            if (measured != m_measured.get()) m_measured = measured;
        });
    }
    // Tells makeContent whether to offer the card at all. The controller gets the adapter either
    // way, which is why startMonitoring and stopMonitoring do nothing without a service.
    bool available() const { return static_cast<bool>(m_service); }
    platform::Published<std::vector<views::HighUsageItem>>& topRankedApps() override { return m_ranked; }
    platform::Published<bool>& hasMeasurement() override { return m_measured; }
    void startMonitoring() override {
        if (m_service) m_service->startMonitoring();
    }
    void stopMonitoring() override {
        if (m_service) m_service->stopMonitoring();
    }

private:
    std::shared_ptr<telemetry::HighPowerAppService> m_service;
    platform::Published<std::vector<views::HighUsageItem>> m_ranked;
    platform::Published<bool> m_measured{false};
    platform::CancellableSet m_cancellables;
};

// Ties a diagram's subscriptions to the diagram: they end when the widget list drops it.
// The bundle's string table; without one every text shows its key.
views::PortsStringTable bundleStrings() {
    auto text = platform::files::readFile(platform::Bundle::main().resourcesPath() / "Localizable.strings", 1 << 20);
    if (!text) {
        core::AppLogger::shared().log("no string table in the bundle: " + text.error().message, kMenuBarLogTag);
        return {};
    }
    return views::PortsStringTable::parse(*text);
}

// Created with the diagram as its QObject parent, so Qt deletes it together with the diagram. Held
// in the component instead, the subscriptions would pile up each time a diagram is rebuilt.
class DiagramFeed final : public QObject {
public:
    using QObject::QObject;
    platform::CancellableSet subscriptions;
};

// Keeps unset and empty apart: an unset variable gives nullopt, while one set to nothing gives an
// empty string, which still counts as a value.
std::optional<std::string> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    return arguments;
}

class StatusBarComponent final : public core::StatusBarPort {
public:
    // Members initialise in declaration order, and the initialiser list relies on it: each shared
    // pointer is copied to its earlier users and moved only into the last one. battery goes to
    // m_batteryService and m_histories before m_battery takes it, and systemCheck is copied into
    // m_banners before m_systemCheck takes it. Reordering the fields could hand an adapter an
    // emptied pointer.
    StatusBarComponent(std::shared_ptr<telemetry::BatteryService> battery,
                       std::shared_ptr<control::ChargeService> charge, std::shared_ptr<core::SettingsManager> settings,
                       core::ApplicationPort* application, std::shared_ptr<telemetry::SystemCheckService> systemCheck,
                       std::shared_ptr<telemetry::HighPowerAppService> highPowerApps,
                       std::shared_ptr<updater::UpdateChecker> updateChecker)
        : m_runtime(platform::Runtime::current()),
          m_settings(std::move(settings)),
          m_batteryService(battery),
          m_histories(battery),
          m_battery(std::move(battery)),
          m_popoverCharge(charge),
          m_chargeService(charge),
          m_charge(std::move(charge)),
          m_banners(
              {m_chargeService, XPCClient::shared(), core::NotificationService::shared(), systemCheck,
               std::move(updateChecker),
               platform::daemonService(platform::Bundle::main().bundlePath(), XPCClient::shared().daemonPlistName()),
               platform::operatingSystemVersion().atLeast(13)}),
          m_systemCheck(std::move(systemCheck)),
          m_highPowerApps(std::move(highPowerApps)),
          m_appearance(platform::workspace(), m_runtime.main()),
          m_screens(platform::workspace(), m_runtime.main()) {
        // Before the panel is made: it reads the appearance it opens in.
        followAppearanceSettings(*m_settings, m_appearance, m_cancellables);
        bool glass = platform::operatingSystemVersion().atLeast(26);
        m_controller = StatusBarController::create({
            m_runtime,
            m_battery,
            m_charge,
            *m_settings,
            m_systemCheck,
            m_highPowerApps,
            m_banners,
            core::AppLogger::shared(),
            platform::distributedNotifications(),
            platform::workspace(),
            [this] { return platform::qt::makeStatusItem(m_appearance, m_screens); },
            [this, glass]() -> std::unique_ptr<PopoverPanel> {
                auto panel = std::make_unique<MenuBarPanel>(m_runtime, m_screens, platform::workspace(),
                                                            MenuBarPanel::Options{glass, m_appearance.isDark()});
                // Ownership goes to the caller with the return, so this keeps a borrowed pointer
                // for makeContent and applyAppearance.
                m_panel = panel.get();
                return panel;
            },
            [this] { return m_appearance.systemAppearance() == platform::qt::Appearance::Dark; },
            application,
            {},
            [this, glass](PopoverContent::Setup setup, MenuBarVisualStateStore& store) {
                return makeContent(std::move(setup), store, glass);
            },
            [this]() -> std::optional<platform::qt::ScreenFacts> {
                // m_controller is still null while create runs, and the controller may have no
                // status item, so both are checked. If no screen is found under the centre of the
                // item, the main screen is used.
                if (auto* item = m_controller ? m_controller->statusItem() : nullptr)
                    if (auto screen = m_screens.screenContaining(item->anchorRect().center())) return screen;
                return m_screens.mainScreen();
            },
            processArguments(),
            environmentValue("VOLTARO_SHOW_PANEL"),
        });
        // The handler holds the controller weakly, so the connection does not extend its life, and
        // an appearance change after the controller is gone does nothing.
        std::weak_ptr<StatusBarController> weak = m_controller;
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::systemAppearanceChanged, &m_appearance,
                         [weak] {
                             if (auto controller = weak.lock()) controller->refreshIconForMenuBarAppearance();
                         });
    }

    // Collects the services, creates the view from them, puts it into the panel and then applies
    // the current appearance. Without a panel it returns null, so the panel factory must have run
    // before this.
    std::unique_ptr<PopoverContent> makeContent(PopoverContent::Setup setup, MenuBarVisualStateStore& store,
                                                bool glass) {
        if (!m_panel) return nullptr;
        ContentServices services{m_battery, m_popoverCharge, *m_settings, store, m_icons};
        services.histories = &m_histories;
        if (m_highPowerApps.available()) services.highUsage = &m_highPowerApps;
        services.banners = &m_banners;
        services.portsStrings = &m_portsStrings;
        services.vendorName = &telemetry::TypeCPortService::vendorDisplayName;
        // Captures the charge service weakly instead of this, so the callback neither keeps the
        // service alive nor depends on the component. Once the service is gone a request is
        // dropped; otherwise every action other than enable switches low power mode off.
        services.setLowPowerMode =
            [charge = std::weak_ptr<control::ChargeService>(m_chargeService)](PowerModeAction action) {
                auto service = charge.lock();
                if (!service) return;
                if (action == PowerModeAction::enable)
                    service->enableLowPowerMode();
                else
                    service->disableLowPowerMode();
            };
        // The factory keeps a reference to store, as do the diagrams it makes, so the store has to
        // outlive them both.
        services.diagram = [this, &store](QWidget* parent) { return makeDiagram(store, parent); };
        auto* view = new MenuBarContentView(std::move(services), std::move(setup));
        m_view = view;
        m_panel->setContent(view);
        // The content paints the popover's backdrop and outer edge itself.
        m_panel->window()->setPaintsBackdrop(false, m_appearance.isDark());
        // If the panel asks after the view has been deleted, the QPointer reads as null and the
        // answer is false.
        m_panel->setTextEditingQuery(
            [view = QPointer<MenuBarContentView>(view)] { return view && view->isEditingLimit(); });
        // The signals connected below report only later changes, so the current state has to be
        // applied once by hand. m_view must be set before this, or the call does nothing.
        applyAppearance(glass);
        auto reapply = [this, glass] { applyAppearance(glass); };
        // The view is the context object of these four connections, so Qt drops them when it is
        // deleted. Each signal reapplies the whole appearance, not just the value that changed.
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::appearanceChanged, view, reapply);
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::accentChanged, view, reapply);
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::reduceTransparencyChanged, view, reapply);
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::reduceMotionChanged, view, reapply);
        return makePopoverContent(view);
    }

    // The power-flow diagram, fed again on each status and display publication.
    QWidget* makeDiagram(const MenuBarVisualStateStore& store, QWidget* parent) {
        auto inputs = [this, &store] { return popoverPowerFlowInputs(store, m_batteryService->powerDisplay.get()); };
        auto* diagram = new views::PowerFlowSankeyView(m_runtime, m_icons, inputs(), parent);
        auto* feed = new DiagramFeed(diagram);
        // Ignores what was published and rebuilds the inputs from scratch, so either feed brings
        // in both the store's state and the power display. The QPointer guards against a call
        // after the diagram is deleted.
        auto refresh = [diagram = QPointer<views::PowerFlowSankeyView>(diagram), inputs] {
            if (diagram) diagram->setInputs(inputs());
        };
        feed->subscriptions += m_batteryService->status.sink([refresh](const telemetry::BatteryStatus&) { refresh(); });
        feed->subscriptions +=
            m_batteryService->powerDisplay.sink([refresh](const telemetry::PowerDisplayState&) { refresh(); });
        diagram->setReduceMotion(m_appearance.reduceMotion());
        QObject::connect(&m_appearance, &platform::qt::AppearanceProvider::reduceMotionChanged, diagram,
                         [diagram](bool on) { diagram->setReduceMotion(on); });
        // Takes two callbacks: the first makes a new details window, the second refreshes one that
        // already exists. The first gets the port colour as an argument; the second has none and
        // uses portGold.
        diagram->setPortDetailsFactory(
            [this](const telemetry::PowerFlowComponents& components, const QColor& portColour) {
                auto* details = new views::PortOutputDetailsWindow(m_icons);
                details->setComponents(components, portColour, m_appearance.isDark());
                return details;
            },
            [this](QWidget* window, const telemetry::PowerFlowComponents& components) {
                // The window arrives as a plain QWidget, so the cast picks out the type made
                // above; a null pointer or another kind of widget is ignored.
                if (auto* details = dynamic_cast<views::PortOutputDetailsWindow*>(window))
                    details->setComponents(components, views::toQColor(views::flow_palette::portGold),
                                           m_appearance.isDark());
            });
        return diagram;
    }

    // Can be called after the view is gone and then does nothing. The view is updated before the
    // glass host, because the host's reduced flag is read back from the view's surfaces.
    void applyAppearance(bool glass) {
        if (!m_view) return;
        bool dark = m_appearance.isDark();
        m_view->setAppearance(
            {dark, m_appearance.reduceTransparency(), glass, m_appearance.accentColor(), m_appearance.reduceMotion()});
        // From macOS 26 the backdrop is the window's glass host, told whether to turn opaque.
        if (auto* host = m_panel ? m_panel->glassView() : nullptr)
            host->configure(m_view->surfaces().backdrop.reduced, dark);
    }

    void setOnUserInteraction(std::function<void()> callback) override {
        m_controller->onUserInteraction = std::move(callback);
    }
    bool isPopoverVisible() override { return m_controller->isPopoverVisible(); }

private:
    platform::Runtime& m_runtime;
    std::shared_ptr<core::SettingsManager> m_settings;
    std::shared_ptr<telemetry::BatteryService> m_batteryService;
    HistoryAdapter m_histories;
    BatteryAdapter m_battery;
    PopoverChargeAdapter m_popoverCharge;
    // Has to stay above m_banners, whose initialiser reads it.
    std::shared_ptr<control::ChargeService> m_chargeService;
    ChargeAdapter m_charge;
    PopoverBannerAdapter m_banners;
    SystemCheckAdapter m_systemCheck;
    HighPowerAppsAdapter m_highPowerApps;
    platform::qt::AppearanceProvider m_appearance;
    platform::qt::ScreenModel m_screens;
    platform::qt::IconProvider m_icons;
    views::PortsStringTable m_portsStrings = bundleStrings();
    platform::CancellableSet m_cancellables;
    // Borrowed from the panel handed to the controller, and null until the panel factory runs.
    MenuBarPanel* m_panel = nullptr;
    QPointer<MenuBarContentView> m_view;
    // Declared last and so released first, while the adapters, appearance provider and screens
    // that its factories use still exist.
    std::shared_ptr<StatusBarController> m_controller;
};

}  // namespace

// The battery, charge and settings services are required, and a null one yields no component.
// systemCheck and highPowerApps may be null: their adapters then report nothing, and the
// high-usage card is left out. application is passed on as a plain pointer, so this code takes no
// ownership of it.
std::shared_ptr<core::StatusBarPort> makeStatusBarComponent(
    std::shared_ptr<telemetry::BatteryService> batteryService, std::shared_ptr<control::ChargeService> chargeService,
    std::shared_ptr<core::SettingsManager> settingsManager, core::ApplicationPort* application,
    std::shared_ptr<telemetry::SystemCheckService> systemCheck,
    std::shared_ptr<telemetry::HighPowerAppService> highPowerApps,
    std::shared_ptr<updater::UpdateChecker> updateChecker) {
    if (!batteryService || !chargeService || !settingsManager) return nullptr;
    return std::make_shared<StatusBarComponent>(std::move(batteryService), std::move(chargeService),
                                                std::move(settingsManager), application, std::move(systemCheck),
                                                std::move(highPowerApps), std::move(updateChecker));
}

}  // namespace voltaro::menubar
