/*
 * Puts fakes, settings and a display store into a known state, builds a fresh popover view from
 * them and grabs it into an image file. A fixture's reading feeds both the fake battery and the
 * displayed icon state, so the two agree. One scene serves the whole run: what a step changes
 * stays changed for the next, so the order of the blocks matters. Save results are combined
 * without stopping, so a failed shot does not keep the later ones from being made.
 */
#include "tests/menubar/shot_files.h"
#include "tests/menubar/shot_sets.h"

#include <QPainter>
#include <cstdio>

#include "app/core/settings_manager.h"
#include "app/menubar/charge_header_view.h"
#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/native_glass_surface.h"
#include "app/menubar/status_item_content.h"
#include "app/views/battery_percentage_bar.h"
#include "app/views/power_flow_shapes.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/menubar/status_bar_fakes.h"

namespace voltaro::menubar::testing {

namespace {

using voltaro::testing::overDesktop;
using voltaro::testing::saveShot;

// Battery power is signed: positive while the battery takes power (24 when charging), negative
// while it gives it (-6 beside an adapter bringing 30). The name becomes part of the file name, so
// it has to be unique among the rows.
struct PopoverFixture {
    const char* name;
    double level;
    bool pluggedIn, charging, supplying, forcedDischarge;
    double batteryPower;  // W, live
    double adapterInputPower;
    control::ChargeMode mode;
};

// The first row is also the base state of the editing, disconnected, top-up, transparency and
// glass shots; reordering the rows changes those pictures too.
const PopoverFixture kStates[] = {
    {"charging", 86, true, true, false, false, 24, 60, control::ChargeMode::normal},
    {"plugged-idle", 80, true, false, false, false, 0, 18, control::ChargeMode::limited},
    {"supplementing", 70, true, false, true, false, -6, 30, control::ChargeMode::normal},
    {"discharging", 88, true, false, false, true, -12, 0, control::ChargeMode::discharging},
    {"on-battery", 55, false, false, false, false, -8, 0, control::ChargeMode::normal},
};

telemetry::BatteryStatus reading(const PopoverFixture& f) {
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = f.level;
    s.isPluggedIn = f.pluggedIn;
    s.isCharging = f.charging;
    s.isBatterySupplyingSystem = f.supplying;
    s.hasLivePowerTelemetry = true;
    s.batteryChargePower = f.batteryPower;
    s.adapterInputPower = f.adapterInputPower;
    // Follows the plug, not the power: the discharging row draws 0 from its adapter yet still
    // reports 20, while on-battery reports 0.
    s.adapterInputVoltage = f.pluggedIn ? 20 : 0;
    s.healthPercentage = 96.4;
    s.cycleCount = 128;
    s.temperature = 31.4;
    return s;
}

struct Scene {
    platform::VirtualRuntime& runtime;
    core::SettingsManager& settings;
    platform::qt::IconProvider icons;
    FakeBattery battery;
    FakePopoverCharge charge;
    MenuBarVisualStateStore store;

    // Sets every source before draining the runtime once, so a view built afterwards starts from
    // the complete state and not from a mix of two fixtures.
    void set(const PopoverFixture& f) {
        battery.published.set(reading(f));
        charge.discharging.set(f.forcedDischarge);
        charge.mode.set(f.mode);
        store.displayed.set(candidateIconState(reading(f), f.mode, true).state);
        runtime.runUntilIdle();
    }
    std::unique_ptr<MenuBarContentView> content(bool dark, bool glass = false) {
        PopoverContent::Setup setup;
        setup.maximumHeight = 852;
        auto view =
            std::make_unique<MenuBarContentView>(ContentServices{battery, charge, settings, store, icons}, setup);
        view->setAppearance({dark, false, glass, QColor(0, 122, 255)});
        view->show();
        runtime.runUntilIdle();
        // Runs after the drain so that the layout takes in updates queued by creating and showing
        // the view; a grab before it could catch stale geometry.
        view->layoutNow();
        return view;
    }
    QImage shot(MenuBarContentView& view, bool dark) { return overDesktop(view.grab(), dark); }
};

QImage shapes() {
    QImage image(420, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor band(90, 160, 240, 170), tile(60, 60, 70), plug(40, 40, 40);
    // Shapes are built in their own coordinates from (0, 0) and moved by the painter; save and
    // restore keep one offset from adding to the next.
    auto at = [&](QPointF origin, const QPainterPath& path, const QColor& colour) {
        p.save();
        p.translate(origin);
        p.fillPath(path, colour);
        p.restore();
    };
    at({60, 10}, views::SmoothPowerBand{30, 100, 40, 12, 4}.path(QRectF(0, 0, 160, 140)), band);
    at({60, 10}, views::SmoothPowerBand{90, 40, 16, 0, 4}.path(QRectF(0, 0, 160, 140)), band);
    // The tiles meet the bands edge to edge: 16 + 44 = 60, where the bands start, and 60 + 160 =
    // 220, where the right tile starts.
    at({16, 10}, views::FlowTileShape{true, false, false, true}.path(QRectF(0, 0, 44, 140)), tile);
    at({220, 10}, views::FlowTileShape{false, true, true, false}.path(QRectF(0, 0, 44, 140)), tile);
    p.fillPath(views::PowerPlugGlyph{}.path(QRectF(300, 30, 44, 76)), plug);
    // The same glyph at a quarter of the size, 11 by 19 against 44 by 76, shows how its outline
    // holds up when small.
    p.fillPath(views::PowerPlugGlyph{}.path(QRectF(370, 50, 11, 19)), plug);
    return image;
}

}  // namespace

// Returns false if any save failed. The widget keys it switches off in the given settings are not
// switched back on.
bool renderPopoverShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings) {
    Scene scene{runtime, settings};
    bool ok = true;
    // The charge states show the header and the bar; the widget cards have shots of their own.
    for (auto key : core::allCases<core::PopoverWidgetKey>()) core::setEnabled(key, false, settings);
    for (bool dark : {false, true}) {
        QString look = dark ? "dark" : "light";
        for (const auto& f : kStates) {
            scene.set(f);
            auto view = scene.content(dark);
            ok &= saveShot(scene.shot(*view, dark), dir, QString("popover-%1-%2").arg(f.name, look));
            // The bar as it sits on the popover's backdrop.
            QRect barArea(view->bar()->mapTo(view.get(), QPoint(0, 0)), view->bar()->size());
            QPixmap bar = view->grab(barArea);
            ok &= saveShot(overDesktop(bar, dark), dir, QString("bar-%1-%2").arg(f.name, look));
        }
    }
    // The loop ends on the on-battery row, so the charging state is put back before the single
    // variations.
    scene.set(kStates[0]);
    {
        auto view = scene.content(false);
        view->header()->beginEditing();
        // The text is entered but not committed, which leaves the field open for the grab.
        view->header()->capsule()->field()->setText("85");
        ok &= saveShot(scene.shot(*view, false), dir, "popover-editing-limit-light");
    }
    scene.charge.connected.set(false);
    {
        auto view = scene.content(false);
        ok &= saveShot(scene.shot(*view, false), dir, "popover-disconnected-light");
    }
    // Reconnected first, so that the top-up shot differs by its limit and not by a missing helper.
    scene.charge.connected.set(true);
    scene.charge.limit.set(100);
    {
        auto view = scene.content(false);
        ok &= saveShot(scene.shot(*view, false), dir, "popover-topup-light");
    }
    scene.charge.limit.set(90);
    settings.reduceTransparency.set(true);
    for (bool dark : {false, true}) {
        auto view = scene.content(dark);
        ok &= saveShot(scene.shot(*view, dark), dir,
                       QString("popover-reduced-transparency-%1").arg(dark ? "dark" : "light"));
    }
    settings.reduceTransparency.set(false);
    // The glass host keeps the content's light look in the dark scheme too.
    for (bool dark : {false, true}) {
        auto view = scene.content(dark, true);
        // Read before release(), which empties the pointer; the host then gets the size the
        // content had on its own.
        QSize size = view->size();
        NativeMenuGlassView glass(view.release());
        glass.configure(false, dark);
        glass.resize(size);
        glass.show();
        ok &= saveShot(overDesktop(glass.grab(), dark), dir, QString("popover-glass-%1").arg(dark ? "dark" : "light"));
    }
    ok &= saveShot(shapes(), dir, "shapes-light");
    return ok;
}

}  // namespace voltaro::menubar::testing
