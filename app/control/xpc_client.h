#pragma once
// XPCClient: the application's one link to the privileged helper.
//
// It owns the connection to the Mach service "com.voltaro.VoltaroHelper", proves after every
// connect that the helper answers (a version call under a 3 s time-out), reconnects on its own
// after a failure (three attempts, 1, 2 and 4 s apart, then every 30 s and at once on a change of
// the power source or a wake until it is connected), checks health 0.6 s after a failed call
// (a ping with a 1.5 s deadline), starts a fresh run when the application becomes active while
// disconnected, and publishes the link's state on the main queue. Every protocol method the
// application sends has one completion wrapper here; code outside the client sends through
// them. The client also installs and removes the helper (helper_installer.cpp) and holds the
// application-side system charge-limit entry points, which use no XPC at all
// (native_charge_entry.cpp).
//
// Every call through a wrapper ends exactly once for its caller: the helper's reply, or a
// failure carrying the connection's error text when the transport fails, the link is
// interrupted or invalidated, or no reply can come. Nothing waits forever on a dead link.
//
// Not for: policy. What to send and when belongs to the charge and sleep services. All members
// are called on the main queue; replies are handed on from the connection's queue unchanged
// (only setSystemSmartCharging and the native entry points deliver on the main queue).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "platform/application_events.h"

#include "helper/helper_protocol.h"
#include "helper/native_charge_limit/native_charge_limit_controller.h"
#include "platform/power_events.h"
#include "platform/published.h"
#include "platform/result.h"
#include "platform/service_management.h"
#include "platform/sysctl.h"

namespace platform {
class Runtime;
class UserDefaults;
}  // namespace platform

namespace voltaro {

class HelperLink;  // app/control/helper_link.h

// The state of the link: disconnected, connecting, connected, failed(message).
struct XPCConnectionState {
    enum class Kind { Disconnected, Connecting, Connected, Failed };
    Kind kind = Kind::Disconnected;
    std::string message;  // the user-facing text of Failed; empty otherwise

    static XPCConnectionState disconnected() { return {Kind::Disconnected, {}}; }
    static XPCConnectionState connecting() { return {Kind::Connecting, {}}; }
    static XPCConnectionState connected() { return {Kind::Connected, {}}; }
    static XPCConnectionState failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool isFailed() const { return kind == Kind::Failed; }
    bool operator==(const XPCConnectionState&) const = default;
};

class XPCClient : public std::enable_shared_from_this<XPCClient> {
public:
    using BoolMessageCompletion = std::function<void(bool success, std::string message)>;
    using LowPowerSettingsCompletion = std::function<void(bool ok, bool battery, bool adapter, std::string message)>;
    using ChargingStateCompletion = std::function<void(bool ok, bool enabled, std::string message)>;
    using TelemetryCompletion =
        std::function<void(double dcInWatts, double dcInVolts, double dcInAmps, double batteryWatts, bool ok)>;
    using NativeSnapshotCompletion = std::function<void(platform::Result<NativeChargeLimitController::Snapshot>)>;

    static constexpr const char* kHelperBundleId = "com.voltaro.VoltaroHelper";
    static constexpr const char* kDaemonPlistName = "com.voltaro.VoltaroHelper.plist";
    static constexpr const char* kNotConnectedText = "未连接到 Helper";
    static constexpr const char* kPrivilegedNotConnectedText = "特权 Helper 未连接";
    static constexpr const char* kCannotConnectText = "无法连接到 Helper";
    static constexpr const char* kNoResponseText = "Helper 无响应";
    static constexpr const char* kAutoInstallSwitch = "AUTO_INSTALL_HELPER";
    static constexpr const char* kActivationNotification = platform::kApplicationDidBecomeActive;
    static constexpr int kMaxReconnectAttempts = 3;
    // After the quick attempts the client goes on trying at this cadence: a helper that launchd
    // starts again later must find the application calling.
    static constexpr platform::Duration kSlowReconnectInterval = std::chrono::seconds(30);

    // What the client stands on. Production values come from Environment::system(); tests
    // replace the link, the daemon service, the system version and the native operations.
    struct Environment {
        platform::Runtime* runtime = nullptr;
        platform::UserDefaults* defaults = nullptr;
        // Opens the link to the Mach service; the link reports interruption and invalidation.
        std::function<std::shared_ptr<HelperLink>(const std::string& serviceName)> openLink;
        // The service-management registration of the daemon (daemonPlistName in the bundle).
        std::shared_ptr<platform::DaemonService> daemonService;
        // The operating system's version; decides the macOS 13 paths.
        std::function<platform::OperatingSystemVersion()> systemVersion;
        // The application bundle (Voltaro.app), where the helper and its recorded digest live.
        std::filesystem::path bundlePath;
        // Opens a URL in the system (the login-items pane); false when it cannot.
        std::function<bool(const std::string& url)> openURL;
        // The system charge-limit client's asynchronous operations (completion on its queue).
        std::function<void(NativeChargeLimitController::Completion<NativeChargeLimitController::Snapshot>)> nativeRead;
        std::function<void(int, NativeChargeLimitController::Completion<NativeChargeLimitController::Snapshot>)>
            nativeSet;
        // Power-source changes and wake, which end the wait for a slow reconnect; none: not observed.
        platform::PowerEvents* powerEvents = nullptr;

        static Environment system();
    };

    // The one instance of the process, created on first use with Environment::system().
    static XPCClient& shared();
    // Ends the link of shared(), if it was made, and its power-event observers while the
    // runtime it was made on still exists: the instance outlives main, and its link would
    // otherwise close (and post to that runtime's main queue) only at exit, after the runtime
    // has gone.
    static void disconnectShared();
    // A client of its own (tests, benchmarks). shared() is not affected.
    static std::shared_ptr<XPCClient> create(Environment environment);
    ~XPCClient();

    // Published state (main queue).
    platform::Published<bool> isConnected{false};
    platform::Published<bool> isHelperInstalled{false};
    platform::Published<std::optional<std::string>> connectionError{std::nullopt};
    platform::Published<XPCConnectionState> connectionState{XPCConnectionState::disconnected()};

    // Life cycle.
    void connect();
    void disconnect();  // deliberate: no reconnect and no automatic install follow
    void retryConnection();

    // The cached proxy, typed as the helper protocol, for callers that send a method directly
    // (the battery service's telemetry fallback). None when there is no connection; a connect
    // starts then. Every call through it ends exactly once: a failed or unanswered call runs
    // the client's error path (health check) and then its reply with neutral values (false,
    // zero, empty; a (success, message) reply gets the error text as message).
    std::shared_ptr<helper::HelperProtocol> getRemoteProxy();

    // The completion wrappers, one per protocol method the application sends.
    void enableCharging(BoolMessageCompletion completion);
    void disableCharging(BoolMessageCompletion completion);
    // floorPercent: where this discharge ends at the latest (the helper's backstop ends it
    // below); none keeps the helper's own rule (below the last limit it was told).
    void enableDischarge(std::optional<int> floorPercent, BoolMessageCompletion completion);
    void disableDischarge(BoolMessageCompletion completion);
    void enableLowPowerMode(BoolMessageCompletion completion);
    void disableLowPowerMode(BoolMessageCompletion completion);
    void setLowPowerMode(bool enabled, bool onBattery, BoolMessageCompletion completion);
    void getLowPowerModeSettings(LowPowerSettingsCompletion completion);
    // mode: the MagSafeLEDMode raw value ("normal", "alwaysOff", "alwaysOn").
    void setMagSafeLED(std::string_view mode, BoolMessageCompletion completion);
    void setClamshellSleepDisabled(bool disabled, BoolMessageCompletion completion);
    void getClamshellSleepDisabled(std::function<void(std::optional<bool>)> completion);
    void getHelperVersion(std::function<void(std::optional<std::string>)> completion);
    void getChargingState(ChargingStateCompletion completion);
    // The helper's SMC battery readings as its JSON text; none without a connection or answer.
    void getBatteryData(std::function<void(std::optional<std::string>)> completion);
    void setSystemSmartCharging(bool enabled, BoolMessageCompletion completion);  // main queue
    void getSleepPreventionStatus(std::function<void(bool active)> completion);
    void readInstantPowerTelemetry(TelemetryCompletion completion);
    void configureSleepBehavior(bool stopChargingOnSleep, bool preventSleepAboveLimit, int chargeLimit,
                                BoolMessageCompletion completion = {});

    // System charge-limit entry points: no XPC; 4 s time-out; exactly once on the main queue.
    void readNativeChargeState(NativeSnapshotCompletion completion);
    void setNativeChargeLimit(int limit, BoolMessageCompletion completion);

    // Installation and removal (helper_installer.cpp).
    void checkHelperStatus();
    std::string daemonStatusText() const;
    bool daemonNeedsApproval() const;
    bool isLibraryHelperDeployed() const;
    void installHelper(BoolMessageCompletion completion);
    void installHelperWithAdminPrivileges(BoolMessageCompletion completion);
    void unregisterHelper(BoolMessageCompletion completion);
    void cleanupAdminInstalledHelper(std::function<void(bool cleaned)> completion);
    void openLoginItemsSettings();

    const std::string& helperBundleId() const { return m_helperBundleId; }
    const std::string& daemonPlistName() const { return m_daemonPlistName; }
    int reconnectAttempts() const;

    // Dotted versions compared part by part as numbers ("0.1.100" > "0.1.27"); a missing part
    // counts as 0. Returns <0, 0 or >0.
    static int compareVersions(std::string_view a, std::string_view b);
    static bool isVersion(std::string_view version, std::string_view atLeast) {
        return compareVersions(version, atLeast) >= 0;
    }

    // daemonStatusText as a pure function of its inputs.
    static std::string daemonStatusText(bool connected, bool macOS13OrLater, platform::ServiceStatus status,
                                        bool adminDeployed);

    struct Impl;  // the client's private state (xpc_client_impl.h)

private:
    explicit XPCClient(Environment environment);

    std::unique_ptr<Impl> m_impl;
    std::string m_helperBundleId = kHelperBundleId;
    std::string m_daemonPlistName = kDaemonPlistName;
};

}  // namespace voltaro
