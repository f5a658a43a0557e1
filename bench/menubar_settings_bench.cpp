// The menu-bar settings page: measuring and placing 30 chips (aim: under 20 µs) beside a bare
// walk over their sizes, and the page's redraw on one battery publication (aim: under 2 ms)
// beside a bare widget that sets one label's text and repaints, offscreen.
#include <benchmark/benchmark.h>

#include <QLabel>
#include <QVBoxLayout>
#include <vector>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/settings/chip_flow_layout.h"
#include "app/window/settings/menubar_settings_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro;
using namespace voltaro::window::settings;

namespace {

std::vector<ChipSize> thirtyChips() {
    std::vector<ChipSize> chips;
    for (int i = 0; i < 30; ++i) chips.push_back({60.0 + (i * 17) % 50, 24.0 + (i % 3)});
    return chips;
}

void BM_ChipFlowMeasureAndPlace30(benchmark::State& state) {
    const auto chips = thirtyChips();
    std::vector<ChipOrigin> origins(chips.size());
    const ChipFlowLayout flow{8};
    for (auto _ : state) {
        ChipSize size = flow.sizeThatFits(640.0, chips);
        flow.placeSubviews({0, 0, size.width, size.height}, chips, origins);
        benchmark::DoNotOptimize(origins.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChipFlowMeasureAndPlace30)->Unit(benchmark::kMicrosecond);

// Bare: one walk over the same sizes writing an origin each.
void BM_BareWalk30(benchmark::State& state) {
    const auto chips = thirtyChips();
    std::vector<ChipOrigin> origins(chips.size());
    for (auto _ : state) {
        double x = 0;
        for (std::size_t i = 0; i < chips.size(); ++i) {
            origins[i] = {x, 0};
            x += chips[i].width + 8;
        }
        benchmark::DoNotOptimize(origins.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareWalk30)->Unit(benchmark::kMicrosecond);

telemetry::BatteryStatus reading(int i) {
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = 70 + i % 10;
    s.healthPercentage = 91.6;
    s.cycleCount = 318;
    s.temperature = 30 + (i % 7) * 0.3;
    s.voltage = 12.61;
    s.timeToEmpty = 200 + i % 30;
    return s;
}

void BM_MenuBarPageBatteryPublication(benchmark::State& state) {
    voltaro::testing::guiApplication();
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    platform::qt::IconProvider icons;
    platform::Published<telemetry::BatteryStatus> battery{reading(0)};
    MenuBarSettingsView page(settings, {&battery}, icons);
    page.resize(720, 900);
    page.show();
    runtime.runUntilIdle();
    page.repaint();
    int i = 1;
    for (auto _ : state) {
        battery.set(reading(i++));
        runtime.runUntilIdle();
        page.repaint();
    }
}
BENCHMARK(BM_MenuBarPageBatteryPublication)->Unit(benchmark::kMicrosecond);

// Bare: a widget of one label that takes a new text and repaints.
void BM_BareLabelRepaint(benchmark::State& state) {
    voltaro::testing::guiApplication();
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* label = new QLabel("31.2°", &page);
    layout->addWidget(label);
    page.resize(720, 900);
    page.show();
    page.repaint();
    int i = 0;
    for (auto _ : state) {
        label->setText(QString::number(30 + (i++ % 7) * 0.3, 'f', 1) + "°");
        page.repaint();
    }
}
BENCHMARK(BM_BareLabelRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
