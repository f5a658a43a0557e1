// The sixteen actions over every state of the services, their definitions and the App Shortcuts.
#include <gtest/gtest.h>

#include <cmath>

#include "app/automation/shortcut_actions.h"
#include "app/automation/task_scheduler.h"
#include "tests/automation/recording_charge_control.h"

using namespace voltaro::automation;
using voltaro::core::LowPowerModePolicy;
using voltaro::core::MagSafeLEDMode;
using voltaro::test::RecordingChargeControl;

namespace {

// `none` hands the action a null service. `controlOff` hands it a service that reports itself
// unavailable, which some actions accept and others refuse.
enum class Charge { none, controlOff, controlOn };
// `nan` is a reading that exists but whose numbers are unusable, and it is answered with a
// different text from a missing reading.
enum class Battery { none, reading, nan };

// Holds the simulated services and both logs that the tests check. The environment's callbacks
// capture `this`, so a World must outlive the environment made from it and must not be copied or
// moved in between. They read the fields when called, so a change made after environment() still
// counts.
struct World {
    // Shared with the action but also kept here, so a test can set up the engine beforehand and
    // read its calls afterwards.
    std::shared_ptr<RecordingChargeControl> control = std::make_shared<RecordingChargeControl>();
    Charge charge = Charge::controlOn;
    Battery battery = Battery::reading;
    // The fractions tell truncation from rounding: 57.9 must show as 57, while 31.26 must show as
    // 31.3. The two flags are charging, then plugged in.
    BatteryReading reading{57.9, 31.26, true, true};
    std::vector<std::string> stores;

    ActionEnvironment environment() {
        ActionEnvironment env;
        env.charge = [this]() -> std::shared_ptr<ChargeControl> {
            if (charge == Charge::none) return nullptr;
            // Overwritten each time the service is fetched, so a test must set `charge`; setting
            // `available` on the control directly would not last.
            control->available = charge == Charge::controlOn;
            return control;
        };
        env.battery = [this]() -> std::optional<BatteryReading> {
            if (battery == Battery::none) return std::nullopt;
            // Works on a copy, so the NaN case leaves `reading` itself intact.
            auto r = reading;
            if (battery == Battery::nan) r.percentage = r.temperature = std::nan("");
            return r;
        };
        // Settings go to their own log, apart from the engine's calls. The order between a store
        // and a call is therefore not checked, only the order within each log.
        env.storeHighPowerPolicy = [this](LowPowerModePolicy p) {
            stores.push_back("highPowerModePolicy=" + std::string(voltaro::core::rawValue(p)));
        };
        env.storeMagSafeMode = [this](MagSafeLEDMode m) {
            stores.push_back("magsafeLEDMode=" + std::string(voltaro::core::rawValue(m)));
        };
        return env;
    }
};

// R1 and R3 both say that the service is not ready. R3 is the short form, expected for NaN
// readings and for the high-power action without a service.
constexpr const char* R1 = kServiceNotReadyText;
constexpr const char* R2 = kControlUnavailableText;
constexpr const char* R3 = kServiceNotReadyShortText;

// One request with the state it meets and its full outcome. Both logs are compared whole, so an
// extra, missing or reordered call fails the row.
struct Case {
    const char* name;
    ActionRequest request;
    Charge charge;
    Battery battery;
    bool performed;
    const char* value;
    const char* dialog;  // null: a text value alone
    std::vector<std::string> calls;
    // Defaults to empty so that rows which store nothing can leave it out; such a row still checks
    // that nothing was stored.
    std::vector<std::string> stores = {};
};

}  // namespace

// A limit is first held to 20 to 100 and sent, and the answer then reports what the engine holds.
// So 5 is sent as 20 but reported as 80, and 21 is sent unchanged and also reported as 80. The
// services needed differ by action: top-up and limits work with control unavailable, battery
// queries need no charge service, and the MagSafe mode is stored and reported as done even without
// a service.
TEST(ShortcutActions, EveryActionOverEveryState) {
    using enum Charge;
    const auto on = controlOn;
    const auto off = controlOff;
    // Despite its name this is one definite state, the good reading. It serves the battery queries
    // as well as rows whose action does not look at the battery.
    const auto any = Battery::reading;
    // Not const, because the rows for the guarded actions are appended below.
    std::vector<Case> cases = {
        {"top_up", {"TopUpIntent"}, on, any, true, "已开始充电至 100%", nullptr, {"activateFullCharge"}},
        {"top_up_without_helper",
         {"TopUpIntent"},
         off,
         any,
         true,
         "已开始充电至 100%",
         nullptr,
         {"activateFullCharge"}},
        {"top_up_without_service", {"TopUpIntent"}, none, any, false, R1, nullptr, {}},
        {"set_limit_5_held_at_80",
         {"SetChargeLimitIntent", 5},
         on,
         any,
         true,
         "已设置充电限制为 80%",
         nullptr,
         {"setChargeLimit(20)"}},
        {"set_limit_150",
         {"SetChargeLimitIntent", 150},
         on,
         any,
         true,
         "已设置充电限制为 100%",
         nullptr,
         {"setChargeLimit(100)"}},
        {"set_limit_21_below_80_reports_the_engines_80",
         {"SetChargeLimitIntent", 21},
         off,
         any,
         true,
         "已设置充电限制为 80%",
         nullptr,
         {"setChargeLimit(21)"}},
        {"set_limit_85",
         {"SetChargeLimitIntent", 85},
         on,
         any,
         true,
         "已设置充电限制为 85%",
         nullptr,
         {"setChargeLimit(85)"}},
        {"set_limit_huge",
         {"SetChargeLimitIntent", 4294967376LL},
         on,
         any,
         true,
         "已设置充电限制为 100%",
         nullptr,
         {"setChargeLimit(100)"}},
        {"set_limit_without_service", {"SetChargeLimitIntent", 85}, none, any, false, R1, nullptr, {}},
        {"set_limit_missing", {"SetChargeLimitIntent"}, on, any, false, kLimitRequestText, nullptr, {}},
        {"percentage", {"GetBatteryPercentageIntent"}, none, any, true, "57", "当前电量为 57%", {}},
        {"percentage_without_battery", {"GetBatteryPercentageIntent"}, on, Battery::none, false, R1, nullptr, {}},
        {"percentage_nan", {"GetBatteryPercentageIntent"}, on, Battery::nan, false, R3, nullptr, {}},
        {"charge_limit", {"GetChargeLimitIntent"}, off, any, true, "80", "当前充电限制为 80%", {}},
        {"charge_limit_without_service", {"GetChargeLimitIntent"}, none, any, false, R1, nullptr, {}},
        {"state_charging", {"GetStateIntent"}, none, any, true, "电量 57%，充电中", "电量 57%，充电中", {}},
        {"state_without_battery", {"GetStateIntent"}, on, Battery::none, false, R1, nullptr, {}},
        {"state_nan", {"GetStateIntent"}, on, Battery::nan, false, R3, nullptr, {}},
        {"temperature", {"GetTemperatureIntent"}, none, any, true, "31.3°C", "当前电池温度为 31.3 摄氏度", {}},
        {"temperature_without_battery", {"GetTemperatureIntent"}, on, Battery::none, false, R1, nullptr, {}},
        {"temperature_nan", {"GetTemperatureIntent"}, on, Battery::nan, false, R3, nullptr, {}},
        {"high_power",
         {"SetHighPowerModeIntent", std::nullopt, "batteryOnly"},
         on,
         any,
         true,
         "高功率模式已设为：仅使用电池时",
         nullptr,
         {"highPowerTargets(on,off)", "applyHighPowerModeForCurrentSource"},
         {"highPowerModePolicy=batteryOnly"}},
        {"high_power_default",
         {"SetHighPowerModeIntent"},
         off,
         any,
         true,
         "高功率模式已设为：始终关闭",
         nullptr,
         {"highPowerTargets(off,off)", "applyHighPowerModeForCurrentSource"},
         {"highPowerModePolicy=alwaysOff"}},
        {"high_power_without_service",
         {"SetHighPowerModeIntent", std::nullopt, "alwaysOn"},
         none,
         any,
         false,
         R3,
         nullptr,
         {}},
        {"low_power_policy",
         {"SetLowPowerModeIntent", std::nullopt, "adapterOnly"},
         on,
         any,
         true,
         "低电量模式已设为：仅使用电源适配器时",
         nullptr,
         {"setLowPowerMode(false,battery)"}},
        {"low_power_policy_without_helper",
         {"SetLowPowerModeIntent", std::nullopt, "alwaysOn"},
         off,
         any,
         false,
         R2,
         nullptr,
         {}},
        {"low_power_policy_without_service", {"SetLowPowerModeIntent"}, none, any, false, R1, nullptr, {}},
        {"magsafe",
         {"SetMagSafeLEDIntent", std::nullopt, "alwaysOn"},
         off,
         any,
         true,
         "MagSafe LED 已设为：常亮",
         nullptr,
         {"setMagSafeLEDMode(alwaysOn)"},
         {"magsafeLEDMode=alwaysOn"}},
        {"magsafe_without_service",
         {"SetMagSafeLEDIntent"},
         none,
         any,
         true,
         "MagSafe LED 已设为：正常",
         nullptr,
         {},
         {"magsafeLEDMode=normal"}},
    };
    // The guarded control actions, in the three states of the charge service.
    const std::pair<const char*, std::pair<const char*, std::vector<std::string>>> guarded[] = {
        {"PauseChargingIntent", {"已暂停充电", {"pauseChargingByUser"}}},
        {"StartDischargeIntent", {"已开始放电", {"setAutoDischarge(true)", "enableDischarge"}}},
        {"StartCalibrationIntent", {"已启动校准模式", {"startCalibration"}}},
        {"EnableLowPowerModeIntent", {"已启用低电量模式", {"enableLowPowerMode"}}},
        {"DisableLowPowerModeIntent", {"已禁用低电量模式", {"disableLowPowerMode"}}},
        {"EnableSailingModeIntent", {"已启用航海模式", {"enableSailingMode"}}},
        {"DisableSailingModeIntent", {"已禁用航海模式", {"disableSailingMode"}}},
    };
    // Turns each of the seven actions into three rows, 21 in all. Both refusals expect an empty
    // call log, so availability must be checked before the engine is touched.
    for (const auto& [type, outcome] : guarded) {
        cases.push_back({type, {type}, on, any, true, outcome.first, nullptr, outcome.second});
        cases.push_back({type, {type}, off, any, false, R2, nullptr, {}});
        cases.push_back({type, {type}, none, any, false, R1, nullptr, {}});
    }
    for (const auto& c : cases) {
        // A new World for each row starts with empty logs, so calls cannot leak from one case into
        // the next.
        World world;
        world.charge = c.charge;
        world.battery = c.battery;
        auto result = runAction(world.environment(), c.request);
        EXPECT_EQ(result.performed, c.performed) << c.name;
        EXPECT_EQ(result.value, c.value) << c.name;
        // A null dialog means the result must carry none; an empty string would not do.
        if (c.dialog) {
            EXPECT_EQ(result.dialog, std::optional<std::string>(c.dialog)) << c.name;
        } else {
            EXPECT_FALSE(result.dialog) << c.name;
        }
        // Order matters here. Starting a discharge must switch automatic discharge on before
        // enabling it, and the high-power targets must be set before they are applied.
        EXPECT_EQ(world.control->calls, c.calls) << c.name;
        EXPECT_EQ(world.stores, c.stores) << c.name;
    }
}

// Percentages are cut, not rounded, so 64.99 reads as 64. Being unplugged outranks the charging
// flag: the last row has charging true without power and must still read as discharging.
TEST(ShortcutActions, StateSentencesAndTruncation) {
    struct Case {
        BatteryReading reading;
        const char* sentence;
    };
    const Case cases[] = {
        {{80, 30, false, true}, "电量 80%，已连接电源"},
        {{64.99, 30, false, false}, "电量 64%，放电中"},
        {{79.9, 30, true, false}, "电量 79%，放电中"},
    };
    for (const auto& c : cases) {
        World world;
        world.reading = c.reading;
        EXPECT_EQ(runAction(world.environment(), {"GetStateIntent"}).value, c.sentence);
    }
}

// The policy becomes two requests, one for each power source; batteryOnly means true for battery
// and false for adapter. The action reports success once the first is out, and the second follows
// only when that one has ended.
TEST(ShortcutActions, LowPowerPolicySendsTheAdapterRequestOnceTheBatteryRequestHasEnded) {
    World world;
    auto result = runAction(world.environment(), {"SetLowPowerModeIntent", std::nullopt, "batteryOnly"});
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(world.control->calls, (std::vector<std::string>{"setLowPowerMode(true,battery)"}));
    // Stands for the engine completing its request, which releases the adapter request. The
    // environment passed to runAction was a temporary and is gone by now, so the waiting step
    // cannot rely on a reference to it.
    world.control->finishLowPowerUpdate();
    EXPECT_EQ(world.control->calls,
              (std::vector<std::string>{"setLowPowerMode(true,battery)", "setLowPowerMode(false,adapter)"}));

    World unavailable;
    // Control itself stays available here, so the refusal can only come from the low-power support
    // flag.
    unavailable.control->lowPowerAvailable = false;
    unavailable.control->lowPowerMessage = "此 Mac 不支持按电源设置低电量模式";
    auto refused = runAction(unavailable.environment(), {"SetLowPowerModeIntent", std::nullopt, "alwaysOn"});
    EXPECT_FALSE(refused.performed);
    EXPECT_EQ(refused.value, "此 Mac 不支持按电源设置低电量模式");
    // With no reason from the engine, the general text for unavailable control is used instead.
    // The World can be reused because a refusal leaves no calls behind, as the last check confirms
    // for both attempts.
    unavailable.control->lowPowerMessage = std::nullopt;
    EXPECT_EQ(runAction(unavailable.environment(), {"SetLowPowerModeIntent"}).value, R2);
    EXPECT_TRUE(unavailable.control->calls.empty());
}

TEST(ShortcutActions, LowPowerPolicyWaitsForARequestAlreadyOut) {
    World world;
    // Simulates a request from elsewhere that is still running. Both of the action's own requests
    // must then queue, so two completions are needed: the first releases the battery request, the
    // second the adapter request.
    world.control->updatingLowPower = true;
    auto result = runAction(world.environment(), {"SetLowPowerModeIntent", std::nullopt, "alwaysOn"});
    EXPECT_TRUE(result.performed);
    EXPECT_TRUE(world.control->calls.empty()) << "the engine would drop a request sent now";
    world.control->finishLowPowerUpdate();
    EXPECT_EQ(world.control->calls, (std::vector<std::string>{"setLowPowerMode(true,battery)"}));
    world.control->finishLowPowerUpdate();
    EXPECT_EQ(world.control->calls,
              (std::vector<std::string>{"setLowPowerMode(true,battery)", "setLowPowerMode(true,adapter)"}));
}

// Calibration and sailing start only on mains power; a start the engine declined is no success.
TEST(ShortcutActions, DeclinedStartsAnswerTheEnginesReason) {
    // An absent error stands for an engine that declines without giving a reason; the action then
    // answers with its own fixed text.
    struct Case {
        const char* type;
        std::optional<std::string> error;
        const char* value;
    };
    const Case cases[] = {
        {"StartCalibrationIntent", "请连接电源后再开始校准", "请连接电源后再开始校准"},
        {"StartCalibrationIntent", std::nullopt, kCalibrationNotStartedText},
        {"EnableSailingModeIntent", "请连接电源后再开启航海模式", "请连接电源后再开启航海模式"},
        {"EnableSailingModeIntent", std::nullopt, kSailingNotStartedText},
    };
    for (const auto& c : cases) {
        World world;
        // Both starts are switched off in each case, so one setup serves the calibration and the
        // sailing rows.
        world.control->calibrationStarts = false;
        world.control->sailingStarts = false;
        world.control->error = c.error;
        auto result = runAction(world.environment(), {c.type});
        EXPECT_FALSE(result.performed) << c.type;
        EXPECT_EQ(result.value, c.value) << c.type;
        // Unlike the availability refusals, which leave the log empty, this one is decided after
        // the engine was asked. The single call shows that it was asked once and not retried.
        EXPECT_EQ(world.control->calls.size(), 1u) << c.type << ": the start was asked for";
    }
}

// Counterpart of the row where 5 is reported as 80. With limits below 80 allowed, the engine keeps
// the 20 it was sent, so the answer says 20.
TEST(ShortcutActions, ALimitBelowTheEnginesRangeIsReportedAsHeldWhenAllowed) {
    World world;
    world.control->allowBelow80 = true;
    auto result = runAction(world.environment(), {"SetChargeLimitIntent", 5});
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.value, "已设置充电限制为 20%");
}

TEST(ShortcutActions, DischargeOnBatteryAnswersTheEnginesReason) {
    World world;
    // Success is judged from the outcome, not from a check beforehand: both calls are still made,
    // and the missing power shows only in the answer.
    world.control->pluggedIn = false;
    auto result = runAction(world.environment(), {"StartDischargeIntent"});
    EXPECT_FALSE(result.performed);
    EXPECT_EQ(result.value, kDischargeNeedsPowerText);
    EXPECT_EQ(world.control->calls, (std::vector<std::string>{"setAutoDischarge(true)", "enableDischarge"}));
}

// Mode texts must match a raw value exactly. A trailing newline is not trimmed, and a value from
// another list does not count: batteryOnly is valid for the power policies but not for the LED.
TEST(ShortcutActions, AModeThatIsNoRawValueIsRefusedAndChangesNothing) {
    // A text of 102400 characters. The refusal lists the accepted values and does not repeat the
    // input, so its length stays fixed.
    const std::string huge(100 * 1024, 'a');
    struct Case {
        const char* name;
        const char* type;
        std::string mode;
        const char* refusal;
    };
    const Case cases[] = {
        {"unknown_policy", "SetHighPowerModeIntent", "disco",
         "mode 须为以下之一: alwaysOff alwaysOn batteryOnly adapterOnly"},
        {"trailing_newline", "SetLowPowerModeIntent", "alwaysOn\n",
         "mode 须为以下之一: alwaysOff alwaysOn batteryOnly adapterOnly"},
        {"huge_text", "SetMagSafeLEDIntent", huge, "mode 须为以下之一: normal alwaysOff alwaysOn"},
        {"wrong_list", "SetMagSafeLEDIntent", "batteryOnly", "mode 须为以下之一: normal alwaysOff alwaysOn"},
    };
    for (const auto& c : cases) {
        World world;
        auto result = runAction(world.environment(), {c.type, std::nullopt, c.mode});
        EXPECT_FALSE(result.performed) << c.name;
        EXPECT_EQ(result.value, c.refusal) << c.name;
        EXPECT_TRUE(world.control->calls.empty()) << c.name;
        EXPECT_TRUE(world.stores.empty()) << c.name;
        // The same check can be made without running the action, and it must give the same text,
        // so a caller that tests a mode in advance agrees with runAction.
        const auto* action = findAction(c.type);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(modeRefusal(*action, c.mode), std::optional<std::string>(c.refusal)) << c.name;
    }
}

// Control is available in this setup, so only the missing operation can cause the refusal. The
// three mode actions are sent without a mode, which is accepted elsewhere, so that is not the
// cause either.
TEST(ShortcutActions, OperationsTheEngineLacksAreRefusedNotPretended) {
    for (const char* type : {"StartCalibrationIntent", "EnableSailingModeIntent", "EnableLowPowerModeIntent",
                             "SetHighPowerModeIntent", "SetLowPowerModeIntent", "SetMagSafeLEDIntent"}) {
        World world;
        world.control->supportsAll = false;
        auto result = runAction(world.environment(), {type});
        EXPECT_FALSE(result.performed) << type;
        EXPECT_EQ(result.value, kUnsupportedOperationText) << type;
        EXPECT_TRUE(world.control->calls.empty()) << type;
    }
}

TEST(ShortcutActions, DefinitionsEntitiesAndAppShortcuts) {
    const auto& actions = allActions();
    // Fatal, because the fixed positions below would otherwise read outside the list. Those
    // positions are part of the check: moving the actions at 0, 4 or 15 breaks it.
    ASSERT_EQ(actions.size(), 16u);
    EXPECT_STREQ(actions[0].typeName, "TopUpIntent");
    EXPECT_STREQ(actions[15].title, "设置 MagSafe LED");
    // Pointers are compared, so a lookup must return the entry in the shared list and not a copy.
    // A type name, a title and a shortcut phrase in either language all lead to the action, and
    // letter case matters: "settopup" finds nothing.
    EXPECT_EQ(findAction("设置充电限制"), &actions[4]);
    EXPECT_EQ(findAction("Set charge limit with Voltaro"), &actions[4]);
    EXPECT_EQ(findAction("获取电池温度 Voltaro"), findAction("GetTemperatureIntent"));
    EXPECT_EQ(findAction("settopup"), nullptr);

    // The index follows the order in which the cases are listed, here alwaysOff, alwaysOn,
    // batteryOnly.
    EXPECT_EQ(highPowerModePolicyEntity().caseIndex("batteryOnly"), 2u);
    for (const char* raw : {"BatteryOnly", "", "normal"}) {
        EXPECT_FALSE(highPowerModePolicyEntity().caseIndex(raw)) << raw;
        EXPECT_FALSE(lowPowerModePolicyEntity().caseIndex(raw)) << raw;
    }
    // Index 0 is a valid hit, so callers must test whether an index is present, not whether it is
    // nonzero.
    EXPECT_EQ(magSafeLEDModeEntity().caseIndex("normal"), 0u);
    // Each value offered to the user must be one the core enum can read back. The check runs one
    // way only: an enum value missing from the entity's list would not be noticed.
    for (const auto& c : lowPowerModePolicyEntity().cases)
        EXPECT_TRUE(voltaro::core::fromRawValue<LowPowerModePolicy>(c.rawValue)) << c.rawValue;
    for (const auto& c : magSafeLEDModeEntity().cases)
        EXPECT_TRUE(voltaro::core::fromRawValue<MagSafeLEDMode>(c.rawValue)) << c.rawValue;

    const auto& shortcuts = appShortcuts();
    for (const auto& s : shortcuts) {
        ASSERT_TRUE(findAction(s.typeName)) << s.typeName;
        for (int i : {0, 1}) {
            // Both phrases must end with the application name, contain it once only and have a
            // space before it. With the name at size minus its length, the character one place
            // earlier must be that space.
            const auto p = phrase(s, i);
            EXPECT_EQ(p.rfind(kApplicationName), p.size() - std::string(kApplicationName).size()) << p;
            EXPECT_EQ(p.find(kApplicationName), p.rfind(kApplicationName)) << p;
            EXPECT_EQ(p[p.size() - std::string(kApplicationName).size() - 1], ' ') << p;
        }
    }
    // Fixes the position of the temperature shortcut, so adding an entry before it or reordering
    // the list changes what this reads.
    EXPECT_STREQ(shortcuts[9].symbol, "thermometer.medium");
}
