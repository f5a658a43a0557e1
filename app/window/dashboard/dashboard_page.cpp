// The dashboard on the window's services: the sources bundle over the battery, charge and
// energy services and the settings store, owned by the page it feeds.
#include <QObject>

#include "app/control/charge_service.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/window/dashboard/dashboard_view.h"
#include "app/window/page_factories.h"
#include "platform/qt/appearance_provider.h"

namespace voltaro::window {

namespace {

// Keeps the services alive while the page shows and turns the energy ranking into rows.
class DashboardFeed final : public QObject {
public:
    // Fills `sources` with raw pointers into the services and with callbacks. A missing service
    // leaves its entries untouched. The shared_ptr members are what keep those pointers valid, so
    // the feed must outlive whatever reads `sources`.
    DashboardFeed(const WindowServices& services, platform::qt::AppearanceProvider& appearance)
        : m_battery(services.batteryService),
          m_charge(services.chargeService),
          m_settings(services.settingsManager),
          m_highPower(services.highPowerAppService) {
        if (m_battery) {
            sources.status = &m_battery->status;
            sources.powerDisplay = &m_battery->powerDisplay;
            sources.levelHistory = &m_battery->levelHistory;
            sources.temperatureHistory = &m_battery->temperatureHistory;
            sources.wattsHistory = &m_battery->wattsHistory;
            sources.capacityHistory = &m_battery->capacityHistory;
            sources.cycleHistory = &m_battery->cycleHistory;
        }
        if (m_charge) {
            sources.chargeLimit = &m_charge->chargeLimit;
            sources.isCalibrating = &m_charge->isCalibrating;
            sources.calibrationProgress = &m_charge->calibrationProgress;
            sources.lastCalibrationDate = &m_charge->lastCalibrationDate;
            // The callbacks hold weak references, so a copy that outlives the feed neither extends
            // the service's life nor calls into a destroyed one; it simply does nothing.
            std::weak_ptr<control::ChargeService> charge = m_charge;
            sources.startCalibration = [charge] {
                if (auto service = charge.lock()) service->startCalibration();
            };
            sources.stopCalibration = [charge] {
                if (auto service = charge.lock()) service->stopCalibration();
            };
        }
        if (m_highPower) {
            // Points at the feed's own converted list, not the service's, because the view needs
            // rows rather than raw apps.
            sources.topApps = &m_topApps;
            sources.hasMeasurement = &m_highPower->hasMeasurement;
            std::weak_ptr<telemetry::HighPowerAppService> weak = m_highPower;
            sources.refreshOnce = [weak] {
                if (auto service = weak.lock()) service->refreshOnce();
            };
            // Fills the rows from the current ranking before the view is built, so they don't
            // depend on a later change.
            m_topApps.set(views::highUsageItems(m_highPower->topApps.get()));
            m_subscription = m_highPower->topApps.sink(
                [this](const std::vector<telemetry::HighPowerApp>& apps) {
                    auto items = views::highUsageItems(apps);
                    // A new ranking can map to identical rows; comparing first avoids assigning,
                    // and so announcing, a list that hasn't changed.
                    if (items != m_topApps.get()) m_topApps = std::move(items);
                },
                {true, false});
        }
        // Without a settings manager the page uses the process-wide standard defaults, so this
        // pointer is set in either case.
        sources.defaults = m_settings ? &m_settings->settingsDefaults() : &platform::UserDefaults::standard();
        std::weak_ptr<core::SettingsManager> settings = m_settings;
        // Reads the choice at each call, so a changed setting shows the next time the tint is
        // asked for. The appearance provider is captured by reference and must outlive the
        // callback; vanished settings give no tint.
        sources.tint = [settings, &appearance]() -> std::optional<QColor> {
            auto store = settings.lock();
            if (!store) return std::nullopt;
            switch (store->accentColorChoice.get()) {
                case core::AccentColorChoice::system:
                    return appearance.accentColor();
                case core::AccentColorChoice::black:
                    // The black accent turns white in dark mode, where black would vanish against
                    // the background.
                    return appearance.isDark() ? QColor(Qt::white) : QColor(Qt::black);
                case core::AccentColorChoice::blue:
                    return platform::qt::AppearanceProvider::colorForAccent("blue");
            }
            return std::nullopt;
        };
    }

    // Declared first and so destroyed last among the members; by then its pointers refer to
    // objects that may be gone, so it mustn't be read during teardown.
    DashboardSources sources;

private:
    std::shared_ptr<telemetry::BatteryService> m_battery;
    std::shared_ptr<control::ChargeService> m_charge;
    std::shared_ptr<core::SettingsManager> m_settings;
    std::shared_ptr<telemetry::HighPowerAppService> m_highPower;
    platform::Published<std::vector<views::HighUsageItem>> m_topApps;
    // Declared last so that it is destroyed first: the sink writes to m_topApps through `this`,
    // and must end before that member does.
    platform::Cancellable m_subscription;
};

}  // namespace

// The feed comes first because the view is constructed from its sources. Once parented, it belongs
// to the view, so deleting the returned widget deletes both.
QWidget* makeDashboardPage(const PageContext& context) {
    auto* feed = new DashboardFeed(context.services, context.environment.appearance);
    auto* view =
        new DashboardView(context.environment.runtime, context.environment.icons, feed->sources, &context.timer);
    // Destroyed after the view's own members, so the view's subscriptions end first.
    feed->setParent(view);
    auto& appearance = context.environment.appearance;
    // The signal below reports only later changes, so the current value is applied by hand.
    view->setReduceMotion(appearance.reduceMotion());
    // Passing the view as context object makes Qt drop the connection when the view is destroyed,
    // so the lambda never runs with a dangling pointer.
    QObject::connect(&appearance, &platform::qt::AppearanceProvider::reduceMotionChanged, view,
                     [view](bool on) { view->setReduceMotion(on); });
    QObject::connect(&appearance, &platform::qt::AppearanceProvider::accentChanged, view,
                     [view] { view->applyTint(); });
    return view;
}

}  // namespace voltaro::window
