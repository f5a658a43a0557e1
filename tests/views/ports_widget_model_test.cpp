/*
 * Checks the texts and choices behind the ports widget: live power, banner, identity, device
 * symbol, the filter for connected ports, and the string table with its wording. The port tests
 * start from an empty TypeCPortInfo and add single facts, which brings out the precedence between
 * them. The string tests go from the checked formatter to the table and then to the resource file
 * on disk. A failed lookup or format yields the key itself, and the tests find gaps by that.
 */
#include "app/views/ports_widget_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace voltaro::views;
using voltaro::telemetry::TypeCPortInfo;

namespace {

TEST(PortsWidget, LivePowerTextsChooseTheFormatOnTheUnroundedValue) {
    TypeCPortInfo port;
    struct Case {
        const char* name;
        std::optional<double> w;
        bool outActive;
        std::optional<double> measured;
        std::optional<std::int64_t> outboundMW;
        const char* text;
    };
    // A reading decides the text whenever there is one. Without it, an active output shows a
    // status word, unless an output was measured or declared; a declared 0 counts as none, while
    // 4500 gives the two dashes.
    const Case cases[] = {
        {"45.27 W in", 45.27, false, {}, {}, "+45.3 W"},
        {"4.567 W out", -4.567, false, {}, {}, "-4.57 W"},
        {"9.996 W stays two decimals", 9.996, false, {}, {}, "+10.00 W"},
        {"supplying without a wattage", {}, true, {}, {}, "取电中"},
        {"supplying with a declared zero", {}, true, {}, 0, "取电中"},
        {"supplying with a declared output", {}, true, {}, 4500, "--"},
        {"supplying with a measurement", {}, true, 2.0, {}, "--"},
        {"no reading", {}, false, {}, {}, "--"},
    };
    for (const auto& c : cases) {
        // One port serves all the cases, so all three fields are written each time; otherwise the
        // declared 4500 would leak into the cases after it.
        port.isPowerOutActive = c.outActive;
        port.measuredOutboundWatts = c.measured;
        port.outboundPowerMW = c.outboundMW;
        EXPECT_EQ(livePowerText(port, c.w), c.text) << c.name;
    }
    EXPECT_EQ(liveHeadline(port, -12.34), "向外供电 · -12.3 W");
    EXPECT_EQ(liveHeadline(port, 3.0), "正在取电 · +3.00 W");
    // Without a reading there is no sign to tell the direction from, so the headline is the port's
    // own.
    EXPECT_EQ(liveHeadline(port, std::nullopt), port.detailHeadline());
}

TEST(PortsWidget, BannerPrecedenceIdentityRevisionAndCharger) {
    TypeCPortInfo p;
    // Facts pile up on one port, and each new one outranks those before it: a display beats
    // supplying, and supplying beats negotiated power.
    p.negotiatedPowerMW = 60000;
    EXPECT_EQ(portBanner(p), PortBanner::powerFlowing);
    p.isPowerOutActive = true;
    EXPECT_EQ(portBanner(p), PortBanner::powerSupplying);
    // The name is empty but present, and presence is what counts as a display.
    p.displayProductName = "";
    EXPECT_EQ(portBanner(p), PortBanner::displayRunning);
    TypeCPortInfo quiet;
    // Measured output counts as supplying from 0.5 W inclusive; 0.4 W gives no banner.
    quiet.measuredOutboundWatts = 0.4;
    EXPECT_EQ(portBanner(quiet), PortBanner::none);
    quiet.measuredOutboundWatts = 0.5;
    EXPECT_EQ(portBanner(quiet), PortBanner::powerSupplying);

    TypeCPortInfo both;
    both.deviceVendorID = 0x05ac;
    both.deviceProductID = 0x1234;
    both.cableVendorID = 0x2109;
    // The cable's vendor wins, and the device's product ID is not paired with it, since a product
    // number has meaning only under its own vendor.
    EXPECT_EQ(portIdentity(both), (PortIdentity{0x2109, std::nullopt}));
    both.cableVendorID.reset();
    EXPECT_EQ(portIdentity(both), (PortIdentity{0x05ac, 0x1234}));
    EXPECT_EQ(portIdentity(TypeCPortInfo{}), std::nullopt);

    EXPECT_EQ(pdRevisionText(2), "2.0");
    EXPECT_EQ(pdRevisionText(3), "3.0");
    // 4 reads as 3.1, not 4.0, while 5 has no name of its own and is printed as the bare number.
    EXPECT_EQ(pdRevisionText(4), "3.1");
    EXPECT_EQ(pdRevisionText(5), "5");
    // Milliwatts become watts, and a decimal appears just when it is needed: 96500 / 1000 = 96.5.
    EXPECT_EQ(chargerMaxText(96000), "96");
    EXPECT_EQ(chargerMaxText(96500), "96.5");
}

TEST(PortsWidget, DeviceSymbolIsTheFirstCandidateTheSetHas) {
    // This predicate takes the place of an icon set, so the choice is tested without loading
    // icons. The cable connector is the answer both when no candidate is known and when the list
    // is empty.
    auto has = [](const std::string& n) { return n == "iphone" || n == "cable.connector"; };
    EXPECT_EQ(deviceSymbol({"ipad.gen2", "iphone"}, has), "iphone");
    EXPECT_EQ(deviceSymbol({"ipad.gen2"}, has), "cable.connector");
    EXPECT_EQ(deviceSymbol({}, has), "cable.connector");
}

TEST(PortsWidget, OnlyConnectedPortsAreListed) {
    TypeCPortInfo magsafe;
    magsafe.builtInPortType = 17;
    TypeCPortInfo emptyName;
    emptyName.displayProductName = "";
    TypeCPortInfo vendorOnly;
    vendorOnly.deviceVendorID = 0x05ac;
    // A vendor ID or a built-in port type alone does not make a port connected, whereas a display
    // name, even an empty one, or negotiated power does.
    auto listed = connectedPorts({magsafe, emptyName, vendorOnly});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].displayProductName, std::optional<std::string>(""));
    magsafe.negotiatedPowerMW = 94000;
    EXPECT_EQ(connectedPorts({magsafe}).size(), 1u);
}

TEST(PortsStrings, TheFormatterChecksEveryConversionAgainstItsArgument) {
    using A = std::vector<FormatArgument>;
    struct Case {
        const char* name;
        const char* format;
        A arguments;
        std::optional<std::string> out;
    };
    // A mismatch gives no text at all, not a partly filled one. Positions count from 1 and let a
    // translation reorder its arguments: %2$ld takes the second, 1452. The length modifiers make
    // no difference, because integer arguments are passed as 64-bit values in all cases.
    const Case cases[] = {
        {"text", "已协商：%@", {std::string("20V 3A")}, "已协商：20V 3A"},
        {"integers of every width", "%d %ld %lld", {std::int64_t(1), std::int64_t(2), std::int64_t(3)}, "1 2 3"},
        {"positional", "%2$ld · %1$@", {std::string("Apple"), std::int64_t(1452)}, "1452 · Apple"},
        {"percent sign", "100%%", {}, "100%"},
        {"integer conversion given a text", "%ld", {std::string("x")}, std::nullopt},
        {"text conversion given an integer", "%@", {std::int64_t(5)}, std::nullopt},
        {"a conversion printf would read memory with", "%s", {std::string("x")}, std::nullopt},
        {"%n never writes", "%n", {std::int64_t(1)}, std::nullopt},
        {"more conversions than arguments", "%@ %@", {std::string("x")}, std::nullopt},
        {"position out of range", "%3$@", {std::string("x")}, std::nullopt},
        {"position zero", "%0$@", {std::string("x")}, std::nullopt},
        {"a trailing percent", "50%", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(formatChecked(c.format, c.arguments), c.out) << c.name;

    PortsStringTable table;
    table.set("ports.negotiated", "已协商：%ld");
    // The entry wants an integer and is given text, so the table hands back the key, the same
    // answer as for an entry it does not have.
    EXPECT_EQ(table.format("ports.negotiated", {std::string("20V")}), "ports.negotiated");
    EXPECT_EQ(table.text("ports.title"), "ports.title");
}

TEST(PortsStrings, TheShippedTableHoldsEveryKeyWithMatchingConversions) {
    std::ifstream in(VOLTARO_SOURCE_DIR "/app/views/resources/Localizable.strings");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    auto table = PortsStringTable::parse(text.str());
    using A = std::vector<FormatArgument>;
    const A none;
    const A oneText{std::string("T")};
    // Each key is paired with arguments of the types its entry must accept. The list is kept by
    // hand, so a new key has to be added here to be covered.
    const std::pair<const char*, A> keys[] = {
        {"ports.title", none},
        {"ports.technicalDetails", none},
        {"ports.noConnectedPorts", none},
        {"ports.device", none},
        {"ports.power", none},
        {"ports.ability", none},
        {"ports.displayRunning", none},
        {"ports.powerSupplying", none},
        {"ports.powerFlowing", none},
        {"ports.section.measured", none},
        {"ports.negotiated", oneText},
        {"ports.noContract", none},
        {"ports.dpVideo", none},
        {"ports.dataBullet", oneText},
        {"ports.pdBullet", oneText},
        {"ports.section.known", none},
        {"ports.madeBy", {std::string("Apple"), std::int64_t(1452)}},
        {"ports.madeByWithPid", {std::string("Apple"), std::int64_t(1452), std::int64_t(4660)}},
        {"ports.section.charger", none},
        {"ports.chargerMax", oneText},
        {"ports.section.pdProfiles", none},
        {"ports.current", none},
        {"ports.noEmarker", none},
        {"ports.idle", none},
    };
    for (const auto& [key, arguments] : keys) {
        // A missing key fails this check; an entry whose conversions do not fit its arguments
        // passes it and fails the next.
        EXPECT_NE(table.text(key), key) << key;
        EXPECT_NE(table.format(key, arguments), key) << key;
    }
    EXPECT_EQ(table.format("ports.madeByWithPid", {std::string("Apple"), std::int64_t(1452), std::int64_t(4660)}),
              "制造商：Apple（厂商 1452，产品 4660）");
}

TEST(PortsStrings, AMalformedLineIsSkippedAlone) {
    // Entry b lacks its semicolon and d its value, and both then read as missing. The entries
    // around them still load, including the one with escaped quotes, which lose their backslashes.
    auto table =
        PortsStringTable::parse("\"a\" = \"1\";\n\"b\" = \"2\"\n// note\n\"c\" = \"say \\\"hi\\\"\";\n\"d\" = ");
    EXPECT_EQ(table.text("a"), "1");
    EXPECT_EQ(table.text("b"), "b");
    EXPECT_EQ(table.text("c"), "say \"hi\"");
    EXPECT_EQ(table.text("d"), "d");
}

}  // namespace
