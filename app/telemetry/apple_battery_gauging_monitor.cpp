#include "app/telemetry/apple_battery_gauging_monitor.h"

#include "platform/format.h"
#include "platform/system_log.h"

namespace voltaro::telemetry {

namespace {

constexpr const char* kLogComponent = "AppleBatteryGauging";

struct GaugingState {
    bool active = false;
    bool firstPhaseComplete = false;
};

// A value that is not a boolean counts as false.
bool isTrue(const platform::Value& value) {
    const auto flag = value.asBool();
    return flag && *flag;
}

bool isSet(const platform::Dictionary& properties, std::string_view key) {
    const auto it = properties.find(key);
    return it != properties.end() && isTrue(it->second);
}

constexpr std::string_view kOverrideKeys[] = {"ChargingOverride"};
constexpr std::string_view kPhaseKeys[] = {"ExternalConnected", "IsCharging"};
constexpr std::string_view kOverrideAndPhaseKeys[] = {"ChargingOverride", "ExternalConnected", "IsCharging"};

// Single properties, as the system's own call reads them (the whole entry is the battery
// service's reading), matched afresh at every poll. While the override ran at the last poll its
// phase is read in the same request; when it has just begun, in a second one.
GaugingState readState(platform::iokit::Registry& registry, bool wasActive) {
    GaugingState state;
    auto found = registry.firstServiceProperties(platform::iokit::kSmartBatteryClass,
                                                 wasActive ? std::span<const std::string_view>(kOverrideAndPhaseKeys)
                                                           : std::span<const std::string_view>(kOverrideKeys));
    // Without a battery entry the override counts as ended.
    if (!found) return state;
    const auto chargingOverride = found->properties.find("ChargingOverride");
    if (chargingOverride != found->properties.end() && chargingOverride->second.isNumber()) {
        const auto number = chargingOverride->second.asDouble();
        state.active = number && *number != 0.0;
    }
    if (!state.active) return state;
    if (!wasActive) {
        found = registry.firstServiceProperties(platform::iokit::kSmartBatteryClass, kPhaseKeys);
        if (!found) return state;
    }
    state.firstPhaseComplete = isSet(found->properties, "ExternalConnected") && !isSet(found->properties, "IsCharging");
    return state;
}

}  // namespace

// Built on the first call from the runtime, registry and notifier current at that moment, so these
// must be installed before then.
std::shared_ptr<AppleBatteryGaugingMonitor> AppleBatteryGaugingMonitor::shared() {
    // Never released: the run's registration and poll stay with it until the process ends.
    static auto* instance = new std::shared_ptr<AppleBatteryGaugingMonitor>(
        create(platform::Runtime::current(), platform::iokit::registry(), platform::darwinNotify()));
    return *instance;
}

std::shared_ptr<AppleBatteryGaugingMonitor> AppleBatteryGaugingMonitor::create(platform::Runtime& runtime,
                                                                               platform::iokit::Registry& registry,
                                                                               platform::DarwinNotify& notify) {
    return std::shared_ptr<AppleBatteryGaugingMonitor>(new AppleBatteryGaugingMonitor(runtime, registry, notify));
}

AppleBatteryGaugingMonitor::AppleBatteryGaugingMonitor(platform::Runtime& runtime, platform::iokit::Registry& registry,
                                                       platform::DarwinNotify& notify)
    : m_runtime(runtime), m_registry(registry), m_notify(notify) {}

AppleBatteryGaugingMonitor::~AppleBatteryGaugingMonitor() {
    m_pollTimer.cancel();
}

// May be called again: a successful registration is kept, a failed one is tried once more, and the
// poll is replaced. If registration fails, the poll alone keeps the flags up to date.
void AppleBatteryGaugingMonitor::start() {
    std::weak_ptr<AppleBatteryGaugingMonitor> weak = weak_from_this();
    platform::Executor* main = &m_runtime.main();
    if (!m_isRegistered) {
        auto registration =
            m_notify.registerDispatch(kNotificationName, m_runtime.global(platform::QoS::Utility), [weak, main](int) {
                // The notification arrives on a utility queue, so the refresh is passed to the
                // main executor, where the poll also runs.
                main->post([weak] {
                    if (auto self = weak.lock()) self->refreshState();
                });
            });
        if (registration.status != platform::kNotifyStatusOk) {
            platform::systemLog(kLogComponent,
                                platform::formatC("通知注册失败: %d", static_cast<int>(registration.status)));
        } else {
            m_isRegistered = true;
            m_registration = std::move(registration.cancellable);
        }
    }
    // Cancelled first so that a repeated start doesn't leave two polls running.
    m_pollTimer.cancel();
    m_pollTimer = main->scheduleRepeating(kPollInterval, [weak] {
        if (auto self = weak.lock()) self->refreshState();
    });
    // Reads at once, so the flags don't wait for the first poll interval.
    refreshState();
}

void AppleBatteryGaugingMonitor::refreshState() {
    const GaugingState state = readState(m_registry, isGaugingActive.get());
    if (isGaugingActive.get() && !state.active) {
        isGaugingActive = false;
        if (firstChargePhaseComplete.get()) firstChargePhaseComplete = false;
        platform::systemLog(kLogComponent, "state changed: 0（校准接管已释放）");
        return;
    }
    if (state.active && !isGaugingActive.get()) {
        isGaugingActive = true;
        platform::systemLog(kLogComponent, "state changed: 1（系统校准接管充电）");
    }
    if (firstChargePhaseComplete.get() != state.firstPhaseComplete) firstChargePhaseComplete = state.firstPhaseComplete;
}

}  // namespace voltaro::telemetry
