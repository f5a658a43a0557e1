#pragma once
// The links the charge engine stands on: the helper's charge methods, the battery readings,
// the system's calibration flag and the user notices. ChargeService talks to nothing else, so
// its decisions and timings are tested with fakes on virtual time; the application binds the
// links to XPCClient, BatteryService and NotificationService (charge_service_bindings.h).
// A new backend implements these interfaces; it does not change the engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cancellable.h"

namespace voltaro::control {

// The helper's answer to a charging-state method: a success flag and its user-facing message.
struct HelperReply {
    bool success = false;
    std::string message;
};

// The answer to the charging-state question.
struct ChargingStateReply {
    bool success = false;
    bool chargingEnabled = false;
    std::string message;
};

// The forced-discharge key as the helper reads it.
struct DischargeStateReply {
    bool success = false;         // the helper answered
    std::optional<bool> running;  // none: the helper does not report the key
    std::string message;          // why it failed
};

// The state of the helper link as the engine needs it.
struct HelperLinkState {
    enum class Phase { Disconnected, Connecting, Connected, Failed };
    Phase phase = Phase::Disconnected;
    std::string failureMessage;  // set for Failed
};

// The per-power-source low-power settings.
struct LowPowerSettingsReply {
    bool success = false;
    bool battery = false;
    bool adapter = false;
    std::string message;
};

inline constexpr const char* kHelperNotConnected = "未连接到 Helper";

// The helper methods the engine sends. Every call ends exactly once, on any thread: with the
// helper's reply, or with a failure (without a connection at once, with "未连接到 Helper").
class ChargeHelperLink {
public:
    using ReplyHandler = std::function<void(HelperReply)>;
    using StateHandler = std::function<void(ChargingStateReply)>;
    using InstallHandler = std::function<void(bool success, std::string message)>;

    virtual ~ChargeHelperLink() = default;

    virtual void enableCharging(ReplyHandler done) = 0;
    virtual void disableCharging(ReplyHandler done) = 0;
    // floorPercent: the lowest level this discharge goes to; the helper's backstop ends it
    // below, so it must be the real floor (sailing's lower limit, a calibration's target).
    virtual void enableDischarge(std::optional<int> floorPercent, ReplyHandler done) = 0;
    virtual void disableDischarge(ReplyHandler done) = 0;
    virtual void getChargingState(StateHandler done) = 0;
    virtual void getDischargeState(std::function<void(DischargeStateReply)> done) = 0;

    // The power settings.
    virtual void enableLowPowerMode(ReplyHandler done) = 0;
    virtual void disableLowPowerMode(ReplyHandler done) = 0;
    virtual void setLowPowerMode(bool enabled, bool onBattery, ReplyHandler done) = 0;
    virtual void getLowPowerModeSettings(std::function<void(LowPowerSettingsReply)> done) = 0;
    // None: no connection or no answer.
    virtual void getHelperVersion(std::function<void(std::optional<std::string>)> done) = 0;
    virtual void setSystemSmartCharging(bool enabled, ReplyHandler done) = 0;
    // mode: "normal", "alwaysOff" or "alwaysOn".
    virtual void setMagSafeLEDMode(const std::string& mode, ReplyHandler done) = 0;

    // Connection: observations deliver the current value once on the next main-queue turn,
    // then every value published, on the main queue.
    virtual bool isConnected() const = 0;
    virtual platform::Cancellable observeConnected(std::function<void(bool)> handler) = 0;
    virtual platform::Cancellable observeLinkState(std::function<void(const HelperLinkState&)> handler) = 0;
    virtual void connect() = 0;

    // Installation state and the install and removal forwarding; completions on the main queue.
    virtual bool isHelperInstalled() const = 0;
    virtual bool isLibraryHelperDeployed() const = 0;
    virtual void installHelper(InstallHandler done) = 0;
    virtual void installHelperWithAdminPrivileges(InstallHandler done) = 0;
    virtual void unregisterHelper(InstallHandler done) = 0;
};

// What a decision reads of one battery reading.
struct ChargeBatteryReading {
    double percentage = 0;     // 0 ... 100
    bool isPluggedIn = false;  // the adapter is connected
    double temperature = 0;    // °C; 0 or below is no reading
    bool isCharging = false;
    double power = 0;               // W, the battery's power: positive charging, negative supplying
    double adapterInputPower = 0;   // W
    double batteryChargePower = 0;  // W: positive into the battery, negative out of it
    bool hasLivePowerTelemetry = false;
    bool isBatterySupplyingSystem = false;
};

// The battery service as the engine uses it. A link whose service has gone reports no status.
class ChargeBatteryLink {
public:
    virtual ~ChargeBatteryLink() = default;
    virtual bool isAvailable() const = 0;
    virtual std::optional<ChargeBatteryReading> status() const = 0;
    // Delivers the current reading once on the next main-queue turn, then every one published.
    virtual platform::Cancellable observeStatus(std::function<void(const ChargeBatteryReading&)> handler) = 0;
    // A synchronous reading on the calling (main) thread.
    virtual void refreshNow() = 0;
    // One asynchronous reading, published on the main thread.
    virtual void refreshBatteryStatus() = 0;
    virtual void setTargetTrackingActive(bool active) = 0;
};

// The system's own battery calibration (gauging) flag.
class ChargeGaugingLink {
public:
    virtual ~ChargeGaugingLink() = default;
    virtual bool isGaugingActive() const = 0;
    virtual platform::Cancellable observeGauging(std::function<void(bool)> handler) = 0;
};

// A notice that the engine adds itself, delivered at once with the default sound.
struct ChargeUserNotice {
    std::string identifier;
    std::string title;
    std::string body;
};

// The user notifications of charge control. The named ones check the permission themselves.
class ChargeNoticeLink {
public:
    virtual ~ChargeNoticeLink() = default;
    virtual void topUpWhileUnplugged() = 0;
    virtual void topUpWhileCalibration() = 0;
    virtual void dischargeWhileUnplugged() = 0;
    virtual void dischargeInfo(bool started) = 0;
    virtual void dischargeCompleted(int limit) = 0;
    // Adds the request; `done` receives the delivery error's description, if any.
    virtual void deliver(ChargeUserNotice notice, std::function<void(std::optional<std::string> error)> done) = 0;
};

// A reading of the system's own charge limit: `limit` in percent and whether the system
// enforces it; a failed read carries its description in `message`.
struct NativeLimitReading {
    bool success = false;
    std::string message;
    int limit = 100;
    bool enabled = false;
    int effectiveLimit() const { return enabled ? limit : 100; }
};

// The system charge limit (80 ... 100 %, enforced by the firmware), set by the application
// itself. Every call ends exactly once, on any thread. A set's message is the user-facing
// confirmation or failure text.
// The system's optimised-charging switch as read in this process; a failed read carries its
// description in `message`.
struct SmartChargingReading {
    bool success = false;
    std::string message;
    bool supported = false;
    bool enabled = false;
};

class ChargeNativeLimitLink {
public:
    using ReadHandler = std::function<void(NativeLimitReading)>;
    using SetHandler = std::function<void(HelperReply)>;
    using SmartChargingHandler = std::function<void(SmartChargingReading)>;
    virtual ~ChargeNativeLimitLink() = default;
    virtual void read(ReadHandler done) = 0;
    virtual void set(int limit, SetHandler done) = 0;
    virtual void readSmartCharging(SmartChargingHandler done) = 0;
};

// Facts of the machine the engine branches on.
struct ChargePlatformFacts {
    // The system charge-limit path (macOS 26.4 or later on Apple silicon); asked on every use.
    // Absent: not supported.
    std::function<bool()> nativeChargeLimitSupported;
    int systemMajorVersion = 13;
    std::function<bool()> processLowPowerMode;  // absent: off
};

struct ChargeServiceLinks {
    std::shared_ptr<ChargeHelperLink> helper;
    std::shared_ptr<ChargeBatteryLink> battery;          // may be absent
    std::shared_ptr<ChargeGaugingLink> gauging;          // absent: never gauging
    std::shared_ptr<ChargeNoticeLink> notices;           // absent: no notices
    std::shared_ptr<ChargeNativeLimitLink> nativeLimit;  // absent: the path counts as unsupported
    ChargePlatformFacts facts;
};

}  // namespace voltaro::control
