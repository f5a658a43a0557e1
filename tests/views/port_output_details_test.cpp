/*
 * Checks the port output details from the plain text and symbol functions up to the view and its
 * window. The functions turn an optional wattage or device kind into a string; the widget tests
 * push whole component sets through setComponents and read the result back with shownTexts. Tests
 * that create widgets first call guiApplication, because Qt needs an application object before any
 * widget exists.
 */
#include "app/views/port_output_details_view.h"

#include <gtest/gtest.h>

#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

using namespace voltaro::views;
using voltaro::telemetry::PowerFlowComponent;
using voltaro::telemetry::PowerFlowComponents;
using voltaro::telemetry::PowerFlowNode;

namespace {

TEST(PortOutputDetails, WattsTexts) {
    struct Case {
        std::optional<double> watts;
        const char* text;
    };
    // The format is picked before rounding: 9.996 is below 10 and keeps two decimals, giving 10.00
    // W, while 10 itself drops them. From 10 up, one decimal is shown unless it is zero. 0.004
    // would round to 0.00, so it is shown as less than 0.01, but a true zero stays 0.00 W.
    const Case cases[] = {{std::nullopt, "— W"}, {std::nan(""), "— W"}, {0.004, "<0.01 W"}, {9.996, "10.00 W"},
                          {10, "10 W"},          {12.34, "12.3 W"},     {12.0, "12 W"},     {5, "5.00 W"},
                          {0, "0.00 W"},         {-3, "-3.00 W"}};
    // The -1 goes into the failure message alone; the function receives the empty optional itself.
    for (const auto& c : cases) EXPECT_EQ(portOutputWattsText(c.watts), c.text) << c.watts.value_or(-1);
}

TEST(PortOutputDetails, TheTotalIsTheFirstPortOutputEntry) {
    PowerFlowComponents components;
    EXPECT_EQ(portOutputTotalText(components), "— W");
    // The expected 4.50 W is neither the later port entry of 20 W nor the sum of 24.5 W, and the
    // CPU entry in front is passed over.
    components.outputs = {
        {PowerFlowNode::cpu, 3.0, ""}, {PowerFlowNode::portOutput, 4.5, ""}, {PowerFlowNode::portOutput, 20.0, ""}};
    EXPECT_EQ(portOutputTotalText(components), "4.50 W");
}

TEST(PortOutputDetails, DeviceSymbolsByExactKind) {
    struct Case {
        std::optional<std::string> kind;
        const char* symbol;
    };
    // The whole string has to match, case included, so "ipad" and "Apple Watch Ultra" fall to the
    // ellipsis. No kind at all is different from an unknown kind and gives the plug.
    const Case cases[] = {{std::nullopt, "plug"},        {"iPhone", "iphone"},      {"iPad", "iphone"},
                          {"ipad", "ellipsis"},          {"Apple Watch", "watch"},  {"Apple Watch Ultra", "ellipsis"},
                          {"Mac", "laptopcomputer"},     {"硬盘", "externaldrive"}, {"摄像头", "camera"},
                          {"打印机", "printer"},         {"键盘", "keyboard"},      {"鼠标", "computer.mouse"},
                          {"扩展坞", "cable.connector"}, {"显示器", "ellipsis"}};
    for (const auto& c : cases) EXPECT_EQ(portOutputDeviceSymbol(c.kind), c.symbol) << c.kind.value_or("(none)");
}

TEST(PortOutputDetails, EverySymbolOfTheTableIsDrawn) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    // The "x" is an unknown kind, which brings the fallback symbol into the check as well.
    for (const char* kind : {"iPhone", "Apple Watch", "Mac", "硬盘", "摄像头", "打印机", "键盘", "鼠标", "扩展坞", "x"})
        EXPECT_TRUE(icons.has(QString::fromStdString(portOutputDeviceSymbol(std::string(kind))))) << kind;
    EXPECT_TRUE(icons.has(QString::fromStdString(portOutputDeviceSymbol(std::nullopt))));
}

TEST(PortOutputDetails, EmptyStateKeepsTheFootnoteAndRowsFollowTheSupplyingPorts) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    PortOutputDetailsView view(icons);
    EXPECT_EQ(view.width(), 300);
    PowerFlowComponents components;
    view.setComponents(components, QColor::fromRgbF(0.95f, 0.78f, 0.20f), false);
    QStringList texts = view.shownTexts();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(kPortOutputEmpty)));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(kPortOutputFootnote)));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("— W")));
    voltaro::telemetry::TypeCPortInfo phone;
    phone.portNumber = 2;
    phone.usbDeviceName = "iPhone";
    phone.usbDeviceKind = "iPhone";
    phone.measuredOutboundWatts = 4.5;
    // The rows come from supplyingPorts and the total from outputs, so both lists have to be
    // filled. Giving both 4.5 W makes the same text appear twice.
    components.supplyingPorts = {phone};
    components.outputs = {{PowerFlowNode::portOutput, 4.5, ""}};
    view.setComponents(components, Qt::yellow, true);
    texts = view.shownTexts();
    EXPECT_FALSE(texts.contains(QString::fromUtf8(kPortOutputEmpty)));
    EXPECT_EQ(texts.count("4.50 W"), 2);  // the total and the row
    EXPECT_TRUE(texts.contains(QString::fromStdString(phone.displayName())));
    EXPECT_TRUE(texts.contains(QString::fromUtf8(kPortOutputFootnote)));
}

// An open window given new readings keeps its height at once: no moment without height, in
// which the system would take the window off screen and the keyboard with it.
TEST(PortOutputDetails, AnOpenWindowKeepsItsHeightThroughARefresh) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    voltaro::telemetry::TypeCPortInfo phone;
    phone.portNumber = 2;
    phone.usbDeviceName = "iPhone";
    phone.usbDeviceKind = "iPhone";
    phone.measuredOutboundWatts = 4.5;
    PowerFlowComponents components;
    components.supplyingPorts = {phone};
    components.outputs = {{PowerFlowNode::portOutput, 4.5, ""}};
    PortOutputDetailsWindow window(icons);
    window.setComponents(components, Qt::yellow, false);
    window.show();
    ASSERT_TRUE(window.isVisible());
    const int opened = window.height();
    // A height above 100 rules out a pass in which two collapsed windows merely agree with each
    // other.
    ASSERT_GT(opened, 100);
    // One reading is above the first and one below it, while the number of ports stays the same,
    // so the height has no reason to change.
    for (double watts : {4.6, 4.4}) {
        components.supplyingPorts.front().measuredOutboundWatts = watts;
        components.outputs = {{PowerFlowNode::portOutput, watts, ""}};
        window.setComponents(components, Qt::yellow, false);
        EXPECT_EQ(window.height(), opened) << watts;  // before any event runs
        // Shows that the new reading did arrive, so the steady height is not the result of a
        // refresh that was ignored.
        EXPECT_TRUE(window.view()->shownTexts().contains(QString::fromStdString(portOutputWattsText(watts))));
    }
}

}  // namespace
