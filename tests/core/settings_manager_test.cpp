/*
 * Checks how the settings manager loads, stores, resets and publishes its settings. A manager
 * takes its values from the standard defaults domain when it is built; setting a stored value
 * changes it in memory, writes its key and runs its side effect if it has one. The tests therefore
 * prepare the store, build a manager and change something, and where the file matters they drop
 * the in-memory stores with relaunch() and see what a new manager reads from disk. A table of
 * closures near the end puts stored settings of different types through the same check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "platform/darwin_notify.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

using namespace voltaro::core;
using platform::UserDefaults;
using platform::Value;

namespace {

// The logger takes the runtime and a folder in the sandbox, so both are declared before it. The
// test framework builds a new fixture for each test.
class SettingsManagerTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    AppLogger logger{&runtime, sandbox.home() / "logs"};

    // Asks for the store anew on each use and keeps no reference, because relaunch() resets the
    // stores.
    UserDefaults& standard() { return UserDefaults::standard(); }
    std::unique_ptr<SettingsManager> make() {
        return std::make_unique<SettingsManager>(UserDefaults::kStandardDomain, logger);
    }
    // Drops the in-memory stores so the next store reads the file on disk again.
    std::unique_ptr<SettingsManager> relaunch() {
        // The reset must come before make(): a manager built first would take its values from the
        // old store in memory.
        UserDefaults::resetAll();
        return make();
    }
};

// The stored keys after a reset: every reset setting that is stored, minus the removed date.
// The charge limit, the heat threshold, the LED mode and the optimised-charging preference are
// the machine's state that other owners apply at their start: a reset leaves them.
const std::set<std::string> kResetKeys = {"autoDischarge",
                                          "dischargeTarget",
                                          "sailingMode",
                                          "sailingRange",
                                          "showDockIcon",
                                          "appearance",
                                          "systemMenuBarShowsPercentage",
                                          "reduceTransparency",
                                          "appLanguage",
                                          "showPercentageInIcon",
                                          "lowPowerColorEnabled",
                                          "showMaxCapacity",
                                          "showMacOSCapacity",
                                          "showMacOSStatus",
                                          "showCycleCount",
                                          "showTemperature",
                                          "showTimeRemaining",
                                          "showCurrent",
                                          "showVoltage",
                                          "showPower",
                                          "showSystemLoad",
                                          "showAdapterInfo",
                                          "showChargeLimitStatus",
                                          "showSailingStatus",
                                          "showCalibrationStatus",
                                          "showSystemCheck",
                                          "menuItemSpacing",
                                          "updateInterval",
                                          "rightClickBehavior",
                                          "menubarItemOrder",
                                          "hideMenubarIcon",
                                          "completelyDisableSleep",
                                          "flipDockEnabled",
                                          "showDesktopPowerGraph",
                                          "flipDockShowsPercentage",
                                          "flipDockPositionOffset",
                                          "flipDockShowOnLaunch",
                                          "autoLaunch",
                                          "lowPowerMode",
                                          "overheatProtection",
                                          "backgroundUpdateInterval",
                                          "automaticallyCheckForUpdates",
                                          "automaticallyInstallUpdates",
                                          "updateCheckInterval",
                                          "skippedUpdateVersion",
                                          "acceptBetaUpdates",
                                          "accentColorChoice",
                                          "stopChargingOnAppQuit",
                                          "stopChargingWhenSleeping",
                                          "showWindowOnLaunch",
                                          "lockSettingsWhileSleepDisabled",
                                          "displayOffWhenInactivePolicy",
                                          "lockScreenWhenClosed",
                                          "lowPowerModePolicy",
                                          "highPowerModePolicy",
                                          "backgroundDashboardRefresh",
                                          "diagnosticLogging",
                                          "magsafeIndicateChargeLimit",
                                          "magsafeBlinkOrangeOnDischarge",
                                          "popoverShowPowerMode",
                                          "popoverShowTempGraph",
                                          "popoverShowWattsGraph",
                                          "popoverShowCapacityGraph",
                                          "showPortsInPopover",
                                          "showPortsTechnicalDetails",
                                          "popoverWidgetOrder"};

// Reduces a snapshot to its key names, so that it can be compared with kResetKeys in one step
// whatever the values are.
std::set<std::string> keysOf(const platform::Dictionary& d) {
    std::set<std::string> out;
    for (const auto& [k, v] : d) out.insert(k);
    return out;
}

}  // namespace

TEST_F(SettingsManagerTest, FreshUserGetsEveryDefaultAndCreationWritesNothing) {
    // An old key that creation is expected to delete. With it in place, an empty snapshot proves
    // two things at once: the key is gone, and no default was written.
    standard().set("menuBarStyle", "compact").ok();
    auto s = make();
    EXPECT_TRUE(standard().snapshot().empty()) << "creation only removes the legacy key";
    EXPECT_EQ(s->chargeLimit.get(), 80);
    EXPECT_TRUE(s->autoDischargeEnabled.get());
    EXPECT_EQ(s->dischargeTarget.get(), 70);
    EXPECT_EQ(s->sailingRange.get(), 5);
    EXPECT_EQ(s->appearance.get(), AppearanceMode::system);
    EXPECT_EQ(s->magsafeLEDMode.get(), MagSafeLEDMode::normal);
    EXPECT_EQ(s->rightClickBehavior.get(), RightClickBehavior::openMenu);
    EXPECT_EQ(s->appsEnergyThreshold.get(), EnergyUsageThreshold::medium);
    EXPECT_EQ(s->displayOffWhenInactivePolicy.get(), DisplayOffPolicy::mirrorMacOS);
    EXPECT_EQ(s->highPowerModePolicy.get(), LowPowerModePolicy::alwaysOff);
    EXPECT_EQ(s->accentColorChoice.get(), AccentColorChoice::system);
    // menuBarItemSpacing and menuItemSpacing are two separate settings: the first is an integer
    // that a reset leaves alone, the second a double that a reset puts back.
    EXPECT_EQ(s->menuBarItemSpacing.get(), 6);
    EXPECT_DOUBLE_EQ(s->menuItemSpacing.get(), 6.0);
    EXPECT_DOUBLE_EQ(s->overheatThreshold.get(), 38.0);
    EXPECT_DOUBLE_EQ(s->flipDockPositionOffset.get(), 0.0);
    EXPECT_EQ(s->updateCheckInterval.get(), 86400);
    EXPECT_TRUE(s->menubarItemOrder.get().empty());
    EXPECT_EQ(s->popoverWidgetOrder.get(), popoverWidgetAllKeys());
    EXPECT_EQ(s->popoverWidgetOrder.get().size(), 9u);
    EXPECT_EQ(s->popoverStylePreset.get(), "");
    EXPECT_EQ(s->skippedUpdateVersion.get(), "");
    EXPECT_FALSE(s->lastUpdateCheckDate.get().has_value());
    EXPECT_FALSE(s->popoverEditMode.get());
    EXPECT_FALSE(s->draggingPopoverWidget.get().has_value());
    EXPECT_TRUE(s->stopChargingOnAppQuit.get());
    EXPECT_TRUE(s->flipDockShowOnLaunch.get());
    EXPECT_FALSE(s->diagnosticLogging.get());
}

TEST_F(SettingsManagerTest, EverySettingRoundTripsThroughTheDefaultsFile) {
    auto date = platform::dateFromSeconds1970(1'800'000'000.0);
    {
        // The manager lives in this block alone, so it is destroyed before the relaunch and cannot
        // hand its values on through memory.
        auto s = make();
        s->chargeLimit.set(65);
        s->autoDischargeEnabled.set(false);
        s->sailingModeEnabled.set(true);
        s->appearance.set(AppearanceMode::dark);
        s->appLanguage.set(AppLanguage::chinese);
        s->appsEnergyThreshold.set(EnergyUsageThreshold::high);
        s->highPowerModePolicy.set(LowPowerModePolicy::batteryOnly);
        s->menuItemSpacing.set(4.5);
        s->flipDockPositionOffset.set(-12.25);
        s->overheatThreshold.set(41.0);
        s->menubarItemOrder.set({"adapterPower", "maxCapacity"});
        // A list shorter than the nine known keys comes back as stored. Loading does not add the
        // missing widgets; normalizedPopoverWidgetOrder() does that when asked.
        s->popoverWidgetOrder.set({"ports", "specs"});
        s->popoverStylePreset.set("powerUser");
        s->lastUpdateCheckDate.set(date);
        s->skippedUpdateVersion.set("2.0.1");
        s->popoverEditMode.set(true);
        s->draggingPopoverWidget.set("ports");
    }
    auto file = platform::paths::preferencesFile(UserDefaults::kStandardDomain);
    // No save call was made, so the writes behind set() must already have created the file.
    ASSERT_TRUE(std::filesystem::exists(file));
    auto s = relaunch();
    EXPECT_EQ(s->chargeLimit.get(), 65);
    EXPECT_FALSE(s->autoDischargeEnabled.get());
    EXPECT_TRUE(s->sailingModeEnabled.get());
    EXPECT_EQ(s->appearance.get(), AppearanceMode::dark);
    EXPECT_EQ(s->appLanguage.get(), AppLanguage::chinese);
    EXPECT_EQ(s->appsEnergyThreshold.get(), EnergyUsageThreshold::high);
    EXPECT_EQ(s->highPowerModePolicy.get(), LowPowerModePolicy::batteryOnly);
    EXPECT_DOUBLE_EQ(s->menuItemSpacing.get(), 4.5);
    EXPECT_DOUBLE_EQ(s->flipDockPositionOffset.get(), -12.25);
    EXPECT_DOUBLE_EQ(s->overheatThreshold.get(), 41.0);
    EXPECT_EQ(s->menubarItemOrder.get(), (std::vector<std::string>{"adapterPower", "maxCapacity"}));
    EXPECT_EQ(s->popoverWidgetOrder.get(), (std::vector<std::string>{"ports", "specs"}));
    EXPECT_EQ(s->popoverStylePreset.get(), "powerUser");
    ASSERT_TRUE(s->lastUpdateCheckDate.get().has_value());
    // Compared within a millisecond, because the conversion to and from floating-point seconds
    // need not be exact.
    EXPECT_NEAR(platform::secondsSince1970(*s->lastUpdateCheckDate.get()), 1'800'000'000.0, 1e-3);
    EXPECT_EQ(s->skippedUpdateVersion.get(), "2.0.1");
    EXPECT_FALSE(s->popoverEditMode.get()) << "edit mode lives in memory only";
    EXPECT_FALSE(s->draggingPopoverWidget.get().has_value());
    // Looks at the raw store, because a round trip through the same class would pass even with a
    // wrong key or format.
    auto stored = UserDefaults::standard().snapshot();
    EXPECT_EQ(stored.at("appLanguage"), Value("zh-Hans"));
    EXPECT_EQ(stored.at("autoDischarge"), Value(false)) << "stored under its own key";
    EXPECT_EQ(stored.at("sailingMode"), Value(true));
    // Both were set above, so their absence shows that set() wrote nothing for them.
    EXPECT_FALSE(stored.count("popoverEditMode"));
    EXPECT_FALSE(stored.count("draggingPopoverWidget"));
}

// One stored value and the result it must lead to. The check is a function because the settings
// have different types; it gets the manager that was built from the value.
struct StoredCase {
    const char* name;
    const char* key;
    Value stored;
    std::function<bool(const SettingsManager&)> check;
};

// Text settings do not agree on numbers: the skipped version reads 2 as "2", while the style
// preset turns 3 into its empty default. A date given as a number is not converted but counts as
// absent.
TEST_F(SettingsManagerTest, MistypedOrUnknownStoredValuesFallBack) {
    // An enum needs its exact text. The charge limit takes 85.0 but neither 85.5 nor the text 85,
    // which fall back to 80. The heat threshold takes the integer 40 but not the text 40, which
    // falls back to 38. A widget list with one element that is not text is dropped as a whole.
    const std::vector<StoredCase> cases = {
        {"appearance in other capitalisation", "appearance", Value("Dark"),
         [](const SettingsManager& s) { return s.appearance.get() == AppearanceMode::system; }},
        {"appearance exact", "appearance", Value("dark"),
         [](const SettingsManager& s) { return s.appearance.get() == AppearanceMode::dark; }},
        {"energy threshold unknown", "appsEnergyThreshold", Value("huge"),
         [](const SettingsManager& s) { return s.appsEnergyThreshold.get() == EnergyUsageThreshold::medium; }},
        {"energy threshold low", "appsEnergyThreshold", Value("low"),
         [](const SettingsManager& s) { return s.appsEnergyThreshold.get() == EnergyUsageThreshold::low; }},
        {"display policy keepOn", "displayOffWhenInactivePolicy", Value("keepOn"),
         [](const SettingsManager& s) { return s.displayOffWhenInactivePolicy.get() == DisplayOffPolicy::keepOn; }},
        {"display policy other", "displayOffWhenInactivePolicy", Value("KeepOn"),
         [](const SettingsManager& s) {
             return s.displayOffWhenInactivePolicy.get() == DisplayOffPolicy::mirrorMacOS;
         }},
        {"language case name", "appLanguage", Value("english"),
         [](const SettingsManager& s) { return s.appLanguage.get() == AppLanguage::system; }},
        {"enum stored as number", "rightClickBehavior", Value(2),
         [](const SettingsManager& s) { return s.rightClickBehavior.get() == RightClickBehavior::openMenu; }},
        {"charge limit as text", "chargeLimit", Value("85"),
         [](const SettingsManager& s) { return s.chargeLimit.get() == 80; }},
        {"charge limit fractional", "chargeLimit", Value(85.5),
         [](const SettingsManager& s) { return s.chargeLimit.get() == 80; }},
        {"charge limit as whole double", "chargeLimit", Value(85.0),
         [](const SettingsManager& s) { return s.chargeLimit.get() == 85; }},
        {"bool as text", "showDockIcon", Value("YES"),
         [](const SettingsManager& s) { return s.showDockIcon.get() == false; }},
        {"bool as one", "showDockIcon", Value(1), [](const SettingsManager& s) { return s.showDockIcon.get(); }},
        {"bool as two", "showCycleCount", Value(2), [](const SettingsManager& s) { return s.showCycleCount.get(); }},
        {"double as integer", "overheatThreshold", Value(40),
         [](const SettingsManager& s) { return s.overheatThreshold.get() == 40.0; }},
        {"double as text", "overheatThreshold", Value("40"),
         [](const SettingsManager& s) { return s.overheatThreshold.get() == 38.0; }},
        {"preset as number", "popoverStylePreset", Value(3),
         [](const SettingsManager& s) { return s.popoverStylePreset.get().empty(); }},
        {"widget order empty", "popoverWidgetOrder", Value(platform::Array{}),
         [](const SettingsManager& s) { return s.popoverWidgetOrder.get() == popoverWidgetAllKeys(); }},
        {"widget order not texts", "popoverWidgetOrder", Value(platform::Array{Value("ports"), Value(1)}),
         [](const SettingsManager& s) { return s.popoverWidgetOrder.get() == popoverWidgetAllKeys(); }},
        {"widget order kept unchanged", "popoverWidgetOrder",
         Value(platform::Array{Value("x"), Value("specs"), Value("specs")}),
         [](const SettingsManager& s) {
             // An unknown key and a repeat survive loading; it is the empty or mistyped list above
             // that gives way to the default.
             return s.popoverWidgetOrder.get() == std::vector<std::string>{"x", "specs", "specs"};
         }},
        {"menubar order empty stays empty", "menubarItemOrder", Value(platform::Array{}),
         [](const SettingsManager& s) { return s.menubarItemOrder.get().empty(); }},
        {"date as number", "lastUpdateCheckDate", Value(12345.0),
         [](const SettingsManager& s) { return !s.lastUpdateCheckDate.get().has_value(); }},
        {"skipped version as number", "skippedUpdateVersion", Value(2),
         [](const SettingsManager& s) { return s.skippedUpdateVersion.get() == "2"; }},
        {"skipped version as list", "skippedUpdateVersion", Value(platform::Array{Value("1")}),
         [](const SettingsManager& s) { return s.skippedUpdateVersion.get().empty(); }},
    };
    for (const auto& c : cases) {
        // The order of the steps matters: forget the stores of the previous case, delete its keys,
        // store the one value, then relaunch so that the value is read from the file and not from
        // memory.
        UserDefaults::resetAll();
        ASSERT_TRUE(standard().removeAll().ok());
        ASSERT_TRUE(standard().set(c.key, c.stored).ok());
        auto s = relaunch();
        EXPECT_TRUE(c.check(*s)) << c.name;
    }
}

TEST_F(SettingsManagerTest, CorruptDefaultsFileIsKeptAsideAndDefaultsApply) {
    auto file = platform::paths::preferencesFile(UserDefaults::kStandardDomain);
    std::filesystem::create_directories(file.parent_path());
    // The text breaks off in the middle of the integer, so it cannot be parsed as a property list;
    // the 7 must not show up as a limit.
    std::ofstream(file) << "<?xml version=\"1.0\"?><plist><dict><key>chargeLimit</key><integer>7";
    platform::LogCapture capture;
    // The store has to be dropped here, or it could go on with what it holds in memory and not
    // meet the damaged file.
    auto s = relaunch();
    EXPECT_EQ(s->chargeLimit.get(), 80);
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) keptAside = true;
    EXPECT_TRUE(keptAside) << "the damaged file is kept for inspection";
    // Shows that saving works again after the damage: 90 has to come back from a newly written
    // file.
    s->chargeLimit.set(90);
    EXPECT_EQ(relaunch()->chargeLimit.get(), 90);
}

TEST_F(SettingsManagerTest, ResetTouchesExactlyItsListAndKeepsTheOthers) {
    auto s = make();
    // Two groups are changed here: settings that a reset must leave, whose values are checked at
    // the end, and the check date, edit mode and diagnostic logging, which it must put back.
    s->showAdapterPower.set(true);
    s->menuBarItemSpacing.set(9);
    s->popoverStylePreset.set("minimalist");
    s->showHighUsageInPopover.set(false);
    s->autoCatchUpMissedTasks.set(false);
    s->draggingPopoverWidget.set("specs");
    s->lastUpdateCheckDate.set(runtime.wallNow());
    s->chargeLimit.set(60);
    s->popoverEditMode.set(true);
    s->diagnosticLogging.set(true);
    // Empties the store but not the manager, which keeps its values in memory. What the store
    // holds after the reset is therefore just what the reset wrote.
    ASSERT_TRUE(standard().removeAll().ok());

    int willChange = 0;
    auto token = s->observeWillChange([&] { ++willChange; });
    s->resetToDefaults();
    // 66 stored keys, plus the check date and edit mode, which are reset but leave no key: 66 + 2
    // = 68. A setting added to the reset raises this number, and its key belongs in kResetKeys if
    // it is stored.
    EXPECT_EQ(willChange, 68);
    EXPECT_EQ(keysOf(standard().snapshot()), kResetKeys);
    EXPECT_FALSE(standard().contains("lastUpdateCheckDate"));
    EXPECT_FALSE(standard().contains("chargeLimit")) << "the charge service's key is left alone";
    EXPECT_FALSE(standard().contains("overheatThreshold"));
    // The store has no chargeLimit key, yet the manager still has 60: the reset neither wrote the
    // key nor changed the value.
    EXPECT_EQ(s->chargeLimit.get(), 60);
    EXPECT_FALSE(s->popoverEditMode.get());
    EXPECT_TRUE(s->showAdapterPower.get());
    EXPECT_EQ(s->menuBarItemSpacing.get(), 9);
    EXPECT_EQ(s->popoverStylePreset.get(), "minimalist");
    EXPECT_FALSE(s->showHighUsageInPopover.get());
    EXPECT_FALSE(s->autoCatchUpMissedTasks.get());
    EXPECT_EQ(s->draggingPopoverWidget.get(), std::optional<std::string>("specs"));
    // A reset runs side effects too: the false for systemMenuBarShowsPercentage is also copied to
    // this second domain.
    EXPECT_EQ(UserDefaults::domain("com.apple.menuextra.battery").object("ShowPercent"), Value(false));
}

TEST_F(SettingsManagerTest, SettingPublishesWritesAndRunsItsEffect) {
    auto s = make();
    // sink() calls back at once with the current value, so the first entry is false before
    // anything is set.
    std::vector<bool> seen;
    auto sub = s->showPercentageInIcon.sink([&](const bool& v) { seen.push_back(v); });
    std::vector<std::string> posted;
    // The observer gets its calls on the main queue, so runUntilIdle() has to run before posted is
    // read.
    auto observer = platform::distributedNotifications().addObserver(
        "com.apple.menuextra.battery.ShowPercentDidChange", runtime.main(),
        [&](const platform::DistributedNotification& n) { posted.push_back(n.name); });
    s->showPercentageInIcon.set(true);
    s->showPercentageInIcon.set(true);
    runtime.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true})) << "current value first, then every set";
    EXPECT_EQ(standard().object("showPercentageInIcon"), Value(true));

    s->systemMenuBarShowsPercentage.set(true);
    EXPECT_EQ(standard().object("systemMenuBarShowsPercentage"), Value(true));
    EXPECT_EQ(UserDefaults::domain("com.apple.menuextra.battery").object("ShowPercent"), Value(true));
    runtime.runUntilIdle();
    // Two settings were changed but one notification came: showPercentageInIcon posts none,
    // systemMenuBarShowsPercentage posts one.
    EXPECT_EQ(posted.size(), 1u);
    UserDefaults::resetAll();
    EXPECT_EQ(UserDefaults::domain("com.apple.menuextra.battery").object("ShowPercent"), Value(true))
        << "the suite is persisted in its own file";
}

TEST_F(SettingsManagerTest, DiagnosticLoggingSwitchesTheFileLog) {
    auto s = make();
    // The setting acts on the logger that the manager was built with, which is the fixture's own;
    // that is why the test can log through it directly and see the effect.
    s->diagnosticLogging.set(true);
    logger.log("hello", "App");
    // Lines reach the file through queued work, so the usage is read after the queue has run dry.
    runtime.runUntilIdle();
    auto usage = logger.currentUsage();
    EXPECT_EQ(usage.files, 1);
    EXPECT_GT(usage.bytes, 0);
    s->diagnosticLogging.set(false);
    // Logged after the switch went off, so it must not reach the file, whereas hello stays and a
    // closing line is added.
    logger.log("dropped", "App");
    runtime.runUntilIdle();
    std::ifstream in(sandbox.home() / "logs" / "voltaro.log");
    // Reads the raw characters with their line breaks. The extra parentheses keep this from being
    // parsed as a function declaration.
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("hello"), std::string::npos);
    EXPECT_EQ(all.find("dropped"), std::string::npos);
    EXPECT_NE(all.find("=== 日志关闭 "), std::string::npos);
}

TEST_F(SettingsManagerTest, SharedAndAppInstanceAreSeparateObjects) {
    // Shared, because the app instance is held weakly and needs an owner elsewhere; this variable
    // is the one owner.
    auto app = std::shared_ptr<SettingsManager>(make());
    SettingsManager::setAppInstance(app);
    EXPECT_EQ(SettingsManager::appInstance(), app);
    // Calling shared() here also makes sure that its object exists before 70 is stored, so it
    // cannot load that value from the store later.
    EXPECT_NE(&SettingsManager::shared(), app.get());
    app->chargeLimit.set(70);
    EXPECT_NE(SettingsManager::shared().chargeLimit.get(), 70) << "a change through one is not seen by the other";
    std::weak_ptr<SettingsManager> weak = app;
    // Releases the last owner; appInstance() then has to give null and not a dangling pointer.
    app.reset();
    EXPECT_EQ(SettingsManager::appInstance(), nullptr) << "the handle is weak";
}

namespace {

// A value other than the default, of each setting type.
bool otherValue(bool v) {
    return !v;
}
// The charge limit 80 becomes 87. Nothing here keeps the result within a range, and the manager
// has to return it unchanged.
std::int64_t otherValue(std::int64_t v) {
    return v + 7;
}
double otherValue(double v) {
    // 1.25 has an exact binary form, so 38.0 becomes exactly 39.25 and the later comparison with
    // == holds.
    return v + 1.25;
}
std::string otherValue(const std::string& v) {
    return v + "x";
}
// Ignores the default: this list equals neither of the two list defaults, the empty menu bar order
// and the nine widget keys.
std::vector<std::string> otherValue(const std::vector<std::string>&) {
    return {"ports", "specs"};
}
std::optional<platform::Date> otherValue(const std::optional<platform::Date>&) {
    // The default date is absent, so a present one differs. It is a whole number of seconds, as
    // the value read back is compared with ==.
    return platform::dateFromSeconds1970(1'790'000'000);
}
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
E otherValue(E v) {
    // Takes the case after v in allCases and wraps round at the end: for LowPowerModePolicy,
    // alwaysOff gives alwaysOn and adapterOnly gives alwaysOff. The result differs from v as long
    // as the enum has two cases or more, and v has to be in the list.
    auto all = allCases<E>();
    auto it = std::find(all.begin(), all.end(), v);
    return *(++it == all.end() ? all.begin() : it);
}

// Hides the type of one setting behind three functions, so that settings of different types fit
// one vector. The functions take the manager as an argument, because the test applies them to two
// managers.
struct RoundTrip {
    // The member's name in the code, used in failure messages. The key in the store can differ, as
    // autoDischarge does for autoDischargeEnabled.
    std::string key;
    std::function<void(SettingsManager&)> setOther;
    std::function<bool(const SettingsManager&)> isOther;
    std::function<bool(const SettingsManager&)> isDefault;
};

// Builds a RoundTrip from a member name: #name makes the text, and s.name is the access in the
// three lambdas. The default is read from the setting itself, so the table needs no values, and a
// misspelt name does not compile.
#define ROUND_TRIP(name)                                                                                \
    RoundTrip {                                                                                         \
#name, [](SettingsManager& s) { s.name.set(otherValue(s.name.defaultValue())); },                     \
            [](const SettingsManager& s) { return s.name.get() == otherValue(s.name.defaultValue()); },       \
            [](const SettingsManager& s) { return s.name.get() == s.name.defaultValue(); } \
    }

// The stored settings are listed by hand. A new one belongs here, and both counts of 84 in the
// test below go up with it. Edit mode and the dragged widget are left out because they are not
// stored. The check date is in the list, though a reset leaves it without a key.
std::vector<RoundTrip> everyStoredSetting() {
    return {ROUND_TRIP(chargeLimit),
            ROUND_TRIP(autoDischargeEnabled),
            ROUND_TRIP(dischargeTarget),
            ROUND_TRIP(sailingModeEnabled),
            ROUND_TRIP(sailingRange),
            ROUND_TRIP(showDockIcon),
            ROUND_TRIP(appearance),
            ROUND_TRIP(systemMenuBarShowsPercentage),
            ROUND_TRIP(reduceTransparency),
            ROUND_TRIP(magsafeLEDMode),
            ROUND_TRIP(appLanguage),
            ROUND_TRIP(showPercentageInIcon),
            ROUND_TRIP(lowPowerColorEnabled),
            ROUND_TRIP(showMaxCapacity),
            ROUND_TRIP(showMacOSCapacity),
            ROUND_TRIP(showMacOSStatus),
            ROUND_TRIP(showCycleCount),
            ROUND_TRIP(showTemperature),
            ROUND_TRIP(showTimeRemaining),
            ROUND_TRIP(showCurrent),
            ROUND_TRIP(showVoltage),
            ROUND_TRIP(showPower),
            ROUND_TRIP(showSystemLoad),
            ROUND_TRIP(showAdapterInfo),
            ROUND_TRIP(showAdapterCurrent),
            ROUND_TRIP(showAdapterVoltage),
            ROUND_TRIP(showAdapterPower),
            ROUND_TRIP(menuBarItemSpacing),
            ROUND_TRIP(menubarItemOrder),
            ROUND_TRIP(hideMenubarIcon),
            ROUND_TRIP(completelyDisableSleep),
            ROUND_TRIP(showChargeLimitStatus),
            ROUND_TRIP(showSailingStatus),
            ROUND_TRIP(showCalibrationStatus),
            ROUND_TRIP(showSystemCheck),
            ROUND_TRIP(menuItemSpacing),
            ROUND_TRIP(updateInterval),
            ROUND_TRIP(rightClickBehavior),
            ROUND_TRIP(appsEnergyThreshold),
            ROUND_TRIP(showProcessesInHighUsage),
            ROUND_TRIP(showHighUsageInPopover),
            ROUND_TRIP(showSpecsInPopover),
            ROUND_TRIP(showHealthInPopover),
            ROUND_TRIP(showPortsInPopover),
            ROUND_TRIP(showPortsTechnicalDetails),
            ROUND_TRIP(showLevelGraphInPopover),
            ROUND_TRIP(popoverStylePreset),
            ROUND_TRIP(popoverAnimationEnabled),
            ROUND_TRIP(popoverShowPowerMode),
            ROUND_TRIP(popoverShowTempGraph),
            ROUND_TRIP(popoverShowWattsGraph),
            ROUND_TRIP(popoverShowCapacityGraph),
            ROUND_TRIP(popoverWidgetOrder),
            ROUND_TRIP(autoCatchUpMissedTasks),
            ROUND_TRIP(stopChargingOnAppQuit),
            ROUND_TRIP(stopChargingWhenSleeping),
            ROUND_TRIP(showWindowOnLaunch),
            ROUND_TRIP(lockSettingsWhileSleepDisabled),
            ROUND_TRIP(displayOffWhenInactivePolicy),
            ROUND_TRIP(lockScreenWhenClosed),
            ROUND_TRIP(lowPowerModePolicy),
            ROUND_TRIP(highPowerModePolicy),
            ROUND_TRIP(backgroundDashboardRefresh),
            ROUND_TRIP(diagnosticLogging),
            ROUND_TRIP(magsafeIndicateChargeLimit),
            ROUND_TRIP(magsafeBlinkOrangeOnDischarge),
            ROUND_TRIP(acceptBetaUpdates),
            ROUND_TRIP(accentColorChoice),
            ROUND_TRIP(flipDockEnabled),
            ROUND_TRIP(showDesktopPowerGraph),
            ROUND_TRIP(disableSystemOptimisedCharging),
            ROUND_TRIP(flipDockShowsPercentage),
            ROUND_TRIP(flipDockPositionOffset),
            ROUND_TRIP(flipDockShowOnLaunch),
            ROUND_TRIP(autoLaunch),
            ROUND_TRIP(lowPowerModeEnabled),
            ROUND_TRIP(overheatProtectionEnabled),
            ROUND_TRIP(overheatThreshold),
            ROUND_TRIP(backgroundUpdateInterval),
            ROUND_TRIP(automaticallyCheckForUpdates),
            ROUND_TRIP(automaticallyInstallUpdates),
            ROUND_TRIP(updateCheckInterval),
            ROUND_TRIP(lastUpdateCheckDate),
            ROUND_TRIP(skippedUpdateVersion)};
}

}  // namespace

TEST_F(SettingsManagerTest, AllEightyFourStoredSettingsLoadDefaultsAndRoundTrip) {
    auto settings = everyStoredSetting();
    ASSERT_EQ(settings.size(), 84u);
    auto s = make();
    // Compares with the setting's own defaultValue(), so this shows that loading from an empty
    // store yields the default; the literal values are pinned in the tests for a fresh user and
    // for the reset.
    for (const auto& r : settings) EXPECT_TRUE(r.isDefault(*s)) << r.key << " from an empty domain";
    // Changes the whole table before anything is read back, so two settings that wrote the same
    // key would collide: the count would be 83 and not 84.
    for (const auto& r : settings) r.setOther(*s);
    EXPECT_EQ(standard().snapshot().size(), 84u) << "one key per stored setting";
    // The first manager is still alive, but the new one reads the file through a new store and
    // shares no values with it.
    auto again = relaunch();
    for (const auto& r : settings) EXPECT_TRUE(r.isOther(*again)) << r.key << " after a relaunch";
}

TEST_F(SettingsManagerTest, ResetWritesEachDefaultUnderItsKey) {
    auto s = make();
    // The store is empty and the values are unchanged at this point, so the reset must write a key
    // even where the value already equals its default.
    s->resetToDefaults();
    // The 66 keys of kResetKeys with their values. Enums appear as their raw text and doubles as
    // 6.0 and 0.0. A key can differ from the member's name: sailingModeEnabled is stored as
    // sailingMode.
    const platform::Dictionary expected = {
        {"autoDischarge", Value(true)},
        {"dischargeTarget", Value(70)},
        {"sailingMode", Value(false)},
        {"sailingRange", Value(5)},
        {"showDockIcon", Value(false)},
        {"appearance", Value("system")},
        {"systemMenuBarShowsPercentage", Value(false)},
        {"reduceTransparency", Value(false)},
        {"appLanguage", Value("system")},
        {"showPercentageInIcon", Value(false)},
        {"lowPowerColorEnabled", Value(true)},
        {"showMaxCapacity", Value(true)},
        {"showMacOSCapacity", Value(false)},
        {"showMacOSStatus", Value(false)},
        {"showCycleCount", Value(true)},
        {"showTemperature", Value(true)},
        {"showTimeRemaining", Value(true)},
        {"showCurrent", Value(false)},
        {"showVoltage", Value(false)},
        {"showPower", Value(false)},
        {"showSystemLoad", Value(false)},
        {"showAdapterInfo", Value(false)},
        {"showChargeLimitStatus", Value(true)},
        {"showSailingStatus", Value(true)},
        {"showCalibrationStatus", Value(true)},
        {"showSystemCheck", Value(true)},
        {"menuItemSpacing", Value(6.0)},
        {"updateInterval", Value(5)},
        {"rightClickBehavior", Value("openMenu")},
        {"menubarItemOrder", Value(platform::Array{})},
        {"hideMenubarIcon", Value(false)},
        {"completelyDisableSleep", Value(false)},
        {"flipDockEnabled", Value(false)},
        {"showDesktopPowerGraph", Value(false)},
        {"flipDockShowsPercentage", Value(true)},
        {"flipDockPositionOffset", Value(0.0)},
        {"flipDockShowOnLaunch", Value(true)},
        {"autoLaunch", Value(false)},
        {"lowPowerMode", Value(false)},
        {"overheatProtection", Value(true)},
        {"backgroundUpdateInterval", Value(5)},
        {"automaticallyCheckForUpdates", Value(true)},
        {"automaticallyInstallUpdates", Value(true)},
        {"updateCheckInterval", Value(86400)},
        {"skippedUpdateVersion", Value("")},
        {"acceptBetaUpdates", Value(false)},
        {"accentColorChoice", Value("system")},
        {"stopChargingOnAppQuit", Value(true)},
        {"stopChargingWhenSleeping", Value(false)},
        {"showWindowOnLaunch", Value(false)},
        {"lockSettingsWhileSleepDisabled", Value(false)},
        {"displayOffWhenInactivePolicy", Value("mirrorMacOS")},
        {"lockScreenWhenClosed", Value(false)},
        {"lowPowerModePolicy", Value("alwaysOff")},
        {"highPowerModePolicy", Value("alwaysOff")},
        {"backgroundDashboardRefresh", Value(false)},
        {"diagnosticLogging", Value(false)},
        {"magsafeIndicateChargeLimit", Value(true)},
        {"magsafeBlinkOrangeOnDischarge", Value(true)},
        {"popoverShowPowerMode", Value(false)},
        {"popoverShowTempGraph", Value(false)},
        {"popoverShowWattsGraph", Value(false)},
        {"popoverShowCapacityGraph", Value(false)},
        {"showPortsInPopover", Value(true)},
        {"showPortsTechnicalDetails", Value(false)},
        {"popoverWidgetOrder",
         Value(platform::Array{Value("highUsage"), Value("specs"), Value("powerMode"), Value("health"), Value("ports"),
                               Value("levelGraph"), Value("tempGraph"), Value("wattsGraph"), Value("capacityGraph")})},
    };
    auto stored = standard().snapshot();
    // Catches surplus keys, which the loop over the expected ones would not see.
    EXPECT_EQ(stored.size(), expected.size());
    // The index operator adds an empty value for a missing key, so the gap shows up as a mismatch
    // under that key's name; the snapshot is a local variable that may change.
    for (const auto& [key, value] : expected) EXPECT_EQ(stored[key], value) << key;
}
