// The dashboard's costs, each beside a bare reference: a chart series built from 1800 samples
// (aim under 200 µs) beside copying and sorting them; one nearestIndex (aim under 1 µs) beside
// one std::lower_bound over the same times; a full paint of the page at 1000 × 680 with every
// history at 1800 points (aim under 16 ms) beside a bare widget painting five polylines of
// 1800 points; one pointer move on a chart with its repaint (aim under 2 ms) beside a bare
// widget repainting one polyline. The page's resident memory is reported as a counter.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <random>

#include "app/views/ui_fonts.h"
#include "app/window/dashboard/dashboard_area_chart.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/dashboard/dashboard_view.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/dashboard_palette.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"
#include "tests/window/dashboard_fixture.h"

using namespace voltaro;
using namespace voltaro::window;

namespace {

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

platform::Date base() {
    return platform::dateFromSeconds1970(1798400000);
}

// 1800 samples 48 s apart, shuffled a little (the histories arrive sorted; the engine must not
// rely on it).
std::vector<DashboardChartSample> samples1800() {
    std::vector<DashboardChartSample> out;
    for (int i = 0; i < 1800; ++i) out.push_back({base() + std::chrono::seconds(48 * i), 50 + 30 * std::sin(i * 0.01)});
    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i) std::swap(out[random() % 1800], out[random() % 1800]);
    return out;
}

void BM_SeriesFrom1800Samples(benchmark::State& state) {
    auto input = samples1800();
    DateRange day{base(), base() + std::chrono::seconds(86400)};
    for (auto _ : state) {
        DashboardChartSeries series(input, DashboardChartMetric::percentage, ChartRange{0, 100}, day);
        benchmark::DoNotOptimize(series.samples().data());
    }
}
BENCHMARK(BM_SeriesFrom1800Samples);

void BM_BareCopyAndSort1800(benchmark::State& state) {
    auto input = samples1800();
    for (auto _ : state) {
        auto copy = input;
        std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_BareCopyAndSort1800);

void BM_NearestIndex(benchmark::State& state) {
    DashboardChartSeries series(samples1800(), DashboardChartMetric::percentage);
    double fraction = 0.123;
    for (auto _ : state) {
        fraction += 0.000618;
        if (fraction > 1) fraction -= 1;
        benchmark::DoNotOptimize(series.nearestIndex(fraction));
    }
}
BENCHMARK(BM_NearestIndex);

void BM_BareLowerBound(benchmark::State& state) {
    std::vector<double> seconds;
    for (int i = 0; i < 1800; ++i) seconds.push_back(1798400000.0 + 48 * i);
    double fraction = 0.123;
    for (auto _ : state) {
        fraction += 0.000618;
        if (fraction > 1) fraction -= 1;
        double target = seconds.front() + (seconds.back() - seconds.front()) * fraction;
        benchmark::DoNotOptimize(std::lower_bound(seconds.begin(), seconds.end(), target));
    }
}
BENCHMARK(BM_BareLowerBound);

struct DashboardScene {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::qt::IconProvider icons;
    PageTimer timer{runtime.main()};
    voltaro::window::testing::FakeDashboardServices services;
    std::unique_ptr<DashboardView> view;

    DashboardScene() {
        voltaro::testing::guiApplication();
        views::installApplicationFont(voltaro::testing::guiApplication());
        voltaro::window::testing::fillFixture(services, runtime.wallNow());
        // A day's window, so the power chart too draws all of its 1800 points.
        storePowerWindow(platform::UserDefaults::standard(), 86400);
        view = std::make_unique<DashboardView>(runtime, icons, services.sources(false), &timer);
        view->setPalette(windowPalette(false, QColor(0, 122, 255)));
        view->setReduceMotion(true);
        view->resize(1000, 680);
        view->show();
        runtime.runUntilIdle();
    }
};

void BM_DashboardPaint(benchmark::State& state) {
    DashboardScene scene;
    QImage target(1000, 680, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        scene.view->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["resident_MiB"] = residentMiB();
    state.counters["points"] =
        double(scene.view->chartCard(DashboardChartKind::watts)->chart()->plot().series().samples().size());
}
BENCHMARK(BM_DashboardPaint)->Unit(benchmark::kMillisecond);

// Five polylines of 1800 points, the bare cost of the curves alone.
class BarePolylines final : public QWidget {
public:
    explicit BarePolylines(int count) {
        for (int c = 0; c < count; ++c) {
            QPolygonF line;
            for (int i = 0; i < 1800; ++i) line << QPointF(i * 300.0 / 1800, 75 + 50 * std::sin(i * 0.01 + c));
            m_lines.push_back(line);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::darkGreen, 1.6));
        for (const auto& line : m_lines) p.drawPolyline(line);
    }

private:
    std::vector<QPolygonF> m_lines;
};

void BM_BareFivePolylines(benchmark::State& state) {
    voltaro::testing::guiApplication();
    BarePolylines bare(5);
    bare.resize(1000, 680);
    QImage target(1000, 680, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        bare.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BareFivePolylines)->Unit(benchmark::kMillisecond);

void BM_PointerMove(benchmark::State& state) {
    DashboardScene scene;
    auto* chart = scene.view->chartCard(DashboardChartKind::level)->chart();
    QImage target(chart->size(), QImage::Format_ARGB32_Premultiplied);
    double x = 10;
    for (auto _ : state) {
        x += 7;
        if (x > chart->width() - 10) x = 10;
        chart->pointerChanged(QPointF(x, 60));
        chart->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMicrosecond);

void BM_BareOnePolyline(benchmark::State& state) {
    voltaro::testing::guiApplication();
    BarePolylines bare(1);
    bare.resize(300, 150);
    QImage target(300, 150, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        bare.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BareOnePolyline)->Unit(benchmark::kMicrosecond);

}  // namespace
