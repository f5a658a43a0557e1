/*
 * Draws the dashboard page from fixture data and saves three images: light, dark, and light with a
 * pointer over the level chart. Each pass builds its own services, timer and view, runs the
 * virtual runtime until idle so that the data reaches the page, then grabs it. A failed save makes
 * the result false but does not stop the later shots.
 */
#include "tests/menubar/shot_sets.h"

#include <QApplication>
#include <QMouseEvent>

#include "app/window/dashboard/dashboard_area_chart.h"
#include "app/window/dashboard/dashboard_cards.h"
#include "app/window/dashboard/dashboard_view.h"
#include "app/window/page_timer.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/menubar/shot_files.h"
#include "tests/window/dashboard_fixture.h"

namespace voltaro::window::testing {

namespace {

// The detail column of the 1000 pt window beside its 200 pt sidebar.
constexpr int kPageWidth = 800;
constexpr int kPageHeight = 680;

QImage wholePage(DashboardView& view) {
    // The whole column, not only what the scroll view shows.
    QWidget* page = view.page();
    // A page with a size hint 900 high is grabbed at 800 by 900; one of 500 is stretched to 680.
    page->resize(kPageWidth, std::max(kPageHeight, page->sizeHint().height()));
    return page->grab().toImage();
}

}  // namespace

bool renderDashboardShots(const QString& dir, platform::VirtualRuntime& runtime) {
    platform::qt::IconProvider icons;
    bool ok = true;
    for (bool dark : {false, true}) {
        FakeDashboardServices services;
        fillFixture(services, runtime.wallNow());
        PageTimer timer(runtime.main());
        DashboardView view(runtime, icons, services.sources(true), &timer);
        view.setPalette(windowPalette(dark, QColor(0, 122, 255)));
        view.setReduceMotion(true);
        view.resize(kPageWidth, kPageHeight);
        view.show();
        runtime.runUntilIdle();
        ok &= voltaro::testing::saveShot(wholePage(view), dir, dark ? "main-dashboard-dark" : "main-dashboard-light");
        if (dark) continue;

        // The plain light shot is already saved, so the hover cannot show in it. finishAnimation
        // settles the chart before the grab.
        auto* chart = view.chartCard(DashboardChartKind::level)->chart();
        QPointF at(chart->width() * 0.62, chart->height() * 0.4);
        QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
        chart->finishAnimation();
        ok &= voltaro::testing::saveShot(wholePage(view), dir, "main-chart-inspecting-light");
    }
    return ok;
}

}  // namespace voltaro::window::testing
