// The menu-bar and helper settings' rules without a display: the chip flow's measure and place,
// the preview's items, texts and order, the live reorder, the page's reset and clear, the status
// chips, the slider bindings, the helper section's look and its flow with the busy flag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/settings/helper_section_model.h"
#include "app/window/settings/menubar_items_model.h"
#include "app/window/widgets/chip_flow_layout.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

using namespace voltaro;
using namespace voltaro::window;
using namespace voltaro::window::settings;

namespace {

// The layout writes into a vector the caller provides, so it is sized to the number of chips
// first. The origins come back in the order of the chips.
std::vector<ChipOrigin> place(const ChipFlowLayout& flow, const ChipBounds& bounds,
                              const std::vector<ChipSize>& chips) {
    std::vector<ChipOrigin> origins(chips.size());
    flow.placeSubviews(bounds, chips, origins);
    return origins;
}

TEST(ChipFlowLayoutTest, MeasuresAndPlacesTheDocumentedCases) {
    const double inf = std::numeric_limits<double>::infinity();
    // No proposed width and an infinite one both mean a single row without wrapping. A finite
    // width is kept as the measured width even when the rows are narrower or a chip is wider, so
    // two rows of 60 in 100 still measure 100.
    struct Case {
        const char* name;
        std::optional<double> proposed;
        std::vector<ChipSize> chips;
        ChipSize size;
        std::vector<ChipOrigin> origins;  // placed in bounds as wide as the measured width
    } cases[] = {
        {"no chips, finite width", 200.0, {}, {200, 0}, {}},
        {"no chips, no width", std::nullopt, {}, {0, 0}, {}},
        {"no chips, infinite width", inf, {}, {0, 0}, {}},
        {"no width: one row", std::nullopt, {{40, 20}, {30, 26}, {50, 18}}, {136, 26}, {{0, 0}, {48, 0}, {86, 0}}},
        {"infinite width: one row", inf, {{40, 20}, {30, 26}}, {78, 26}, {{0, 0}, {48, 0}}},
        {"narrow rows keep the proposed width", 100.0, {{60, 20}, {60, 20}}, {100, 48}, {{0, 0}, {0, 28}}},
        {"a wide chip overflows its own row", 50.0, {{80, 20}, {20, 20}}, {50, 48}, {{0, 0}, {0, 28}}},
        {"width 0: a row each", 0.0, {{10, 10}, {10, 12}, {10, 14}}, {0, 52}, {{0, 0}, {0, 18}, {0, 38}}},
        {"166 fits three of 50", 166.0, {{50, 20}, {50, 20}, {50, 20}}, {166, 20}, {{0, 0}, {58, 0}, {116, 0}}},
        {"165 wraps the third", 165.0, {{50, 20}, {50, 24}, {50, 16}}, {165, 48}, {{0, 0}, {58, 0}, {0, 32}}},
        {"tops aligned in a row", 300.0, {{40, 10}, {40, 30}, {40, 20}}, {300, 30}, {{0, 0}, {48, 0}, {96, 0}}},
    };
    // With a gap of 8, three chips of 50 need 50 + 8 + 50 + 8 + 50 = 166, so 165 sends the third
    // to a new row. That row starts at 32, the tallest chip of the first row (24) plus the gap.
    const ChipFlowLayout flow{8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipSize size = flow.sizeThatFits(c.proposed, c.chips);
        EXPECT_EQ(size, c.size);
        // Placing happens in the width that measuring returned, so both steps must break the rows
        // at the same chips. If they differed, the reported height would not fit the placed chips.
        EXPECT_EQ(place(flow, {0, 0, size.width, 999}, c.chips), c.origins);
    }
}

TEST(ChipFlowLayoutTest, PlacingStartsAtTheBoundsOriginAndIgnoresTheirHeight) {
    const ChipFlowLayout flow{8};
    std::vector<ChipSize> chips{{50, 20}, {50, 20}, {50, 20}};
    // Origins are absolute: the second chip lands at 10 + 50 + 8 = 68. The third would end at 176,
    // past the right edge at 175, so it wraps to x 10 and y 5 + 20 + 8 = 33.
    EXPECT_EQ(place(flow, {10, 5, 165, 0}, chips), (std::vector<ChipOrigin>{{10, 5}, {68, 5}, {10, 33}}));
    EXPECT_EQ(place(flow, {10, 5, 165, 1000}, chips), place(flow, {10, 5, 165, 0}, chips));
}

// Members are built in the order they are declared, and that order matters here: the logger takes
// the runtime and a folder of the sandbox, and the settings take the logger.
class MenubarItemsTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};

    // Clears the item flags first, so nothing left on by a default or an earlier case can appear
    // beside the ones asked for.
    void only(std::initializer_list<core::Setting<bool> core::SettingsManager::*> flags) {
        clearMenubarItems(settings);
        for (auto flag : flags) (settings.*flag).set(true);
    }
    std::vector<std::string> ids(const telemetry::BatteryStatus& s) {
        std::vector<std::string> out;
        for (const auto& item : selectedMenubarItems(s, settings)) out.push_back(item.id);
        return out;
    }
    // An empty result means the item is not in the list at all, which is how a case states that a
    // reading hides an item whose flag is on.
    std::optional<std::string> text(const telemetry::BatteryStatus& s, const std::string& id) {
        for (const auto& item : selectedMenubarItems(s, settings))
            if (item.id == id) return item.text;
        return std::nullopt;
    }
};

// The lower bounds are exclusive: a temperature of 0.5 and a voltage of 0.05 are still hidden, and
// so is NaN. Signs are dropped and milliamperes become amperes, so -1534 reads 1.53A. Whole watts
// round halves to even, so -2.5 reads 2W, and 125 minutes split into 2h5m.
TEST_F(MenubarItemsTest, TextsAndConditionsOfThePreview) {
    using M = core::SettingsManager;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        core::Setting<bool> M::*flag;
        std::function<void(telemetry::BatteryStatus&)> reading;
        const char* id;
        std::optional<std::string> text;
    } cases[] = {
        {"no temperature reading", &M::showTemperature, [](auto& s) { s.temperature = 0; }, "temp", std::nullopt},
        {"temperature at the bound", &M::showTemperature, [](auto& s) { s.temperature = 0.5; }, "temp", std::nullopt},
        {"temperature NaN", &M::showTemperature, [nan](auto& s) { s.temperature = nan; }, "temp", std::nullopt},
        {"temperature 31.24", &M::showTemperature, [](auto& s) { s.temperature = 31.24; }, "temp", "31.2°"},
        {"voltage 0.05", &M::showVoltage, [](auto& s) { s.voltage = 0.05; }, "voltage", std::nullopt},
        {"voltage 12.6", &M::showVoltage, [](auto& s) { s.voltage = 12.6; }, "voltage", "12.60V"},
        {"amperage -1534", &M::showCurrent, [](auto& s) { s.amperage = -1534; }, "current", "1.53A"},
        {"percentage 79.5", &M::showPercentageInIcon, [](auto& s) { s.percentage = 79.5; }, "percentage", "80%"},
        {"health 87.4", &M::showMaxCapacity, [](auto& s) { s.healthPercentage = 87.4; }, "maxCapacity", "容量 87%"},
        {"cycles", &M::showCycleCount, [](auto& s) { s.cycleCount = 412; }, "cycles", "循环 412"},
        {"live charge power -12.4", &M::showPower,
         [](auto& s) {
             // With live telemetry the text comes from the battery's charge power, -12.4 shown as
             // 12W. The general power of 30 is set to a different number so that a mix-up would
             // show.
             s.hasLivePowerTelemetry = true;
             s.batteryChargePower = -12.4;
             s.power = 30;
         },
         "power", "12W"},
        {"power halves round to even", &M::showPower, [](auto& s) { s.power = -2.5; }, "power", "2W"},
        {"adapter power without an adapter", &M::showAdapterPower, [](auto&) {}, "adapterPower", "0W"},
        {"adapter current 0", &M::showAdapterCurrent, [](auto& s) { s.adapterCurrent = 0; }, "adapterCurrent",
         std::nullopt},
        {"adapter voltage 20.04", &M::showAdapterVoltage, [](auto& s) { s.adapterVoltage = 20.04; }, "adapterVoltage",
         "20.0V"},
        {"time to empty 125 min", &M::showTimeRemaining, [](auto& s) { s.timeToEmpty = 125; }, "time", "2h5m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        only({c.flag});
        // Each case starts from a fresh status and changes just its own reading; the adapter power
        // case relies on the untouched defaults to give 0W.
        telemetry::BatteryStatus s;
        c.reading(s);
        EXPECT_EQ(text(s, c.id), c.text);
    }
}

TEST_F(MenubarItemsTest, TheStoredOrderAppliesAtLastOccurrencesAndUnlistedItemsFollowInTableOrder) {
    using M = core::SettingsManager;
    telemetry::BatteryStatus s;
    // Without a reading above the bound the temperature item would be left out, whatever its flag
    // says.
    s.temperature = 30;
    only({&M::showPercentageInIcon, &M::showCycleCount, &M::showTemperature, &M::showTimeRemaining});
    EXPECT_EQ(ids(s), (std::vector<std::string>{"percentage", "cycles", "temp", "time"}));
    // The two listed ids come first in their stored order; percentage and temp are not listed, so
    // they follow in the order of the line above.
    settings.menubarItemOrder.set({"time", "cycles"});
    EXPECT_EQ(ids(s), (std::vector<std::string>{"time", "cycles", "percentage", "temp"}));
    // "cycles" is listed twice and counts at its last place, behind "time". "voltage" is listed
    // but switched off, so it leaves no trace in the result.
    settings.menubarItemOrder.set({"cycles", "time", "voltage", "cycles"});
    EXPECT_EQ(ids(s), (std::vector<std::string>{"time", "cycles", "percentage", "temp"}));
    clearMenubarItems(settings);
    EXPECT_TRUE(ids(s).empty());
}

// The dragged id is taken out and put back directly before the target. Dragging a onto c leaves b,
// c and then gives b, a, c, so no drop can make a chip the last one. An empty result means there
// is nothing to store, while a move that ends in the same order is still returned.
TEST(MenubarReorderTest, DropEnteredMovesTheDraggedIdBeforeTheTarget) {
    const std::vector<std::string> shown{"a", "b", "c"};
    struct Case {
        const char* name;
        std::optional<std::string> dragging;
        std::string target;
        std::optional<std::vector<std::string>> stored;
    } cases[] = {
        {"no drag", std::nullopt, "b", std::nullopt},
        {"onto itself", "b", "b", std::nullopt},
        {"dragged id not shown", "x", "b", std::nullopt},
        {"target not shown", "a", "x", std::nullopt},
        {"onto the left neighbour swaps", "b", "a", std::vector<std::string>{"b", "a", "c"}},
        {"onto the right neighbour keeps the order", "a", "b", std::vector<std::string>{"a", "b", "c"}},
        {"the last onto the first", "c", "a", std::vector<std::string>{"c", "a", "b"}},
        {"never after the last chip", "a", "c", std::vector<std::string>{"b", "a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reorderForDropEntered(shown, c.dragging, c.target), c.stored);
    }
    // With no chips shown, neither id can be found, so there is nothing to store.
    EXPECT_EQ(reorderForDropEntered({}, std::string("a"), "b"), std::nullopt);
}

TEST_F(MenubarItemsTest, ResetAndClearWriteThePagesOwnValues) {
    // The stored order, the hidden icon and the interval get unusual values here because the reset
    // must leave them alone. The spacing and the low-power colour get values that it must replace.
    settings.menubarItemOrder.set({"time", "cycles"});
    settings.hideMenubarIcon.set(true);
    settings.updateInterval.set(9);
    settings.menuBarItemSpacing.set(12);
    settings.lowPowerColorEnabled.set(false);
    resetMenubarItems(settings);
    telemetry::BatteryStatus s;
    s.percentage = 64;
    // The reset leaves percentage as the single item on, although the stored order names two
    // others. An order entry does not switch an item on.
    EXPECT_EQ(ids(s), (std::vector<std::string>{"percentage"}));
    EXPECT_TRUE(settings.lowPowerColorEnabled.get());
    EXPECT_FALSE(settings.showMacOSStatus.get());
    EXPECT_EQ(settings.menuBarItemSpacing.get(), 6);
    EXPECT_EQ(settings.menubarItemOrder.get(), (std::vector<std::string>{"time", "cycles"}));
    EXPECT_TRUE(settings.hideMenubarIcon.get());
    EXPECT_EQ(settings.updateInterval.get(), 9);
    // An item switched on later returns to its stored place.
    settings.showCycleCount.set(true);
    EXPECT_EQ(ids(s), (std::vector<std::string>{"cycles", "percentage"}));

    // Set to false after the reset turned it on, to show that clearing, unlike resetting, does not
    // write the colour setting. The spacing keeps its 6 as well.
    settings.lowPowerColorEnabled.set(false);
    clearMenubarItems(settings);
    EXPECT_TRUE(ids(s).empty());
    EXPECT_FALSE(settings.lowPowerColorEnabled.get());
    EXPECT_EQ(settings.menuBarItemSpacing.get(), 6);
    EXPECT_EQ(platform::UserDefaults::standard().boolean("showPercentageInIcon"), false);
}

// The expected flags stand in the order of the returned chips: calibration, temperature, sailing,
// limit. The temperature bound is inclusive, so 38 against 38 is active and 37.99 is not. A
// completed calibration still counts as active, and a limit of 100 lights the last chip where 80
// does not.
TEST(MenubarStatusChipsTest, ActiveAtTheirBounds) {
    using control::CalibrationPhase;
    struct Case {
        const char* name;
        StatusChipInputs inputs;
        std::array<bool, 4> active;
    } cases[] = {
        {"all idle", {CalibrationPhase::idle, 30, 38, false, 80}, {false, false, false, false}},
        {"completed calibration counts", {CalibrationPhase::completed, 30, 38, false, 80}, {true, false, false, false}},
        {"temperature at the threshold", {CalibrationPhase::idle, 38, 38, false, 80}, {false, true, false, false}},
        {"just below the threshold", {CalibrationPhase::idle, 37.99, 38, false, 80}, {false, false, false, false}},
        {"sailing", {CalibrationPhase::idle, 30, 38, true, 80}, {false, false, true, false}},
        {"limit exactly 100", {CalibrationPhase::idle, 30, 38, false, 100}, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chips = statusChips(c.inputs);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(chips[i].active, c.active[i]) << chips[i].label;
    }
}

TEST(MenubarSliderBindingsTest, ConvertToAndFromTheSliders) {
    // Rounding takes halves away from zero, 2.5 to 3 and -2.5 to -3. Truncation drops the fraction
    // towards zero, so 19.7 gives 19 and -2.5 gives -2.
    struct Case {
        double value;
        std::int64_t rounded, truncated;
    } cases[] = {{2.5, 3, 2}, {2.49, 2, 2}, {-2.5, -3, -2}, {19.7, 20, 19}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(roundedSliderValue(c.value), c.rounded) << c.value;
        EXPECT_EQ(truncatedSliderValue(c.value), c.truncated) << c.value;
    }
    // The interval row lifts values below 2 to 2 but sets no upper cap at 45.
    EXPECT_EQ(intervalRowValue(1), 2);
    EXPECT_EQ(intervalRowValue(45), 45);
    EXPECT_EQ(menuItemSpacingText(6.5), "6 pt");  // printf rounds halves to even
    EXPECT_EQ(menuItemSpacingText(7.5), "8 pt");
    EXPECT_EQ(updateIntervalText(45), "45 秒");
    EXPECT_EQ(rightClickOption(core::RightClickBehavior::quickToggle).description, "右键点击时快速切换充电限制开关");
    EXPECT_EQ(magsafeOption(core::MagSafeLEDMode::alwaysOff).description, "始终关闭指示灯");
}

// Being connected decides first, then being installed. The daemon's status text enters the detail
// just in the installed but unconnected case. A pending approval adds the settings button when the
// helper is not installed; once it is registered, removal is the one button offered. The note goes
// with the box for a missing helper.
TEST(HelperSectionLookTest, BoxAndButtonsFollowTheHelpersState) {
    struct Case {
        const char* name;
        HelperFacts facts;
        HelperBox box;
        std::string detail;
        std::vector<HelperButton> buttons;
        bool note;
    } cases[] = {
        {"connected",
         {true, true, "已连接", false},
         HelperBox::connected,
         "已连接：放电与 SMC 充电控制可用",
         {HelperButton::uninstall},
         false},
        {"registered, awaiting approval",
         {true, false, "待批准", true},
         HelperBox::installedNotConnected,
         "已安装但尚未连接（守护进程：待批准）——正在自动重连",
         {HelperButton::uninstall},
         false},
        {"not installed",
         {false, false, "未注册", false},
         HelperBox::notInstalled,
         "放电、SMC 充电控制与合盖禁睡将无法使用。请用下方按钮安装：推荐「用管理员密码安装」，一次授权立即生效。",
         {HelperButton::install, HelperButton::installWithAdmin},
         true},
        {"not installed, approval pending",
         {false, false, "待批准", true},
         HelperBox::notInstalled,
         "放电、SMC 充电控制与合盖禁睡将无法使用。请用下方按钮安装：推荐「用管理员密码安装」，一次授权立即生效。",
         {HelperButton::install, HelperButton::installWithAdmin, HelperButton::openSettings},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperSectionLook look = helperSectionLook(c.facts);
        EXPECT_EQ(look.box, c.box);
        EXPECT_EQ(look.detail, c.detail);
        EXPECT_EQ(look.buttons, c.buttons);
        EXPECT_EQ(look.showsNote, c.note);
    }
    // The hint is rich text, so the quotes inside the command are expected as entities while the
    // code tags stay as markup.
    EXPECT_EQ(helperHintHtml(),
              "若仍无法连接，可在终端执行 <code>log show --predicate &#39;process == &quot;VoltaroHelper&quot;&#39; "
              "--last 5m</code> 查看守护进程日志。");
}

// Completions held until the test releases them, as the administrator script's would be.
class HeldHelperServices final : public HelperSectionServices {
public:
    // Completions are stored in the order of the requests, so a test can count how many got
    // through and answer a chosen one later.
    std::vector<Completion> installs, adminInstalls, uninstalls;
    bool synchronous = false;
    int opened = 0;
    bool isInstalled() const override { return false; }
    bool isConnected() const override { return false; }
    std::string daemonStatusText() const override { return "未注册"; }
    bool approvalPending() const override { return false; }
    platform::Cancellable observe(std::function<void()>) override { return {}; }
    void install(Completion done) override {
        // Here the completion runs before install() has returned, which lets a test check that the
        // flow copes with an answer given inside its own call.
        if (synchronous) return done(true, "安装成功");
        installs.push_back(std::move(done));
    }
    void installWithAdmin(Completion done) override { adminInstalls.push_back(std::move(done)); }
    void uninstall(Completion done) override { uninstalls.push_back(std::move(done)); }
    void openLoginItemsSettings() override { ++opened; }
};

// The first press sets the busy flag and the progress text; the three that follow must not reach
// the services, which the recorded completions show. The request ends when its message is applied,
// not when the completion is called.
TEST(HelperSectionFlowTest, ABusyRequestRefusesEveryFurtherPressUntilItsMessageIsApplied) {
    platform::VirtualRuntime runtime;
    HeldHelperServices services;
    platform::Published<std::optional<std::string>> message{std::string("旧消息")};
    HelperSectionFlow flow(services, runtime.main(), message);

    flow.installWithAdmin();
    EXPECT_EQ(message.get(), "正在请求管理员授权…");
    EXPECT_TRUE(flow.busy.get());
    flow.installWithAdmin();
    flow.install();
    flow.uninstall();
    EXPECT_EQ(services.adminInstalls.size(), 1u);
    EXPECT_TRUE(services.installs.empty());
    EXPECT_TRUE(services.uninstalls.empty());

    services.adminInstalls[0](true, "已通过管理员权限安装并启动 Helper");
    // Applied after one hop to the main queue, not inside the completion.
    EXPECT_EQ(message.get(), "正在请求管理员授权…");
    EXPECT_TRUE(flow.busy.get());
    runtime.runUntilIdle();
    EXPECT_EQ(message.get(), "已通过管理员权限安装并启动 Helper");
    EXPECT_FALSE(flow.busy.get());

    flow.uninstall();
    EXPECT_EQ(message.get(), "正在卸载（可能需要一次管理员授权）…");
    // Unlike the administrator install, the removal applies its message and drops the busy flag
    // inside the completion, with no turn of the queue between.
    services.uninstalls[0](true, "Helper 已卸载");
    EXPECT_EQ(message.get(), "Helper 已卸载");
    EXPECT_FALSE(flow.busy.get());
}

TEST(HelperSectionFlowTest, InstallClearsTheMessageAndPrefixesOnlyASuccess) {
    platform::VirtualRuntime runtime;
    HeldHelperServices services;
    services.synchronous = true;
    platform::Published<std::optional<std::string>> message{std::string("旧消息")};
    HelperSectionFlow flow(services, runtime.main(), message);
    flow.install();
    // The services have already answered at this point, yet the old text is cleared and no new one
    // is shown: the result waits for the main queue even when the answer is immediate.
    EXPECT_EQ(message.get(), std::nullopt);
    runtime.runUntilIdle();
    EXPECT_EQ(message.get(), "已提交安装：安装成功");

    services.synchronous = false;
    flow.install();
    // A failure is shown as it came. The "已提交安装：" prefix belongs to the success above.
    services.installs[0](false, "安装特权助手需要 macOS 13 或更高版本");
    runtime.runUntilIdle();
    EXPECT_EQ(message.get(), "安装特权助手需要 macOS 13 或更高版本");
    flow.openLoginItemsSettings();
    EXPECT_EQ(services.opened, 1);
}

// The flow is destroyed at the end of the inner scope while its completion is still held, as when
// the page closes during an authorisation. The message outlives it and must keep the progress
// text, so a late answer may not write through the dead flow.
TEST(HelperSectionFlowTest, ACompletionAfterThePageHasGoneTouchesNothing) {
    platform::VirtualRuntime runtime;
    HeldHelperServices services;
    platform::Published<std::optional<std::string>> message;
    {
        HelperSectionFlow flow(services, runtime.main(), message);
        flow.installWithAdmin();
    }
    services.adminInstalls[0](true, "已通过管理员权限安装并启动 Helper");
    runtime.runUntilIdle();
    EXPECT_EQ(message.get(), "正在请求管理员授权…");
}

}  // namespace
