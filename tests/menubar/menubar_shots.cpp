// voltaro-menubar-shots: renders the menu-bar surfaces from fixture readings, offscreen, into
// a folder of PNG files for review: the glyph bitmap of each state, the glyph and readings on
// a menu bar, the popover panel's hosts, and the popover's content, bar and shapes. Usage: voltaro-menubar-shots
// OUTPUT_DIR
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_icon_renderer.h"
#include "app/menubar/menu_bar_panel.h"
#include "app/menubar/native_glass_surface.h"
#include "app/menubar/status_item_content.h"
#include "app/views/ui_fonts.h"
#include "app/views/wheel_rule.h"
#include "app/views/window_look.h"
#include "platform/runtime.h"
#include "tests/menubar/shot_files.h"
#include "tests/menubar/shot_sets.h"

using namespace voltaro;
using namespace voltaro::menubar;

namespace {

using voltaro::testing::saveShot;

// Battery power is positive while charging and negative while the battery is drawn on.
struct Fixture {
    const char* name;
    double level;
    bool pluggedIn, charging;
    double batteryPower;  // W, live
    control::ChargeMode mode;
};

// The names become parts of file names and must stay distinct, or two fixtures would share a
// picture. Two rows differ from plain battery use in one respect: supplementing-70 is plugged in
// yet draws 6 W, and discharging-60 has the discharging mode.
const Fixture kFixtures[] = {
    {"charging-80", 80, true, true, 24, control::ChargeMode::normal},
    {"plugged-idle-80", 80, true, false, 0, control::ChargeMode::limited},
    {"low-15", 15, false, false, -9, control::ChargeMode::normal},
    {"discharging-60", 60, false, false, -14, control::ChargeMode::discharging},
    {"supplementing-70", 70, true, false, -6, control::ChargeMode::normal},
    {"on-battery-55", 55, false, false, -8, control::ChargeMode::normal},
    {"full-100", 100, true, false, 0, control::ChargeMode::normal},
    {"empty-0", 0, false, false, -5, control::ChargeMode::normal},
};

// Both remaining times are filled in whatever the state, so choosing the right one is left to the
// code that builds the text. The adapter delivers 30 W when plugged in and 0 otherwise.
telemetry::BatteryStatus reading(const Fixture& f) {
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = f.level;
    s.isPluggedIn = f.pluggedIn;
    s.isCharging = f.charging;
    s.hasLivePowerTelemetry = true;
    s.batteryChargePower = f.batteryPower;
    s.adapterInputPower = f.pluggedIn ? 30 : 0;
    s.healthPercentage = 96.4;
    s.cycleCount = 128;
    s.temperature = 31.4;
    s.timeToEmpty = 192;
    s.timeToFull = 45;
    return s;
}

// Takes the candidate state directly, with no debouncer between, so a single reading yields its
// icon at once. The result is filled by position, so a field added or moved in MenuBarIconInput
// must be matched here.
MenuBarIconInput iconInput(const Fixture& f, bool dark, bool percent) {
    auto candidate = candidateIconState(reading(f), f.mode, true);
    const auto& st = candidate.state;
    return {f.level,          st.isCharging,      st.isPluggedIdle,           st.isLowPower,
            st.isDischarging, st.isSupplementing, candidate.isAdapterPresent, dark,
            percent};
}

// The glyph and the readings on a 24 pt menu bar, right-aligned as the strip draws them: 8 pt
// from the edge, 6 pt padding, the glyph, 4 pt, the text at 13 px.
QImage onMenuBar(const QImage& glyph, const QString& text, bool dark) {
    const int width = 360, height = 24;
    QImage bar(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, because the painter takes its scale from the image at that
    // moment. From here on drawing is in points on a bitmap of 720 x 48 pixels.
    bar.setDevicePixelRatio(2);
    bar.fill(dark ? QColor::fromRgbF(0.13, 0.13, 0.14) : QColor::fromRgbF(0.93, 0.93, 0.94));
    QPainter painter(&bar);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = views::uiFont(13, QFont::Normal, &bar);
    QFontMetricsF metrics(font, &bar);
    // An image's width is in pixels; dividing by its ratio gives points, the unit of the layout
    // below.
    double glyphWidth = glyph.width() / glyph.devicePixelRatio();
    // The 4 pt gap belongs to the text, so without text the glyph moves right up to the padding. A
    // glyph 30 pt wide then starts at 360 - 8 - 6 - 30 = 316.
    double textWidth = text.isEmpty() ? 0 : 4 + metrics.horizontalAdvance(text);
    double x = width - 8 - 6 - textWidth - glyphWidth;
    // Centres a glyph 15 pt high: (24 - 15) / 2 = 4.5 pt, which is 9 whole pixels at this scale,
    // so it stays sharp.
    painter.drawImage(QPointF(x, (height - 15) / 2.0), glyph);
    if (!text.isEmpty()) {
        painter.setFont(font);
        painter.setPen(dark ? QColor::fromRgbF(0.95, 0.95, 0.95) : QColor::fromRgbF(0.11, 0.11, 0.11));
        // Text is placed by its baseline, not its top, so the ascent is added to the top of the
        // centred line.
        double baseline = (height - metrics.height()) / 2 + metrics.ascent();
        painter.drawText(QPointF(x + glyphWidth + 4, baseline), text);
    }
    return bar;
}

// A translucent panel grabbed over a desktop backdrop, so its fill shows as it would on screen.
QImage panelOverDesktop(QWidget& panel, bool dark) {
    // The widget has not been shown and so has no size from a window; grab renders it at the size
    // set here.
    panel.resize(kInitialPanelContentSize.toSize());
    return voltaro::testing::overDesktop(panel.grab(), dark);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The settings store reads a sandbox, never the user's own defaults.
    auto sandbox = std::filesystem::temp_directory_path() / ("voltaro-shots-" + std::to_string(::getpid()));
    ::setenv("VOLTARO_HOME", sandbox.c_str(), 1);
    // Qt picks its platform while this object is built, so the variable has to be set before it. A
    // platform the caller has chosen is kept, whereas the home folder is replaced regardless.
    QApplication app(argc, argv);
    // These three apply to the whole application and come before the first widget, so all pictures
    // share the same font and look.
    views::installApplicationFont(app);
    views::installWindowLook(app);
    views::installWheelRule(app);
    QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);

    platform::VirtualRuntime runtime;
    core::AppLogger logger(&runtime, sandbox / "logs");
    // Uses the logger, so it is declared after it and destroyed before it.
    core::SettingsManager settings(platform::UserDefaults::kStandardDomain, logger);
    bool ok = true;
    // Each look gives 8 fixtures x 2 percent settings x 2 pictures = 32, then 5 levels x 2 = 10,
    // then 2 panels: 44 in all. The results are combined with &=, which still evaluates its right
    // side after a failure, so one picture that cannot be saved does not stop the rest.
    for (bool dark : {false, true}) {
        QString look = dark ? "dark" : "light";
        for (const auto& f : kFixtures) {
            // The text does not depend on the percent setting, so it is built once per fixture and
            // used for both pictures.
            QString text = QString::fromStdString(
                joinSegments(menuBarExtraSegments(reading(f), settings), settings.menuBarItemSpacing));
            for (bool percent : {false, true}) {
                QString name = QString(f.name) + (percent ? "-percent" : "");
                QImage glyph =
                    MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, iconInput(f, dark, percent));
                ok &= saveShot(glyph, dir, "icon-" + name + "-" + look);
                ok &= saveShot(onMenuBar(glyph, text, dark), dir, "menubar-" + name + "-" + look);
            }
        }
        // The levels run from one digit to three and include both ends of the range, to show how
        // the number fits in the glyph. No readings are drawn beside it.
        for (int level : {0, 5, 50, 99, 100}) {
            Fixture f{"", static_cast<double>(level), false, false, -8, control::ChargeMode::normal};
            QImage glyph = MenuBarIconRenderer::image(MenuBarIconRenderer::Style::glyph, iconInput(f, dark, true));
            QString name = QString("percent-%1").arg(level);
            ok &= saveShot(glyph, dir, "icon-" + name + "-" + look);
            ok &= saveShot(onMenuBar(glyph, QString(), dark), dir, "menubar-" + name + "-" + look);
        }
        KeyPanel panel;
        panel.setPaintsBackdrop(true, dark);
        ok &= saveShot(panelOverDesktop(panel, dark), dir, "panel-" + look);
        NativeMenuGlassView glass(new QWidget);
        glass.configure(false, dark);
        ok &= saveShot(panelOverDesktop(glass, dark), dir, "panel-glass-" + look);
    }
    NativeMenuGlassView reduced(new QWidget);
    // The first argument is what sets this picture apart from the glass ones in the loop, which
    // pass false; it is taken in the light look only.
    reduced.configure(true, false);
    ok &= saveShot(panelOverDesktop(reduced, false), dir, "panel-glass-reduced-light");
    // All the sets write to the same folder and most share the one virtual clock, so time that one
    // of them advances is seen by those after it.
    ok &= voltaro::menubar::testing::renderPopoverShots(dir, runtime, settings);
    ok &= voltaro::views::testing::renderFlowShots(dir, runtime);
    ok &= voltaro::menubar::testing::renderWidgetShots(dir, runtime, settings);
    ok &= voltaro::window::testing::renderDashboardShots(dir, runtime);
    ok &= voltaro::window::testing::renderMainWindowShots(dir, runtime, settings);
    ok &= voltaro::window::testing::renderOnboardingShots(dir, runtime, settings);
    ok &= voltaro::window::testing::renderDesktopGraphShots(dir);
    ok &= voltaro::window::testing::renderFlipDockShots(dir, runtime);
    ok &= voltaro::window::testing::renderAutomationShots(dir, runtime, settings);
    ok &= voltaro::window::testing::renderMenuBarSettingsShots(dir, runtime, settings);
    ok &= voltaro::window::testing::renderAppearanceShots(dir, runtime, settings);
    // Last: it runs the simulated Mac in this process for the charge path.
    ok &= voltaro::window::testing::renderCareShots(dir, runtime);
    ok &= voltaro::window::testing::renderCareSleepEnergyShots(dir, runtime);

    // With an error code, a failed removal does not throw, nor does it affect the exit status. The
    // folder's name contains the process id, so a run in parallel keeps its own.
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    // 0 means that all pictures were saved and 1 that at least one was not; 2 is returned above
    // for a missing argument.
    return ok ? 0 : 1;
}
