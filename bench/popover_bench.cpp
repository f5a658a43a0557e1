// The popover's costs: a click on the item to the panel ordered front with its content laid out
// (fade excluded: animation off; aim under 30 ms) beside a bare frameless window of the same
// size shown and hidden; one content layout pass after a status publication (aim under 3 ms)
// beside a bare layout of four labels; and the process's resident memory once the popover has
// opened (reported as a counter).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>
#include <fstream>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/menu_bar_panel.h"
#include "app/menubar/status_bar_controller.h"
#include "platform/qt/fake_status_item.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "tests/menubar/status_bar_fakes.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro::menubar;

namespace {

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct PopoverScene {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    voltaro::core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    testing::FakeBattery battery;
    testing::FakeCharge charge;
    testing::FakePopoverCharge popoverCharge;
    testing::RecordingSystemCheck check;
    testing::RecordingSampling sampling;
    NeutralUpdateInstalling updater;
    testing::FakeDistributed distributed;
    testing::FakeWorkspace workspace;
    platform::qt::IconProvider icons;
    platform::qt::ScreenModel screens{workspace, runtime.main()};
    MenuBarPanel* panel = nullptr;
    MenuBarContentView* view = nullptr;
    std::shared_ptr<StatusBarController> controller;

    PopoverScene() {
        voltaro::telemetry::BatteryStatus status;
        status.hasBatterySample = true;
        status.percentage = 86;
        status.isPluggedIn = true;
        status.isCharging = true;
        battery.published.set(status);
        settings.popoverAnimationEnabled.set(false);
        StatusBarController::Dependencies d{runtime,
                                            battery,
                                            charge,
                                            settings,
                                            check,
                                            sampling,
                                            updater,
                                            logger,
                                            distributed,
                                            workspace,
                                            [] {
                                                auto item = std::make_unique<platform::qt::FakeStatusItem>();
                                                item->setAnchorRect({1300, 876, 30, 24});
                                                return item;
                                            },
                                            [this]() -> std::unique_ptr<PopoverPanel> {
                                                auto made = std::make_unique<MenuBarPanel>(runtime, screens, workspace,
                                                                                           MenuBarPanel::Options{});
                                                panel = made.get();
                                                return made;
                                            },
                                            [] { return false; },
                                            nullptr,
                                            {}};
        d.makeContent = [this](PopoverContent::Setup setup, MenuBarVisualStateStore& store) {
            view = new MenuBarContentView({battery, popoverCharge, settings, store, icons}, std::move(setup));
            panel->setContent(view);
            return makePopoverContent(view);
        };
        controller = StatusBarController::create(std::move(d));
        runtime.advance(platform::seconds(2));
    }
};

void BM_ClickToPanelOrderedFront(benchmark::State& state) {
    voltaro::testing::guiApplication();
    PopoverScene scene;
    for (auto _ : state) {
        scene.controller->togglePopover();
        state.PauseTiming();
        scene.controller->togglePopover();
        scene.runtime.runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["rss_mib_after_open"] = residentMiB();
}
BENCHMARK(BM_ClickToPanelOrderedFront)->Unit(benchmark::kMillisecond);

// The bare reference: a frameless tool window of the popover's size shown and hidden.
void BM_BareWindowShowHide(benchmark::State& state) {
    voltaro::testing::guiApplication();
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.resize(438, 144);
    for (auto _ : state) {
        window.show();
        state.PauseTiming();
        window.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWindowShowHide)->Unit(benchmark::kMillisecond);

void BM_ContentLayoutAfterStatusPublication(benchmark::State& state) {
    voltaro::testing::guiApplication();
    PopoverScene scene;
    scene.controller->togglePopover();
    double level = 50;
    for (auto _ : state) {
        auto status = scene.battery.published.get();
        status.percentage = (level += 0.1) > 99 ? (level = 50) : level;
        scene.battery.published.set(status);
        scene.runtime.runUntilIdle();
    }
}
BENCHMARK(BM_ContentLayoutAfterStatusPublication)->Unit(benchmark::kMicrosecond);

// The bare reference: one layout pass over a row of four labels.
void BM_BareLabelRowLayout(benchmark::State& state) {
    voltaro::testing::guiApplication();
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    std::vector<QLabel*> labels;
    for (int i = 0; i < 4; ++i) labels.push_back(new QLabel(QStringLiteral("限制：90%"), &row));
    for (auto* label : labels) layout->addWidget(label);
    row.resize(390, 38);
    row.show();
    int n = 0;
    for (auto _ : state) {
        labels[0]->setText(QString::number(++n % 100) + QStringLiteral("%"));
        layout->activate();
        row.repaint();
    }
}
BENCHMARK(BM_BareLabelRowLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
