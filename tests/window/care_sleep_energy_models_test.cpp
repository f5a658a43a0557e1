// The sleep and energy cards' rules without a display: the sleep card's rows and texts, the
// clamshell control's view states on virtual time, the quit-time restore of lid-closed
// sleep with its one-second budget, the power read-outs and policies, the low-power request
// sequence and the optimised-charging write on the charge engine with a fake helper.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <deque>
#include <thread>

#include "app/control/clamshell_link.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/battery_status.h"
#include "app/window/care/clamshell_control.h"
#include "app/window/care/energy_card_model.h"
#include "app/window/care/optimised_charging_card_model.h"
#include "app/window/care/sleep_card_model.h"
#include "tests/control/charge_test_support.h"
#include "tests/support/gui_application.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;
using control::ClamshellLink;
using control::ClamshellQuitOutcome;
using control::SleepMode;
using core::LowPowerModePolicy;

// --- The sleep card ---------------------------------------------------------------------------

TEST(SleepCardModel, ModeRowsFollowTheModesOrderWithTheirTexts) {
    const auto& rows = sleepModeRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].mode, SleepMode::continue_);
    EXPECT_EQ(rows[0].title, "保持原有行为");
    EXPECT_EQ(rows[0].description, "睡眠时保持当前充电行为不变");
    EXPECT_EQ(rows[1].mode, SleepMode::stopCharging);
    EXPECT_EQ(rows[1].title, "睡眠时停止充电");
    EXPECT_EQ(rows[2].mode, SleepMode::preventSleep);
    EXPECT_EQ(rows[2].title, "阻止睡眠直到达标");
    EXPECT_EQ(rows[2].description, "电量高于充电限制时阻止系统睡眠，降至限制以下后允许睡眠");
    EXPECT_EQ(sleepModeSymbol(true), "largecircle.fill.circle");
    EXPECT_EQ(sleepModeSymbol(false), "circle");
    EXPECT_EQ(sleepHeaderColor(), QColor::fromRgbF(0.4f, 0.4f, 0.8f));
}

TEST(SleepCardModel, DisplayPolicyCaptionFollowsTheSelection) {
    EXPECT_EQ(displayOffPolicyText(core::DisplayOffPolicy::mirrorMacOS), "镜像 macOS");
    EXPECT_EQ(displayOffPolicyCaption(core::DisplayOffPolicy::mirrorMacOS), "跟随系统节能设置，不干预显示器息屏");
    EXPECT_EQ(displayOffPolicyText(core::DisplayOffPolicy::keepOn), "保持常亮");
    EXPECT_EQ(displayOffPolicyCaption(core::DisplayOffPolicy::keepOn), "本应用运行期间阻止显示器因空闲而关闭");
}

TEST(SleepCardModel, SettingsBoxHoldsTheEightRowsWithTwoDividers) {
    struct Row {
        SleepSetting setting;
        const char* label;
        bool caption;
        bool help;
        bool divider;
    };
    const Row expected[] = {
        {SleepSetting::stopChargingOnSleep, "睡眠时停止充电", true, false, false},
        {SleepSetting::clamshell, "合盖时不睡眠（外接显示器可用）", true, false, true},
        {SleepSetting::completelyDisableSleep, "完全禁用睡眠", true, false, true},
        {SleepSetting::stopChargingOnAppQuit, "应用程序关闭时停止充电", true, false, false},
        {SleepSetting::stopChargingWhenSleeping, "睡眠时不充电", true, false, false},
        {SleepSetting::displayOffPolicy, "不活动时关闭显示屏", false, false, false},
        {SleepSetting::lockScreenWhenClosed, "在睡眠功能已禁用且盖子关闭时锁定屏幕", false, true, false},
        {SleepSetting::lockSettingsWhileSleepDisabled, "完全禁用睡眠期间锁定设置", true, false, false},
    };
    const auto& rows = sleepSettingRows();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(rows[i].setting, expected[i].setting);
        EXPECT_EQ(rows[i].label, expected[i].label);
        EXPECT_EQ(!rows[i].caption.isEmpty(), expected[i].caption);
        EXPECT_EQ(!rows[i].help.isEmpty(), expected[i].help);
        EXPECT_EQ(rows[i].dividerAfter, expected[i].divider);
    }
    EXPECT_TRUE(rows[1].caption.endsWith("关闭 App 或卸载 Helper 时会自动恢复系统默认行为。"));
    EXPECT_TRUE(rows[6].help.startsWith("建议同时开启「合盖时不睡眠」。"));
}

TEST(SleepCardModel, DescriptionsAreCutAfterTwoLines) {
    voltaro::testing::guiApplication();
    QFont font("WenQuanYi Micro Hei");
    font.setPixelSize(11);
    const QString longText = QString("电量高于充电限制时阻止系统睡眠，降至限制以下后允许睡眠").repeated(4);
    const int width = 160;
    const QString cut = elideToLines(longText, font, width, 2);
    const QStringList lines = cut.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(lines[1]), width + 0.5);
    EXPECT_TRUE(longText.startsWith(lines[0]));

    const QString shortText = "睡眠时保持当前充电行为不变";
    EXPECT_EQ(elideToLines(shortText, font, 400, 2), shortText) << "one line is left as it is";
}

// --- The clamshell control --------------------------------------------------------------------

// The helper's side of the two calls: answered when the test says so, on the test thread or
// on a thread of its own as a connection would.
struct FakeClamshellHelper {
    bool connected = true;
    bool disabled = false;
    bool failWrites = false;
    bool dropMidRequest = false;  // the link goes after a write is sent
    std::deque<std::function<void()>> pending;
    std::vector<bool> writes;
    int queries = 0;

    ClamshellLink link() {
        return ClamshellLink{[this](std::function<void(std::optional<bool>)> done) {
                                 ++queries;
                                 if (!connected) return done(std::nullopt);
                                 pending.push_back([this, done] { done(disabled); });
                             },
                             [this](bool value, std::function<void(bool, std::string)> done) {
                                 writes.push_back(value);
                                 if (!connected) return done(false, "未连接到 Helper");
                                 pending.push_back([this, value, done] {
                                     if (dropMidRequest) {
                                         connected = false;
                                         return done(false, "未连接到 Helper");
                                     }
                                     if (failWrites) return done(false, "合盖禁睡设置失败（IOPMrootDomain 调用出错）");
                                     disabled = value;
                                     done(true, value ? "合盖禁睡已开启" : "合盖禁睡已关闭（恢复系统默认）");
                                 });
                             },
                             [this] { return connected; }};
    }
    void answerAll() {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
    // Answers the oldest call from another thread, as the connection does.
    void answerOnAThread() {
        ASSERT_FALSE(pending.empty());
        auto next = std::move(pending.front());
        pending.pop_front();
        std::thread(next).join();
    }
};

class Clamshell : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    FakeClamshellHelper helper;
    std::unique_ptr<ClamshellControl> control = std::make_unique<ClamshellControl>(runtime, helper.link());

    const ClamshellState& state() const { return control->state.get(); }
    void settle() {
        helper.answerAll();
        runtime.runUntilIdle();
        helper.answerAll();
        runtime.runUntilIdle();
    }
};

TEST_F(Clamshell, StartsUnknownAndEnablesOnTheHelpersAnswer) {
    EXPECT_EQ(state(), ClamshellState{});
    EXPECT_FALSE(state().switchEnabled());
    control->refreshClamshellState();
    helper.answerOnAThread();
    EXPECT_FALSE(state().clamshellStateKnown) << "the reply waits for the main queue";
    runtime.runUntilIdle();
    EXPECT_TRUE(state().switchEnabled());
    EXPECT_FALSE(state().switchOn());
    EXPECT_FALSE(state().clamshellStatusMessage);
}

TEST_F(Clamshell, AQueryWithoutConnectionForgetsTheStateButKeepsTheValue) {
    helper.disabled = true;
    control->refreshClamshellState();
    settle();
    ASSERT_TRUE(state().switchOn());
    helper.connected = false;
    control->refreshClamshellState();
    settle();
    EXPECT_FALSE(state().switchEnabled());
    EXPECT_TRUE(state().switchOn()) << "the last value stays";
}

struct FlipCase {
    const char* name;
    bool startDisabled;
    bool flipTo;
    bool confirm;  // for a flip on: confirm (true) or cancel
    bool connected;
    bool failWrites;
    std::vector<bool> writes;
    bool endOn;
    bool endKnown;
    std::optional<std::string> message;
    bool orange;
};
void PrintTo(const FlipCase& c, std::ostream* os) {
    *os << c.name;
}

class ClamshellFlip : public Clamshell, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(ClamshellFlip, EndsInTheHelpersState) {
    const auto& c = GetParam();
    helper.disabled = c.startDisabled;
    control->refreshClamshellState();
    settle();
    helper.connected = c.connected;
    helper.failWrites = c.failWrites;

    control->switchFlipped(c.flipTo);
    if (c.flipTo) {
        EXPECT_TRUE(state().showClamshellConfirmation);
        EXPECT_TRUE(helper.writes.empty()) << "turning it on only asks";
        EXPECT_FALSE(state().switchOn());
        c.confirm ? control->confirm() : control->cancel();
        EXPECT_FALSE(state().showClamshellConfirmation);
    }
    settle();
    EXPECT_EQ(helper.writes, c.writes);
    EXPECT_EQ(state().switchOn(), c.endOn);
    EXPECT_EQ(state().switchEnabled(), c.endKnown);
    EXPECT_EQ(state().clamshellStatusMessage, c.message);
    EXPECT_EQ(state().statusIsOrange(), c.orange);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClamshellFlip,
    ::testing::Values(
        FlipCase{"CancelSendsNothing", false, true, false, true, false, {}, false, true, std::nullopt, false},
        FlipCase{"ConfirmDisablesLidSleep", false, true, true, true, false, {true}, true, true, "合盖禁睡已开启", true},
        FlipCase{"OffWritesAtOnce",
                 true,
                 false,
                 false,
                 true,
                 false,
                 {false},
                 false,
                 true,
                 "合盖禁睡已关闭（恢复系统默认）",
                 false},
        FlipCase{"ConfirmWithoutConnection",
                 false,
                 true,
                 true,
                 false,
                 false,
                 {true},
                 false,
                 false,
                 "未连接到 Helper",
                 false},
        FlipCase{"HelperFailsToRestore",
                 true,
                 false,
                 false,
                 true,
                 true,
                 {false},
                 true,
                 true,
                 "合盖禁睡设置失败（IOPMrootDomain 调用出错）",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clamshell, HelperFailureShowsTheTextBeforeTheQueryConfirms) {
    helper.disabled = true;
    control->refreshClamshellState();
    settle();
    helper.failWrites = true;
    const int queriesBefore = helper.queries;
    control->switchFlipped(false);
    helper.answerAll();
    runtime.runUntilIdle();
    EXPECT_EQ(state().clamshellStatusMessage,
              std::optional<std::string>("合盖禁睡设置失败（IOPMrootDomain 调用出错）"));
    EXPECT_TRUE(state().statusIsOrange()) << "the colour follows the state, still disabled";
    EXPECT_EQ(helper.queries, queriesBefore + 1) << "a failed write asks again";
}

// The link drops after the write went out: the switch keeps the helper's last answer and stays
// usable, the status line says the helper was not reached, and nothing asks again.
TEST_F(Clamshell, ALinkLostMidRequestKeepsTheKnownState) {
    for (bool startDisabled : {false, true}) {
        helper = FakeClamshellHelper{};
        control = std::make_unique<ClamshellControl>(runtime, helper.link());
        helper.disabled = startDisabled;
        control->refreshClamshellState();
        settle();
        helper.dropMidRequest = true;
        const int queriesBefore = helper.queries;
        control->switchFlipped(!startDisabled);
        if (!startDisabled) control->confirm();
        settle();
        EXPECT_EQ(helper.writes, std::vector<bool>{!startDisabled});
        EXPECT_EQ(state().switchOn(), startDisabled) << "the switch stays as it was";
        EXPECT_TRUE(state().switchEnabled()) << "and usable";
        EXPECT_EQ(state().clamshellStatusMessage, std::optional<std::string>("未连接到 Helper"));
        EXPECT_EQ(helper.queries, queriesBefore) << "no query that would only disable it";
    }
}

TEST_F(Clamshell, FlipsWhileUnknownDoNothing) {
    control->switchFlipped(true);
    control->switchFlipped(false);
    EXPECT_FALSE(state().showClamshellConfirmation);
    EXPECT_TRUE(helper.writes.empty());
}

TEST_F(Clamshell, RepliesAfterTheControlHasGoneAreDropped) {
    control->refreshClamshellState();
    control->setClamshellSleepDisabled(true);
    control.reset();
    helper.answerAll();
    runtime.runUntilIdle();
    EXPECT_TRUE(helper.disabled) << "the write itself went through";
}

// --- The quit step ----------------------------------------------------------------------------

struct QuitCase {
    const char* name;
    bool connected;
    bool disabled;
    bool answerQuery;
    bool answerWrite;
    bool failWrite;
    ClamshellQuitOutcome outcome;
    std::vector<bool> writes;
};
void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class ClamshellQuit : public ::testing::TestWithParam<QuitCase> {};

// The helper answers from a thread of its own after 50 ms of virtual time, or never.
TEST_P(ClamshellQuit, RestoresWithinTheBudget) {
    const auto& c = GetParam();
    platform::VirtualRuntime runtime;
    std::vector<bool> writes;
    auto later = [&runtime](std::function<void()> f) {
        runtime.main().postAfter(50ms, [f] { std::thread(f).join(); });
    };
    ClamshellLink link{[&](std::function<void(std::optional<bool>)> done) {
                           if (!c.connected) return done(std::nullopt);
                           if (c.answerQuery) later([done, d = c.disabled] { done(d); });
                       },
                       [&](bool value, std::function<void(bool, std::string)> done) {
                           writes.push_back(value);
                           if (c.answerWrite) later([done, f = c.failWrite] { done(!f, f ? "失败" : "已恢复"); });
                       }};
    const auto start = runtime.now();
    EXPECT_EQ(control::restoreClamshellSleepAtQuit(runtime, link), c.outcome)
        << control::clamshellQuitOutcomeName(c.outcome);
    EXPECT_LE(runtime.now() - start, control::kClamshellQuitBudget) << "one second in all";
    EXPECT_EQ(writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClamshellQuit,
    ::testing::Values(
        QuitCase{"LidSleepUntouched", true, false, true, true, false, ClamshellQuitOutcome::untouched, {}},
        QuitCase{"Restored", true, true, true, true, false, ClamshellQuitOutcome::restored, {false}},
        QuitCase{"HelperRefuses", true, true, true, true, true, ClamshellQuitOutcome::failed, {false}},
        QuitCase{"NoConnection", false, true, true, true, false, ClamshellQuitOutcome::unanswered, {}},
        QuitCase{"QueryUnanswered", true, true, false, true, false, ClamshellQuitOutcome::unanswered, {}},
        QuitCase{"WriteUnanswered", true, true, true, false, false, ClamshellQuitOutcome::unanswered, {false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClamshellQuitBudget, ASilentHelperCostsExactlyTheBudget) {
    platform::VirtualRuntime runtime;
    ClamshellLink silent{[](auto) {}, [](bool, auto) {}};
    const auto start = runtime.now();
    EXPECT_EQ(control::restoreClamshellSleepAtQuit(runtime, silent), ClamshellQuitOutcome::unanswered);
    EXPECT_EQ(runtime.now() - start, control::kClamshellQuitBudget);
}

// The quit asks before its other steps; the second of budget runs from the question, and an
// answer that came meanwhile is used at once.
TEST(ClamshellQuitBudget, RunsFromTheQuestionBesideTheOtherSteps) {
    platform::VirtualRuntime runtime;
    const auto begin = runtime.now();
    control::ClamshellQuitRestore silent(runtime, ClamshellLink{[](auto) {}, [](bool, auto) {}});
    runtime.advance(200ms);  // the termination pause
    EXPECT_EQ(silent.finish(), ClamshellQuitOutcome::unanswered);
    EXPECT_EQ(runtime.now() - begin, control::kClamshellQuitBudget);
    EXPECT_EQ(silent.finish(), ClamshellQuitOutcome::unanswered) << "once";

    std::vector<bool> writes;
    ClamshellLink answering{
        [&](std::function<void(std::optional<bool>)> done) { runtime.main().postAfter(50ms, [done] { done(true); }); },
        [&](bool value, std::function<void(bool, std::string)> done) {
            writes.push_back(value);
            done(true, "合盖禁睡已关闭（恢复系统默认）");
        }};
    control::ClamshellQuitRestore restore(runtime, answering);
    runtime.advance(200ms);
    const auto waited = runtime.now();
    EXPECT_EQ(restore.finish(), ClamshellQuitOutcome::restored);
    EXPECT_EQ(runtime.now(), waited) << "the answer was already in";
    EXPECT_EQ(writes, std::vector<bool>{false});
}

// --- The energy cards -------------------------------------------------------------------------

TEST(EnergyCardModel, PoliciesAndTheirSwitches) {
    struct Case {
        LowPowerModePolicy policy;
        const char* label;
        bool battery;
        bool adapter;
    };
    const Case cases[] = {{LowPowerModePolicy::alwaysOff, "始终关闭", false, false},
                          {LowPowerModePolicy::alwaysOn, "始终开启", true, true},
                          {LowPowerModePolicy::batteryOnly, "仅使用电池时", true, false},
                          {LowPowerModePolicy::adapterOnly, "仅使用电源适配器时", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(lowPowerPolicyLabel(c.policy), c.label);
        EXPECT_EQ(policySwitches(c.policy), std::make_pair(c.battery, c.adapter));
        EXPECT_EQ(policyFromSwitches(c.battery, c.adapter), c.policy);
        const auto targets = highPowerTargetsFor(c.policy);
        EXPECT_EQ(targets.battery, c.battery);
        EXPECT_EQ(targets.adapter, c.adapter);
    }
    EXPECT_FALSE(lowPowerPickerEnabled(false, false));
    EXPECT_FALSE(lowPowerPickerEnabled(true, true));
    EXPECT_TRUE(lowPowerPickerEnabled(true, false));
}

TEST(EnergyCardModel, PowerStatusTakesTheFirstMatchingRule) {
    struct Case {
        const char* name;
        bool plugged;
        bool charging;
        bool live;
        double power;
        double input;
        const char* text;
    };
    const Case cases[] = {
        {"discharging", false, false, true, -7.34, 0, "放电中 · 7.3 W"},
        {"charging", true, true, true, 31.26, 50, "充电中 · 31.3 W"},
        {"chargingNegative", true, true, false, -0.2, 0, "充电中 · 0.0 W"},
        {"liveInput", true, false, true, -1, 23.4, "电源已连接 · 实际输入 23.4 W"},
        {"connectedOnly", true, false, false, 0, 23.4, "电源已连接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        telemetry::BatteryStatus status;
        status.isPluggedIn = c.plugged;
        status.isCharging = c.charging;
        status.hasLivePowerTelemetry = c.live;
        status.power = c.power;
        status.adapterInputPower = c.input;
        EXPECT_EQ(powerStatusText(status).toStdString(), c.text);
    }
    EXPECT_EQ(timeRowLabel(true), "充满时间");
    EXPECT_EQ(timeRowLabel(false), "剩余时间");
}

TEST(EnergyCardModel, ThresholdSegmentsInTheirOrder) {
    EXPECT_EQ(energyThresholdLabel(core::EnergyUsageThreshold::low), "低使用率");
    EXPECT_EQ(energyThresholdLabel(core::EnergyUsageThreshold::medium), "中等使用量（macOS 默认值）");
    EXPECT_EQ(energyThresholdLabel(core::EnergyUsageThreshold::high), "高使用率");
}

// --- On the charge engine ---------------------------------------------------------------------

using Writes = std::vector<std::string>;

class CareOnEngine : public control::testing::ChargeFixture {
protected:
    std::shared_ptr<core::SettingsManager> settings;
    void SetUp() override {
        store("chargeLimit", 80);
        store("autoDischargeEnabled", false);
        settings = std::make_shared<core::SettingsManager>();
    }
    LowPowerModePolicy shownPolicy() const {
        return policyFromSwitches(service->lowPowerOnBattery.get(), service->lowPowerOnAdapter.get());
    }
};

TEST_F(CareOnEngine, LowPowerChoiceSendsBatteryThenAdapter) {
    helper->lowPowerSettings = control::LowPowerSettingsReply{true, true, true, ""};
    startService();
    ASSERT_EQ(shownPolicy(), LowPowerModePolicy::alwaysOn);
    helper->takeCalls();
    helper->answer = control::testing::FakeHelper::Answer::Manual;

    LowPowerPolicyRequest::start(service, settings.get(), LowPowerModePolicy::adapterOnly);
    EXPECT_EQ(settings->lowPowerModePolicy.get(), LowPowerModePolicy::adapterOnly) << "stored at once";
    EXPECT_EQ(helper->takeWrites(), Writes{"setLowPowerMode:0:battery"});
    EXPECT_TRUE(service->isUpdatingLowPowerMode.get());
    runtime.runUntilIdle();
    EXPECT_TRUE(helper->takeWrites().empty()) << "the adapter request waits for the first";

    helper->answerNext();
    runtime.runUntilIdle();
    EXPECT_EQ(helper->takeWrites(), Writes{"setLowPowerMode:1:adapter"});
    while (helper->pendingCount() > 0) {
        helper->answerNext();
        runtime.runUntilIdle();
    }
    EXPECT_EQ(shownPolicy(), LowPowerModePolicy::adapterOnly) << "the picker follows the read-back switches";
    EXPECT_EQ(defaults().string("lowPowerModePolicy"), std::optional<std::string>("adapterOnly"));
}

TEST_F(CareOnEngine, SecondRequestGoesOutAfterAFailedFirst) {
    startService();
    helper->takeCalls();
    // A transport failure ends the call exactly once with a failure, as the client does.
    helper->scripted.push_back(control::HelperReply{false, "Helper 无响应"});
    LowPowerPolicyRequest::start(service, settings.get(), LowPowerModePolicy::alwaysOn);
    runtime.runUntilIdle();
    EXPECT_EQ(helper->takeWrites(), (Writes{"setLowPowerMode:1:battery", "setLowPowerMode:1:adapter"}));
    EXPECT_FALSE(service->isUpdatingLowPowerMode.get()) << "the in-flight flag fell after the failure";
    EXPECT_TRUE(service->lowPowerOnAdapter.get());
    EXPECT_FALSE(service->lowPowerOnBattery.get()) << "the failed request changed nothing";
}

TEST_F(CareOnEngine, RequestWithoutTheSettingsStoresOnly) {
    helper->version = "0.1.20";
    startService();
    ASSERT_FALSE(service->lowPowerSettingsAvailable.get());
    helper->takeCalls();
    LowPowerPolicyRequest::start(service, settings.get(), LowPowerModePolicy::batteryOnly);
    runtime.runUntilIdle();
    EXPECT_TRUE(helper->takeWrites().empty());
    EXPECT_EQ(settings->lowPowerModePolicy.get(), LowPowerModePolicy::batteryOnly);
}

TEST_F(CareOnEngine, ARequestWaitingWhenTheServiceGoesIsDropped) {
    startService();
    helper->answer = control::testing::FakeHelper::Answer::Never;
    LowPowerPolicyRequest::start(service, settings.get(), LowPowerModePolicy::alwaysOn);
    service->cleanup(control::QuitCharging::KeepHolding);
    service.reset();
    runtime.runUntilIdle();  // nothing left to send to; the leak check sees the request gone
}

struct OptimisedCase {
    const char* name;
    std::optional<std::string> version;
    bool stored;
    std::optional<std::string> message;
};
void PrintTo(const OptimisedCase& c, std::ostream* os) {
    *os << c.name;
}
class OptimisedFlip : public CareOnEngine, public ::testing::WithParamInterface<OptimisedCase> {};

TEST_P(OptimisedFlip, StoresOnlyWhatTheHelperSwitched) {
    const auto& c = GetParam();
    helper->version = c.version;
    startService();
    flipOptimisedCharging(service, settings, true);
    EXPECT_TRUE(service->isUpdatingSmartCharging.get()) << "the switch is disabled meanwhile";
    EXPECT_FALSE(settings->disableSystemOptimisedCharging.get()) << "not stored before the reply";
    runtime.runUntilIdle();
    EXPECT_FALSE(service->isUpdatingSmartCharging.get());
    EXPECT_EQ(settings->disableSystemOptimisedCharging.get(), c.stored);
    EXPECT_EQ(service->smartChargingStatusMessage.get(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OptimisedFlip,
    ::testing::Values(OptimisedCase{"NewEnough", "0.1.62", true, std::nullopt},
                      OptimisedCase{"NumericallyNewer", "0.1.100", true, std::nullopt},
                      OptimisedCase{"TooOld", "0.1.61", false,
                                    "需要重新安装特权辅助工具（设置 → 其他 → 特权辅助工具）后才能控制优化电池充电"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptimisedChargingModel, StatusLineOnlyForAKnownSupportedFeature) {
    EXPECT_EQ(optimisedChargingStatusLine(true, true), std::optional<QString>("系统当前状态：已开启"));
    EXPECT_EQ(optimisedChargingStatusLine(true, false), std::optional<QString>("系统当前状态：已禁用"));
    EXPECT_FALSE(optimisedChargingStatusLine(true, std::nullopt));
    EXPECT_FALSE(optimisedChargingStatusLine(false, false));
    EXPECT_FALSE(optimisedChargingStatusLine(std::nullopt, true));
}

}  // namespace
}  // namespace voltaro::window
