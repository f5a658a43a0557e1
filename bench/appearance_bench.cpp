// The other page's costs, each beside a bare reference: building the page with all eighteen
// sections and painting its first screen at 720 × 900 (aim under 50 ms) beside a bare scrolling
// column of eighteen cards of labels and checkboxes; one repaint of the software-update section
// on a download-progress publication (aim under 2 ms) beside a bare progress bar's setValue and
// repaint.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/updater/update_checker.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/software_update_section.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

using namespace voltaro;
using namespace voltaro::window;

namespace {

namespace phase = updater::phase;

// Everything a page needs to be built, set up once per benchmark and outside the timed loop.
// Members are initialised in the order they are declared and destroyed in reverse, so the order
// matters: the sandbox is in place before the settings manager is created and goes last, the
// logger precedes the settings that take it, and the environment follows the four objects it is
// made from.
struct PageGround {
    voltaro::testing::Sandbox sandbox;
    platform::VirtualRuntime runtime;
    core::AppLogger logger{&runtime};
    std::shared_ptr<core::SettingsManager> settings =
        std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
    platform::qt::IconProvider icons;
    platform::qt::AppearanceProvider appearance{platform::workspace(), runtime.main()};
    platform::qt::ScreenModel screens{platform::workspace(), runtime.main()};
    PageEnvironment environment{runtime, icons, appearance, screens};
    std::shared_ptr<updater::UpdateChecker> checker;
    WindowServices services;

    PageGround() {
        // The bare references install the same font, so both sides of a comparison measure and
        // paint the same glyphs.
        views::installApplicationFont(voltaro::testing::guiApplication());
        // The checker gets null for three of its dependencies, a callback that does nothing, and
        // its version from a literal dictionary.
        updater::UpdateChecker::Dependencies deps{
            runtime,
            nullptr,
            platform::UserDefaults::standard(),
            nullptr,
            nullptr,
            [](const std::string&) {},
            platform::Dictionary{{"CFBundleShortVersionString", platform::Value("2.4.0")}}};
        checker = std::make_shared<updater::UpdateChecker>(std::move(deps), std::nullopt, std::vector<std::string>{},
                                                           false, true, false, 86400, "");
        services.settingsManager = settings;
        services.updateChecker = checker;
    }
};

// Times the whole life of a page: construction, palette, layout, first paint and also destruction,
// since the page and its timer go out of scope inside the loop. The ground, the palette and the
// image are made once and stay out of the figure.
void BM_OtherPageBuildAndFirstPaint(benchmark::State& state) {
    PageGround ground;
    QImage target(720, 900, QImage::Format_ARGB32_Premultiplied);
    const QPalette palette = windowPalette(false, QColor(0, 122, 255));
    for (auto _ : state) {
        PageTimer timer(ground.runtime.main());
        settings::AppearanceView page(ground.services, ground.environment, timer);
        page.setPalette(palette);
        page.resize(720, 900);
        // render() lays out and paints a widget that was never shown, so no window has to appear;
        // the image limits the paint to the first screen.
        page.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_OtherPageBuildAndFirstPaint)->Unit(benchmark::kMillisecond);

// Eighteen cards of a title, a description and three checkbox rows in a scrolling column.
void BM_BareColumnBuildAndFirstPaint(benchmark::State& state) {
    views::installApplicationFont(voltaro::testing::guiApplication());
    QImage target(720, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QScrollArea scroll;
        // Has no parent yet; setWidget below hands it to the scroll area, which deletes it with
        // all its cards at the end of each iteration. That teardown is timed, as it is for the
        // real page.
        auto* column = new QWidget;
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(24, 24, 24, 24);
        stack->setSpacing(24);
        // Each card holds two labels and three checkboxes, so the column has 18 * 5 = 90 leaf
        // widgets to lay out.
        for (int i = 0; i < 18; ++i) {
            auto* card = new QFrame(column);
            card->setFrameShape(QFrame::StyledPanel);
            auto* body = new QVBoxLayout(card);
            body->addWidget(new QLabel(QStringLiteral("设置分组 %1").arg(i), card));
            auto* description = new QLabel(QStringLiteral("一段会换行的说明文字，描述这个分组里的设置。"), card);
            description->setWordWrap(true);
            body->addWidget(description);
            for (int row = 0; row < 3; ++row) body->addWidget(new QCheckBox(QStringLiteral("选项 %1").arg(row), card));
            stack->addWidget(card);
        }
        // Lets the column take the viewport's width, so the descriptions wrap to the visible width
        // as the layout is computed.
        scroll.setWidgetResizable(true);
        scroll.setWidget(column);
        scroll.resize(720, 900);
        scroll.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BareColumnBuildAndFirstPaint)->Unit(benchmark::kMillisecond);

// Stands in for the updater: the benchmark writes phase itself, so progress can be published at
// will with no download running. The last four members of the source are left at their defaults.
struct ProgressSource {
    platform::Published<std::string> currentVersion{std::string("2.4.0")};
    platform::Published<bool> isChecking{false};
    platform::Published<bool> isDownloading{true};
    platform::Published<std::optional<std::string>> error;
    platform::Published<updater::UpdatePhase> phase{phase::Idle{}};
    platform::Published<std::optional<platform::Date>> lastCheckDate;
    settings::UpdateSectionSource source() {
        return {currentVersion, isChecking, isDownloading, error, phase, lastCheckDate, {}, {}, {}, {}};
    }
};

void BM_UpdateSectionRepaintOnProgress(benchmark::State& state) {
    PageGround ground;
    // Declared before the section, so the published values are still there when the section is
    // destroyed.
    ProgressSource updater;
    updater::UpdateReleaseInfo release;
    release.version = "2.5.0";
    settings::SoftwareUpdateSection section(*ground.settings, updater.source(), ground.icons);
    section.setPalette(windowPalette(false, QColor(0, 122, 255)));
    section.resize(560, section.sizeHint().height());
    section.show();
    // Enters the downloading phase and drains the runtime before the loop, so the change from Idle
    // is not timed, and the image below takes the size the section has by then.
    updater.phase = phase::Downloading{release, 0};
    ground.runtime.runUntilIdle();
    QImage target(section.size(), QImage::Format_ARGB32_Premultiplied);
    double progress = 0;
    for (auto _ : state) {
        // Grows by 0.001 up to 1 and then restarts at 0, so each iteration publishes a value that
        // differs from the one before.
        progress = progress >= 1 ? 0 : progress + 0.001;
        updater.phase = phase::Downloading{release, progress};
        // Runs the work queued on the runtime before painting, so its cost is counted and the
        // image shows its effect.
        ground.runtime.runUntilIdle();
        // QWidget::render is not virtual, so the cast selects it whatever the section itself
        // declares under that name.
        static_cast<QWidget&>(section).render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_UpdateSectionRepaintOnProgress)->Unit(benchmark::kMicrosecond);

// The host is as wide as the section above and is built once, so an iteration covers only the two
// setters and the paint.
void BM_BareProgressBarRepaint(benchmark::State& state) {
    views::installApplicationFont(voltaro::testing::guiApplication());
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* label = new QLabel(QStringLiteral("正在下载 v2.5.0…"), &host);
    auto* bar = new QProgressBar(&host);
    bar->setRange(0, 1000);
    layout->addWidget(label);
    layout->addWidget(bar);
    host.resize(560, 420);
    host.show();
    QImage target(host.size(), QImage::Format_ARGB32_Premultiplied);
    int value = 0;
    for (auto _ : state) {
        // Runs through 0 to 999, so the bar's value changes every time and never reaches its
        // maximum of 1000.
        value = (value + 1) % 1000;
        bar->setValue(value);
        // Integer division gives whole percent: 427 shows as 42%, so the text changes once in ten
        // iterations while the bar moves in each.
        label->setText(QStringLiteral("%1%").arg(value / 10));
        host.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BareProgressBarRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
