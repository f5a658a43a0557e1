/*
 * Puts a popover built on fake services into one state after another and saves a picture of each,
 * in light and dark, or light alone for the banners. Values go into the scene's fakes and the
 * settings, runUntilIdle() lets them take effect, content() builds a fresh view, and a grab of it
 * laid over a desktop goes to saveShot(). One scene and one settings object serve the whole run,
 * so a block inherits what earlier blocks left behind unless it sets it anew. Hence the repeated
 * setAll(false), and hence moving a block can change later pictures.
 */
#include "tests/menubar/shot_files.h"
#include "tests/menubar/shot_sets.h"

#include <QPainter>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/core/settings_manager.h"
#include "app/menubar/menu_bar_content_view.h"
#include "app/menubar/menu_bar_visual_state.h"
#include "app/menubar/popover_widget_parts.h"
#include "app/views/port_output_details_view.h"
#include "app/views/power_flow_sankey_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/menubar/popover_banner_fakes.h"
#include "tests/menubar/status_bar_fakes.h"

namespace voltaro::menubar::testing {

namespace {

using voltaro::testing::overDesktop;
using voltaro::testing::saveShot;

using K = PopoverWidgetKey;

// Reads the strings from the source tree, so the shots need the checkout they were built from. A
// file that can't be opened raises no error here: the text stays empty and goes to parse() like
// that.
views::PortsStringTable loadPortsStrings() {
    std::ifstream in(VOLTARO_SOURCE_DIR "/app/views/resources/Localizable.strings");
    std::stringstream text;
    text << in.rdbuf();
    return views::PortsStringTable::parse(text.str());
}

// The fakes and the settings behind the views. content() hands out pointers to several of these
// members and the diagram factory captures `this`, so a scene has to outlive the views it builds.
struct WidgetScene {
    platform::VirtualRuntime& runtime;
    core::SettingsManager& settings;
    platform::qt::IconProvider icons;
    FakeBattery battery;
    FakePopoverCharge charge;
    FakeBannerServices banners;
    FakeHistories histories;
    FakeHighUsage highUsage;
    views::PortsStringTable portsStrings = loadPortsStrings();
    // Shared by the views that content() builds, one after another.
    MenuBarVisualStateStore store;

    // The starting status: plugged in and charging. The battery figures agree with each other:
    // 12.62 V times 1.540 A is 19.43 W, the charge power. Later blocks copy this status and change
    // a few fields, so what is set here shows through in their pictures too.
    WidgetScene(platform::VirtualRuntime& r, core::SettingsManager& s) : runtime(r), settings(s) {
        telemetry::BatteryStatus status;
        status.hasBatterySample = true;
        status.percentage = 76;
        status.isPluggedIn = true;
        status.hasLivePowerTelemetry = true;
        status.adapterInputPower = 30;
        status.adapterInputVoltage = 20;
        status.adapterVoltage = 20.1;
        status.adapterWattage = 96;
        status.amperage = 1540;
        status.voltage = 12.62;
        status.batteryChargePower = 19.43;
        status.healthPercentage = 91.3;
        status.temperature = 31.4;
        status.cycleCount = 212;
        status.maxCapacity = 4382;
        status.designCapacity = 5103;
        battery.published.set(status);
        runtime.runUntilIdle();
    }
    // Smooth curves computed from the index alone, with no clock or random source, so the graphs
    // get the same values on every run. The samples leave their first field at its default.
    void fillHistories() {
        std::vector<telemetry::LevelSample> level;
        std::vector<telemetry::MetricSample> temperature, watts, capacity;
        for (int i = 0; i < 150; ++i) {
            // Divided by 149, not 150, so that t runs from exactly 0 to exactly 1. The level then
            // starts at 48 and ends at 88 - 6 * sin(9), about 85.5; the watts start at 9 + 0 + 3 =
            // 12 and can't leave the range 0 to 18.
            double t = i / 149.0;
            level.push_back({{}, 48 + 40 * t - 6 * std::sin(t * 9)});
            temperature.push_back({{}, 30.2 + 1.6 * t + 0.4 * std::sin(t * 13)});
            watts.push_back({{}, 9 + 6 * std::sin(t * 7) + 3 * std::cos(t * 23)});
            capacity.push_back({{}, 96.4 - 0.3 * t});
        }
        histories.level.set(level);
        histories.temperature.set(temperature);
        histories.watts.set(watts);
        histories.capacity.set(capacity);
        runtime.runUntilIdle();
    }
    // Covers both ways of having too little to draw: a single sample for level and watts, none for
    // temperature and capacity.
    void clearHistories() {
        histories.level.set({{{}, 76}});
        histories.temperature.set({});
        histories.watts.set({{{}, 12.4}});
        histories.capacity.set({});
        runtime.runUntilIdle();
    }
    // Writes to the shared settings, so the choice outlasts the current view. Blocks call it first
    // and then switch on just the cards they want.
    void setAll(bool on) {
        for (auto key : core::allCases<K>()) core::setEnabled(key, on, settings);
    }
    // Builds and shows a popover from the scene's present state. The event loop is run after
    // show() and the layout is forced after that, so that a grab finds the widgets at their final
    // places. The caller owns the view; in the loops below it is gone before the next state is set
    // up.
    std::unique_ptr<MenuBarContentView> content(bool dark, bool withDiagram = false) {
        PopoverContent::Setup setup;
        setup.maximumHeight = 1400;
        ContentServices services{battery,
                                 charge,
                                 settings,
                                 store,
                                 icons,
                                 &banners,
                                 &histories,
                                 &highUsage,
                                 &portsStrings,
                                 [](std::int64_t id) { return id == 0x05ac ? "Apple" : "Unknown"; },
                                 [](PowerModeAction) {}};
        if (withDiagram)
            services.diagram = [this](QWidget* parent) {
                // Runs when the view asks for its diagram and reads the battery at that moment, so
                // the status has to be published before content() is called.
                views::PowerFlowSankeyModel::Inputs inputs;
                inputs.status = battery.published.get();
                inputs.freshness = telemetry::PowerDataFreshness::fresh;
                auto* diagram = new views::PowerFlowSankeyView(runtime, icons, inputs, parent);
                diagram->setSweepProgress(0.5);  // the glint frozen half way
                return diagram;
            };
        auto view = std::make_unique<MenuBarContentView>(services, setup);
        view->setAppearance({dark, false, false, QColor(0, 122, 255)});
        view->show();
        runtime.runUntilIdle();
        view->layoutNow();
        return view;
    }
    QImage shot(QWidget& w, bool dark) { return overDesktop(w.grab(), dark); }
    // Grabs the part out of the whole view instead of on its own, so the popover's background and
    // margins come along. The rectangle is the part's place in the view, extended upwards by
    // `above`, then by 14 on both sides and 6 below. With `above` 0, a 300 x 80 card at (12, 200)
    // gives a 328 x 86 area at (-2, 200).
    QImage area(MenuBarContentView& view, QWidget& part, bool dark, int above = 10) {
        QRect r(part.mapTo(&view, QPoint(0, 0)) - QPoint(0, above), part.size() + QSize(0, above));
        return overDesktop(view.grab(r.adjusted(-14, 0, 14, 6)), dark);
    }
};

// The whole popover as it opens: the diagram in its first slot, then the default cards with a
// connected port and the graphs, light and dark.
bool renderWholePopover(WidgetScene& scene, const QString& dir) {
    scene.setAll(false);
    for (auto key : {K::highUsage, K::specs, K::ports, K::levelGraph, K::wattsGraph})
        core::setEnabled(key, true, scene.settings);
    scene.highUsage.measured.set(true);
    scene.highUsage.apps.set({{"com.example.mail", "Mail", 1.2, {}}, {"com.example.notes", "备忘录", 0.456, {}}});
    // A copy of the current status is edited and published again, which keeps the charging figures
    // from the scene's constructor. The port list is replaced outright, so the MagSafe inlet of
    // the earlier ports shots is not in this picture.
    auto s = scene.battery.published.get();
    telemetry::TypeCPortInfo phone;
    phone.portNumber = 2;
    phone.isActive = true;
    phone.usbDeviceName = "iPhone";
    phone.isPowerOutActive = true;
    phone.measuredOutboundWatts = 4.5;
    phone.transportsActive = {"USB2"};
    s.typeCPorts = {phone};
    s.systemLoadPower = 18;
    s.cpuPower = 6.2;
    s.hasCPUPower = true;
    s.gpuPower = 2.1;
    s.hasGPUPower = true;
    // The sum of the CPU and GPU values, 6.2 + 2.1. Nothing here computes it, so change the three
    // together.
    s.socPower = 8.3;
    s.hasSoCPower = true;
    s.displayPower = 1.2;
    s.hasDisplayPower = true;
    s.otherPower = 3.1;
    s.hasPowerBreakdown = true;
    scene.battery.published.set(s);
    // Ends in runUntilIdle(), which also lets the status and usage values set above take effect
    // before the first view is built.
    scene.fillHistories();
    bool ok = true;
    for (bool dark : {false, true}) {
        auto view = scene.content(dark, true);
        ok &= saveShot(scene.shot(*view, dark), dir, QString("popover-whole-%1").arg(dark ? "dark" : "light"));
    }
    scene.clearHistories();
    return ok;
}

}  // namespace

// Needs a running QApplication, since it creates widgets. The settings are not put back: the
// caller gets them as the last shots left them. Returns false if at least one picture could not be
// saved.
bool renderWidgetShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings) {
    WidgetScene scene(runtime, settings);
    // Collected with &=, which does not short-circuit: after a failed save the remaining pictures
    // are still drawn. With && they would be skipped.
    bool ok = true;
    for (bool dark : {false, true}) {
        QString look = dark ? "dark" : "light";
        // Power mode, on and off.
        scene.setAll(false);
        settings.popoverShowPowerMode.set(true);
        // On comes first so that the status is left with low power mode off for the blocks that
        // follow.
        for (bool on : {true, false}) {
            auto s = scene.battery.published.get();
            s.isLowPowerMode = on;
            scene.battery.published.set(s);
            runtime.runUntilIdle();
            auto view = scene.content(dark);
            // The pointer is used unchecked, here and in the blocks below, so the widget's setting
            // is switched on before the view is built.
            auto* card = view->widgetList()->card(K::powerMode);
            ok &= saveShot(scene.area(*view, *card, dark, 0), dir,
                           QString("card-powerMode-%1-%2").arg(on ? "on" : "off", look));
        }
        // High usage: measured, measuring, measured with nothing to show.
        scene.setAll(false);
        settings.showHighUsageInPopover.set(true);
        // An empty list has two meanings, told apart by `measured`: no result yet, or a result
        // with nothing in it.
        struct UsageCase {
            const char* name;
            bool measured;
            std::vector<views::HighUsageItem> apps;
        };
        // The first case mixes scripts, an overlong name and values with different numbers of
        // decimals. The last one stays in the fake, so the all-widgets and edit mode pictures
        // further down have a measured but empty usage list.
        const UsageCase usage[] = {
            {"measured",
             true,
             {{"com.example.render", "渲染农场 Render Farm Helper (Long Application Name)", 14.62, {}},
              {"com.example.mail", "Mail", 1.0, {}},
              {"com.example.notes", "备忘录", 0.456, {}}}},
            {"measuring", false, {}},
            {"empty", true, {}},
        };
        for (const auto& u : usage) {
            scene.highUsage.measured.set(u.measured);
            scene.highUsage.apps.set(u.apps);
            runtime.runUntilIdle();
            auto view = scene.content(dark);
            ok &= saveShot(scene.area(*view, *view->widgetList()->card(K::highUsage), dark, 0), dir,
                           QString("card-highUsage-%1-%2").arg(u.name, look));
        }
        // Ports, concise and detailed: a phone charging from the Mac and the MagSafe inlet.
        scene.setAll(false);
        settings.showPortsInPopover.set(true);
        {
            auto s = scene.battery.published.get();
            telemetry::TypeCPortInfo phone;
            phone.portNumber = 2;
            phone.isActive = true;
            phone.usbDeviceName = "iPhone";
            // The one id that the lookup in content() knows by name; another value would come out
            // as "Unknown".
            phone.deviceVendorID = 0x05ac;
            phone.deviceProductID = 0x12a8;
            phone.isPowerOutActive = true;
            phone.measuredOutboundWatts = 4.5;
            phone.transportsActive = {"USB2"};
            phone.pdSpecRevision = 4;
            telemetry::TypeCPortInfo magsafe;
            magsafe.portNumber = 1;
            magsafe.builtInPortType = 17;
            magsafe.portTypeDescription = "MagSafe 3";
            // In milliwatts: 96000 is the 96 W that the scene's constructor gives as the adapter's
            // wattage.
            magsafe.negotiatedPowerMW = 96000;
            magsafe.isActive = true;
            s.typeCPorts = {magsafe, phone};
            // The runUntilIdle() in the loop below delivers this together with the details
            // setting.
            scene.battery.published.set(s);
        }
        for (bool details : {false, true}) {
            settings.showPortsTechnicalDetails.set(details);
            runtime.runUntilIdle();
            auto view = scene.content(dark);
            ok &= saveShot(scene.area(*view, *view->widgetList()->card(K::ports), dark, 0), dir,
                           QString("card-ports-%1-%2").arg(details ? "detailed" : "concise", look));
        }
        // Back to concise for the all-widgets and edit mode pictures.
        settings.showPortsTechnicalDetails.set(false);
        // Health and specs, on mains power.
        scene.setAll(false);
        settings.showHealthInPopover.set(true);
        settings.showSpecsInPopover.set(true);
        runtime.runUntilIdle();
        {
            // One view serves both cards, as nothing changes between the two grabs.
            auto view = scene.content(dark);
            for (auto key : {K::health, K::specs})
                ok &= saveShot(scene.area(*view, *view->widgetList()->card(key), dark, 0), dir,
                               QString("card-%1-%2").arg(core::rawValue(key).data(), look));
        }
        // The graphs with data and as placeholders.
        scene.setAll(false);
        for (auto key : {K::levelGraph, K::tempGraph, K::wattsGraph, K::capacityGraph})
            core::setEnabled(key, true, settings);
        // The placeholder names get an extra part: card-<key>-light with data,
        // card-<key>-placeholder-light without. The data pass comes first, so the histories end up
        // cleared and the next block has to fill them again.
        for (bool data : {true, false}) {
            if (data)
                scene.fillHistories();
            else
                scene.clearHistories();
            auto view = scene.content(dark);
            for (auto key : {K::levelGraph, K::tempGraph, K::wattsGraph, K::capacityGraph})
                ok &=
                    saveShot(scene.area(*view, *view->widgetList()->card(key), dark, 0), dir,
                             QString("card-%1%2-%3").arg(core::rawValue(key).data(), data ? "" : "-placeholder", look));
        }
        // Every widget the list draws itself, with the banners.
        scene.fillHistories();
        // Besides the histories just filled, this picture shows what earlier blocks left in the
        // fakes: two ports in concise form and low power mode off.
        scene.setAll(true);
        scene.banners.showBanner.set(true);
        runtime.runUntilIdle();
        {
            auto view = scene.content(dark);
            ok &= saveShot(scene.shot(*view, dark), dir, "popover-all-widgets-" + look);
        }
        scene.banners.showBanner.set(false);
        // Edit mode with the default widgets.
        scene.setAll(false);
        settings.showHighUsageInPopover.set(true);
        settings.showSpecsInPopover.set(true);
        settings.showPortsInPopover.set(true);
        settings.popoverShowPowerMode.set(true);
        settings.popoverEditMode.set(true);
        runtime.runUntilIdle();
        {
            auto view = scene.content(dark);
            ok &= saveShot(scene.shot(*view, dark), dir, "popover-edit-mode-" + look);
        }
        // Left before the dark pass and the banner shots, which use the same settings object.
        settings.popoverEditMode.set(false);
        settings.popoverShowPowerMode.set(false);
        runtime.runUntilIdle();
    }
    // The port output details the diagram's port node opens.
    for (bool dark : {false, true}) {
        telemetry::PowerFlowComponents components;
        telemetry::TypeCPortInfo phone;
        phone.portNumber = 2;
        phone.usbDeviceName = "iPhone";
        phone.usbDeviceKind = "iPhone";
        phone.measuredOutboundWatts = 4.52;
        phone.transportsActive = {"USB2"};
        telemetry::TypeCPortInfo drive;
        drive.portNumber = 3;
        drive.usbDeviceName = "Portable SSD T7 Shield with a very long product name";
        drive.usbDeviceKind = "硬盘";
        drive.measuredOutboundWatts = 12.0;
        drive.transportsActive = {"USB3"};
        components.supplyingPorts = {phone, drive};
        // The total the two ports add up to: 4.52 + 12.0 = 16.52. It is given by hand, so it has
        // to follow a change to either port.
        components.outputs = {{telemetry::PowerFlowNode::portOutput, 16.52, ""}};
        views::PortOutputDetailsView details(scene.icons);
        details.setComponents(components, QColor::fromRgbF(0.95f, 0.78f, 0.20f), dark);
        // Qt paints a style sheet background on a plain QWidget subclass only with this attribute;
        // without it the colours set next would not show.
        details.setAttribute(Qt::WA_StyledBackground);
        details.setStyleSheet(dark ? "background: #2b2b2e;" : "background: #f4f4f6;");
        details.show();
        runtime.runUntilIdle();
        ok &= saveShot(overDesktop(details.grab(), dark), dir,
                       QString("port-output-details-%1").arg(dark ? "dark" : "light"));
    }
    // The banners, light.
    scene.setAll(false);
    runtime.runUntilIdle();
    // A non-null `message` marks the case that also goes through an install before it is drawn.
    struct HelperCase {
        const char* name;
        bool installed;
        const char* status;
        int serviceStatus;
        const char* message;
    };
    const HelperCase helpers[] = {
        {"not-installed", false, "未注册", 0, nullptr},
        {"installed", true, "已启用", 1, nullptr},
        {"approval", false, "需要批准", 2, "已提交安装：请在“登录项”中允许 Voltaro 的后台项目"},
    };
    for (const auto& h : helpers) {
        scene.banners.showBanner.set(true);
        scene.banners.installed = h.installed;
        scene.banners.status = h.status;
        scene.banners.serviceStatus = h.serviceStatus;
        runtime.runUntilIdle();
        auto view = scene.content(false);
        if (h.message) {
            // The click makes the fake record a completion callback, and calling the newest one
            // plays the service's answer. The order matters: with no callback recorded, back()
            // would be called on an empty list.
            view->widgetList()->helperBanner()->buttons()[0]->click();
            scene.banners.installs.back()(true, "请在“登录项”中允许 Voltaro 的后台项目");
            runtime.runUntilIdle();
            // content() laid the view out before the answer arrived, so the changed banner needs a
            // second layout.
            view->layoutNow();
        }
        ok &= saveShot(scene.area(*view, *view->widgetList()->helperBanner(), false, 0), dir,
                       QString("banner-helper-%1-light").arg(h.name));
    }
    // The banner states are switched off one by one before the next is switched on, so the
    // pictures don't mix them.
    scene.banners.showBanner.set(false);
    scene.banners.check.set(std::vector<SystemCheckItem>{{"优化电池充电", true}, {"低电量模式", true}});
    runtime.runUntilIdle();
    {
        auto view = scene.content(false);
        ok &= saveShot(scene.area(*view, *view->widgetList()->systemCheckBanner(), false, 0), dir,
                       "banner-system-check-light");
    }
    scene.banners.check.set(std::nullopt);
    scene.banners.ready.set(true);
    scene.banners.version = "2.4.1";
    runtime.runUntilIdle();
    {
        auto view = scene.content(false);
        ok &= saveShot(scene.area(*view, *view->widgetList()->updateBanner(), false, 0), dir, "banner-update-light");
    }
    scene.banners.ready.set(false);
    runtime.runUntilIdle();
    // Comes last because it overwrites the ports, histories, usage list and card choice that the
    // shots above rely on.
    ok &= renderWholePopover(scene, dir);
    return ok;
}

}  // namespace voltaro::menubar::testing
