/*
 * Renders the power-flow diagram and two detail windows into image files for comparison by eye.
 * Small builders make battery readings, a table of cases turns these into named situations, and
 * renderFlowShots draws each case in light and dark before adding the detail windows in light.
 * Each widget is sized and brought to rest before it is drawn over a popover-like backdrop and
 * saved. A failed save clears the result, but the remaining shots are still made.
 */
#include "tests/menubar/shot_sets.h"

#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>

#include "app/views/port_output_details_view.h"
#include "app/views/power_flow_details_view.h"
#include "app/views/power_flow_painter.h"
#include "app/views/power_flow_sankey_view.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"
#include "platform/runtime.h"
#include "tests/menubar/shot_files.h"
#include "tests/support/power_readings.h"

namespace voltaro::views::testing {

namespace {

using voltaro::testing::saveShot;

using telemetry::BatteryStatus;
using telemetry::PowerDataFreshness;

constexpr int kDiagramWidth = 390;  // the popover's inner width

// The display and the rest draw 1.2 and 0.5 W.
void setBreakdown(BatteryStatus& s, double cpu, double gpu, double usb) {
    voltaro::testing::setBreakdown(s, {.cpu = cpu, .gpu = gpu, .display = 1.2, .usb = usb, .other = 0.5});
}

// The three powers have to balance: adapter minus charge equals load, with a negative charge when
// the battery adds power. Supplementing, for example, is 28 + 14.5 = 42.5 W.
BatteryStatus onAdapter(double adapter, double charge, double load) {
    BatteryStatus s = voltaro::testing::adapterReading(adapter, charge, load);
    s.isCharging = charge > 0.5;
    // The shares leave part of the load unnamed. At 17.6 W the processor gets 6.16 and the
    // graphics 2.64, which with 0.8 for USB, 1.2 and 0.5 makes 11.3 W.
    setBreakdown(s, load * 0.35, load * 0.15, 0.8);
    return s;
}

BatteryStatus onBattery(double load) {
    BatteryStatus s = voltaro::testing::batteryReading(load);
    setBreakdown(s, load * 0.4, load * 0.1, 0);
    return s;
}

telemetry::TypeCPortInfo supplying(std::int64_t number, double watts) {
    telemetry::TypeCPortInfo p = voltaro::testing::outputPort(number, "USB-C", watts);
    p.isActive = true;
    return p;
}

// The status is a function, so a reading is built when its case is drawn and not while the table
// is initialised at program start.
struct FlowCase {
    const char* name;
    std::function<BatteryStatus()> status;
    PowerDataFreshness freshness = PowerDataFreshness::fresh;
    bool collapse = false;
};

// The names become part of the file names, so they must be unique or one shot would overwrite
// another. Several cases share the 17.6 W reading, so that just the notice or the collapsed side
// differs from adapter-only.
const FlowCase kCases[] = {
    {"battery-only", [] { return onBattery(11.4); }},
    {"adapter-only", [] { return onAdapter(17.6, 0, 17.6); }},
    {"pass-through", [] { return onAdapter(9.3, 0, 9.3); }},
    {"supplementing",
     [] {
         BatteryStatus s = onAdapter(28, -14.5, 42.5);
         s.isBatterySupplyingSystem = true;
         return s;
     }},
    {"charging", [] { return onAdapter(46, 24.5, 21.5); }},
    {"forced-discharge",
     [] {
         // Plugged in while the reading is still that of a battery: this contradiction is what
         // sets the case apart from battery-only.
         BatteryStatus s = onBattery(13.2);
         s.isPluggedIn = true;
         return s;
     }},
    {"no-data", [] { return onAdapter(17.6, 0, 17.6); }, PowerDataFreshness::unavailable},
    {"expired", [] { return onAdapter(17.6, 0, 17.6); }, PowerDataFreshness::expired},
    {"held", [] { return onAdapter(17.6, 0, 17.6); }, PowerDataFreshness::held},
    {"collapsed", [] { return onAdapter(17.6, 0, 17.6); }, PowerDataFreshness::fresh, true},
    {"port-output",
     [] {
         BatteryStatus s = onAdapter(38, 0, 38);
         s.typeCPorts = {supplying(1, 7.5), supplying(2, 4.5)};
         return s;
     }},
};

// A widget drawn at twice its size over the popover's backdrop, so translucent fills show.
QImage renderOver(QWidget& widget, bool dark) {
    const QSize size = widget.size();
    // The extra 48 pixels are a margin of 12 pt on each side at twice the size, so a 390 pt wide
    // diagram gives an image of 828 pixels.
    QImage image(size * 2 + QSize(48, 48), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that the coordinates below are in points and not in
    // pixels.
    image.setDevicePixelRatio(2);
    image.fill(dark ? QColor(0x2a, 0x2d, 0x33) : QColor(0xd6, 0xdc, 0xe6));
    QPainter painter(&image);
    painter.fillRect(QRectF(0, 0, size.width() + 24, size.height() + 24),
                     platform::qt::materialFill(platform::qt::Material::popover, dark));
    // An image takes one painter at a time, so this one has to finish before the widget renders
    // into the same image.
    painter.end();
    // DrawChildren without DrawWindowBackground keeps the widget's own window background from
    // covering the backdrop.
    widget.render(&image, QPoint(12, 12), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

bool renderFlowShots(const QString& dir, platform::VirtualRuntime& runtime) {
    platform::qt::IconProvider icons;
    bool ok = true;
    for (bool dark : {false, true}) {
        const QString look = dark ? "dark" : "light";
        for (const auto& c : kCases) {
            PowerFlowSankeyModel::Inputs inputs;
            inputs.status = c.status();
            inputs.freshness = c.freshness;
            PowerFlowSankeyView view(runtime, icons, inputs);
            view.setDark(dark);
            view.setSweepProgress(0.5);
            // The width is fixed and the height follows the view's own hint for its inputs.
            view.resize(kDiagramWidth, view.sizeHint().height());
            view.show();
            if (c.collapse) view.activate(telemetry::PowerFlowNode::macbook);
            // Called after the collapse, so the shot shows the final layout and not a frame on the
            // way to it.
            view.finishAnimations();
            // The compound assignment evaluates its right side even when ok is already false,
            // unlike a short-circuiting &&.
            ok &= saveShot(renderOver(view, dark), dir, QString("flow-%1-%2").arg(c.name, look));
            view.hide();
        }
    }
    BatteryStatus status = onAdapter(17.6, 0, 17.6);
    PowerFlowDetailsView details(icons, telemetry::PowerFlowComponents(status, true), telemetry::PowerFlowNode::other);
    details.resize(details.sizeHint());
    ok &= saveShot(renderOver(details, false), dir, "flow-details-other-light");

    // The port-output tile's window: a phone and a drive drawing from two ports.
    telemetry::TypeCPortInfo phone;
    phone.portNumber = 2;
    phone.portTypeDescription = "USB-C";
    phone.usbDeviceName = "iPhone";
    phone.usbDeviceKind = "iPhone";
    phone.measuredOutboundWatts = 4.52;
    phone.transportsActive = {"USB2"};
    telemetry::TypeCPortInfo drive;
    drive.portNumber = 3;
    drive.portTypeDescription = "USB-C";
    drive.usbDeviceName = "Portable SSD";
    drive.usbDeviceKind = "硬盘";
    drive.measuredOutboundWatts = 12.0;
    drive.transportsActive = {"USB3"};
    // From here on this local hides the function of the same name, so the ports are built by hand
    // above.
    BatteryStatus supplying = onAdapter(40, 0, 40);
    supplying.typeCPorts = {phone, drive};
    PortOutputDetailsWindow ports(icons);
    // The components go in before the size hint is read, so the window is sized with its two ports
    // in place.
    ports.setComponents(telemetry::PowerFlowComponents(supplying, true), toQColor(flow_palette::portGold), false);
    ports.resize(ports.sizeHint());
    ok &= saveShot(renderOver(ports, false), dir, "flow-details-ports-light");
    return ok;
}

}  // namespace voltaro::views::testing
