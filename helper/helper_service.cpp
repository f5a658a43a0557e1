/*
 * Serves client requests for charging, forced discharge, LED, sleep and low-power control,
 * answering through reply callbacks instead of return values. Most requests are queued through
 * onMain, which drops work once the service is gone. The charging and discharge handlers connect
 * to the SMC, look up the key this machine offers, write it and only then update the desired state
 * in m_power, so a reported failure leaves that state as it was. Charge-limit requests go through
 * boundedChargingCall, which turns an asynchronous call into exactly one outcome: a result or a
 * time-out. Uninstalling replies first, then puts the hardware back and ends the process.
 */
#include "helper/helper_service.h"

#include <algorithm>

#include "helper/low_power_mode.h"
#include "helper/native_charge_limit/native_charge_limit_controller.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/system_log.h"

namespace voltaro::helper {

namespace {

using DesiredState = PowerBehaviorController::DesiredChargingState;

constexpr const char* kSMCConnectionFailed = "SMC 连接失败";
// Tried in this order by setMagSafeLEDMode, where the first key that accepts the write wins.
// isManagedKey reads the same list, so adding a key here also opens it to raw client writes.
constexpr const char* kLEDKeys[] = {"MSLE", "MSSN", "ALRV"};

void log(const std::string& message) {
    platform::systemLog("HelperService", message);
}

}  // namespace

HelperService::HelperService(platform::Runtime& runtime, SMCController& smc, PowerBehaviorController& power,
                             platform::DarwinNotify& darwinNotify, std::function<void()> exitProcess)
    : m_runtime(runtime),
      m_smc(smc),
      m_power(power),
      m_darwinNotify(darwinNotify),
      m_exitProcess(std::move(exitProcess)) {
    // A failed connection is not fatal here: ensureSMCConnection tries again on a later request.
    m_smcConnected = m_smc.connect();
}

HelperService::~HelperService() {
    *m_alive = false;
}

void HelperService::onMain(std::function<void()> work) {
    // Held weakly so that queued work does not prolong the flag's life. Both an expired pointer
    // and a false value mean the service is gone.
    std::weak_ptr<bool> alive = m_alive;
    m_lanes.post([alive, work = std::move(work)] {
        if (auto a = alive.lock(); a && *a) work();
    });
}

bool HelperService::ensureSMCConnection() {
    // Only success is remembered. After a failure the next request connects again, while after a
    // success this function makes no further attempt.
    if (!m_smcConnected) m_smcConnected = m_smc.connect();
    return m_smcConnected;
}

// ---- SMC methods ----

void HelperService::ping(helper_method::ping::Reply reply) {
    reply("pong");
}

void HelperService::getHelperVersion(helper_method::getHelperVersion::Reply reply) {
    // Answered directly on the calling context, since it needs neither the SMC nor any state of
    // the service.
    reply(platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("unknown"));
}

std::string HelperService::batteryDataJson(const SMCBatteryData& data) {
    platform::json::Json object = platform::json::Json::object();
    auto put = [&object](const char* name, const auto& value) {
        // Tests for presence, not for truth: a field that holds 0 or false is still written, and
        // only a field without a value is left out. A client must therefore read a missing name as
        // unknown.
        if (value) object[name] = *value;
    };
    put("remainingCapacity", data.remainingCapacity);
    put("fullChargeCapacity", data.fullChargeCapacity);
    put("designCapacity", data.designCapacity);
    put("cycleCount", data.cycleCount);
    put("temperature", data.temperature);
    put("voltage", data.voltage);
    put("chargingCurrent", data.chargingCurrent);
    put("dischargingCurrent", data.dischargingCurrent);
    put("isPluggedIn", data.isPluggedIn);
    put("isCharging", data.isCharging);
    put("forcedDischarge", data.forcedDischarge);
    put("percentage", data.percentage());
    put("healthPercentage", data.healthPercentage());
    try {
        return object.dump();
    } catch (const std::exception&) {
        // Serialising can throw; an empty object keeps the reply valid JSON and keeps the
        // exception out of the queue.
        return "{}";
    }
}

void HelperService::getBatteryData(helper_method::getBatteryData::Reply reply) {
    onMain([this, reply] {
        // The result is ignored because this reply has no error slot. Without a connection the
        // client simply gets whatever fields the read could still supply.
        ensureSMCConnection();
        reply(batteryDataJson(m_smc.readBatteryData()));
    });
}

void HelperService::enableCharging(helper_method::enableCharging::Reply reply) {
    onMain([this, reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed);
        // A forced discharge would go on behind an allowed charge key; end it first. Its key
        // failing must not keep charging off: the reply follows the charge key.
        const bool dischargeMayRun = !endDischargeBeforeCharging();
        auto key = m_smc.resolvedChargeControlKey();
        // The key is looked up first, so a machine without one fails before anything is written.
        // Returning here leaves the desired state untouched, though a running discharge may
        // already have been ended above.
        if (!key || !m_smc.writeUInt8(*key, 0)) return reply(false, "启用充电失败（本机无可用充电控制键）");
        m_power.setDesiredState(DesiredState::charging);
        reply(true, dischargeMayRun ? "充电已启用（主动放电可能仍在进行：放电键写入失败）" : "充电已启用");
    });
}

// True when no forced discharge can be running any more: the key is absent, written to 0, or
// reads 0 after a failed write.
bool HelperService::endDischargeBeforeCharging() {
    auto discharge = m_smc.dischargeControlKey();
    if (!discharge || m_smc.writeUInt8(*discharge, 0)) return true;
    log("启用充电：放电键 " + *discharge + " 写入失败");
    // A key that does not exist cannot be driving a discharge, so the failed write does no harm.
    if (!m_smc.keyExists(*discharge)) return true;
    auto value = m_smc.readUInt8(*discharge);
    // An unreadable value counts as still running, so the caller warns instead of claiming too
    // much. For example, after a failed write a reading of 0 gives true, while 8, the value
    // enableDischarge writes, gives false.
    return value && *value == 0;
}

void HelperService::endForcedDischargeWithoutClient() {
    // Runs directly in the caller's context, not through onMain, and has no client to report to. A
    // failed connection does not stop the request to m_power.
    ensureSMCConnection();
    m_power.endForcedDischarge("客户端已全部断开");
}

void HelperService::disableCharging(helper_method::disableCharging::Reply reply) {
    onMain([this, reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed);
        auto key = m_smc.resolvedChargeControlKey();
        // Writes 2 where enableCharging writes 0; getChargingState reports charging as allowed
        // only for 0.
        if (!key || !m_smc.writeUInt8(*key, 2)) return reply(false, "禁用充电失败（本机无可用充电控制键）");
        m_power.setDesiredState(DesiredState::passthrough);
        reply(true, "充电已禁用");
    });
}

void HelperService::enableDischarge(std::optional<std::int64_t> floorPercent,
                                    helper_method::enableDischarge::Reply reply) {
    onMain([this, floorPercent, reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed);
        auto key = m_smc.dischargeControlKey();
        // This write alone decides success. If it fails, the charge key, the desired state and the
        // floor have not been touched.
        if (!key || !m_smc.writeUInt8(*key, 8)) return reply(false, "启用主动放电失败");
        // Charging stays off after the discharge ends, as the application counts it.
        auto charge = m_smc.resolvedChargeControlKey();
        // The discharge is already on at this point, so a failure here is logged and does not turn
        // the reply into an error.
        if (!charge || !m_smc.writeUInt8(*charge, 2)) log("主动放电已启用，但禁充键写入失败");
        m_power.setDesiredState(DesiredState::discharging);
        // Set after the state: a discharge that was already running takes the newer floor.
        m_power.setDischargeFloor(floorPercent);
        reply(true, "主动放电已启用");
    });
}

void HelperService::disableDischarge(helper_method::disableDischarge::Reply reply) {
    onMain([this, reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed);
        auto key = m_smc.dischargeControlKey();
        // A machine without a discharge key has nothing to switch off, so that case goes on to the
        // success reply. Only a failed write to an existing key is an error.
        if (key && !m_smc.writeUInt8(*key, 0)) return reply(false, "禁用主动放电失败");
        m_power.setDesiredState(DesiredState::charging);
        reply(true, "主动放电已禁用");
    });
}

void HelperService::readSMCKey(std::string key, helper_method::readSMCKey::Reply reply) {
    onMain([this, key = std::move(key), reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed, Data{});
        auto data = m_smc.readKey(key);
        if (!data) return reply(false, "read_failed", Data{});
        // Caps the copy at 32 bytes whatever size the key reports: a dataSize of 2 returns 2
        // bytes, one of 40 would return 32.
        const std::size_t n = std::min<std::size_t>(data->dataSize, 32);
        reply(true, "success", Data(data->bytes, data->bytes + n));
    });
}

bool HelperService::isManagedKey(const std::string& key) {
    for (const char* led : kLEDKeys) {
        if (key == led) return true;
    }
    // The keys are looked up on this machine, so what may be written depends on the hardware. One
    // that cannot be resolved matches nothing.
    auto charge = m_smc.resolvedChargeControlKey();
    auto discharge = m_smc.dischargeControlKey();
    return (charge && key == *charge) || (discharge && key == *discharge);
}

void HelperService::writeSMCKey(std::string key, Data value, helper_method::writeSMCKey::Reply reply) {
    onMain([this, key = std::move(key), value = std::move(value), reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed);
        // Checked before the value is indexed below, so value[0] exists in both branches and
        // value[1] in the two-byte one.
        if (value.size() != 1 && value.size() != 2) return reply(false, "unsupported_data_size");
        // Root writes reach only the keys this helper manages itself.
        if (!isManagedKey(key)) {
            // The client gets the same text as for a failed write, so this log line is what tells
            // a refusal from a hardware failure. The key is client input and is escaped before it
            // is logged.
            log("拒绝写入非受管 SMC 键：" + platform::escapeForLog(key));
            return reply(false, "write_failed");
        }
        // Two bytes are joined with the high byte first: 0x01 0x2C becomes 1 * 256 + 44 = 300.
        const bool ok = value.size() == 1
                            ? m_smc.writeUInt8(key, value[0])
                            : m_smc.writeUInt16(key, static_cast<std::uint16_t>(value[0] * 256 + value[1]));
        reply(ok, ok ? "success" : "write_failed");
    });
}

void HelperService::setMagSafeLEDMode(std::string mode, helper_method::setMagSafeLEDMode::Reply reply) {
    onMain([this, mode = std::move(mode), reply] {
        if (!ensureSMCConnection()) return reply(false, kSMCConnectionFailed);
        // Both variables start unset. Each known mode assigns the pair, and an unknown mode
        // returns before either is read.
        std::uint8_t value;
        const char* text;
        if (mode == "normal")
            value = 0, text = "MagSafe LED 已恢复正常模式";
        else if (mode == "alwaysOff")
            value = 1, text = "MagSafe LED 已关闭";
        else if (mode == "alwaysOn")
            value = 2, text = "MagSafe LED 已常亮";
        else
            return reply(false, "未知模式");
        for (const char* key : kLEDKeys) {
            // Checked again before each key, so that a connection lost during the loop ends it
            // instead of trying the remaining keys.
            if (!m_smc.isConnected()) break;
            if (m_smc.writeUInt8(key, value)) return reply(true, text);
        }
        reply(false, "当前硬件不支持 MagSafe LED 控制");
    });
}

void HelperService::getChargingState(helper_method::getChargingState::Reply reply) {
    onMain([this, reply] {
        if (!ensureSMCConnection()) return reply(false, false, kSMCConnectionFailed);
        auto key = m_smc.resolvedChargeControlKey();
        auto value = key ? m_smc.readUInt8(*key) : std::nullopt;
        // A missing key and a failed read end in the same error. The first flag in the reply says
        // whether the second one means anything.
        if (!value) return reply(false, false, "读取充电状态失败");
        reply(true, *value == 0, "success");
    });
}

void HelperService::readInstantPowerTelemetry(helper_method::readInstantPowerTelemetry::Reply reply) {
    onMain([this, reply] {
        auto t = ensureSMCConnection() ? m_smc.readInstantPowerTelemetry() : std::nullopt;
        // The zeros are only fillers. Zero can also be a real reading, so the client has to go by
        // the last flag.
        if (!t) return reply(0, 0, 0, 0, false);
        reply(t->dcInWatts, t->dcInVolts, t->dcInAmps, t->batteryWatts, true);
    });
}

void HelperService::restoreOriginalSMCValues(helper_method::restoreOriginalSMCValues::Reply reply) {
    onMain([this, reply] {
        if (!ensureSMCConnection()) return reply(0, kSMCConnectionFailed);
        const int count = m_smc.restoreOriginalValues();
        reply(count, "已恢复 " + std::to_string(count) + " 个 SMC 键的原始值");
    });
}

void HelperService::uninstallHelper(helper_method::uninstallHelper::Reply reply) {
    // Replies before the work is queued, because performUninstall may end the process and a later
    // reply could be lost.
    reply(true, "uninstalling");
    onMain([this] { performUninstall(); });
}

void HelperService::performUninstall() {
    // Touches the lid-sleep setting only if this helper changed it, so a setting made elsewhere is
    // left alone.
    if (m_power.clamshellSleepDisabledByUs()) m_power.setClamshellSleepDisabled(false);
    ensureSMCConnection();
    // Must come before the two writes of 0 below. If the recorded charge value were 2, restoring
    // it last would leave charging off; in this order the final value is 0.
    m_smc.restoreOriginalValues();
    // Recorded originals may be this helper's own earlier writes (from before a restart), so
    // the machine is always left with charging allowed and no discharge running.
    if (auto discharge = m_smc.dischargeControlKey()) m_smc.writeUInt8(*discharge, 0);
    if (auto charge = m_smc.resolvedChargeControlKey()) m_smc.writeUInt8(*charge, 0);
    // Closed only after the last SMC write, since the restore and both key writes need the
    // connection.
    m_smc.closeForExit();
    // The exit callback may be empty, in which case the cleanup finishes and the process keeps
    // running.
    if (m_exitProcess) m_exitProcess();
}

// ---- sleep behaviour ----

void HelperService::configureSleepBehavior(bool stopChargingOnSleep, bool preventSleepAboveLimit,
                                           std::int64_t chargeLimit,
                                           helper_method::configureSleepBehavior::Reply reply) {
    onMain([=, this] {
        // Limited before it is stored, so the configuration that is saved and evaluated holds the
        // clamped value, not the raw request.
        const int limit = PowerBehaviorController::clampedChargeLimit(chargeLimit);
        m_power.setConfig({stopChargingOnSleep, preventSleepAboveLimit, limit});
        m_power.saveConfig();
        // Evaluated after the new configuration is set, so the change takes effect now and not at
        // some later event.
        m_power.evaluateSleepPrevention();
        reply(true, "睡眠行为配置已生效");
    });
}

void HelperService::getSleepPreventionStatus(helper_method::getSleepPreventionStatus::Reply reply) {
    onMain([this, reply] { reply(m_power.isSleepPreventionActive()); });
}

void HelperService::setClamshellSleepDisabled(bool disabled, helper_method::setClamshellSleepDisabled::Reply reply) {
    onMain([this, disabled, reply] {
        if (!m_power.setClamshellSleepDisabled(disabled)) {
            return reply(false, "合盖禁睡设置失败（IOPMrootDomain 调用出错）");
        }
        reply(true, disabled ? "合盖禁睡已开启" : "合盖禁睡已关闭（恢复系统默认）");
    });
}

void HelperService::getClamshellSleepDisabled(helper_method::getClamshellSleepDisabled::Reply reply) {
    // Reports only what this helper has set, not whether something else has disabled lid sleep.
    onMain([this, reply] { reply(m_power.clamshellSleepDisabledByUs()); });
}

void HelperService::postDarwinNotification(std::string name, helper_method::postDarwinNotification::Reply reply) {
    // An empty name is refused at once, without queueing. This also keeps it out of the log.
    if (name.empty()) return reply(false);
    onMain([this, name = std::move(name), reply] {
        const std::uint32_t status = m_darwinNotify.post(name);
        log(std::string("Darwin 通知") + (status == 0 ? "已发送" : "发送失败") + "：" + platform::escapeForLog(name));
        reply(status == 0);
    });
}

// ---- low-power mode ----

void HelperService::enableLowPowerMode(helper_method::enableLowPowerMode::Reply reply) {
    onMain([reply] {
        // The -a option applies the setting to all power sources. runProcess returns the finished
        // result, so this queue is occupied until pmset ends.
        auto run = runProcess(kPmsetPath, {"-a", "lowpowermode", "1"});
        if (!run.success) return reply(false, "开启失败：" + run.output);
        reply(true, "低电量模式已开启");
    });
}

void HelperService::disableLowPowerMode(helper_method::disableLowPowerMode::Reply reply) {
    onMain([reply] {
        auto run = runProcess(kPmsetPath, {"-a", "lowpowermode", "0"});
        if (!run.success) return reply(false, "关闭失败：" + run.output);
        reply(true, "低电量模式已关闭");
    });
}

void HelperService::getLowPowerModeStatus(helper_method::getLowPowerModeStatus::Reply reply) {
    onMain([reply] {
        // Asks for the settings in use now, unlike getLowPowerModeSettings, which reads the stored
        // values for each power source.
        auto run = runProcess(kPmsetPath, {"-g", "live"});
        auto value = run.success ? lowPowerValue(run.output) : std::nullopt;
        if (!value) return reply(false, "读取当前低电量模式失败");
        reply(*value, "success");
    });
}

void HelperService::setLowPowerMode(bool enabled, bool onBattery, helper_method::setLowPowerMode::Reply reply) {
    onMain([enabled, onBattery, reply] {
        // Here -b selects battery power and -c the charger, so one source can be changed without
        // the other. With onBattery true and enabled false the arguments are -b lowpowermode 0.
        auto run = runProcess(kPmsetPath, {onBattery ? "-b" : "-c", "lowpowermode", enabled ? "1" : "0"});
        if (!run.success) return reply(false, "设置低电量模式失败：" + run.output);
        reply(true, "success");
    });
}

void HelperService::getLowPowerModeSettings(helper_method::getLowPowerModeSettings::Reply reply) {
    onMain([reply] {
        auto run = runProcess(kPmsetPath, {"-g", "custom"});
        if (!run.success) return reply(false, false, false, "读取电源策略失败：" + run.output);
        auto settings = lowPowerSettings(run.output);
        // Both values are required. If only one was found, the whole request fails, so a client
        // never mistakes a filler false for a real setting.
        if (!settings.battery || !settings.adapter) {
            return reply(false, false, false, "当前系统未提供完整的分电源低电量策略");
        }
        reply(true, *settings.battery, *settings.adapter, "success");
    });
}

// ---- system charging client ----

template <class T>
void HelperService::boundedChargingCall(std::function<void(std::function<void(platform::Result<T>)>)> start,
                                        std::function<void(std::optional<platform::Result<T>>)> finish) {
    // The main queue also acknowledges sleep, so it never waits for the charging client: the
    // call runs on its own queue and the reply gives up after the time-out.
    struct Pending {
        // Decides between the timer and the result: whichever runs first sets it, and the other
        // then does nothing. It is read and written only in tasks on the main queue, so it needs
        // no lock.
        bool done = false;
        platform::WorkItem timer;
    };
    auto pending = std::make_shared<Pending>();
    // Taken before the call starts, so time spent launching it counts towards the limit.
    const platform::MonoTime deadline = m_runtime.now() + kChargingClientTimeout;
    std::weak_ptr<bool> alive = m_alive;
    pending->timer = m_runtime.main().postAfter(kChargingClientTimeout, [pending, finish] {
        if (pending->done) return;
        pending->done = true;
        // An empty optional means time-out, as opposed to a result that carries an error. The
        // underlying call is not cancelled, so it may still take effect afterwards.
        finish(std::nullopt);
    });
    // Taken as local references so that the callback below need not go through this, which may no
    // longer exist when the charging client answers.
    auto& main = m_runtime.main();
    auto& runtime = m_runtime;
    start([pending, finish, deadline, alive, &main, &runtime](platform::Result<T> result) {
        // The client may answer on another queue, so the callback does nothing but hand the result
        // to the main queue.
        main.post([pending, finish, deadline, alive, &runtime, result = std::move(result)]() mutable {
            auto a = alive.lock();
            if (!a || !*a || pending->done) return;
            pending->done = true;
            pending->timer.cancel();
            // If the main queue was busy, this task can run after the deadline but ahead of the
            // timer. Such a late result is treated as a time-out, so the outcome does not depend
            // on which task came first.
            if (runtime.now() >= deadline) return finish(std::nullopt);
            finish(std::move(result));
        });
    });
}

void HelperService::setNativeChargeLimit(std::int64_t limit, helper_method::setNativeChargeLimit::Reply reply) {
    onMain([this, limit, reply] {
        // Clamped while still 64 bits wide, so a huge value cannot wrap in the cast. A request for
        // 50 becomes 80 and one for 120 becomes 100.
        const int clamped = static_cast<int>(std::clamp<std::int64_t>(limit, 80, 100));
        using Snapshot = NativeChargeLimitController::Snapshot;
        boundedChargingCall<Snapshot>(
            [clamped](auto done) { NativeChargeLimitController::setAsync(clamped, std::move(done)); },
            [this, clamped, reply](std::optional<platform::Result<Snapshot>> result) {
                // Must stay ahead of the m_power calls. The timer does not check whether the
                // service is alive, so an empty result has to return without touching a member.
                if (!result || !result->ok()) return reply(false, "原生充电上限下发失败");
                m_power.rememberChargeLimit(clamped);
                m_power.setDesiredState(DesiredState::charging);
                reply(true, "系统已确认充电上限（" + std::to_string(clamped) + "%，由系统固件执行）");
            });
    });
}

void HelperService::clearNativeChargeLimit(helper_method::clearNativeChargeLimit::Reply reply) {
    onMain([this, reply] {
        using Snapshot = NativeChargeLimitController::Snapshot;
        // Clearing is done by setting the target to 100, the top of the range that
        // setNativeChargeLimit accepts.
        boundedChargingCall<Snapshot>([](auto done) { NativeChargeLimitController::setAsync(100, std::move(done)); },
                                      [reply](std::optional<platform::Result<Snapshot>> result) {
                                          if (!result || !result->ok()) return reply(false, "设置100%系统充电目标失败");
                                          reply(true, "系统已确认允许充至100%");
                                      });
    });
}

void HelperService::getNativeChargeLimit(helper_method::getNativeChargeLimit::Reply reply) {
    onMain([this, reply] {
        using Snapshot = NativeChargeLimitController::Snapshot;
        boundedChargingCall<Snapshot>([](auto done) { NativeChargeLimitController::readAsync(std::move(done)); },
                                      [reply](std::optional<platform::Result<Snapshot>> result) {
                                          // The reply is a single number, so -1 marks a failed or
                                          // timed-out read; it cannot be confused with a
                                          // percentage.
                                          if (!result || !result->ok()) return reply(-1);
                                          reply(NativeChargeLimitController::effectiveLimit(**result));
                                      });
    });
}

void HelperService::setSystemSmartCharging(bool enabled, helper_method::setSystemSmartCharging::Reply reply) {
    // Called directly, without onMain or the bounded wait. The callback captures only enabled and
    // reply, so it does not depend on the service still existing.
    NativeChargeLimitController::setSmartChargingAsync(
        enabled, [enabled, reply](platform::Result<NativeChargeLimitController::SmartChargingSnapshot> result) {
            if (!result) return reply(false, result.errorMessage());
            // Success needs the state read back to match the request: asking for true and reading
            // false is reported as unconfirmed.
            if (result->enabled != enabled) return reply(false, "系统已接收请求，但回读未确认，请稍后重试");
            reply(true, std::string("系统优化电池充电已") + (enabled ? "开启" : "禁用"));
        });
}

void HelperService::getSystemSmartChargingState(helper_method::getSystemSmartChargingState::Reply reply) {
    NativeChargeLimitController::readSmartChargingAsync(
        [reply](platform::Result<NativeChargeLimitController::SmartChargingSnapshot> result) {
            if (!result) return reply(false, false, result.errorMessage());
            // Missing hardware support is still a completed read: the first flag is false and the
            // text says why, while the text is empty when the feature is supported.
            reply(result->supported, result->enabled, result->supported ? "" : "当前硬件不支持优化电池充电");
        });
}

}  // namespace voltaro::helper
