// The power-flow diagram's costs: one full derivation of its scene (forks, output column, labels,
// texts; aim under 20 µs) beside the power split it starts from; one paint of the whole diagram
// at popover size with the glint moving (aim under 4 ms) and one frame of the running sweep from
// the kept layers, beside one fill of the same image; and
// the CPU time of the shown diagram with power flowing, as a share of one core (aim under 10 %),
// over the seconds given as the argument.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <ctime>

#include "app/views/power_flow_painter.h"
#include "app/views/power_flow_sankey_model.h"
#include "app/views/power_flow_sankey_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"

using namespace voltaro;
using namespace voltaro::views;

namespace {

telemetry::BatteryStatus chargingStatus() {
    telemetry::BatteryStatus s;
    s.isPluggedIn = true;
    s.hasLivePowerTelemetry = true;
    s.adapterInputPower = 46;
    s.batteryChargePower = 24.5;
    s.systemLoadPower = 21.5;
    s.hasPowerBreakdown = true;
    s.cpuPower = 7.5;
    s.hasCPUPower = true;
    s.gpuPower = 3.2;
    s.hasGPUPower = true;
    s.socPower = 10.7;
    s.hasSoCPower = true;
    s.displayPower = 1.2;
    s.hasDisplayPower = true;
    s.usbPower = 0.8;
    s.hasUSBPower = true;
    s.otherPower = 0.5;
    return s;
}

PowerFlowSankeyModel::Inputs inputs() {
    PowerFlowSankeyModel::Inputs in;
    in.status = chargingStatus();
    in.freshness = telemetry::PowerDataFreshness::fresh;
    return in;
}

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_PowerSplit(benchmark::State& state) {
    const auto status = chargingStatus();
    for (auto _ : state) benchmark::DoNotOptimize(telemetry::PowerFlowComponents(status, true));
}
BENCHMARK(BM_PowerSplit);

void BM_SceneDerivation(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    PowerFlowSankeyModel model(runtime, inputs());
    model.appear();
    auto in = inputs();
    for (auto _ : state) {
        // A new reading each time: the split is derived again, then the scene.
        in.status.systemLoadPower += 1e-9;
        model.setInputs(in);
        benchmark::DoNotOptimize(model.scene(382));
    }
}
BENCHMARK(BM_SceneDerivation);

void BM_FillImage(benchmark::State& state) {
    testing::guiApplication();
    QImage image(780, 460, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, 0, 390, 230), QColor(200, 200, 200, 120));
    }
}
BENCHMARK(BM_FillImage)->Unit(benchmark::kMicrosecond);

void BM_PaintDiagram(benchmark::State& state) {
    testing::guiApplication();
    platform::VirtualRuntime runtime;
    platform::qt::IconProvider icons;
    PowerFlowSankeyModel model(runtime, inputs());
    model.appear();
    const PowerFlowScene scene = model.scene(382);
    QImage image(780, 460, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    PowerFlowPaintStyle style{false, runtime.wallNow() + std::chrono::seconds(1), true, 2};
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintPowerFlowScene(p, scene, icons, style);
    }
}
BENCHMARK(BM_PaintDiagram)->Unit(benchmark::kMicrosecond);

// A frame of the running sweep: the kept layers composited with the moment's mask.
void BM_SweepFrame(benchmark::State& state) {
    testing::guiApplication();
    platform::VirtualRuntime runtime;
    platform::qt::IconProvider icons;
    PowerFlowSankeyModel model(runtime, inputs());
    model.appear();
    const PowerFlowScene scene = model.scene(382);
    const PowerFlowLayers layers = renderPowerFlowLayers(
        scene, icons, false, *powerFlowLayerGrid(QTransform::fromScale(2, 2) * QTransform::fromTranslate(8, 8)));
    QImage image(780, 460, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    PowerFlowPaintStyle style{false, runtime.wallNow() + std::chrono::seconds(1), true, 2};
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.translate(4, 4);
        compositePowerFlowLayers(p, layers, scene, style);
    }
}
BENCHMARK(BM_SweepFrame)->Unit(benchmark::kMicrosecond);

// Real time: the view's 30 fps timer runs on Qt's loop, and the sweep moves on the wall clock.
// The loop sleeps between events, as the application's does.
void BM_ShownDiagramCpu(benchmark::State& state) {
    testing::guiApplication();
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    platform::qt::IconProvider icons;
    PowerFlowSankeyView view(runtime, icons, inputs());
    view.resize(390, view.sizeHint().height());
    view.show();
    for (auto _ : state) {
        const double cpuStart = processSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(int(state.range(0) * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["core_share"] = (processSeconds() - cpuStart) / (double(wall.elapsed()) / 1000);
        state.counters["sweeping"] = view.sweepTimerActive() ? 1 : 0;
    }
}
BENCHMARK(BM_ShownDiagramCpu)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
