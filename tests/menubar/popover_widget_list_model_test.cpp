/*
 * Checks the popover's decisions as plain values: which cards, chips, banners and buttons follow
 * from given flags, and the exact texts they carry. The install flow is tested with fake services
 * that keep each completion callback, so a test decides when an install finishes and then drains
 * the runtime to let the result take effect. Connection changes are made by hand in the same way,
 * which lets the tests tell a pending install from one already noticed.
 */
#include "app/menubar/popover_widget_list_model.h"

#include <gtest/gtest.h>

#include <set>

#include "app/menubar/helper_install_flow.h"
#include "platform/runtime.h"
#include "tests/menubar/popover_banner_fakes.h"

using namespace voltaro::menubar;
using voltaro::core::PopoverWidgetKey;
using K = PopoverWidgetKey;

namespace {

// The set is captured by copy, so the returned function stays valid after the argument is gone.
std::function<bool(K)> onlyOn(std::set<K> on) {
    return [on](K key) { return on.count(key) > 0; };
}
std::function<bool(K)> allOn() {
    return [](K) { return true; };
}
const std::vector<std::string> kDefaultOrder = voltaro::core::popoverWidgetAllKeys();

// The signature has three parts split by bars: app names, card keys, and 1 or 0 for the update
// banner. Cards pass through displayedWidgets first, so a card that is hidden leaves the signature
// as well.
std::string signatureOf(const WidgetListState& state, std::vector<std::string> apps = {}, bool ready = false,
                        bool dismissed = false) {
    return popoverLayoutSignature(apps, displayedWidgets(state), ready, dismissed);
}

// The state holds the order, the flag lookup, edit mode and whether a port is connected, in that
// sequence.
struct ListCase {
    const char* name;
    WidgetListState state;
    std::vector<std::string> apps;
    bool ready, dismissed;
    std::string signature;
};

// Ports needs more than its flag: with specs and ports on and nothing connected the result is
// "|specs|0", while edit mode gives "|specs,ports|0". Of four apps only the first three count, and
// a dismissed update reads 0 just like none at all.
TEST(PopoverWidgetList, CardsAndSignatureFollowOrderFlagsPortsAndEditMode) {
    const ListCase cases[] = {
        {"documented example",
         {kDefaultOrder, onlyOn({K::highUsage, K::specs}), false, false},
         {},
         false,
         false,
         "|highUsage,specs|0"},
        {"all flags off", {kDefaultOrder, onlyOn({}), false, false}, {"a"}, false, false, "a||0"},
        {"ports on, nothing connected",
         {kDefaultOrder, onlyOn({K::ports, K::specs}), false, false},
         {},
         false,
         false,
         "|specs|0"},
        {"ports in edit mode",
         {kDefaultOrder, onlyOn({K::ports, K::specs}), true, false},
         {},
         false,
         false,
         "|specs,ports|0"},
        {"ports connected", {kDefaultOrder, onlyOn({K::ports}), false, true}, {}, false, false, "|ports|0"},
        {"normalized order with an unknown string dropped",
         {{"ports", "specs", "highUsage", "powerMode", "health", "levelGraph", "tempGraph", "wattsGraph",
           "capacityGraph"},
          allOn(),
          false,
          true},
         {},
         false,
         false,
         "|ports,specs,highUsage,powerMode,health,levelGraph,tempGraph,wattsGraph,capacityGraph|0"},
        {"a string that is no key makes no card",
         {{"ports", "nonsense", "specs"}, allOn(), false, true},
         {},
         false,
         false,
         "|ports,specs|0"},
        {"three top apps only",
         {kDefaultOrder, onlyOn({}), false, false},
         {"a", "b", "c", "d"},
         false,
         false,
         "a,b,c||0"},
        {"staged update", {kDefaultOrder, onlyOn({}), false, false}, {}, true, false, "||1"},
        {"staged update dismissed", {kDefaultOrder, onlyOn({}), false, false}, {}, true, true, "||0"},
    };
    for (const auto& c : cases) EXPECT_EQ(signatureOf(c.state, c.apps, c.ready, c.dismissed), c.signature) << c.name;
}

TEST(PopoverWidgetList, SettingsNormalizeTheStoredOrderBeforeTheList) {
    // Unknown strings dropped, missing keys appended in declaration order.
    WidgetListState state{{"ports", "nonsense", "specs"}, allOn(), true, false};
    // All flags are on and edit mode is set, yet two cards come out: the list skips the unknown
    // string and adds no key that the order lacks.
    EXPECT_EQ(displayedWidgets(state), (std::vector<K>{K::ports, K::specs}));
}

TEST(PopoverWidgetList, SystemCheckFilterDropsTheChargeLimitItemOnlyWhileNativeControlIsReady) {
    std::vector<SystemCheckItem> onlyLimit{{"充电上限", true}, {"优化电池充电", false}};
    // With the limit item filtered out, only the item without a warning remains, so the result
    // turns false; unfiltered, the limit's own warning counts.
    EXPECT_FALSE(hasWarnings(filteredSystemCheckItems(onlyLimit, true)));
    EXPECT_TRUE(hasWarnings(filteredSystemCheckItems(onlyLimit, false)));
    std::vector<SystemCheckItem> two{{"充电上限", true}, {"优化电池充电", true}};
    auto kept = filteredSystemCheckItems(two, true);
    // Stops the test on a wrong size, since the next line reads the first element.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].title, "优化电池充电");
}

TEST(PopoverWidgetList, UpdateBannerNeedsAStagedUndismissedVersion) {
    EXPECT_TRUE(showsUpdateBanner(true, false, "2.4.1"));
    EXPECT_FALSE(showsUpdateBanner(true, true, "2.4.1"));
    EXPECT_FALSE(showsUpdateBanner(false, false, "2.4.1"));
    // A missing version hides the banner even when the update is staged and not dismissed.
    EXPECT_FALSE(showsUpdateBanner(true, false, std::nullopt));
    // The text adds the "v" itself and keeps the suffix, so callers pass the bare version.
    EXPECT_EQ(updateBannerText("2.4.1-beta"), "v2.4.1-beta 已就绪，重启即可应用");
}

TEST(PopoverWidgetList, NamesSymbolsAndHelpTexts) {
    struct Case {
        K key;
        const char* name;
        const char* chip;
    };
    const Case cases[] = {
        {K::highUsage, "高功耗应用程序", "cpu"}, {K::specs, "规格", "waveform.path.ecg"},
        {K::powerMode, "电源模式", "bolt"},      {K::health, "电池健康", "info.circle"},
        {K::ports, "接口", "cable.connector"},   {K::levelGraph, "电池电量", "battery.100"},
        {K::tempGraph, "电池温度", "flame"},     {K::wattsGraph, "功耗", "bolt.fill"},
        {K::capacityGraph, "最大容量", "heart"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widgetDisplayName(c.key), c.name);
        EXPECT_EQ(widgetChipSymbol(c.key), c.chip);
    }
    EXPECT_EQ(removeButtonHelp(K::ports), "移除「接口」小工具");
    // The second argument tells whether the widget is already on: false offers to add it, true to
    // remove it.
    EXPECT_EQ(chipHelp(K::health, false), "点击添加「电池健康」");
    EXPECT_EQ(chipHelp(K::health, true), "点击移除「电池健康」");
}

TEST(PopoverEditPanel, ChipsOnlyForSwitchedOffKeysInTheRowsFixedOrder) {
    const auto& rows = editRows();
    EXPECT_STREQ(rows[0].title, "添加小工具");
    EXPECT_STREQ(rows[1].title, "添加图表");
    // Default flags: highUsage, specs and ports on, so power mode and health remain.
    auto defaults = onlyOn({K::highUsage, K::specs, K::ports});
    // Chips are the row's keys minus those switched on: five keys less highUsage, specs and ports
    // leave two.
    EXPECT_EQ(chipsFor(rows[0], defaults), (std::vector<K>{K::powerMode, K::health}));
    EXPECT_EQ(chipsFor(rows[1], defaults),
              (std::vector<K>{K::levelGraph, K::tempGraph, K::wattsGraph, K::capacityGraph}));
    EXPECT_TRUE(chipsFor(rows[0], allOn()).empty());
    // Specs comes before highUsage here, the reverse of the default card order, so the rows must
    // not be derived from that order.
    EXPECT_EQ(chipsFor(rows[0], onlyOn({})),
              (std::vector<K>{K::specs, K::highUsage, K::powerMode, K::health, K::ports}));
}

TEST(PopoverPowerMode, TheClickAsksForTheOppositeOfWhatIsShown) {
    EXPECT_EQ(powerModeRow(true).statusText, "低电量模式已开启");
    EXPECT_EQ(powerModeRow(false).statusText, "已关闭");
    // The argument is the state being shown, so true leads to disable.
    EXPECT_EQ(powerModeAction(true), PowerModeAction::disable);
    EXPECT_EQ(powerModeAction(false), PowerModeAction::enable);
}

TEST(PopoverHelperBanner, TextsAndButtonsFollowInstallStateAndApproval) {
    using B = HelperBannerButton;
    struct Case {
        const char* name;
        HelperBannerInputs in;
        std::string text;
        std::vector<B> buttons;
    };
    // The settings button needs both the approval state and the macOS 13 input: the same 2 adds it
    // in the second case but not in the third. Once installed, the text changes and the install
    // buttons give way to retry and reinstall.
    const Case cases[] = {
        {"not installed",
         {false, "未注册", true, 0},
         "放电与 SMC 充电控制需要特权辅助工具（当前：未注册）",
         {B::install, B::installWithAdmin}},
        {"awaiting approval",
         {false, "等待批准", true, 2},
         "放电与 SMC 充电控制需要特权辅助工具（当前：等待批准）",
         {B::install, B::installWithAdmin, B::openSettings}},
        {"approval before macOS 13",
         {false, "未注册", false, 2},
         "放电与 SMC 充电控制需要特权辅助工具（当前：未注册）",
         {B::install, B::installWithAdmin}},
        {"installed, not connected",
         {true, "已启用", true, 1},
         "特权辅助工具已部署但未连上（当前：已启用），正在重试…",
         {B::retry, B::reinstall}},
    };
    for (const auto& c : cases) {
        auto model = helperBanner(c.in);
        EXPECT_EQ(model.text, c.text) << c.name;
        EXPECT_EQ(model.buttons, c.buttons) << c.name;
    }
    EXPECT_EQ(helperBannerButtonTitle(B::openSettings), "打开系统设置");
}

// The flow refers to the services and the runtime's main queue, so it is declared last: built
// after them and destroyed before them. Each test gets its own fixture, so counts and recorded
// installs start empty.
class HelperInstallFlowTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::menubar::testing::FakeBannerServices services;
    HelperInstallFlow flow{services, runtime.main()};
};

TEST_F(HelperInstallFlowTest, ASubmittedInstallNotifiesOnceTheConnectionIsVerified) {
    runtime.runUntilIdle();
    flow.install();
    EXPECT_EQ(flow.message(), std::nullopt);
    ASSERT_EQ(services.installs.size(), 1u);
    // Plays the helper's answer by calling the stored completion with a success flag and a detail
    // text.
    services.installs[0](true, "等待用户批准");
    // Moved to the main queue before it touches anything.
    EXPECT_EQ(flow.message(), std::nullopt);
    runtime.runUntilIdle();
    EXPECT_EQ(flow.message(), "已提交安装：等待用户批准");
    // A submitted install is not yet a success; the notice waits for the connection.
    EXPECT_EQ(services.successes, 0);
    services.connected.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(services.successes, 1);
    // The first connection used up the wait, so dropping and returning must leave the count at 1.
    services.connected.set(false);
    services.connected.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(services.successes, 1);
}

TEST_F(HelperInstallFlowTest, AlreadyConnectedNotifiesAtOnceAndFailuresNever) {
    services.connected.set(true);
    runtime.runUntilIdle();
    flow.installWithAdmin();
    // The admin route shows its message at once, before any completion, unlike install() in the
    // test above.
    EXPECT_EQ(flow.message(), "正在请求管理员授权…");
    services.adminInstalls[0](true, "安装完成");
    runtime.runUntilIdle();
    EXPECT_EQ(flow.message(), "安装完成");
    // Already connected, so the completion and the notice fall within one drain.
    EXPECT_EQ(services.successes, 1);
    flow.install();
    services.installs[0](false, "注册失败");
    runtime.runUntilIdle();
    EXPECT_EQ(flow.message(), "注册失败");
    // The connection is still up here, which shows that a failed install notifies nobody even
    // then.
    EXPECT_EQ(services.successes, 1);
}

TEST_F(HelperInstallFlowTest, ANewerInstallDropsAPendingOneAndARetryKeepsIt) {
    runtime.runUntilIdle();
    flow.install();
    services.installs[0](true, "等待用户批准");
    runtime.runUntilIdle();
    EXPECT_TRUE(flow.awaitingConnection());
    // The retry after the approval connects; the install it follows is noticed once.
    flow.retry();
    EXPECT_EQ(flow.message(), "正在重连…");
    EXPECT_EQ(services.retries, 1);
    // Retry replaces the message but leaves the pending wait alone.
    EXPECT_TRUE(flow.awaitingConnection());
    services.connected.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(services.successes, 1);
    // Disconnects so that the next install has to wait again and is not noticed straight away.
    services.connected.set(false);
    runtime.runUntilIdle();

    // A second install awaiting approval, then a third: only the third is noticed.
    flow.install();
    // Index 1 is the second install() call; retries and admin installs are recorded separately and
    // do not shift it.
    services.installs[1](true, "等待用户批准");
    runtime.runUntilIdle();
    EXPECT_TRUE(flow.awaitingConnection());
    flow.installWithAdmin();
    // The wait is dropped when the new install is requested, not when it completes, so a
    // connection arriving in between counts for neither.
    EXPECT_FALSE(flow.awaitingConnection());
    services.connected.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(services.successes, 1) << "the dropped install was noticed";
    // Disconnected before the admin install completes, so its notice comes from the later
    // connection and raises the count from 1 to 2.
    services.connected.set(false);
    services.adminInstalls[0](true, "安装完成");
    runtime.runUntilIdle();
    services.connected.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(services.successes, 2);

    // A late completion of an install a retry followed keeps the retry's message line.
    flow.install();
    flow.retry();
    // Without this the flow would still be connected from the step above, and the late completion
    // would have nothing to wait for.
    services.connected.set(false);
    services.installs[2](true, "晚到");
    runtime.runUntilIdle();
    // The late text is discarded because the retry came after the install, but the completion
    // still starts a wait for the connection.
    EXPECT_EQ(flow.message(), "正在重连…");
    EXPECT_TRUE(flow.awaitingConnection());
}

}  // namespace
