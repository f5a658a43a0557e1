#pragma once
// The status item controller on recording stand-ins and virtual time, shared by its tests.
#include <gtest/gtest.h>

#include <QFile>
#include <limits>

#include "app/menubar/status_bar_controller.h"
#include "app/shell/app_delegate.h"
#include "platform/qt/fake_status_item.h"
#include "tests/menubar/menu_bar_fixture.h"

namespace voltaro::menubar::testing {

class RecordingApplication final : public voltaro::core::ApplicationPort {
public:
    std::vector<voltaro::core::ActivationPolicy> policies;
    void setActivationPolicy(voltaro::core::ActivationPolicy policy) override { policies.push_back(policy); }
};

inline telemetry::BatteryStatus reading(double percentage, double temperature = 30) {
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = percentage;
    s.temperature = temperature;
    s.healthPercentage = 95;
    s.cycleCount = 42;
    return s;
}

class StatusBarControllerTest : public MenuBarTest {
protected:
    FakeCharge charge;
    RecordingSystemCheck systemCheck;
    RecordingSampling sampling;
    NeutralUpdateInstalling updater;
    FakeDistributed distributed;
    FakeWorkspace workspace;
    RecordingApplication application;
    platform::qt::FakeStatusItem* item = nullptr;
    FakePanel* panel = nullptr;
    bool dark = false;
    int activations = 0;
    std::shared_ptr<StatusBarController> controller;

    // Set before make(): the popover's content, its screen, the arguments and VOLTARO_SHOW_PANEL.
    bool withContent = false;
    FakeContent* content = nullptr;  // made on opening, null again once a close gave it back
    int contentsMade = 0;
    Journal* contentJournal = nullptr;  // given to the content when it is made
    std::optional<platform::qt::ScreenFacts> screen;
    std::vector<std::string> arguments;
    std::optional<std::string> showPanelEnvironment;
    // Another panel than the recording one (then `panel` stays null).
    std::function<std::unique_ptr<PopoverPanel>()> panelFactory;
    // Another status item than the recording one (then `item` stays null).
    std::function<std::unique_ptr<platform::qt::StatusItem>()> statusItemFactory;
    // Another content than the recording one (then `content` stays null).
    std::function<std::unique_ptr<PopoverContent>(PopoverContent::Setup, MenuBarVisualStateStore&)> contentFactory;

    void make() {
        StatusBarController::Dependencies d{runtime,
                                            battery,
                                            charge,
                                            settings,
                                            systemCheck,
                                            sampling,
                                            updater,
                                            logger,
                                            distributed,
                                            workspace,
                                            [this]() -> std::unique_ptr<platform::qt::StatusItem> {
                                                if (statusItemFactory) return statusItemFactory();
                                                auto made = std::make_unique<platform::qt::FakeStatusItem>();
                                                item = made.get();
                                                return made;
                                            },
                                            [this]() -> std::unique_ptr<PopoverPanel> {
                                                if (panelFactory) return panelFactory();
                                                auto made = std::make_unique<FakePanel>();
                                                panel = made.get();
                                                return made;
                                            },
                                            [this] { return dark; },
                                            &application,
                                            [this] { ++activations; }};
        if (contentFactory)
            d.makeContent = contentFactory;
        else if (withContent)
            d.makeContent = [this](PopoverContent::Setup setup, MenuBarVisualStateStore&) {
                auto made = std::make_unique<FakeContent>();
                made->setup = std::move(setup);
                made->journal = contentJournal;
                made->onDestroyed = [this, at = made.get()] {
                    if (content == at) content = nullptr;
                };
                content = made.get();
                ++contentsMade;
                return std::unique_ptr<PopoverContent>(std::move(made));
            };
        d.popoverScreen = [this] { return screen; };
        d.arguments = arguments;
        d.showPanelEnvironment = showPanelEnvironment;
        controller = StatusBarController::create(std::move(d));
    }
    // Made, with every binding's first delivery and the throttle's deferred redraw behind it.
    void makeSettled() {
        make();
        runtime.advance(platform::seconds(2));
    }
    // Made and settled, with the popover opened once, which makes its content.
    void makeOpened() {
        makeSettled();
        controller->presentPopover();
    }
    void advance(double s) { runtime.advance(platform::seconds(s)); }
    std::string title() const { return item->title().text().toStdString(); }
    std::string logText() {
        logger.waitUntilWritten();
        QFile file(QString::fromStdString((sandbox.home() / "logs" / "voltaro.log").string()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().toStdString();
    }
};

}  // namespace voltaro::menubar::testing
