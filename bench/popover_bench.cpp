// The popover's costs: a click on the item to the panel ordered front with its content laid out
// (fade excluded: animation off; aim under 30 ms) beside a bare frameless window of the same
// size shown and hidden; one content layout pass after a status publication (aim under 3 ms)
// beside a bare layout of four labels; and the process's resident memory once the popover has
// opened (reported as a counter).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <fstream>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/menu_bar_panel.h"
#include "app/menubar/popover_power_flow.h"
#include "app/menubar/status_bar_controller.h"
#include "app/views/power_flow_sankey_view.h"
#include "platform/qt/fake_status_item.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "tests/menubar/popover_banner_fakes.h"
#include "tests/menubar/status_bar_fakes.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro::menubar;
namespace telemetry = voltaro::telemetry;

namespace {

// Times the popover through the same controller calls and publications that drive it in use, with
// plain Qt widgets as the yardstick. PopoverScene builds the controller over fake services but
// with a real panel and content view, which its factory lambdas create and remember. A benchmark
// then toggles the popover or publishes a changed battery status, and drains the virtual runtime
// so that queued work runs at a known point. Whether that drain stands inside or outside the timed
// part decides what the figure covers.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The first two fields of statm are total and resident size, both in pages. With 4096-byte
    // pages, 25600 resident pages give 100 MiB. If the file can't be opened both stay 0 and so
    // does the result.
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Member order matters here. The logger takes the runtime and the sandbox path, the settings take
// the logger, and the screens take the workspace and the main queue, so each must come after what
// it uses. The controller is last, so its handle is released before the services go. The lambdas
// capture this, so a scene must stay where it was built.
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
    testing::FakeHistories histories;
    testing::FakeHighUsage highUsage;
    voltaro::views::PortsStringTable portsStrings =
        voltaro::views::PortsStringTable::parse("\"ports.title\" = \"接口\";");
    // Borrowed pointers, null until the factory lambdas in the constructor have run. The scene
    // deletes neither of them.
    MenuBarPanel* panel = nullptr;
    MenuBarContentView* view = nullptr;
    std::shared_ptr<StatusBarController> controller;

    // The default cards, or all nine (with histories, three ranked applications, a connected
    // port and the power-flow diagram above them).
    enum class Widgets { defaults, all };

    explicit PopoverScene(Widgets widgets = Widgets::defaults) {
        voltaro::telemetry::BatteryStatus status;
        status.hasBatterySample = true;
        status.percentage = 86;
        status.isPluggedIn = true;
        status.isCharging = true;
        // Runs before the publication below because it adds its power and port values to this same
        // record.
        if (widgets == Widgets::all) fillAll(status);
        battery.published.set(status);
        // Set before the controller is created, so no opening is ever measured with the fade.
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
                                                // The concrete pointer is kept before ownership
                                                // leaves as a PopoverPanel, because the content
                                                // factory needs it to call setContent.
                                                panel = made.get();
                                                return made;
                                            },
                                            [] { return false; },
                                            nullptr,
                                            {}};
        // Uses the panel pointer, so the panel factory must have run first. The widgets choice is
        // captured by value because the constructor's parameter is gone once construction ends.
        d.makeContent = [this, widgets](PopoverContent::Setup setup, MenuBarVisualStateStore& store) {
            ContentServices services{battery, popoverCharge, settings, store, icons};
            if (widgets == Widgets::all) {
                services.histories = &histories;
                services.highUsage = &highUsage;
                services.portsStrings = &portsStrings;
                services.setLowPowerMode = [](PowerModeAction) {};
                services.diagram = [this, &store](QWidget* parent) {
                    // The status is read when the diagram is built, so it starts from the latest
                    // publication.
                    telemetry::PowerDisplayState display;
                    display.status = battery.published.get();
                    display.freshness = telemetry::PowerDataFreshness::fresh;
                    return new voltaro::views::PowerFlowSankeyView(runtime, icons,
                                                                   popoverPowerFlowInputs(store, display), parent);
                };
            }
            view = new MenuBarContentView(std::move(services), std::move(setup));
            panel->setContent(view);
            return makePopoverContent(view);
        };
        // The dependencies are moved away here, so makeContent has to be assigned before this
        // call.
        controller = StatusBarController::create(std::move(d));
        runtime.advance(platform::seconds(2));
    }

    void fillAll(voltaro::telemetry::BatteryStatus& status) {
        for (auto key : voltaro::core::allCases<voltaro::core::PopoverWidgetKey>())
            voltaro::core::setEnabled(key, true, settings);
        status.hasLivePowerTelemetry = true;
        // The figures balance: 46 W in equals 24.5 W to the battery plus 21.5 W to the system.
        status.adapterInputPower = 46;
        status.batteryChargePower = 24.5;
        status.systemLoadPower = 21.5;
        telemetry::TypeCPortInfo phone;
        phone.portNumber = 2;
        phone.portTypeDescription = "USB-C";
        phone.usbDeviceName = "iPhone";
        phone.measuredOutboundWatts = 4.5;
        status.typeCPorts = {phone};
        std::vector<telemetry::LevelSample> level;
        std::vector<telemetry::MetricSample> metric;
        // Two hours of samples, one a minute. The level climbs from 50 to 89 and drops back to 50
        // at i = 40, while the metric cycles from 20 to 34. The three metric histories share one
        // series.
        for (int i = 0; i < 120; ++i) {
            level.push_back({platform::Date{} + std::chrono::minutes(i), double(50 + i % 40)});
            metric.push_back({platform::Date{} + std::chrono::minutes(i), double(20 + i % 15)});
        }
        histories.level.set(level);
        histories.temperature.set(metric);
        histories.watts.set(metric);
        histories.capacity.set(metric);
        highUsage.apps.set({{"a", "Browser", 9.5, {}}, {"b", "Editor", 3.2, {}}, {"c", "Mail", 0.4, {}}});
        highUsage.measured.set(true);
    }
};

// Each iteration must start with the popover closed. The first toggle opens it under the clock,
// and the second closes it while timing is paused. Draining the queue before timing resumes keeps
// work left over from closing out of the next opening.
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
    // Covers the whole process, so memory kept by benchmarks that ran earlier is counted too.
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
        // Hidden again off the clock, since show() on a visible window would do nothing.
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
        // Climbs by 0.1 from 50 and returns to 50 once it would pass 99, so each publication
        // differs from the last and stays a valid percentage.
        status.percentage = (level += 0.1) > 99 ? (level = 50) : level;
        scene.battery.published.set(status);
        // Inside the timed part on purpose: the work queued by the publication is what is being
        // measured.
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
        // No event loop runs here to deliver the layout request that setText posts, so the pass is
        // forced directly.
        layout->activate();
        row.repaint();
    }
}
BENCHMARK(BM_BareLabelRowLayout)->Unit(benchmark::kMicrosecond);

// One refresh of the open popover with all nine widgets shown (and the diagram above them)
// after a status publication: the content, the list and every card's body read the services
// again and lay out (aim under 3 ms of main-thread time: the CPU column).
void BM_RefreshWithAllNineWidgets(benchmark::State& state) {
    voltaro::testing::guiApplication();
    PopoverScene scene(PopoverScene::Widgets::all);
    scene.controller->togglePopover();
    // Finishes the work queued by opening, so the first iteration doesn't pay for it.
    scene.runtime.runUntilIdle();
    double level = 50;
    for (auto _ : state) {
        auto status = scene.battery.published.get();
        status.percentage = (level += 0.1) > 99 ? (level = 50) : level;
        // Follows the level, from about 15 W at 50 to 19.9 W at 99, so the power figures change
        // along with the percentage.
        status.systemLoadPower = 10 + level / 10;
        scene.battery.published.set(status);
        scene.runtime.runUntilIdle();
    }
    // Reports how many cards were really shown, so a timing taken with fewer than nine can be
    // recognised.
    state.counters["cards"] = double(scene.view->widgetList()->shownCards().size());
}
BENCHMARK(BM_RefreshWithAllNineWidgets)->Unit(benchmark::kMicrosecond);

// The bare reference: nine cards of one label each, their texts set and the column laid out.
void BM_BareNineCardColumn(benchmark::State& state) {
    voltaro::testing::guiApplication();
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    std::vector<QLabel*> labels;
    for (int i = 0; i < 9; ++i) {
        auto* card = new QWidget(&column);
        // Each card has a layout of its own, so the column's pass has nested layouts to work
        // through.
        auto* inner = new QVBoxLayout(card);
        labels.push_back(new QLabel(QStringLiteral("电流 5.9 A"), card));
        inner->addWidget(labels.back());
        layout->addWidget(card);
    }
    column.resize(390, 700);
    column.show();
    int n = 0;
    for (auto _ : state) {
        ++n;
        // All nine texts change in each round, and there is no repaint, so painting is not forced
        // into the figure.
        for (auto* label : labels) label->setText(QString::number(n % 100) + QStringLiteral(" W"));
        layout->activate();
    }
}
BENCHMARK(BM_BareNineCardColumn)->Unit(benchmark::kMicrosecond);

}  // namespace
