/*
 * Commands go from the charge service through XPCClient and a link's proxy to the helper, which
 * changes the simulated SMC keys; battery readings come back through the registry. Links and
 * proxies share one state object whose service pointer says whether the helper is alive, so
 * killing or restarting it takes effect on the next call. Building the machine installs the
 * backends that the helper and the application pick up when they start, so it has to come first.
 * Time moves only when the caller advances the runtime. Teardown runs from the application's
 * services down to the machine.
 */
#pragma once
// The whole charge path inside one process on virtual time: the simulated Mac, the real
// helper service on its SMC (behind a link that can be killed and restarted), the real
// XPCClient, BatteryService and NotificationService, and the charge service and the sleep
// service on them, bound as the application binds them (the sleep service is what tells the
// helper the charge limit its backstop stops a discharge at).
// Shared by the end-to-end tests and the benchmark; free of any test framework.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/control/charge_service.h"
#include "app/control/charge_service_bindings.h"
#include "app/control/helper_link.h"
#include "app/control/sleep_service.h"
#include "app/control/xpc_client.h"
#include "app/core/notification_service.h"
#include "app/telemetry/apple_battery_gauging_monitor.h"
#include "app/telemetry/battery_service.h"
#include "helper/helper_service.h"
#include "helper/power_behavior_controller.h"
#include "helper/smc_controller.h"
#include "platform/backends.h"
#include "platform/runtime.h"
#include "platform/service_management.h"
#include "platform/sim/power_ui_stand_in.h"
#include "platform/sysctl.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"
#include "sim/in_process_machine.h"

namespace voltaro::control::testing {

using helper::Data;  // the protocol table names it unqualified

// Builds the argument list of a forwarded call with the reply at its end. __VA_OPT__ adds the
// comma only when there are arguments: names of (a, b) give (a, b, reply) and empty names give
// (reply).
#define CHARGE_HARNESS_CALL_I(...) (__VA_ARGS__ __VA_OPT__(, ) reply)
// The extra level lets the parentheses around names be removed before the inner macro receives
// them as separate arguments.
#define CHARGE_HARNESS_CALL(names) CHARGE_HARNESS_CALL_I(VOLTARO_HELPER_UNPAREN names)

// The helper "process": its service lives from start() to kill(); links to it are interrupted
// when it dies, and calls through them then fail, as the socket link does.
class InProcessHelper {
public:
    // The shared state exists from here on, before any start(), so a link can be opened while the
    // helper is down; calls through it then report an error.
    InProcessHelper(platform::Runtime& runtime, std::filesystem::path configDirectory)
        : m_runtime(runtime), m_configDirectory(std::move(configDirectory)), m_state(std::make_shared<State>()) {}
    ~InProcessHelper() { kill(); }

    // Reads the backends at each start, so the machine must already be installed. The parts are
    // built in order of dependence, and the service is published in the shared state last, when it
    // is complete. To restart, call kill() first.
    void start() {
        auto backends = platform::currentBackends();
        m_smc = std::make_unique<helper::SMCController>(m_runtime);
        m_power = std::make_unique<helper::PowerBehaviorController>(m_runtime, *m_smc, *backends.powerEvents,
                                                                    *backends.registry, m_configDirectory);
        m_service = std::make_unique<helper::HelperService>(m_runtime, *m_smc, *m_power, *backends.darwinNotify, [] {});
        m_state->service = m_service.get();
    }
    // Clears the service pointer before anything is destroyed, so a call arriving from then on
    // takes the error path. A second kill, or one before start(), does nothing, which lets the
    // destructor call it unconditionally.
    void kill() {
        if (!m_state->service) return;
        m_state->service = nullptr;
        for (auto& weak : m_state->links) {
            // The handler is posted to the main queue, not run here, so the client learns of the
            // loss only when the runtime next runs. Links already released are skipped.
            if (auto link = weak.lock(); link && link->onInterruption) m_runtime.main().post(link->onInterruption);
        }
        // Reverse order of start(): the service refers to the power controller and the SMC, and
        // the power controller refers to the SMC.
        m_service.reset();
        m_power.reset();
        m_smc.reset();
    }
    bool isRunning() const { return m_state->service != nullptr; }

    // The list keeps only a weak reference, so the client alone decides how long its link lives.
    std::shared_ptr<HelperLink> open() {
        auto link = std::make_shared<Link>(m_state);
        m_state->links.push_back(link);
        return link;
    }

private:
    // Kept apart from Link so that State can list the links and kill() can reach their handlers
    // before Link is defined.
    struct LinkHandlers {
        std::function<void()> onInterruption;
        std::function<void()> onInvalidation;
    };
    // Shared by the helper, its links and its proxies, so a proxy that outlives the helper finds a
    // null service and not a dangling pointer.
    struct State {
        helper::HelperProtocol* service = nullptr;
        std::vector<std::weak_ptr<LinkHandlers>> links;
    };

    // Looks up the service on each call and does not keep it, so a proxy made before a restart
    // reaches the new service afterwards.
    class Proxy final : public helper::HelperProtocol {
    public:
        Proxy(std::shared_ptr<State> state, HelperLink::ErrorHandler onError)
            : m_state(std::move(state)), m_onError(std::move(onError)) {}
// Defines one override for a row of the protocol table. With no service the reply is never called;
// the error handler is the only answer the caller gets.
#define CHARGE_HARNESS_FORWARD(number, name, selector, args, names, reply_) \
    void name VOLTARO_HELPER_PARAMS(name, args) override {                  \
        if (!m_state->service) return fail();                               \
        m_state->service->name CHARGE_HARNESS_CALL(names);                  \
    }
        // Expanding the whole table here means that a method added to the protocol is forwarded
        // without a change to this class.
        VOLTARO_HELPER_PROTOCOL(CHARGE_HARNESS_FORWARD)
#undef CHARGE_HARNESS_FORWARD
    private:
        void fail() {
            if (m_onError) m_onError(platform::makeError("Couldn't communicate with a helper application."));
        }
        std::shared_ptr<State> m_state;
        HelperLink::ErrorHandler m_onError;
    };

    class Link final : public HelperLink, public LinkHandlers {
    public:
        explicit Link(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void setInterruptionHandler(std::function<void()> handler) override { onInterruption = std::move(handler); }
        void setInvalidationHandler(std::function<void()> handler) override { onInvalidation = std::move(handler); }
        void resume() override {}
        // The handler is taken out before it runs, so it fires at most once, even if it calls
        // invalidate() again.
        void invalidate() override {
            if (auto handler = std::exchange(onInvalidation, nullptr)) handler();
        }
        // Each proxy has its own error handler, so a failed call is reported to whoever asked for
        // that proxy.
        std::shared_ptr<helper::HelperProtocol> remoteObjectProxy(ErrorHandler errorHandler) override {
            return std::make_shared<Proxy>(m_state, std::move(errorHandler));
        }

    private:
        std::shared_ptr<State> m_state;
    };

    platform::Runtime& m_runtime;
    std::filesystem::path m_configDirectory;
    std::shared_ptr<State> m_state;
    std::unique_ptr<helper::SMCController> m_smc;
    std::unique_ptr<helper::PowerBehaviorController> m_power;
    std::unique_ptr<helper::HelperService> m_service;
};

#undef CHARGE_HARNESS_CALL
#undef CHARGE_HARNESS_CALL_I

// Reports whatever status a test puts in current, Enabled by default. Registering and
// unregistering succeed but leave current unchanged.
class RegisteredDaemon final : public platform::DaemonService {
public:
    platform::ServiceStatus current = platform::ServiceStatus::Enabled;
    platform::ServiceStatus status() override { return current; }
    platform::Status registerService() override { return platform::success(); }
    platform::Status unregisterService() override { return platform::success(); }
};

// The application's side on the machine. Build the machine and the helper first, then call
// startApplication().
class ChargeMachine {
public:
    explicit ChargeMachine(platform::VirtualRuntime& runtime, std::filesystem::path helperConfig,
                           sim::MachinePreset preset = *sim::presetNamed(sim::kDefaultPreset))
        : runtime(runtime), mac(runtime, std::move(preset)), helper(runtime, std::move(helperConfig)) {
        // Must precede the rest: the charging store below uses the machine's transport, and later
        // code asks for the current backends.
        mac.install();
        // The system charging client of this process reaches the machine's system limit.
        NativeChargeLimitController::resetForTesting();
        platform::sim::PowerUIStandIn::install(
            std::make_shared<platform::sim::SimulatorChargingStore>(mac.transport(1)));
        // Authorized from the start, so posted notices need no permission step and tests can look
        // them up in the recorder.
        notificationCenter = std::make_shared<platform::RecordingUserNotificationCenter>(
            runtime.main(), platform::AuthorizationStatus::Authorized);
        platform::setUserNotificationCenter(notificationCenter);
        notifications = std::make_unique<core::NotificationService>(notificationCenter);
    }
    ~ChargeMachine() {
        sleep.reset();
        charge.reset();
        gauging.reset();
        xpc.reset();
        battery.reset();
        platform::setUserNotificationCenter(nullptr);
        platform::sim::PowerUIStandIn::uninstall();
        NativeChargeLimitController::resetForTesting();
    }

    void ctl(const std::vector<std::string>& args) { mac.ctl(args); }

    // The services are created from the bottom up, since each one takes the earlier ones as
    // arguments. The battery service starts only when the charge and sleep services exist, so they
    // are in place for its first reading.
    void startApplication() {
        auto backends = platform::currentBackends();
        telemetry::BatteryService::Options options;
        options.persistHistory = false;
        battery = telemetry::BatteryService::create(runtime, *backends.registry, *backends.powerEvents, options);
        xpc = XPCClient::create(environment());
        gauging = telemetry::AppleBatteryGaugingMonitor::create(runtime, *backends.registry, *backends.darwinNotify);
        charge = ChargeService::create(runtime, platform::UserDefaults::standard(),
                                       makeApplicationChargeLinks(*xpc, battery, *notifications, gauging));
        sleep = SleepService::create(runtime, platform::UserDefaults::standard(), charge,
                                     makeBatteryChargeLink(battery), *xpc, *backends.powerEvents);
        battery->start();
        // As the delegate does, after the battery service.
        gauging->start();
    }

    // Replaces the client's contacts with the system: links lead to the in-process helper whatever
    // name is asked for, the system version is fixed at 15 on any host, and opening a URL only
    // reports success. The link function captures this object, which must therefore outlive the
    // client.
    XPCClient::Environment environment() {
        XPCClient::Environment env;
        env.runtime = &runtime;
        env.defaults = &platform::UserDefaults::standard();
        env.openLink = [this](const std::string&) { return helper.open(); };
        env.daemonService = daemon;
        env.systemVersion = [] {
            platform::OperatingSystemVersion version;
            version.major = 15;
            return version;
        };
        env.openURL = [](const std::string&) { return true; };
        return env;
    }

    // The machine as `voltaro-sim ctl state` shows it.
    int chargeKey() { return keyByte("CH0B"); }
    // In the tests 8 means a forced discharge and 0 means none.
    int dischargeKey() { return keyByte("CHIE"); }
    // The battery's fractional level, as opposed to the whole number the application reads.
    double level() { return mac.machine().battery().levelPercent(); }

    // Returns false if the limit of virtual time passes before the condition holds.
    bool advanceUntil(const std::function<bool()>& done, platform::Duration limit) {
        return runtime.runUntil(done, limit);
    }

    platform::VirtualRuntime& runtime;
    // Declared before the helper and so destroyed after it, because the helper works on this
    // machine's backends.
    sim::InProcessMachine mac;
    InProcessHelper helper;
    std::shared_ptr<RegisteredDaemon> daemon = std::make_shared<RegisteredDaemon>();
    std::shared_ptr<platform::RecordingUserNotificationCenter> notificationCenter;
    std::unique_ptr<core::NotificationService> notifications;
    std::shared_ptr<telemetry::BatteryService> battery;
    std::shared_ptr<XPCClient> xpc;
    std::shared_ptr<telemetry::AppleBatteryGaugingMonitor> gauging;
    std::shared_ptr<ChargeService> charge;
    std::shared_ptr<SleepService> sleep;

private:
    // Returns the first byte of the key, or -1 if the key is absent or empty, so a missing key
    // cannot pass for 0, which is a meaningful state.
    int keyByte(const char* key) {
        const auto* entry = mac.machine().smcKeys().find(key);
        if (!entry || entry->bytes.empty()) return -1;
        return entry->bytes.front();
    }
};

}  // namespace voltaro::control::testing
