/*
 * Turns a named request into calls on the charge control or a read of the battery, and answers
 * with text plus a performed or refused status. runAction checks a given mode against the action's
 * choice list, then looks for the name in the table of guarded actions, then in a chain of
 * comparisons. The type name string ties the tables together, so definitions, guarded actions and
 * phrases must spell it alike. Services are reached through the environment's functions at the
 * time of use, and no handle is kept here between runs.
 */
#include "app/automation/shortcut_actions.h"

#include <algorithm>
#include <cmath>

#include "app/automation/task_scheduler.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/battery_service.h"
#include "platform/format.h"

namespace voltaro::automation {

namespace {

// Shared by both policy entities. Each raw value must be one that core::fromRawValue reads,
// because modeRefusal checks against this list while policyFor does the conversion; a value known
// only here would pass the check and then act as alwaysOff.
const std::vector<EntityCase> kPolicyCases = {{"alwaysOff", "始终关闭"},
                                              {"alwaysOn", "始终开启"},
                                              {"batteryOnly", "仅使用电池时"},
                                              {"adapterOnly", "仅使用电源适配器时"}};

struct PolicyFacts {
    core::LowPowerModePolicy policy;
    bool onBattery;
    bool onAdapter;
    const char* label;
};
// The first row is also what policyFor returns when no row matches, so alwaysOff has to stay on
// top.
constexpr PolicyFacts kPolicies[] = {
    {core::LowPowerModePolicy::alwaysOff, false, false, "始终关闭"},
    {core::LowPowerModePolicy::alwaysOn, true, true, "始终开启"},
    {core::LowPowerModePolicy::batteryOnly, true, false, "仅使用电池时"},
    {core::LowPowerModePolicy::adapterOnly, false, true, "仅使用电源适配器时"},
};

struct LedFacts {
    core::MagSafeLEDMode mode;
    const char* label;
};
constexpr LedFacts kLedModes[] = {
    {core::MagSafeLEDMode::normal, "正常"},
    {core::MagSafeLEDMode::alwaysOff, "关闭"},
    {core::MagSafeLEDMode::alwaysOn, "常亮"},
};

ActionResult performed(std::string text) {
    return {true, std::move(text), std::nullopt};
}
ActionResult refused(std::string text) {
    return {false, std::move(text), std::nullopt};
}
ActionResult withDialog(std::string value, std::string dialog) {
    return {true, std::move(value), std::move(dialog)};
}

// An absent mode takes the same path as an unreadable one and ends as alwaysOff, the default the
// definitions give. The reference points into the constant table, so it outlives the request.
const PolicyFacts& policyFor(const std::optional<std::string>& raw) {
    auto policy =
        core::fromRawValue<core::LowPowerModePolicy>(raw.value_or("")).value_or(core::LowPowerModePolicy::alwaysOff);
    for (const auto& p : kPolicies)
        if (p.policy == policy) return p;
    return kPolicies[0];
}

const LedFacts& ledFor(const std::optional<std::string>& raw) {
    auto mode = core::fromRawValue<core::MagSafeLEDMode>(raw.value_or("")).value_or(core::MagSafeLEDMode::normal);
    for (const auto& l : kLedModes)
        if (l.mode == mode) return l;
    return kLedModes[0];
}

// An empty std::function would throw when called; here it counts as a service that is not running.
std::shared_ptr<ChargeControl> chargeOf(const ActionEnvironment& env) {
    return env.charge ? env.charge() : nullptr;
}
std::optional<BatteryReading> batteryOf(const ActionEnvironment& env) {
    return env.battery ? env.battery() : std::nullopt;
}

// The guard of the control actions: a service, and its helper connected.
std::optional<ActionResult> guardRefusal(const std::shared_ptr<ChargeControl>& charge) {
    if (!charge) return refused(kServiceNotReadyText);
    if (!charge->isControlAvailable()) return refused(kControlUnavailableText);
    return std::nullopt;
}

using Guarded = ActionResult (*)(ChargeControl&);

// An empty needs means no capability is asked for. Since run is a plain function pointer, its
// lambda cannot capture and works only through the reference it is given.
struct GuardedAction {
    const char* typeName;
    std::optional<ChargeOperation> needs;
    Guarded run;
};

const GuardedAction kGuarded[] = {
    {"PauseChargingIntent", std::nullopt,
     [](ChargeControl& c) {
         c.pauseChargingByUser();
         return performed("已暂停充电");
     }},
    // Off mains the engine only tells the user it cannot; its words are the answer.
    {"StartDischargeIntent", std::nullopt,
     [](ChargeControl& c) {
         c.setAutoDischarge(true);
         c.enableDischarge();
         if (auto refusal = c.dischargeRefusal()) return refused(*refusal);
         return performed("已开始放电");
     }},
    // The engine declines calibration and sailing off mains power; its reason is the answer.
    {"StartCalibrationIntent", ChargeOperation::startCalibration,
     [](ChargeControl& c) {
         c.startCalibration();
         // Success is judged by the state afterwards. If calibration did not begin and the engine
         // left no error, the fixed text is the answer.
         if (c.isCalibrating()) return performed("已启动校准模式");
         return refused(c.lastError().value_or(kCalibrationNotStartedText));
     }},
    {"EnableSailingModeIntent", ChargeOperation::sailingMode,
     [](ChargeControl& c) {
         c.enableSailingMode();
         if (c.isSailingModeEnabled()) return performed("已启用航海模式");
         return refused(c.lastError().value_or(kSailingNotStartedText));
     }},
    {"DisableSailingModeIntent", ChargeOperation::sailingMode,
     [](ChargeControl& c) {
         c.disableSailingMode();
         return performed("已禁用航海模式");
     }},
    {"EnableLowPowerModeIntent", ChargeOperation::lowPowerMode,
     [](ChargeControl& c) {
         // The answer does not wait for the reply, which the empty callback drops.
         // TaskScheduler::executeTask, by contrast, reports the outcome of the same call from its
         // callback.
         c.enableLowPowerMode([](bool, std::string) {});
         return performed("已启用低电量模式");
     }},
    {"DisableLowPowerModeIntent", ChargeOperation::lowPowerMode,
     [](ChargeControl& c) {
         c.disableLowPowerMode([](bool, std::string) {});
         return performed("已禁用低电量模式");
     }},
};

// A reading the actions can speak of: a battery service with a finite value.
std::optional<ActionResult> readingRefusal(const std::optional<BatteryReading>& reading, double value) {
    // The caller passes the field it is about to speak, so a NaN temperature does not block the
    // percentage. Refusing non-finite values also keeps them from the later cast to long long,
    // which has no defined result for them.
    if (!reading) return refused(kServiceNotReadyText);
    if (!std::isfinite(value)) return refused(kServiceNotReadyShortText);
    return std::nullopt;
}

// Once the service, the support for separate settings and the settings themselves are confirmed,
// two requests go out one after the other, the battery's first.
ActionResult setLowPowerMode(const ActionEnvironment& env, const ActionRequest& request) {
    auto charge = chargeOf(env);
    if (auto refusal = guardRefusal(charge)) return *refusal;
    if (!charge->supports(ChargeOperation::perSourceLowPowerMode)) return refused(kUnsupportedOperationText);
    if (!charge->lowPowerSettingsAvailable()) {
        return refused(charge->lowPowerSettingsMessage().value_or(kControlUnavailableText));
    }
    const auto& policy = policyFor(request.mode);
    // The engine takes one request at a time and drops one sent while another is out: the
    // battery's waits for any earlier one, the adapter's for the battery's, whatever its outcome.
    auto send = [get = env.charge](bool enabled, bool onBattery, std::function<void()> then) {
        auto live = get ? get() : nullptr;
        if (!live) return;
        live->whenLowPowerUpdateEnds([get, enabled, onBattery, then = std::move(then)] {
            // Looked up again after the wait, as the service may have stopped meanwhile. In that
            // case the chain ends here and a pending adapter request is dropped with it.
            auto current = get ? get() : nullptr;
            if (!current) return;
            current->setLowPowerMode(enabled, onBattery);
            if (then) then();
        });
    };
    const bool onBattery = policy.onBattery;
    const bool onAdapter = policy.onAdapter;
    // For adapterOnly this sends false for the battery and then true for the adapter. Both go out
    // whatever the policy, so a source left on by an earlier choice is switched off as well.
    send(onBattery, true, [send, onAdapter] { send(onAdapter, false, nullptr); });
    return performed(std::string("低电量模式已设为：") + policy.label);
}

// Needs a service but does not ask whether its helper is connected. Both refusals come before the
// store, so an unsupported choice is not remembered.
ActionResult setHighPowerMode(const ActionEnvironment& env, const ActionRequest& request) {
    auto charge = chargeOf(env);
    if (!charge) return refused(kServiceNotReadyShortText);
    if (!charge->supports(ChargeOperation::highPowerMode)) return refused(kUnsupportedOperationText);
    const auto& policy = policyFor(request.mode);
    if (env.storeHighPowerPolicy) env.storeHighPowerPolicy(policy.policy);
    // The targets go first: the apply call takes no policy, so it has to find them already in the
    // engine.
    charge->setHighPowerTargets({policy.onBattery, policy.onAdapter});
    charge->applyHighPowerModeForCurrentSource();
    return performed(std::string("高功率模式已设为：") + policy.label);
}

ActionResult setMagSafeLED(const ActionEnvironment& env, const ActionRequest& request) {
    const auto& led = ledFor(request.mode);
    // Stored before the service is looked up, so the choice is kept and reported as set even when
    // no charge service is running.
    if (env.storeMagSafeMode) env.storeMagSafeMode(led.mode);
    auto charge = chargeOf(env);
    if (charge) {
        if (!charge->supports(ChargeOperation::magSafeLED)) return refused(kUnsupportedOperationText);
        charge->setMagSafeLEDMode(std::string(core::rawValue(led.mode)));
    }
    return performed(std::string("MagSafe LED 已设为：") + led.label);
}

}  // namespace

// The first case has index 0, so callers must test the optional and not the number: normal is a
// valid LED mode at index 0.
std::optional<std::size_t> EnumEntity::caseIndex(std::string_view raw) const {
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (raw == cases[i].rawValue) return i;
    return std::nullopt;
}

// Kept for the life of the program, which lets the action definitions hold a plain pointer to it.
// The case list is copied on the first call, which therefore has to come after kPolicyCases is
// initialised.
const EnumEntity& highPowerModePolicyEntity() {
    static const EnumEntity entity{"HighPowerModePolicyEntity", "高功率模式策略", kPolicyCases};
    return entity;
}
const EnumEntity& lowPowerModePolicyEntity() {
    static const EnumEntity entity{"LowPowerModePolicyEntity", "低电量模式策略", kPolicyCases};
    return entity;
}
const EnumEntity& magSafeLEDModeEntity() {
    static const EnumEntity entity{
        "MagSafeLEDModeEntity",
        "MagSafe LED 模式",
        {{"normal", "正常（跟随充电状态）"}, {"alwaysOff", "始终关闭"}, {"alwaysOn", "始终开启"}}};
    return entity;
}

// A row here only makes an action known; running it takes a matching type name in kGuarded or
// runAction. The default raw values are not filled in by runAction: a missing mode reaches the
// same alwaysOff or normal through policyFor and ledFor.
const std::vector<ActionDefinition>& allActions() {
    static const std::vector<ActionDefinition> actions = {
        {"TopUpIntent", "充满至 100%", std::nullopt},
        {"PauseChargingIntent", "暂停充电", std::nullopt},
        {"StartDischargeIntent", "开始放电", std::nullopt},
        {"StartCalibrationIntent", "启动校准模式", std::nullopt},
        {"SetChargeLimitIntent", "设置充电限制",
         ActionParameter{"limit", "充电限制", "充电限制百分比（20-100）", nullptr, nullptr, kLimitRequestText}},
        {"GetBatteryPercentageIntent", "获取电量百分比", std::nullopt},
        {"GetChargeLimitIntent", "获取充电限制", std::nullopt},
        {"GetStateIntent", "获取当前状态", std::nullopt},
        {"GetTemperatureIntent", "获取温度", std::nullopt},
        {"EnableLowPowerModeIntent", "启用低电量模式", std::nullopt},
        {"DisableLowPowerModeIntent", "禁用低电量模式", std::nullopt},
        {"EnableSailingModeIntent", "启用航海模式", std::nullopt},
        {"DisableSailingModeIntent", "禁用航海模式", std::nullopt},
        {"SetHighPowerModeIntent", "设定高功率模式",
         ActionParameter{"mode", "模式", "", &highPowerModePolicyEntity(), "alwaysOff", nullptr}},
        {"SetLowPowerModeIntent", "设定低耗电模式",
         ActionParameter{"mode", "模式", "", &lowPowerModePolicyEntity(), "alwaysOff", nullptr}},
        {"SetMagSafeLEDIntent", "设置 MagSafe LED",
         ActionParameter{"mode", "模式", "", &magSafeLEDModeEntity(), "normal", nullptr}},
    };
    return actions;
}

// Tries the type names and titles of all actions before any phrase. A phrase such as "Pause
// charging with Voltaro" is matched whole, in either language, then traced through the shortcut's
// type name to its definition. Matching is exact, and null means nothing fits.
const ActionDefinition* findAction(std::string_view name) {
    for (const auto& a : allActions())
        if (name == a.typeName || name == a.title) return &a;
    for (const auto& s : appShortcuts()) {
        if (name == phrase(s, 0) || name == phrase(s, 1)) {
            for (const auto& a : allActions())
                if (std::string_view(a.typeName) == s.typeName) return &a;
        }
    }
    return nullptr;
}

// The literals end in a space because phrase() appends the application's name directly.
const std::array<AppShortcutDefinition, 10>& appShortcuts() {
    static constexpr std::array<AppShortcutDefinition, 10> shortcuts = {{
        {"TopUpIntent", {"充满电池 ", "Top up battery with "}, "battery.100.bolt"},
        {"PauseChargingIntent", {"暂停充电 ", "Pause charging with "}, "pause.circle"},
        {"SetChargeLimitIntent", {"设置充电限制 ", "Set charge limit with "}, "speedometer"},
        {"GetBatteryPercentageIntent", {"获取电量 ", "Get battery percentage with "}, "battery.75"},
        {"StartDischargeIntent", {"开始放电 ", "Start discharge with "}, "bolt.slash"},
        {"StartCalibrationIntent", {"启动校准 ", "Start calibration with "}, "gauge"},
        {"EnableLowPowerModeIntent", {"开启低功耗模式 ", "Enable low power mode with "}, "leaf.circle"},
        {"DisableLowPowerModeIntent", {"关闭低功耗模式 ", "Disable low power mode with "}, "leaf.circle.fill"},
        {"GetChargeLimitIntent", {"获取充电限制 ", "Get charge limit with "}, "gauge.with.dots.needle.67percent"},
        {"GetTemperatureIntent", {"获取电池温度 ", "Get battery temperature with "}, "thermometer.medium"},
    }};
    return shortcuts;
}

// Index 0 is the Chinese phrase and 1 the English one; the access is unchecked, so no other index
// may be passed.
std::string phrase(const AppShortcutDefinition& shortcut, int index) {
    return std::string(shortcut.phraseLiterals[static_cast<std::size_t>(index)]) + kApplicationName;
}

// An action without a parameter, or with a whole number such as the charge limit, has no entity
// and accepts anything here. For the LED the refusal reads "mode 须为以下之一: normal alwaysOff
// alwaysOn".
std::optional<std::string> modeRefusal(const ActionDefinition& action, std::string_view mode) {
    if (!action.parameter || !action.parameter->entity) return std::nullopt;
    const auto& entity = *action.parameter->entity;
    if (entity.caseIndex(mode)) return std::nullopt;
    std::string choices;
    for (const auto& c : entity.cases) choices += std::string(" ") + c.rawValue;
    return "mode 须为以下之一:" + choices;
}

// Only type names are run. A title or phrase that findAction would accept matches no comparison
// below and ends as an unknown operation, so the caller has to resolve it to a type name first.
ActionResult runAction(const ActionEnvironment& env, const ActionRequest& request) {
    const std::string_view type = request.typeName;
    // A choice that is no raw value would fall back to the default and be reported as done.
    if (const auto* action = findAction(type); action && request.mode) {
        if (auto refusal = modeRefusal(*action, *request.mode)) return refused(*refusal);
    }
    for (const auto& g : kGuarded) {
        if (type != g.typeName) continue;
        auto charge = chargeOf(env);
        if (auto refusal = guardRefusal(charge)) return *refusal;
        if (g.needs && !charge->supports(*g.needs)) return refused(kUnsupportedOperationText);
        return g.run(*charge);
    }
    if (type == "TopUpIntent") {
        auto charge = chargeOf(env);
        if (!charge) return refused(kServiceNotReadyText);
        charge->activateFullCharge();
        return performed("已开始充电至 100%");
    }
    if (type == "SetChargeLimitIntent") {
        if (!request.limit) return refused(kLimitRequestText);
        // Clamped as a 64-bit number before the narrowing: 5 becomes 20, and 4294967346 becomes
        // 100, where casting first would commonly wrap it to 50.
        const int v = static_cast<int>(std::clamp<std::int64_t>(*request.limit, 20, 100));
        auto charge = chargeOf(env);
        if (!charge) return refused(kServiceNotReadyText);
        charge->setChargeLimit(v);
        // The engine applies its own range on top (at least 80 unless lower limits are allowed):
        // the answer is the limit it holds, not the one asked for.
        return performed("已设置充电限制为 " + std::to_string(charge->chargeLimit()) + "%");
    }
    if (type == "GetBatteryPercentageIntent") {
        auto reading = batteryOf(env);
        // The arguments are evaluated before readingRefusal looks at the reading, so the
        // conditional keeps an absent one from being dereferenced. The 0 is a filler that the
        // refusal does not examine.
        if (auto refusal = readingRefusal(reading, reading ? reading->percentage : 0)) return *refusal;
        // Cut off, not rounded: 99.6 is spoken as 99.
        const auto p = std::to_string(static_cast<long long>(std::trunc(reading->percentage)));
        return withDialog(p, "当前电量为 " + p + "%");
    }
    if (type == "GetChargeLimitIntent") {
        auto charge = chargeOf(env);
        if (!charge) return refused(kServiceNotReadyText);
        const auto c = std::to_string(charge->chargeLimit());
        return withDialog(c, "当前充电限制为 " + c + "%");
    }
    if (type == "GetStateIntent") {
        auto reading = batteryOf(env);
        if (auto refusal = readingRefusal(reading, reading ? reading->percentage : 0)) return *refusal;
        // The plug is tested first, so a charging flag on an unplugged machine is ignored. Plugged
        // in without charging gives 已连接电源.
        const char* suffix = !reading->isPluggedIn ? "，放电中" : reading->isCharging ? "，充电中" : "，已连接电源";
        auto sentence =
            "电量 " + std::to_string(static_cast<long long>(std::trunc(reading->percentage))) + "%" + suffix;
        return withDialog(sentence, sentence);
    }
    if (type == "GetTemperatureIntent") {
        auto reading = batteryOf(env);
        if (auto refusal = readingRefusal(reading, reading ? reading->temperature : 0)) return *refusal;
        return withDialog(platform::formatC("%.1f°C", reading->temperature),
                          platform::formatC("当前电池温度为 %.1f 摄氏度", reading->temperature));
    }
    if (type == "SetHighPowerModeIntent") return setHighPowerMode(env, request);
    if (type == "SetLowPowerModeIntent") return setLowPowerMode(env, request);
    if (type == "SetMagSafeLEDIntent") return setMagSafeLED(env, request);
    return refused("未知的操作: " + request.typeName);
}

// The functions capture nothing and look up the shared services on each call, so one environment
// stays usable while services come and go.
ActionEnvironment liveActionEnvironment() {
    ActionEnvironment env;
    env.charge = [] { return liveChargeControl(); };
    env.battery = []() -> std::optional<BatteryReading> {
        auto service = telemetry::BatteryService::shared();
        if (!service) return std::nullopt;
        const auto& s = service->status.get();
        // Filled by position, in the field order of BatteryReading. The last two are both bool, so
        // a swap would compile and only show up as a wrong state sentence.
        return BatteryReading{s.percentage, s.temperature, s.isCharging, s.isPluggedIn};
    };
    env.storeHighPowerPolicy = [](core::LowPowerModePolicy policy) {
        if (auto app = core::SettingsManager::appInstance()) app->highPowerModePolicy = policy;
        core::SettingsManager::shared().highPowerModePolicy = policy;
    };
    env.storeMagSafeMode = [](core::MagSafeLEDMode mode) {
        if (auto app = core::SettingsManager::appInstance()) app->magsafeLEDMode = mode;
        core::SettingsManager::shared().magsafeLEDMode = mode;
    };
    return env;
}

}  // namespace voltaro::automation
