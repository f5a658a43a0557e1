// The menu-bar item's costs: one glyph render (aim: under 300 us) beside a bare fill of the
// same bitmap, and a redraw whose icon state is already cached (aim: under 20 us).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_icon_renderer.h"
#include "app/menubar/status_bar_controller.h"
#include "platform/qt/fake_status_item.h"
#include "platform/runtime.h"
#include "tests/menubar/status_bar_fakes.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro::menubar;

namespace {

// Each timing loop does its setup before the first iteration, so only the loop body is measured.
// Two cases draw into memory, one through the icon renderer and one straight through QPainter, and
// the third calls a status controller wired to test doubles. That controller runs on a virtual
// clock, which has to be advanced once before the loop so that start-up work is not timed.
void BM_IconRender(benchmark::State& state) {
    voltaro::testing::guiApplication();
    MenuBarIconInput input{.percentage = 80, .isCharging = true, .isAdapterPresent = true, .showsPercentage = true};
    for (auto _ : state) benchmark::DoNotOptimize(MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, input));
}
BENCHMARK(BM_IconRender);

// The bare reference: a bitmap of the same size, made and filled with one rounded rectangle.
void BM_BareFillSameSize(benchmark::State& state) {
    voltaro::testing::guiApplication();
    for (auto _ : state) {
        // The size is in device pixels. With the ratio of 2 set below, the painter works in a 27
        // by 15 logical area, so the rectangle, which ends at x 23.1 and y 13.9, fits inside it.
        QImage image(54, 30, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        // A new QImage has uninitialised pixels, so it must be cleared before anything is blended
        // onto it.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(0.6, 1.1, 22.5, 12.8), 4.8, 4.8);
        painter.end();
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_BareFillSameSize);

void BM_UpdateStatusItemCacheHit(benchmark::State& state) {
    voltaro::testing::guiApplication();
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    voltaro::core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    testing::FakeBattery battery;
    testing::FakeCharge charge;
    testing::RecordingSystemCheck check;
    testing::RecordingSampling sampling;
    NeutralUpdateInstalling updater;
    testing::FakeDistributed distributed;
    testing::FakeWorkspace workspace;
    voltaro::telemetry::BatteryStatus status;
    status.hasBatterySample = true;
    status.percentage = 64;
    status.temperature = 31.2;
    // Published before the controller exists, so a battery sample is already there when it starts.
    battery.published.set(status);
    auto controller = StatusBarController::create({runtime,
                                                   battery,
                                                   charge,
                                                   settings,
                                                   check,
                                                   sampling,
                                                   updater,
                                                   logger,
                                                   distributed,
                                                   workspace,
                                                   [] { return std::make_unique<platform::qt::FakeStatusItem>(); },
                                                   [] { return std::make_unique<testing::FakePanel>(); },
                                                   [] { return false; },
                                                   nullptr,
                                                   {}});
    runtime.advance(platform::seconds(2));
    // Nothing here publishes or moves the clock, so each call finds the same 64 percent and 31.2
    // degrees as the one before.
    for (auto _ : state) controller->updateStatusItem();
}
BENCHMARK(BM_UpdateStatusItemCacheHit);

}  // namespace
