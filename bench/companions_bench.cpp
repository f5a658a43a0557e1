// The desktop companions' costs. One redraw of the desktop power graph with its 120 points
// (aim: under 0.5 ms), beside a bare QWidget drawing the same polyline, both rendered into the
// same offscreen image; and the application's CPU time over an idle stretch (VOLTARO_IDLE_SECONDS,
// 300 by default; aim: under 0.2 s) with the graph and the flip-dock badge shown and the
// popover closed, beside a bare Qt Widgets program with one small window, both on Qt's
// offscreen platform with the simulated Mac and the helper running. Nothing is asserted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/window/desktop_graph/desktop_power_graph_model.h"
#include "app/window/desktop_graph/desktop_power_graph_view.h"
#include "platform/paths.h"
#include "platform/qt/icon_provider.h"
#include "platform/user_defaults.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_companions";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

std::vector<voltaro::telemetry::MetricSample> twoMinutesOfWatts() {
    std::vector<voltaro::telemetry::MetricSample> watts;
    for (int i = 0; i < 300; ++i) watts.push_back({{}, 11 + 5 * std::sin(i / 9.0) + 2 * std::sin(i / 2.3)});
    return watts;
}

// The reference: a plain widget that strokes the same 120 points and nothing else.
class BarePolyline final : public QWidget {
public:
    QPolygonF line;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 149, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(line);
    }
};

void renderLoop(benchmark::State& state, QWidget& widget) {
    QImage image(260, 130, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// One redraw: the samples and line recomputed from the published history, as each paint does.
void BM_DesktopGraphRedraw(benchmark::State& state) {
    application();
    platform::qt::IconProvider icons;
    voltaro::window::DesktopPowerGraphView view(icons);
    view.setAttribute(Qt::WA_TranslucentBackground);
    view.resize(260, 130);
    const auto watts = twoMinutesOfWatts();
    view.setSamples(voltaro::window::desktopGraphSamples(watts), voltaro::window::desktopGraphCurrentText(watts));
    renderLoop(state, view);
}
BENCHMARK(BM_DesktopGraphRedraw)->Unit(benchmark::kMicrosecond);

void BM_BareWidgetPolyline(benchmark::State& state) {
    application();
    BarePolyline bare;
    bare.setAttribute(Qt::WA_TranslucentBackground);
    bare.resize(260, 130);
    bare.line = voltaro::window::desktopGraphLine(voltaro::window::desktopGraphSamples(twoMinutesOfWatts()),
                                                  QRectF(10, 30, 240, 90));
    renderLoop(state, bare);
}
BENCHMARK(BM_BareWidgetPolyline)->Unit(benchmark::kMicrosecond);

// User plus system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

void BM_IdleWithCompanions(benchmark::State& state) {
    if (!voltaro::testing::dropToNobodyWhenRoot()) return state.SkipWithError("cannot run as nobody");
    const char* configured = std::getenv("VOLTARO_IDLE_SECONDS");
    const auto idle = std::chrono::seconds(configured ? std::atoi(configured) : 300);
    voltaro::testing::Sandbox sandbox;
    sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
    sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", voltaro::testing::appBinary().string());
    sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    auto& defaults = platform::UserDefaults::standard();
    for (const char* key : {"hasCompletedOnboarding", "autoLaunch", "showDesktopPowerGraph", "flipDockEnabled"})
        platform::ignoreError(defaults.set(key, platform::Value(true)), "a missing setting shows in the figures");
    auto sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }, 10s))
        return state.SkipWithError("the simulator did not start");
    auto helper = voltaro::testing::startHelper(sandbox.root() / "helper.log");
    voltaro::testing::eventually([] { return std::filesystem::exists(platform::paths::helperSocket()); }, 10s);
    for (auto _ : state) {
        voltaro::testing::Process app(voltaro::testing::appBinary(), {}, sandbox.root() / "app.log");
        voltaro::testing::Process bare(voltaro::testing::buildDir() / "bench/bench_bare_qt_window", {},
                                       sandbox.root() / "bare.log");
        if (!voltaro::testing::eventually(
                [&] { return app.log().find("launch sequence finished") != std::string::npos; }, 30s))
            return state.SkipWithError("the application did not launch");
        std::this_thread::sleep_for(5s);  // the launch's deliveries, the delayed steps, the badge's flip
        const double appBefore = cpuSeconds(app.pid()), bareBefore = cpuSeconds(bare.pid());
        std::this_thread::sleep_for(idle);
        const double appUsed = cpuSeconds(app.pid()) - appBefore, bareUsed = cpuSeconds(bare.pid()) - bareBefore;
        state.SetIterationTime(double(idle.count()));
        state.counters["app_cpu_s"] = appUsed;
        state.counters["bare_cpu_s"] = bareUsed;
        // The bare window often uses less than one clock tick: the ratio is then taken to one tick
        // and is a lower bound.
        const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
        state.counters["ratio_to_bare"] = appUsed / std::max(bareUsed, tick);
        state.counters["bare_below_one_tick"] = bareUsed < tick ? 1 : 0;
        app.stop();
        bare.stop();
    }
    helper->stop();
    sim->stop();
}
BENCHMARK(BM_IdleWithCompanions)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
