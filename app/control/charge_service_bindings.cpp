/*
 * Connects ChargeService to the helper client, the telemetry, the notifications and the system
 * charge limit through adapters, each of which implements one link interface.
 * makeApplicationChargeLinks assembles them together with facts about the machine, and
 * makeApplicationChargeService builds the service from that set. Commands pass straight through to
 * the wrapped object, while results come back through callbacks that repack them into the link's
 * own structs. Lifetimes differ: the XPC client and the gauging monitor are held strongly by their
 * links, the battery service only weakly, and the notification service by plain reference. In the
 * other direction, ChargeServicePortAdapter presents the finished service to core and gathers the
 * decision about charging at quit.
 */
#include "app/control/charge_service_bindings.h"

#include <optional>

#include "app/control/xpc_client.h"
#include "app/core/notification_service.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/apple_battery_gauging_monitor.h"
#include "app/telemetry/battery_service.h"
#include "platform/json.h"
#include "platform/process_info.h"
#include "platform/sysctl.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"

namespace voltaro::control {

namespace {

// Keeps no state besides the client, so connection, installation and charging state are asked of
// it afresh on each call. Replies are not moved to another thread here; handlers run wherever the
// client calls back.
class XPCChargeHelperLink final : public ChargeHelperLink {
public:
    explicit XPCChargeHelperLink(std::shared_ptr<XPCClient> client) : m_client(std::move(client)) {}

    void enableCharging(ReplyHandler done) override { m_client->enableCharging(adapt(std::move(done))); }
    void disableCharging(ReplyHandler done) override { m_client->disableCharging(adapt(std::move(done))); }
    void enableDischarge(std::optional<int> floorPercent, ReplyHandler done) override {
        m_client->enableDischarge(floorPercent, adapt(std::move(done)));
    }
    void disableDischarge(ReplyHandler done) override { m_client->disableDischarge(adapt(std::move(done))); }
    void getChargingState(StateHandler done) override {
        // ok and enabled stay separate fields, so a failed query can be told apart from a reply
        // that charging is off.
        m_client->getChargingState([done = std::move(done)](bool ok, bool enabled, std::string message) {
            done(ChargingStateReply{ok, enabled, std::move(message)});
        });
    }

    // The discharge state has no query of its own here; it is picked out of the helper's battery
    // data. success means that a JSON object arrived, not that it named the state:
    // {"forcedDischarge": true} gives success and running, while {} gives success with running
    // left at its default.
    void getDischargeState(std::function<void(DischargeStateReply)> done) override {
        m_client->getBatteryData([done = std::move(done)](std::optional<std::string> json) {
            DischargeStateReply reply;
            if (!json) return done(reply);
            auto parsed = platform::json::parse(*json);
            // The object test matters as well as the parse: [1] is valid JSON, and without the
            // test it would be reported as a successful answer.
            if (!parsed || !parsed->is_object()) return done(reply);
            reply.success = true;
            // get<bool>() is reached only for a real boolean. A missing member, the number 1 or
            // the string "true" leaves running at its default.
            if (auto member = parsed->find("forcedDischarge"); member != parsed->end() && member->is_boolean()) {
                reply.running = member->get<bool>();
            }
            done(reply);
        });
    }

    void enableLowPowerMode(ReplyHandler done) override { m_client->enableLowPowerMode(adapt(std::move(done))); }
    void disableLowPowerMode(ReplyHandler done) override { m_client->disableLowPowerMode(adapt(std::move(done))); }
    void setLowPowerMode(bool enabled, bool onBattery, ReplyHandler done) override {
        m_client->setLowPowerMode(enabled, onBattery, adapt(std::move(done)));
    }
    void getLowPowerModeSettings(std::function<void(LowPowerSettingsReply)> done) override {
        m_client->getLowPowerModeSettings(
            [done = std::move(done)](bool ok, bool battery, bool adapter, std::string message) {
                // Filled by position, and battery and adapter are both bool, so swapping them here
                // or in the parameter list would compile and silently exchange the two settings.
                done(LowPowerSettingsReply{ok, battery, adapter, std::move(message)});
            });
    }
    void getHelperVersion(std::function<void(std::optional<std::string>)> done) override {
        m_client->getHelperVersion(std::move(done));
    }
    void setSystemSmartCharging(bool enabled, ReplyHandler done) override {
        m_client->setSystemSmartCharging(enabled, adapt(std::move(done)));
    }
    void setMagSafeLEDMode(const std::string& mode, ReplyHandler done) override {
        m_client->setMagSafeLED(mode, adapt(std::move(done)));
    }

    bool isConnected() const override { return m_client->isConnected.get(); }
    // The subscription is handed to the caller and not kept here, so the caller decides how long
    // the observation lasts.
    platform::Cancellable observeConnected(std::function<void(bool)> handler) override {
        return m_client->isConnected.sink(std::move(handler));
    }
    platform::Cancellable observeLinkState(std::function<void(const HelperLinkState&)> handler) override {
        return m_client->connectionState.sink([handler = std::move(handler)](const XPCConnectionState& state) {
            HelperLinkState linkState;
            // Translated case by case, so the two enums need not share order or numeric values. A
            // new Kind needs its own case here, or phase keeps its default for that state.
            switch (state.kind) {
                case XPCConnectionState::Kind::Disconnected:
                    linkState.phase = HelperLinkState::Phase::Disconnected;
                    break;
                case XPCConnectionState::Kind::Connecting:
                    linkState.phase = HelperLinkState::Phase::Connecting;
                    break;
                case XPCConnectionState::Kind::Connected:
                    linkState.phase = HelperLinkState::Phase::Connected;
                    break;
                case XPCConnectionState::Kind::Failed:
                    linkState.phase = HelperLinkState::Phase::Failed;
                    break;
            }
            // Copied for every state, not just Failed, so a reader should look at phase before
            // treating the text as a failure.
            linkState.failureMessage = state.message;
            handler(linkState);
        });
    }
    void connect() override { m_client->connect(); }

    bool isHelperInstalled() const override { return m_client->isHelperInstalled.get(); }
    bool isLibraryHelperDeployed() const override { return m_client->isLibraryHelperDeployed(); }
    void installHelper(InstallHandler done) override { m_client->installHelper(std::move(done)); }
    void installHelperWithAdminPrivileges(InstallHandler done) override {
        m_client->installHelperWithAdminPrivileges(std::move(done));
    }
    void unregisterHelper(InstallHandler done) override { m_client->unregisterHelper(std::move(done)); }

private:
    // Turns a reply handler into the client's (success, message) callback. It is static and the
    // lambda owns the handler, so a reply may still arrive after this link is gone. The handler is
    // called without a test, so callers must pass one that can be called.
    static XPCClient::BoolMessageCompletion adapt(ReplyHandler done) {
        return [done = std::move(done)](bool success, std::string message) {
            done(HelperReply{success, std::move(message)});
        };
    }
    std::shared_ptr<XPCClient> m_client;  // held strongly, as the engine's link to the helper
};

// Each method locks the weak pointer for itself, which keeps the service alive just for that call.
// Once the service is gone, status() gives nullopt and the commands do nothing, so the link can
// outlive it.
class BatteryServiceChargeLink final : public ChargeBatteryLink {
public:
    explicit BatteryServiceChargeLink(std::weak_ptr<telemetry::BatteryService> service)
        : m_service(std::move(service)) {}

    // True only for the moment of asking: the service can go away before the next call, which is
    // why the other methods do not rely on this answer.
    bool isAvailable() const override { return !m_service.expired(); }
    std::optional<ChargeBatteryReading> status() const override {
        auto service = m_service.lock();
        if (!service) return std::nullopt;
        return reading(service->status.get());
    }
    platform::Cancellable observeStatus(std::function<void(const ChargeBatteryReading&)> handler) override {
        auto service = m_service.lock();
        // With the service gone, the caller gets an empty Cancellable and the handler is never
        // called.
        if (!service) return {};
        return service->status.sink(
            [handler = std::move(handler)](const telemetry::BatteryStatus& status) { handler(reading(status)); });
    }
    void refreshNow() override {
        if (auto service = m_service.lock()) service->refreshNow();
    }
    void refreshBatteryStatus() override {
        if (auto service = m_service.lock()) service->refreshBatteryStatus();
    }
    void setTargetTrackingActive(bool active) override {
        if (auto service = m_service.lock()) service->setTargetTrackingActive(active);
    }

private:
    // Shared by status() and observeStatus(), so a polled and a pushed reading carry the same
    // fields. Static, so the subscription's lambda need not capture the link. The designated
    // initialisers must stay in the order in which ChargeBatteryReading declares its fields.
    static ChargeBatteryReading reading(const telemetry::BatteryStatus& status) {
        return ChargeBatteryReading{.percentage = status.percentage,
                                    .isPluggedIn = status.isPluggedIn,
                                    .temperature = status.temperature,
                                    .isCharging = status.isCharging,
                                    .power = status.power,
                                    .adapterInputPower = status.adapterInputPower,
                                    .batteryChargePower = status.batteryChargePower,
                                    .hasLivePowerTelemetry = status.hasLivePowerTelemetry,
                                    .isBatterySupplyingSystem = status.isBatterySupplyingSystem};
    }
    std::weak_ptr<telemetry::BatteryService> m_service;
};

class GaugingMonitorChargeLink final : public ChargeGaugingLink {
public:
    // The monitor must not be null, as the methods dereference it directly; makeGaugingChargeLink
    // filters null out beforehand.
    explicit GaugingMonitorChargeLink(std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> monitor)
        : m_monitor(std::move(monitor)) {}
    bool isGaugingActive() const override { return m_monitor->isGaugingActive.get(); }
    platform::Cancellable observeGauging(std::function<void(bool)> handler) override {
        return m_monitor->isGaugingActive.sink(std::move(handler));
    }

private:
    std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> m_monitor;
};

// Holds a bare reference, so the notification service must outlive this link. The fixed notices go
// through that service, while deliver() posts its text directly to the platform's notification
// centre.
class NotificationServiceChargeNotices final : public ChargeNoticeLink {
public:
    explicit NotificationServiceChargeNotices(core::NotificationService& notifications)
        : m_notifications(notifications) {}

    void topUpWhileUnplugged() override { m_notifications.topUpWhileUnplugged(); }
    void topUpWhileCalibration() override { m_notifications.topUpWhileCalibration(); }
    void dischargeWhileUnplugged() override { m_notifications.dischargeWhileUnplugged(); }
    void dischargeInfo(bool started) override { m_notifications.dischargeInfo(started); }
    void dischargeCompleted(int limit) override { m_notifications.dischargeCompleted(limit); }
    void deliver(ChargeUserNotice notice, std::function<void(std::optional<std::string>)> done) override {
        auto center = platform::currentUserNotificationCenter();
        if (!center) return;
        platform::NotificationRequest request{std::move(notice.identifier),
                                              {std::move(notice.title), std::move(notice.body), true}};
        center->add(std::move(request), [done = std::move(done)](std::string error) {
            // The handler is optional here; an empty one means the caller does not want the
            // outcome.
            if (!done) return;
            // The centre reports success as an empty string, which becomes nullopt; a text such as
            // "denied" is passed on as the error.
            done(error.empty() ? std::nullopt : std::optional<std::string>(std::move(error)));
        });
    }

private:
    core::NotificationService& m_notifications;
};

// The system charge limit, set in this process through the charging client; one failed call
// is tried once more through the XPC client's entry points, which bound it by their time-out.
class SystemChargeLimitLink final : public ChargeNativeLimitLink {
public:
    explicit SystemChargeLimitLink(std::weak_ptr<XPCClient> client) : m_client(std::move(client)) {}

    void read(ReadHandler done) override {
        // The callbacks capture this copy instead of the link itself, so they stay valid if the
        // link is destroyed while a call is under way.
        std::weak_ptr<XPCClient> weak = m_client;
        NativeChargeLimitController::readAsync(
            [weak, done](platform::Result<NativeChargeLimitController::Snapshot> first) {
                auto client = weak.lock();
                // A success ends here, and so does a failure when the client no longer exists.
                // Otherwise the second result replaces the first entirely, including its error
                // message; set() below keeps both messages instead.
                if (first || !client) return done(reading(first));
                client->readNativeChargeState(
                    [done](platform::Result<NativeChargeLimitController::Snapshot> second) { done(reading(second)); });
            });
    }
    void set(int limit, SetHandler done) override {
        std::weak_ptr<XPCClient> weak = m_client;
        NativeChargeLimitController::setAsync(
            limit, [weak, limit, done](platform::Result<NativeChargeLimitController::Snapshot> first) {
                if (first) {
                    // The text reports the limit worked out from the returned snapshot, not the
                    // requested one: if 80 was asked for and the snapshot's effective limit is 85,
                    // the message says 85%.
                    return done(HelperReply{
                        true, "系统充电上限已确认：" +
                                  std::to_string(NativeChargeLimitController::effectiveLimit(*first)) + "%"});
                }
                auto client = weak.lock();
                if (!client) return done(HelperReply{false, first.errorMessage()});
                // Copied out because the second reply comes through a later callback, when the
                // first result may no longer exist.
                const std::string firstError = first.errorMessage();
                client->setNativeChargeLimit(limit, [done, firstError](bool success, std::string message) {
                    if (success) return done(HelperReply{true, std::move(message)});
                    // Both causes are kept, the second attempt's first: "timeout" after an initial
                    // "denied" reads "timeout（App 直连失败：denied）".
                    done(HelperReply{false, message + "（App 直连失败：" + firstError + "）"});
                });
            });
    }

    // Unlike read() and set(), this makes a single attempt and has no second try through the
    // client. On failure, supported and enabled keep their defaults, so success has to be checked
    // first.
    void readSmartCharging(SmartChargingHandler done) override {
        NativeChargeLimitController::readSmartChargingAsync(
            [done = std::move(done)](platform::Result<NativeChargeLimitController::SmartChargingSnapshot> result) {
                if (!result) return done(SmartChargingReading{.success = false, .message = result.errorMessage()});
                done(SmartChargingReading{.success = true, .supported = result->supported, .enabled = result->enabled});
            });
    }

private:
    static NativeLimitReading reading(const platform::Result<NativeChargeLimitController::Snapshot>& result) {
        if (!result) return NativeLimitReading{.success = false, .message = result.errorMessage()};
        return NativeLimitReading{.success = true, .limit = result->limit, .enabled = result->enabled};
    }
    std::weak_ptr<XPCClient> m_client;
};

}  // namespace

namespace {

// None while the machine does not answer yet.
std::optional<bool> nativeChargeLimitSupport() {
    auto arm64 = platform::sysctl().integer(platform::SysctlName::OptionalArm64);
    if (!arm64) return std::nullopt;
    // A settled no, given without needing the system version; nullopt is kept for answers that may
    // still come.
    if (*arm64 != 1) return false;
    const auto version = platform::operatingSystemVersion();
    if (version.major == 0) return std::nullopt;
    // The first supported version is 26.4: 26.3 gives false, while 26.4 and 27.0 give true. The
    // minor number counts only within major 26.
    return version.major > 26 || (version.major == 26 && version.minor > 3);
}

}  // namespace

// Asks the machine again on every call and treats "not known yet" as unsupported, so an early
// false can later become true.
bool isNativeChargeLimitSupportedOnThisMachine() {
    return nativeChargeLimitSupport().value_or(false);
}

namespace {

// Shares ownership of the service, so the service lives at least as long as the port. The service
// must not be null, since the methods use it without a test.
class ChargeServicePortAdapter final : public core::ChargeServicePort {
public:
    explicit ChargeServicePortAdapter(std::shared_ptr<ChargeService> service) : m_service(std::move(service)) {}

    void setHighPowerTargetsProvider(std::function<std::pair<bool, bool>()> provider) override {
        // An empty provider has to clear the service's one. Wrapped in the lambda below, it would
        // look like a set provider and throw when called.
        if (!provider) {
            m_service->highPowerTargetsProvider = nullptr;
            return;
        }
        m_service->highPowerTargetsProvider = [provider = std::move(provider)] {
            // The pair is positional: first is the battery target, second the adapter target.
            const auto [battery, adapter] = provider();
            return HighPowerTargets{battery, adapter};
        };
    }
    bool isNativeLimitActive() override { return m_service->isNativeLimitActive.get(); }
    void refreshSmartChargingState() override { m_service->refreshSmartChargingState(); }
    void setSystemOptimisedChargingDisabled(bool disabled) override {
        m_service->setSystemOptimisedChargingDisabled(disabled);
    }
    // Only the shutdown calls this through the port; the quit itself is sent by cleanup().
    void enableCharging() override { m_allowChargingAtQuit = true; }
    // The shutdown asks for the re-enable only when the setting is on, and only while the
    // reference behaviour service holds the store; the application's store decides as well,
    // so the setting is honoured before that service exists.
    void cleanup(platform::MonoTime deadline) override {
        // Either source is enough, and KeepHolding results only when both say no. Without a
        // settings instance, the flag alone decides. The setting is read at this moment, so a
        // change made just before quitting still counts.
        bool allow = m_allowChargingAtQuit;
        if (auto settings = core::SettingsManager::appInstance())
            allow = allow || settings->stopChargingOnAppQuit.get();
        m_service->cleanup(allow ? QuitCharging::AllowCharging : QuitCharging::KeepHolding, deadline);
    }

private:
    std::shared_ptr<ChargeService> m_service;
    // Set by enableCharging() and never reset, so that call must come before cleanup() to have an
    // effect.
    bool m_allowChargingAtQuit = false;
};

}  // namespace

std::shared_ptr<ChargeBatteryLink> makeBatteryChargeLink(
    const std::shared_ptr<telemetry::BatteryService>& batteryService) {
    // No service at all gives a null link, whereas a service lost later shows up as isAvailable()
    // returning false.
    if (!batteryService) return nullptr;
    return std::make_shared<BatteryServiceChargeLink>(batteryService);
}

std::shared_ptr<ChargeGaugingLink> makeGaugingChargeLink(
    std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> monitor) {
    if (!monitor) return nullptr;
    return std::make_shared<GaugingMonitorChargeLink>(std::move(monitor));
}

// The client must already be owned by a shared_ptr, otherwise shared_from_this() throws. The
// battery service and the gauging monitor may be null, and their links are then null too.
ChargeServiceLinks makeApplicationChargeLinks(XPCClient& xpcClient,
                                              const std::shared_ptr<telemetry::BatteryService>& batteryService,
                                              core::NotificationService& notifications,
                                              std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> gauging) {
    ChargeServiceLinks links;
    links.gauging = makeGaugingChargeLink(std::move(gauging));
    links.helper = std::make_shared<XPCChargeHelperLink>(xpcClient.shared_from_this());
    links.battery = makeBatteryChargeLink(batteryService);
    links.notices = std::make_shared<NotificationServiceChargeNotices>(notifications);
    // Weak here, while the helper link above holds the same client strongly, so the second attempt
    // stays possible for as long as that link lives.
    links.nativeLimit = std::make_shared<SystemChargeLimitLink>(xpcClient.weak_from_this());
    // A fact of the machine, asked every decision: read until the machine answers, then kept for
    // the service's life, as the version below is.
    links.facts.nativeChargeLimitSupported = [known = std::make_shared<std::optional<bool>>()] {
        // Tests whether an answer is stored, not whether it is yes: a settled false is kept as
        // well, and only nullopt leads to another query. The shared_ptr lets copies of this
        // function share one stored answer.
        if (!*known) *known = nativeChargeLimitSupport();
        return known->value_or(false);
    };
    const auto version = platform::operatingSystemVersion();
    // An unknown version (0) is treated as a current system.
    links.facts.systemMajorVersion = version.major > 0 ? version.major : 13;
    // Asked on each call instead of being stored, because the user can switch this mode while the
    // application runs.
    links.facts.processLowPowerMode = [] { return platform::ProcessInfo::processInfo().isLowPowerModeEnabled(); };
    return links;
}

// The battery service is only borrowed: the links keep a weak pointer, so the caller must hold it
// for as long as readings are needed.
std::shared_ptr<ChargeService> makeApplicationChargeService(
    platform::Runtime& runtime, const std::shared_ptr<telemetry::BatteryService>& batteryService,
    XPCClient& xpcClient) {
    return ChargeService::create(
        runtime, platform::UserDefaults::standard(),
        makeApplicationChargeLinks(xpcClient, batteryService, core::NotificationService::shared(),
                                   telemetry::AppleBatteryGaugingMonitor::shared()));
}

std::shared_ptr<core::ChargeServicePort> makeChargeServicePort(std::shared_ptr<ChargeService> service) {
    return std::make_shared<ChargeServicePortAdapter>(std::move(service));
}

}  // namespace voltaro::control
