/*
 * Combines the desired charging state, the stored configuration and the battery's registry entry
 * into two kinds of action: SMC key writes around sleep and wake, and one power assertion that
 * keeps the system awake. A state change, a wake or a timer tick leads to
 * evaluateSleepPrevention(), which takes the decision on the spot and posts it to the assertion
 * queue, where AssertionState creates or releases the assertion. The same timer ends a discharge
 * that has run too low and drives the assertion's watchdog. Configuration and lid flag are loaded
 * before the event registration and the timer start, so their callbacks find them in place.
 */
#include "helper/power_behavior_controller.h"

#include <unistd.h>

#include <algorithm>

#include "platform/backends.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/system_log.h"

namespace voltaro::helper {

namespace {

void log(const std::string& message) {
    platform::systemLog("VoltaroHelper", message);
}

const char* onOff(bool on) {
    return on ? "开" : "关";
}

constexpr const char* kDischargeReason = "Voltaro: 放电中，睡眠会中断放电";
constexpr const char* kAboveLimitReason = "Voltaro: 电量高于充电限制，暂缓睡眠以保护电池";

}  // namespace

// The assertion's fields; touched only on the assertion queue.
struct PowerBehaviorController::AssertionState {
    AssertionState(platform::Runtime& r, platform::PowerEvents& e) : runtime(r), events(e) {}

    // Repeated calls are harmless: an id other than 0 means an assertion is held, so the
    // evaluation can ask on each tick without stacking them. The first reason therefore stays.
    // When a discharge turns into the above-limit case without a release between, the discharge
    // text remains.
    void createIfNeeded(const std::string& reason) {
        if (id != 0) return;
        auto created =
            events.createAssertion(platform::AssertionType::PreventSystemSleep, platform::kAssertionLevelOn, reason);
        // Both an error and a zero id count as failure. The id stays 0, so the next evaluation
        // tries again.
        if (!created || *created == 0) return;
        id = *created;
        createdAt = runtime.now();
        active = true;
        log("已创建睡眠阻止断言（" + reason + "）");
    }

    void release() {
        if (id == 0) return;
        // A release the system refuses leaves nothing to undo here.
        events.releaseAssertion(id);
        forget();
        log("已释放睡眠阻止断言");
    }

    void forget() {
        id = 0;
        createdAt.reset();
        active = false;
    }

    // Ticks without an assertion return at once and do not count. Age is checked before the list:
    // past 43200 s (12 hours) the assertion is dropped, and the next evaluation creates a new one
    // with a new start time if the cause still holds.
    void watchdog() {
        if (id == 0) return;
        if (createdAt && runtime.now() - *createdAt > kAssertionMaxHold) {
            log("看门狗触发：睡眠阻止断言超时，强制释放");
            release();
            return;
        }
        // With kReconcileEveryTicks at 5, four ticks only count and the fifth asks the system. At
        // one tick per 20 s that is a comparison about every 100 s of holding.
        if (++verifyCounter < kReconcileEveryTicks) return;
        verifyCounter = 0;
        if (!systemSeesOurAssertion()) {
            log("看门狗对账：断言已被系统回收，清理本地 ID 待重建");
            // There is nothing to release, since the system no longer lists it. Clearing the id is
            // what lets createIfNeeded() act again at the next evaluation.
            forget();
        }
    }

    // Looks for this process's id as a text key and then for the assertion type; the assertion's
    // own id is not compared.
    bool systemSeesOurAssertion() {
        auto list = events.copyAssertionsByProcess();
        if (!list) return true;  // trust the local state when the system cannot say
        auto entry = list->find(std::to_string(::getpid()));
        // The list was read and this process is not in it, which is a definite no, unlike the
        // failed query above.
        if (entry == list->end()) return false;
        const platform::Array* assertions = entry->second.arrayPtr();
        if (!assertions) return false;
        bool found = false;
        for (const auto& assertion : *assertions) {
            if (!assertion.isDictionary()) return false;
            if (assertion["AssertType"].stringValue() == platform::AssertionType::PreventSystemSleep) found = true;
        }
        return found;
    }

    platform::Runtime& runtime;
    platform::PowerEvents& events;
    platform::AssertionId id = 0;
    std::optional<platform::MonoTime> createdAt;
    int verifyCounter = 0;
    bool active = false;
};

// The range check has to come before the cast, because the switch statements here rely on one of
// the three enumerators. 2 gives discharging; -1 and 3 give none.
std::optional<PowerBehaviorController::DesiredChargingState> PowerBehaviorController::desiredStateFromRaw(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<DesiredChargingState>(raw);
}

PowerBehaviorController::PowerBehaviorController(platform::Runtime& runtime, SMCController& smc,
                                                 platform::PowerEvents& powerEvents,
                                                 platform::iokit::Registry& registry,
                                                 std::filesystem::path configDirectory)
    : m_runtime(runtime),
      m_smc(smc),
      m_powerEvents(powerEvents),
      m_registry(registry),
      m_assertionQueue(runtime.queue(platform::QueueLabel::SleepAssertion)),
      m_assertion(std::make_shared<AssertionState>(runtime, powerEvents)),
      m_configDirectory(std::move(configDirectory)) {
    // Has to run before the comparison below, which tells a loaded configuration from the
    // defaults.
    loadConfig();
    // A saved configuration was told by the application in an earlier run (the defaults were not).
    if (m_config != Config{}) m_toldChargeLimit = m_config.chargeLimit;
    loadClamshellFlag();
    registerForSystemPowerNotifications();
    startEvaluationTimer();
}

PowerBehaviorController::~PowerBehaviorController() {
    // Timer and registration go first so that no new callbacks are started. The flag then stops
    // one that still runs while the members are being destroyed; afterwards the weak pointer no
    // longer locks.
    m_evalTimer.cancel();
    m_registration.reset();
    *m_alive = false;
}

PowerBehaviorController& PowerBehaviorController::shared() {
    // Built on the first call and never deleted, so the destructor does not run at process exit
    // and the references handed out stay valid.
    static auto* instance =
        new PowerBehaviorController(platform::Runtime::current(), SMCController::shared(), platform::powerEvents(),
                                    platform::iokit::registry(), platform::paths::systemApplicationSupport());
    return *instance;
}

// Records the intention and updates the assertion, but writes no SMC key; reapplyDesiredState()
// does that. A floor belongs to one discharge, so changing to any other state drops it, while one
// set just before the change to discharging survives.
void PowerBehaviorController::setDesiredState(DesiredChargingState state) {
    if (state == m_desiredState) return;
    m_desiredState = state;
    if (state != DesiredChargingState::discharging) m_dischargeFloor.reset();
    evaluateSleepPrevention();
}

void PowerBehaviorController::setDischargeFloor(std::optional<std::int64_t> floorPercent) {
    if (!floorPercent) {
        m_dischargeFloor.reset();
        return;
    }
    // Clamped while still 64 bits wide, so a huge value cannot wrap in the narrowing cast. 5
    // becomes 10, 35 stays 35 and 130 becomes 100.
    m_dischargeFloor = static_cast<int>(std::clamp<std::int64_t>(*floorPercent, kDischargeFloorPercent, 100));
    log(platform::formatC("主动放电下限：%d%%", *m_dischargeFloor));
}

// The field belongs to the assertion queue, so it is read there while the caller waits. The copied
// shared pointer keeps the state alive for the block.
bool PowerBehaviorController::isSleepPreventionActive() {
    auto state = m_assertion;
    return m_assertionQueue.syncResult([state] { return state->active; });
}

namespace {

// One of the helper's own property lists, whose root must be a dictionary. A missing file gives
// none, silently. A file that is larger than a property list of ours can be, unreadable or no
// such list is moved aside as "<file>.corrupt-<time>" and gives none too: a damaged file can
// neither stop every start of the helper nor be overwritten unseen by the next save.
std::optional<platform::Value> readHelperPlist(const std::filesystem::path& path, platform::Date now) {
    // The overload with an error code does not throw; a path that cannot be examined is treated
    // like a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto root = platform::plist::readFile(path, platform::plist::kMaxFileBytes);
    if (root && root->isDictionary()) return std::move(*root);
    const std::string problem = root ? "top level is not a dictionary" : root.errorMessage();
    auto moved = platform::files::moveAside(path, ".corrupt-", now);
    platform::systemLog("VoltaroHelper",
                        path.filename().string() + " unreadable (" + problem + "); " +
                            (moved ? "kept as " + moved->filename().string() + ", ignored"
                                   : "ignored, could not move aside: " + moved.errorMessage()),
                        platform::LogLevel::Warning);
    return std::nullopt;
}

}  // namespace

// Limits the value before narrowing it: 5 becomes 20, 150 becomes 100.
int PowerBehaviorController::clampedChargeLimit(std::int64_t limit) {
    return static_cast<int>(std::clamp(limit, kMinChargeLimit, kMaxChargeLimit));
}

// All or nothing: one missing or mistyped entry leaves the whole default configuration in force,
// so values from the file never mix with defaults.
void PowerBehaviorController::loadConfig() {
    auto root = readHelperPlist(m_configDirectory / kConfigFileName, m_runtime.wallNow());
    if (!root) return;
    auto stop = (*root)["stopChargingOnSleep"].asBool();
    auto prevent = (*root)["preventSleepAboveLimit"].asBool();
    auto limit = (*root)["chargeLimit"].asInt();
    // A boolean limit is turned down explicitly. Were true taken as the number 1, the clamp below
    // would turn it into a limit of 20 %.
    if (!stop || !prevent || !limit || (*root)["chargeLimit"].isBool()) return;
    // The same range as a configuration sent by the application: a file written by an older
    // helper, or by hand, cannot hold the battery below 20 %.
    m_config = Config{*stop, *prevent, clampedChargeLimit(*limit)};
    log(platform::formatC("已加载持久化睡眠配置（停充: %s, 防睡眠: %s, 限制: %d%%）", onOff(*stop), onOff(*prevent),
                          m_config.chargeLimit));
}

// setConfig() changes memory only, so a caller that wants the change to outlast the process has to
// call this as well. A failure is logged and not returned; the configuration in memory stays in
// force.
void PowerBehaviorController::saveConfig() {
    platform::Dictionary root{{"stopChargingOnSleep", m_config.stopChargingOnSleep},
                              {"preventSleepAboveLimit", m_config.preventSleepAboveLimit},
                              {"chargeLimit", static_cast<std::int64_t>(m_config.chargeLimit)}};
    auto encoded = platform::plist::serialize(platform::Value(root), platform::plist::Format::Binary);
    if (!encoded) {
        log("持久化睡眠配置失败: " + encoded.errorMessage());
        return;
    }
    // The folder has to exist before the write. The atomic write then leaves either the old file
    // or the complete new one, never half a list.
    if (auto dir = platform::files::ensureDirectory(m_configDirectory); !dir) {
        log("持久化睡眠配置失败: " + dir.errorMessage());
        return;
    }
    if (auto written = platform::files::writeAtomically(m_configDirectory / kConfigFileName, *encoded); !written) {
        log("持久化睡眠配置失败: " + written.errorMessage());
    }
}

void PowerBehaviorController::loadClamshellFlag() {
    auto root = readHelperPlist(m_configDirectory / kClamshellFileName, m_runtime.wallNow());
    if (!root) return;
    if (!(*root)["clamshellSleepDisabledByUs"].asBool().value_or(false)) return;
    // The root domain has the last word: when lid-closed sleep is back on, there is nothing of
    // ours left to restore.
    if (auto service = m_registry.firstMatchingService(platform::iokit::kRootDomainClass)) {
        auto causesSleep = m_registry.property(*service, "AppleClamshellCausesSleep");
        if (causesSleep && causesSleep->asBool().value_or(false)) {
            // The member is still false at this point, so this call removes the file instead of
            // writing it.
            saveClamshellFlag();
            return;
        }
    }
    // Also reached when the root domain or its property cannot be read; the file's word then
    // stands.
    m_clamshellSleepDisabledByUs = true;
    log("已恢复合盖禁睡状态：由本助手关闭了合盖睡眠");
}

// The presence of the file carries the state: false removes it, and loading treats a missing file
// as false. An error on removal is ignored, since loadClamshellFlag() checks a leftover file
// against the root domain.
void PowerBehaviorController::saveClamshellFlag() {
    const auto path = m_configDirectory / kClamshellFileName;
    if (!m_clamshellSleepDisabledByUs) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    platform::Dictionary root{{"clamshellSleepDisabledByUs", true}};
    auto encoded = platform::plist::serialize(platform::Value(root), platform::plist::Format::Binary);
    if (!encoded) return;
    if (auto written = platform::files::writeAtomically(path, *encoded); !written) {
        log("持久化合盖禁睡状态失败: " + written.errorMessage());
    }
}

void PowerBehaviorController::registerForSystemPowerNotifications() {
    std::weak_ptr<bool> alive = m_alive;
    auto registration = m_powerEvents.registerForSystemPower(
        m_runtime.main(), [this, alive](std::uint32_t message, std::intptr_t argument) {
            // The weak pointer guards against a destroyed controller and the value against one
            // being destroyed. Both are tested before `this` is used.
            if (auto a = alive.lock(); a && *a) handlePowerEvent(message, argument);
        });
    // An error and an empty registration are treated alike. The controller goes on without sleep
    // and wake events, and the timer still runs.
    if (!registration || !*registration) {
        log("注册系统电源事件失败");
        return;
    }
    m_registration = std::move(*registration);
    log("系统电源事件监听已启动");
}

void PowerBehaviorController::startEvaluationTimer() {
    std::weak_ptr<bool> alive = m_alive;
    m_evalTimer = m_runtime.main().scheduleRepeating(kEvaluationInterval, [this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        // The order matters: ending a discharge can change the desired state, which the evaluation
        // then has to see, and the watchdog is posted last so that it judges the assertion after
        // that decision.
        endDischargeBelowLimit();
        evaluateSleepPrevention();
        checkAssertionWatchdog();
    });
}

void PowerBehaviorController::handlePowerEvent(std::uint32_t message, std::intptr_t argument) {
    switch (message) {
        // The request is granted at once. Sleep is held off through the assertion, not by refusing
        // here.
        case platform::SystemPowerMessage::CanSystemSleep:
            if (argument != 0 && m_registration) m_registration->allowPowerChange(argument);
            break;
        case platform::SystemPowerMessage::SystemWillSleep:
            // The charge key has to be written before the acknowledgement below, because the
            // system may go to sleep as soon as it has that.
            handleSystemWillSleep();
            if (argument != 0 && m_registration) m_registration->allowPowerChange(argument);
            break;
        case platform::SystemPowerMessage::SystemHasPoweredOn:
            handleSystemDidWake();
            break;
        default:
            break;
    }
}

// The outcome of connecting is not passed on; callers judge by the key lookup and the write that
// follow.
void PowerBehaviorController::ensureSMCConnected() {
    if (!m_smc.isConnected()) m_smc.connect();
}

// No resolved key counts as a failed write, so callers need not test for it.
bool PowerBehaviorController::writeKey(const std::optional<std::string>& key, std::uint8_t value) {
    return key && m_smc.writeUInt8(*key, value);
}

void PowerBehaviorController::handleSystemWillSleep() {
    log("系统即将睡眠");
    // In passthrough the charge key already holds 2, the value written below, so there is nothing
    // to stop.
    if (!m_config.stopChargingOnSleep || m_desiredState == DesiredChargingState::passthrough) return;
    ensureSMCConnected();
    if (writeKey(m_smc.resolvedChargeControlKey(), 2)) {
        // Set only after a successful write. The desired state is left alone, so waking knows what
        // to restore: with charging desired, the key goes to 2 here and back to 0 after wake.
        m_stoppedChargingForSleep = true;
        log("睡眠前已停止充电");
    } else {
        log("睡眠前停止充电失败");
    }
}

// After a stop for sleep any desired state is written again, charging included. Without one, only
// passthrough and discharging are renewed, as charging was not interrupted from here.
void PowerBehaviorController::handleSystemDidWake() {
    log("系统已唤醒");
    if (m_stoppedChargingForSleep) {
        m_stoppedChargingForSleep = false;
        ensureSMCConnected();
        log(reapplyDesiredState() ? "唤醒后已恢复期望充电状态" : "唤醒后恢复充电状态失败");
    } else if (m_desiredState != DesiredChargingState::charging) {
        ensureSMCConnected();
        reapplyDesiredState();
    }
    // Level and adapter may have changed during sleep, and this avoids waiting up to 20 s for the
    // next tick.
    evaluateSleepPrevention();
}

// Charging clears the discharge key before it opens the charge key, and only the second write
// decides the result. Passthrough and discharging write one key each and leave the other as it is.
bool PowerBehaviorController::reapplyDesiredState() {
    switch (m_desiredState) {
        case DesiredChargingState::charging:
            if (auto discharge = m_smc.dischargeControlKey()) m_smc.writeUInt8(*discharge, 0);
            return writeKey(m_smc.resolvedChargeControlKey(), 0);
        case DesiredChargingState::passthrough:
            return writeKey(m_smc.resolvedChargeControlKey(), 2);
        case DesiredChargingState::discharging:
            return writeKey(m_smc.dischargeControlKey(), 8);
    }
    return false;
}

// A missing service or a level that is not an integer gives none rather than 0, which would look
// like an empty battery and end a discharge. A missing adapter entry counts as unplugged.
std::optional<PowerBehaviorController::BatterySnapshot> PowerBehaviorController::readBatterySnapshot() {
    auto service = m_registry.firstMatchingService(platform::iokit::kSmartBatteryClass);
    if (!service) return std::nullopt;
    auto properties = m_registry.properties(*service);
    if (!properties) return std::nullopt;
    const platform::Value root(*properties);
    const auto& capacity = root["CurrentCapacity"];
    if (!capacity.isInt()) return std::nullopt;
    return BatterySnapshot{*capacity.asInt(), root["ExternalConnected"].asBool().value_or(false)};
}

// A running discharge needs no battery reading. Otherwise, with a limit of 80, a level of 80 on
// the adapter holds the assertion, while 79, an unplugged adapter or an unreadable battery
// releases it.
void PowerBehaviorController::evaluateSleepPrevention() {
    bool prevent = m_desiredState == DesiredChargingState::discharging;
    if (!prevent && m_config.preventSleepAboveLimit) {
        auto battery = readBatterySnapshot();
        prevent = battery && battery->pluggedIn && battery->level >= m_config.chargeLimit;
    }
    const std::string reason =
        m_desiredState == DesiredChargingState::discharging ? kDischargeReason : kAboveLimitReason;
    std::weak_ptr<AssertionState> weak = m_assertion;
    // The block carries copies of the decision and the text, so it touches no main-queue member.
    // If the state is gone by the time it runs, it does nothing.
    m_assertionQueue.post([weak, prevent, reason] {
        auto state = weak.lock();
        if (!state) return;
        if (prevent)
            state->createIfNeeded(reason);
        else
            state->release();
    });
}

void PowerBehaviorController::checkAssertionWatchdog() {
    std::weak_ptr<AssertionState> weak = m_assertion;
    m_assertionQueue.post([weak] {
        if (auto state = weak.lock()) state->watchdog();
    });
}

bool PowerBehaviorController::endForcedDischarge(const std::string& why) {
    const bool desired = m_desiredState == DesiredChargingState::discharging;
    ensureSMCConnected();
    auto key = m_smc.isConnected() ? m_smc.dischargeControlKey() : std::nullopt;
    // A raw write may have started one behind the desired state; the key has the last word.
    auto value = key ? m_smc.readUInt8(*key) : std::nullopt;
    // A non-zero key, such as the 8 that reapplyDesiredState() writes, counts as a running
    // discharge even when another state is desired. An unreadable key does not.
    if (!desired && !(value && *value != 0)) return false;
    // On failure the desired state stays discharging if it was so, which keeps the assertion and
    // lets the timer try again on its next tick.
    if (key && !m_smc.writeUInt8(*key, 0)) {
        log("结束主动放电失败（" + why + "）");
        return false;
    }
    // Also clears the floor and re-evaluates the assertion, which is released unless the
    // above-limit rule still wants it.
    if (desired) setDesiredState(DesiredChargingState::passthrough);
    log("已结束主动放电（" + why + "），充电保持禁止");
    return true;
}

// The application stops a discharge at its floor; this is the backstop when it no longer does.
// The registry's level is a rounded percentage, so the backstop acts once it reads below the
// floor and never ends a discharge the application is still finishing there itself.
void PowerBehaviorController::endDischargeBelowLimit() {
    if (m_desiredState != DesiredChargingState::discharging) return;
    auto battery = readBatterySnapshot();
    const int limit = dischargeStopLimit();
    // Strictly below: with a floor of 35, a reading of 35 goes on and 34 ends the discharge. An
    // unreadable battery changes nothing.
    if (!battery || battery->level >= limit) return;
    // Chosen before the discharge ends, because ending it resets the floor that this test looks
    // at.
    const char* what = m_dischargeFloor ? "放电下限" : "充电上限";
    endForcedDischarge(
        platform::formatC("电量 %lld%% 已低于%s %d%%", static_cast<long long>(battery->level), what, limit));
}

bool PowerBehaviorController::setClamshellSleepDisabled(bool disabled) {
    auto service = m_registry.firstMatchingService(platform::iokit::kRootDomainClass);
    if (!service) {
        log("IOPMrootDomain 服务不存在");
        return false;
    }
    auto connection = m_registry.open(*service, 0);
    if (!connection || !*connection) {
        log("IOPMrootDomain 打开失败");
        return false;
    }
    // The argument is inverted: it says whether closing the lid causes sleep, so disabling sends 0
    // and restoring sends 1.
    const std::uint64_t input[] = {disabled ? 0u : 1u};
    const platform::iokit::IOReturn result =
        (*connection)->callScalarMethod(platform::iokit::kRootDomainClamshellSleepSelector, input, nullptr, 0);
    if (result != platform::iokit::kIOReturnSuccess) {
        log(platform::formatC("合盖禁睡下发失败：0x%x", static_cast<unsigned>(result)));
        return false;
    }
    // Recorded only after the root domain accepted the call, so the saved flag never claims a
    // change that was refused. Restoring clears the member and removes the file.
    m_clamshellSleepDisabledByUs = disabled;
    saveClamshellFlag();
    log(std::string("合盖禁睡已下发：") + (disabled ? "开（合盖不睡）" : "关（恢复默认）"));
    return true;
}

}  // namespace voltaro::helper
