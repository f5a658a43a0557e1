// The sleep and energy pages, and the optimised-charging card, from the window's page
// factories on the whole path in one process, on virtual time: the simulated Mac, the real
// helper service, the real battery, charge and sleep services, the settings store. The cards
// are clicked as a user would; the machine and the helper's files show what came of it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/control/reference_behavior_service.h"
#include "app/control/sleep_service.h"
#include "app/core/app_logger.h"
#include "app/core/launch_at_login_service.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/views/high_usage_list.h"
#include "app/views/switch_toggle.h"
#include "app/window/care/battery_care_view.h"
#include "app/window/care/care_pickers.h"
#include "app/window/care/energy_cards.h"
#include "app/window/care/sleep_behavior_card.h"
#include "app/window/settings/section_rows.h"
#include "platform/backends.h"
#include "platform/linux/xdg_login_item.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "tests/support/embedded_helper_version.h"
#include "tests/support/machine_processes.h"
#include "tests/window/care_machine_fixture.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

class SleepEnergyOnTheMachine : public testing::CareMachineTest {
protected:
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};

    void start(const char* preset = sim::kDefaultPreset) {
        startMachine(preset, 70);
        if (HasFatalFailure()) return;
        addSettingsAndSleep(logger);
        runtime.advance(1s);
    }
    BatteryCareView* open(SidebarSection section) { return openCare(section, QSize(800, 900)); }
    platform::json::Json state() { return machine->mac.machine().state(); }
    platform::Value helperSleepConfig() {
        auto value = platform::plist::readFile(sandbox.systemRoot() / "helper" / "sleep-behavior.plist");
        return value ? *value : platform::Value();
    }
    SleepBehaviorCard* sleepCard() { return card<SleepBehaviorCard>(CareCardKind::sleepBehavior); }
};

TEST_F(SleepEnergyOnTheMachine, SleepPageShowsTheDefaultsAndEnablesTheLidSwitchOnTheReply) {
    start();
    ASSERT_TRUE(open(SidebarSection::sleepBehavior));
    auto* card = sleepCard();
    ASSERT_TRUE(card);
    auto* lid = card->toggle(SleepSetting::clamshell);
    EXPECT_FALSE(lid->isEnabled()) << "disabled until the helper has answered";
    runtime.runUntilIdle();
    ASSERT_TRUE(until([&] { return lid->isEnabled(); }));
    EXPECT_FALSE(lid->isChecked());
    EXPECT_TRUE(card->modeButtons()[0]->isSelected());
    EXPECT_FALSE(card->modeButtons()[1]->isSelected());
    EXPECT_TRUE(card->toggle(SleepSetting::stopChargingOnSleep)->isChecked());
    EXPECT_FALSE(card->toggle(SleepSetting::completelyDisableSleep)->isChecked());
    EXPECT_TRUE(card->toggle(SleepSetting::stopChargingOnAppQuit)->isChecked());
    EXPECT_FALSE(card->toggle(SleepSetting::stopChargingWhenSleeping)->isChecked());
    EXPECT_FALSE(card->toggle(SleepSetting::lockScreenWhenClosed)->isChecked());
    EXPECT_FALSE(card->toggle(SleepSetting::lockSettingsWhileSleepDisabled)->isChecked());
    EXPECT_EQ(card->displayPicker()->currentText(), "镜像 macOS");
    EXPECT_EQ(card->displayCaption()->text(), "跟随系统节能设置，不干预显示器息屏");
    EXPECT_FALSE(card->banner()->isVisible());
    EXPECT_FALSE(card->clamshellStatus()->isVisible());
    EXPECT_TRUE(card->helpSymbol()->toolTip().startsWith("建议同时开启「合盖时不睡眠」。"));
}

TEST_F(SleepEnergyOnTheMachine, ModeRowsConfigureTheHelper) {
    start();
    ASSERT_TRUE(open(SidebarSection::sleepBehavior));
    auto* card = sleepCard();
    card->toggle(SleepSetting::stopChargingOnSleep)->click();
    ASSERT_TRUE(until([&] { return helperSleepConfig()["stopChargingOnSleep"].asBool() == false; }));

    card->modeButtons()[1]->click();  // 睡眠时停止充电
    EXPECT_TRUE(until([&] { return helperSleepConfig()["stopChargingOnSleep"].asBool() == true; }));
    EXPECT_EQ(platform::UserDefaults::standard().string("sleepMode"), std::optional<std::string>("stopCharging"));

    card->modeButtons()[2]->click();  // 阻止睡眠直到达标
    EXPECT_TRUE(until([&] { return helperSleepConfig()["preventSleepAboveLimit"].asBool() == true; }));
    EXPECT_TRUE(card->modeButtons()[2]->isSelected());
}

TEST_F(SleepEnergyOnTheMachine, CompletelyDisablingSleepHoldsTheAssertion) {
    start();
    control::ReferenceBehaviorService::shared().start(services.settingsManager, machine->charge);
    ASSERT_TRUE(open(SidebarSection::sleepBehavior));
    auto* card = sleepCard();
    auto holds = [&] {
        const auto now = state();
        for (const auto& a : now["assertions"])
            if (a["name"].get<std::string>() == "Voltaro: Disable Sleep Completely") return true;
        return false;
    };
    card->toggle(SleepSetting::completelyDisableSleep)->click();
    EXPECT_TRUE(services.settingsManager->completelyDisableSleep.get());
    EXPECT_TRUE(until(holds));
    card->toggle(SleepSetting::completelyDisableSleep)->click();
    EXPECT_TRUE(until([&] { return !holds(); }));
}

TEST_F(SleepEnergyOnTheMachine, ConfirmedLidSwitchDisablesLidSleepUntilQuit) {
    start();
    ASSERT_TRUE(open(SidebarSection::sleepBehavior));
    auto* card = sleepCard();
    auto* lid = card->toggle(SleepSetting::clamshell);
    ASSERT_TRUE(until([&] { return lid->isEnabled(); }));

    lid->click();
    ASSERT_TRUE(card->confirmation());
    EXPECT_EQ(card->confirmation()->text(), "开启合盖不睡眠？");
    EXPECT_FALSE(lid->isChecked()) << "off until the helper confirms";
    EXPECT_FALSE(machine->mac.machine().clamshellSleepDisabled());
    QAbstractButton* confirm = nullptr;
    for (auto* button : card->confirmation()->buttons())
        if (button->text() == "开启（合盖保持运行）") confirm = button;
    ASSERT_TRUE(confirm);
    confirm->click();
    ASSERT_TRUE(until([&] { return lid->isChecked(); }));
    EXPECT_TRUE(state()["system"]["clamshellSleepDisabled"].get<bool>());
    EXPECT_EQ(card->clamshellStatus()->text(), "合盖禁睡已开启");
    EXPECT_TRUE(card->clamshellStatus()->isVisible());
    EXPECT_EQ(card->clamshellStatus()->color(), systemColor(SystemColor::orange, false));

    // The quit step gives lid-closed sleep back.
    page.reset();
    EXPECT_EQ(control::restoreClamshellSleepAtQuit(runtime, control::ClamshellLink::of(*machine->xpc)),
              control::ClamshellQuitOutcome::restored);
    EXPECT_FALSE(state()["system"]["clamshellSleepDisabled"].get<bool>());
}

TEST_F(SleepEnergyOnTheMachine, OptimisedChargingSwitchStoresOnTheHelpersSuccess) {
    start();
    machine->ctl({"set", "optimized", "on"});
    ASSERT_TRUE(open(SidebarSection::chargeControl));
    auto* card = this->card<OptimisedChargingCard>(CareCardKind::optimisedCharging);
    ASSERT_TRUE(card);
    ASSERT_TRUE(until([&] { return card->statusLine()->isVisible(); }));
    EXPECT_EQ(card->statusLine()->text(), "系统当前状态：已开启");
    card->toggle()->click();
    EXPECT_FALSE(card->toggle()->isChecked()) << "the stored preference until the reply";
    EXPECT_TRUE(until([&] { return card->toggle()->isChecked(); }))
        << machine->charge->smartChargingStatusMessage.get().value_or("no message");
    EXPECT_FALSE(machine->mac.machine().optimizedCharging());
    EXPECT_TRUE(services.settingsManager->disableSystemOptimisedCharging.get());
    EXPECT_TRUE(until([&] { return card->statusLine()->text() == "系统当前状态：已禁用"; }));
}

// The Intel machine's system has no optimised charging: the helper's read says so, and the
// card shows the Part's line in place of a system state.
TEST_F(SleepEnergyOnTheMachine, OptimisedChargingOnAMachineWithoutItSaysUnsupported) {
    start("intel");
    ASSERT_TRUE(open(SidebarSection::chargeControl));
    auto* card = this->card<OptimisedChargingCard>(CareCardKind::optimisedCharging);
    ASSERT_TRUE(card);
    ASSERT_TRUE(until([&] { return card->message()->isVisible(); }))
        << "no message; supported: " << machine->charge->systemSmartChargingSupported.get().value_or(true);
    EXPECT_EQ(card->message()->text(), "当前硬件不支持优化电池充电");
    EXPECT_FALSE(card->statusLine()->isVisible()) << card->statusLine()->text().toStdString();
    EXPECT_EQ(machine->charge->systemSmartChargingSupported.get(), std::optional<bool>(false));
}

// The helper runs the pmset stand-in, which the simulator daemon answers: the per-source
// switches are the daemon machine's.
TEST_F(SleepEnergyOnTheMachine, LowPowerPolicyFollowsTheSystemsPerSourceSwitches) {
    sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    auto daemon = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    ASSERT_TRUE(voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
        << "the simulator never answered";
    auto lowPower = [](const char* source) {
        auto state = voltaro::testing::simulatorCtl({"state"}).value_or(platform::json::Json::object());
        return state["pmset"][source].value("lowpowermode", -1);
    };
    start();
    ASSERT_TRUE(open(SidebarSection::energyUsage));
    auto* card = this->card<EnergyManagementCard>(CareCardKind::energyManagement);
    ASSERT_TRUE(card);
    ASSERT_TRUE(until([&] { return card->lowPowerPicker()->isEnabled(); }, 30s))
        << machine->charge->lowPowerSettingsMessage.get().value_or("no message");
    EXPECT_EQ(card->lowPowerPicker()->currentText(), "始终关闭");

    card->lowPowerPicker()->onChosen(1);  // 始终开启
    // Leaving the page between the two requests drops neither.
    page.reset();
    EXPECT_TRUE(until([&] { return machine->charge->lowPowerOnAdapter.get(); }, 30s))
        << "the adapter request went out after the first";
    EXPECT_EQ(lowPower("battery"), 1);
    EXPECT_EQ(lowPower("ac"), 1);
    EXPECT_EQ(services.settingsManager->lowPowerModePolicy.get(), core::LowPowerModePolicy::alwaysOn);

    open(SidebarSection::energyUsage);
    card = this->card<EnergyManagementCard>(CareCardKind::energyManagement);
    EXPECT_TRUE(until([&] { return card->lowPowerPicker()->currentText() == "始终开启"; }, 30s));
    card->lowPowerPicker()->onChosen(3);  // 仅使用电源适配器时
    EXPECT_TRUE(until([&] { return card->lowPowerPicker()->currentText() == "仅使用电源适配器时"; }, 30s));
    EXPECT_EQ(lowPower("battery"), 0);
    EXPECT_EQ(lowPower("ac"), 1);
}

// A helper that dies while a request is in flight ends the call in transport: the in-flight
// flags fall, so the switch and the picker are usable again, and nothing is stored.
TEST_F(SleepEnergyOnTheMachine, HelperKilledMidRequestReleasesTheControls) {
    sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    auto daemon = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    ASSERT_TRUE(voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
        << "the simulator never answered";
    start();
    ASSERT_TRUE(open(SidebarSection::energyUsage));
    auto* energy = this->card<EnergyManagementCard>(CareCardKind::energyManagement);
    ASSERT_TRUE(until([&] { return energy->lowPowerPicker()->isEnabled(); }, 30s));
    energy->lowPowerPicker()->onChosen(1);
    ASSERT_TRUE(machine->charge->isUpdatingLowPowerMode.get());
    EXPECT_FALSE(energy->lowPowerPicker()->isEnabled()) << "disabled while the request is in flight";
    machine->helper.kill();
    EXPECT_TRUE(until([&] { return !machine->charge->isUpdatingLowPowerMode.get(); }, 30s))
        << "the in-flight flag fell with the transport failure";
    EXPECT_TRUE(machine->charge->lowPowerSettingsMessage.get().has_value());

    machine->helper.start();
    ASSERT_TRUE(until([&] { return machine->xpc->isConnected.get(); }, 60s)) << "never reconnected";
    ASSERT_TRUE(open(SidebarSection::chargeControl));
    auto* optimised = this->card<OptimisedChargingCard>(CareCardKind::optimisedCharging);
    ASSERT_TRUE(optimised);
    optimised->toggle()->click();
    ASSERT_TRUE(machine->charge->isUpdatingSmartCharging.get());
    EXPECT_FALSE(optimised->toggle()->isEnabled());
    machine->helper.kill();
    EXPECT_TRUE(until([&] { return optimised->toggle()->isEnabled(); }, 30s));
    EXPECT_FALSE(machine->charge->isUpdatingSmartCharging.get());
    EXPECT_FALSE(optimised->toggle()->isChecked());
    EXPECT_FALSE(services.settingsManager->disableSystemOptimisedCharging.get()) << "nothing stored";
}

// Every text a page of the window shows, visible or in a tooltip.
std::vector<QString> shownTexts(QWidget* page) {
    std::vector<QString> texts;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page)) continue;
        if (!w->toolTip().isEmpty()) texts.push_back(w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) texts.push_back(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts.push_back(button->text());
        if (auto* lines = dynamic_cast<settings::LineLimitedLabel*>(w)) texts.push_back(lines->text());
    }
    return texts;
}

// The words of the transport's and the system's own failures, and the sandbox where the real
// failures of this run name their files.
bool showsPlatformText(const QString& text, const std::string& root) {
    static const char* const kWords[] = {"connection", "interrupted", "closed",       "Permission", "denied",
                                         "Read-only",  "No such",     "charging.get", "autostart",  "errno"};
    for (const char* word : kWords)
        if (text.contains(QString::fromUtf8(word))) return true;
    return text.contains(QString::fromStdString(root));
}

// The helper dies in the middle of a request, the login item cannot be written, and the
// services hold failures in the platform's own words: no page of the window shows any of it.
TEST_F(SleepEnergyOnTheMachine, NoPageShowsATransportOrSystemErrorText) {
    sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    auto daemon = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    ASSERT_TRUE(voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
        << "the simulator never answered";
    start();
    std::filesystem::create_directories(platform::paths::autostartDir().parent_path());
    std::ofstream(platform::paths::autostartDir()) << "in the way";
    auto item = std::make_shared<platform::linux_backend::XdgLoginItem>("com.voltaro.Voltaro", "Voltaro",
                                                                        platform::paths::home() / "Voltaro");
    core::LaunchAtLoginService login(core::LaunchAtLoginService::Environment{
        core::LaunchAtLoginService::Path::loginItem, item, {}, platform::paths::home() / "Voltaro"});
    services.launchAtLoginService = &login;
    login.enable();
    ASSERT_EQ(login.status.get().kind, core::LaunchAtLoginStatus::Kind::error);

    ASSERT_TRUE(open(SidebarSection::energyUsage));
    auto* energy = this->card<EnergyManagementCard>(CareCardKind::energyManagement);
    ASSERT_TRUE(until([&] { return energy->lowPowerPicker()->isEnabled(); }, 30s));
    energy->lowPowerPicker()->onChosen(1);
    machine->helper.kill();
    ASSERT_TRUE(until([&] { return !machine->charge->isUpdatingLowPowerMode.get(); }, 30s));
    EXPECT_EQ(machine->charge->lowPowerSettingsMessage.get(), std::optional<std::string>("未连接到 Helper"))
        << "the link's failure reaches the service in the Part's words";
    EXPECT_EQ(energy->message()->text(), "未连接到 Helper");

    // What a service may still hold from the platform, as a surface must never show it.
    const std::string transport = "connection interrupted: the service closed the connection";
    machine->charge->smartChargingStatusMessage = transport;
    machine->charge->lowPowerSettingsMessage = transport;
    machine->charge->lastError = transport;
    machine->charge->nativeLimitNotice = "无法确认系统充电上限：charging.get: no limit in the reply";
    runtime.runUntilIdle();

    const std::string root = sandbox.root().string();
    for (SidebarSection section : kAllSidebarSections) {
        page.reset();
        timer = std::make_unique<PageTimer>(runtime.main());
        page.reset(makeWindowPages().build(PageContext{section, services, pagePlatform->environment, *timer}));
        if (!page) continue;
        page->resize(900, 1400);
        page->show();
        runtime.advance(500ms);
        QApplication::processEvents();
        int texts = 0;
        for (const QString& text : shownTexts(page.get())) {
            ++texts;
            EXPECT_FALSE(showsPlatformText(text, root)) << title(section) << " shows \"" << text.toStdString() << "\"";
        }
        EXPECT_GT(texts, 0) << title(section);
    }
}

TEST_F(SleepEnergyOnTheMachine, HighPowerOnMainsLiftsTheLimitAndReadOutsFollowThePlug) {
    start();
    ASSERT_TRUE(open(SidebarSection::energyUsage));
    auto* card = this->card<EnergyManagementCard>(CareCardKind::energyManagement);
    EXPECT_FALSE(card->activeLine()->isVisible());
    card->highPowerPicker()->onChosen(1);  // 始终开启
    runtime.runUntilIdle();
    EXPECT_TRUE(machine->charge->isHighPowerModeActive.get());
    EXPECT_EQ(machine->charge->chargeLimit.get(), 100);
    EXPECT_TRUE(until([&] { return card->activeLine()->isVisible(); }));

    EXPECT_TRUE(card->powerText()->text().startsWith("充电中 · ")) << card->powerText()->text().toStdString();
    EXPECT_EQ(card->timeLabel()->text(), "充满时间");
    machine->ctl({"unplug"});
    EXPECT_TRUE(until([&] { return card->powerText()->text().startsWith("放电中 · "); }, 10s));
    EXPECT_EQ(card->timeLabel()->text(), "剩余时间");
}

TEST_F(SleepEnergyOnTheMachine, HighUsageCardMeasuresWithoutAService) {
    start();
    ASSERT_TRUE(open(SidebarSection::energyUsage));
    auto* card = this->card<HighUsageSettingsCard>(CareCardKind::highUsageSettings);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->list()->emptyText(), "正在测量…");
    EXPECT_EQ(card->threshold()->index(), 1);
    card->threshold()->onChosen(0);
    EXPECT_EQ(platform::UserDefaults::standard().string("appsEnergyThreshold"), std::optional<std::string>("low"));
    EXPECT_EQ(card->threshold()->index(), 0);
}

// The energy page opened before anything was measured: "正在测量…", and the first rows about
// 2 s later with the measurement that was laid when the card appeared, not at the page's next
// 5 s tick.
TEST_F(SleepEnergyOnTheMachine, FirstHighUsageRowsComeTwoSecondsAfterThePageOpens) {
    start();
    auto energy = telemetry::HighPowerAppService::create(runtime, *services.settingsManager, platform::workspace());
    services.highPowerAppService = energy;
    ASSERT_TRUE(open(SidebarSection::energyUsage));
    auto* card = this->card<HighUsageSettingsCard>(CareCardKind::highUsageSettings);
    ASSERT_TRUE(card);
    runtime.runUntilIdle();
    const auto opened = runtime.now();
    EXPECT_EQ(card->list()->emptyText(), "正在测量…");
    ASSERT_TRUE(until([&] { return energy->hasMeasurement.get(); }, 4s)) << "never measured";
    EXPECT_LE(runtime.now() - opened, 2100ms) << "the first list waited for a later tick";
    EXPECT_FALSE(card->list()->rows().empty()) << "the simulated Mac's applications are listed";
    page.reset();
    services.highPowerAppService.reset();
}

}  // namespace
}  // namespace voltaro::window
