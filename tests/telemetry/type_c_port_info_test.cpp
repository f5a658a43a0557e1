/*
 * Checks how a port description turns its raw fields into texts, symbols, a power direction and a
 * wattage, with no registry or clock involved. Each test builds ports with the small helpers, sets
 * the fields of one situation and compares the derived values. Rules that weigh ports against each
 * other take the whole list, and those on live power also take a battery status. The expected
 * strings are the exact interface texts, so a change of wording must be made here too.
 */
#include <gtest/gtest.h>

#include "app/telemetry/battery_status.h"
#include "app/telemetry/type_c_port_info.h"

using namespace voltaro::telemetry;
using Role = TypeCPortInfo::ConnectionIndicatorRole;

namespace {

// An idle port: fields not set here keep their defaults, so a test adds just what it is about.
TypeCPortInfo usbC(std::int64_t number) {
    TypeCPortInfo p;
    p.portNumber = number;
    p.portTypeDescription = "USB-C";
    p.builtInPortType = 2;
    return p;
}

TypeCPortInfo charger(std::int64_t number, std::int64_t milliwatts) {
    TypeCPortInfo p = usbC(number);
    p.isActive = true;
    // 1452 is 0x05AC, the identifier that the device texts show as Apple.
    p.deviceVendorID = 1452;
    p.negotiatedVoltageMV = 20000;
    // Milliwatts divided by volts give milliamperes, and the voltage is fixed at 20 V: 96000 / 20
    // = 4800 mA.
    p.negotiatedCurrentMA = milliwatts / 20;
    p.negotiatedPowerMW = milliwatts;
    p.transportsActive = {"CC"};
    return p;
}

// With this status the primary inlet shows the adapter's measured watts in place of its contract,
// for instance 42 W on a 96 W charger.
BatteryStatus liveOnMains(double adapterWatts) {
    BatteryStatus s;
    s.hasLivePowerTelemetry = true;
    s.isPluggedIn = true;
    s.adapterInputPower = adapterWatts;
    return s;
}

struct NameCase {
    const char* name;
    std::string description;
    std::int64_t type;
    std::int64_t number;
    std::string expected;
    bool magSafe;
};

// Without this gtest prints the parameter's raw bytes on a failure. It is found through its
// argument's namespace, so it must stay beside NameCase.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class PortName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortName, NamesThePortAndRecognisesMagSafe) {
    const auto& c = GetParam();
    TypeCPortInfo p;
    p.portTypeDescription = c.description;
    p.builtInPortType = c.type;
    p.portNumber = c.number;
    EXPECT_EQ(p.displayName(), c.expected);
    // The identifier is the display name, so two ports with the same description and number share
    // one.
    EXPECT_EQ(p.id(), c.expected);
    // Nothing is attached in these cases, so the label depends on the recognition of MagSafe
    // alone.
    EXPECT_EQ(p.connectedDeviceLabel() == "MagSafe", c.magSafe);
}

// Type 17 or "magsafe" in the description, in upper or lower case, is enough for recognition. The
// lower-case row still keeps its port number, unlike the two above it. An empty description falls
// back to the word for port, which then appears twice.
const NameCase kNameCases[] = {
    {"UsbCPort1", "USB-C", 2, 1, "USB-C 端口 1", false},
    {"MagSafeType17", "Charging Inlet", 17, 3, "Charging Inlet", true},
    {"MagSafeDescription", "MagSafe 3", 0, 1, "MagSafe 3", true},
    {"LowerCaseMagSafe", "magsafe inlet", 5, 4, "magsafe inlet 端口 4", true},
    {"EmptyDescription", "", 2, 2, "端口 端口 2", false},
};

// gtest needs these names to be unique and without spaces, hence the joined words in the table.
INSTANTIATE_TEST_SUITE_P(Table, PortName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortTexts, NothingAttachedShowsDashesAndNoPower) {
    TypeCPortInfo p = usbC(1);
    BatteryStatus status;
    // The dash means that nothing is attached. An active port without data says so in words
    // instead, as DataAndAbilityColumns checks.
    EXPECT_EQ(p.conciseDataText(), "—");
    EXPECT_EQ(p.conciseAbilityText(), "—");
    EXPECT_EQ(p.conciseProtocolText(), "—");
    EXPECT_EQ(p.connectedDeviceText(), "未连接");
    EXPECT_EQ(p.connectedDeviceLabel(), "未连接");
    EXPECT_EQ(p.detailHeadline(), "未连接任何设备");
    EXPECT_EQ(p.detailSubtitle(), "插入线缆后即可查看能力");
    EXPECT_EQ(p.connectedDeviceSymbolCandidates(), std::vector<std::string>{"cable.connector"});
    EXPECT_EQ(p.connectionIndicatorRole({p}, status), Role::inactive);
    EXPECT_FALSE(p.displayLiveWatts({p}, status));
    EXPECT_FALSE(p.shouldDisplay());
    EXPECT_FALSE(TypeCPortInfo::hasConnectedPorts({p}));
    EXPECT_FALSE(p.negotiatedContractText());
}

TEST(PortTexts, UsbDeviceNameAndKind) {
    TypeCPortInfo phone = usbC(1);
    phone.usbDeviceName = "iPhone";
    phone.usbDeviceKind = "iPhone";
    // The kind equals the name here, so it is not written twice; the keyboard below shows both
    // parts.
    EXPECT_EQ(phone.connectedDeviceText(), "iPhone");
    EXPECT_EQ(phone.connectedDeviceSymbolCandidates(), (std::vector<std::string>{"iphone", "apps.iphone.landscape"}));

    TypeCPortInfo keyboard = usbC(2);
    keyboard.usbDeviceName = "Magic Input";
    keyboard.usbDeviceKind = "键盘";
    EXPECT_EQ(keyboard.connectedDeviceText(), "键盘 · Magic Input");
    EXPECT_EQ(keyboard.connectedDeviceLabel(), "Magic Input");
    EXPECT_EQ(keyboard.connectedDeviceSymbolCandidates(), std::vector<std::string>{"keyboard"});
    // One connected port is enough, even behind an idle one.
    EXPECT_TRUE(TypeCPortInfo::hasConnectedPorts({usbC(1), keyboard}));
}

TEST(PortTexts, ChargerWithPdThreeOne) {
    TypeCPortInfo p = charger(1, 96000);
    // With no transport left, the ability and protocol texts must come from the PD revision alone.
    // Revision 4 reads as PD 3.1, and revision 3 as PD 3.0 in the display test.
    p.transportsActive.clear();
    p.pdSpecRevision = 4;
    EXPECT_EQ(p.conciseAbilityText(), "PD 3.1");
    EXPECT_EQ(p.conciseProtocolText(), "PD 3.1");
    EXPECT_EQ(p.detailHeadline(), "已插入 · 96W 充电器");
    EXPECT_EQ(p.detailSubtitle(), "正在供电。无数据连接。");
    EXPECT_EQ(p.negotiatedContractText(), "20V @ 4.80A (96W)");
    // No product identifier is set, so the text ends after the vendor's.
    EXPECT_EQ(p.connectedDeviceText(), "Apple 设备 0x05AC");
    EXPECT_TRUE(p.shouldDisplay());
}

TEST(PortTexts, HeadlineRoundsHalfAwayFromZero) {
    TypeCPortInfo p = charger(1, 96500);
    // 96.5 W must become 97; rounding a half to the even number would give 96.
    EXPECT_EQ(p.detailHeadline(), "已插入 · 97W 充电器");
    p.negotiatedPowerMW = 65500;
    p.negotiatedVoltageMV = 20000;
    p.negotiatedCurrentMA = 3250;
    // Unlike the headline, the contract text keeps a fraction: 65500 mW stays 65.5 W.
    EXPECT_EQ(p.negotiatedContractText(), "20V @ 3.25A (65.5W)");
}

TEST(PortTexts, DisplayWithUsbThreeHub) {
    TypeCPortInfo p = usbC(2);
    p.isActive = true;
    p.transportsActive = {"DisplayPort", "USB3"};
    p.displayProductName = "Studio";
    // The ability text lists the display link and USB together, while the protocol text names the
    // display link only.
    EXPECT_EQ(p.conciseAbilityText(), "DP · USB 3.x");
    EXPECT_EQ(p.conciseProtocolText(), "DisplayPort Alt Mode");
    EXPECT_EQ(p.connectedDeviceText(), "显示器 Studio");
    EXPECT_EQ(p.detailHeadline(), "已连接显示器");
    EXPECT_EQ(p.detailSubtitle(), "通过 USB-C Alt Mode 传输 DisplayPort 视频");
    // A negotiated contract adds USB-PD to both texts. Once the revision is known, it takes the
    // place of that general name.
    p.negotiatedPowerMW = 15000;
    EXPECT_EQ(p.conciseAbilityText(), "DP · USB 3.x · USB-PD");
    EXPECT_EQ(p.conciseProtocolText(), "DisplayPort Alt Mode · USB-PD");
    p.pdSpecRevision = 3;
    EXPECT_EQ(p.conciseProtocolText(), "DisplayPort Alt Mode · PD 3.0");
}

TEST(PortTexts, DeviceIdentityTexts) {
    TypeCPortInfo p = usbC(1);
    p.isActive = true;
    p.deviceVendorID = 1452;
    // 4776 is 0x12A8, the second half of the expected text.
    p.deviceProductID = 4776;
    EXPECT_EQ(p.connectedDeviceText(), "Apple 设备 0x05AC:0x12A8");
    // A vendor other than Apple gets the general word for device, and its identifier is padded to
    // four digits: 0x2B becomes 0x002B.
    p.deviceVendorID = 0x2B;
    p.deviceProductID.reset();
    EXPECT_EQ(p.connectedDeviceLabel(), "设备 0x002B");

    TypeCPortInfo cable = usbC(2);
    // A cable identity changes the texts although isActive stays false.
    cable.cableVendorID = 7;
    EXPECT_EQ(cable.connectedDeviceText(), "仅线缆（无设备标识）");
    EXPECT_EQ(cable.connectedDeviceLabel(), "线缆");
    EXPECT_EQ(cable.connectedDeviceSymbolCandidates(),
              (std::vector<std::string>{"bolt.fill", "powerplug", "cable.connector"}));

    TypeCPortInfo unknown = usbC(3);
    // Measured output shows that something is attached even though no field says what it is.
    unknown.measuredOutboundWatts = 1.0;
    EXPECT_EQ(unknown.connectedDeviceText(), "未识别设备（无身份信息）");
    EXPECT_EQ(unknown.connectedDeviceLabel(), "未识别设备");
}

TEST(PortTexts, DataAndAbilityColumns) {
    TypeCPortInfo p = usbC(1);
    p.isActive = true;
    EXPECT_EQ(p.conciseDataText(), "无数据连接");
    EXPECT_EQ(p.conciseAbilityText(), "无数据连接");
    EXPECT_EQ(p.conciseProtocolText(), "—");
    EXPECT_EQ(p.detailSubtitle(), "—");
    p.transportsActive = {"CC"};
    EXPECT_EQ(p.conciseAbilityText(), "CC");
    EXPECT_EQ(p.conciseProtocolText(), "CC");
    // The faster link wins, and USB3 is left out of the text.
    p.transportsActive = {"CIO", "USB3"};
    EXPECT_EQ(p.conciseDataText(), "Thunderbolt / USB4");
    p.transportsActive = {};
    // A data rate alone counts as a data connection, with no transport listed.
    p.usbDataRateDescription = "480 Mbps";
    EXPECT_EQ(p.conciseDataText(), "USB 2.0（480 Mbps）");
    EXPECT_TRUE(p.hasDataConnection());
    // The type keeps its default, so the port is recognised by its description. It reports USB-PD
    // without any contract.
    TypeCPortInfo magsafe;
    magsafe.portTypeDescription = "MagSafe 3";
    magsafe.isActive = true;
    EXPECT_EQ(magsafe.conciseAbilityText(), "USB-PD");
    EXPECT_EQ(magsafe.conciseProtocolText(), "MagSafe");
}

// Display and direction have separate limits. 0.3 W is shown but is too little for the power-out
// role, 0.5 W is enough for it, and 0.05 W is not shown at all. Power leaving the Mac carries a
// minus sign.
TEST(PortPower, SmallMeasuredOutputShowsWattsButNotPowerOut) {
    TypeCPortInfo p = usbC(1);
    p.isActive = true;
    p.measuredOutboundWatts = 0.3;
    BatteryStatus status;
    EXPECT_NE(p.connectionIndicatorRole({p}, status), Role::powerOut);
    ASSERT_TRUE(p.displayLiveWatts({p}, status));
    EXPECT_DOUBLE_EQ(*p.displayLiveWatts({p}, status), -0.3);
    p.measuredOutboundWatts = 0.05;
    EXPECT_FALSE(p.displayLiveWatts({p}, status));
    p.measuredOutboundWatts = 0.5;
    EXPECT_EQ(p.connectionIndicatorRole({p}, status), Role::powerOut);
}

TEST(PortPower, OutboundContractNeedsOneWatt) {
    TypeCPortInfo p = usbC(1);
    // No measurement is set, so the contract supplies the figure: 900 mW is too small to show,
    // while 4500 mW reads as -4.5 W.
    p.outboundPowerMW = 900;
    BatteryStatus status;
    EXPECT_FALSE(p.displayLiveWatts({p}, status));
    p.outboundPowerMW = 4500;
    EXPECT_DOUBLE_EQ(p.displayLiveWatts({p}, status).value_or(0), -4.5);
    EXPECT_EQ(p.connectionIndicatorRole({p}, status), Role::powerOut);
}

TEST(PortPower, OnlyTheStrongestChargerIsThePrimaryInlet) {
    TypeCPortInfo small = charger(1, 60000);
    TypeCPortInfo big = charger(2, 96000);
    std::vector<TypeCPortInfo> ports{small, big};
    EXPECT_FALSE(TypeCPortInfo::isPrimaryInlet(small, ports));
    EXPECT_TRUE(TypeCPortInfo::isPrimaryInlet(big, ports));

    // The role of the primary inlet follows the measured adapter power, so at 0.5 W it turns
    // inactive. The smaller charger is judged by its contract and stays an input.
    BatteryStatus trickle = liveOnMains(0.5);
    EXPECT_EQ(big.connectionIndicatorRole(ports, trickle), Role::inactive);
    EXPECT_EQ(small.connectionIndicatorRole(ports, trickle), Role::powerIn);
    EXPECT_FALSE(big.displayLiveWatts(ports, trickle));

    BatteryStatus charging = liveOnMains(42.0);
    EXPECT_EQ(big.connectionIndicatorRole(ports, charging), Role::powerIn);
    EXPECT_DOUBLE_EQ(big.displayLiveWatts(ports, charging).value_or(0), 42.0);
    // There is a single adapter reading, and it goes to the primary inlet alone; otherwise 42 W
    // would be shown twice.
    EXPECT_FALSE(small.displayLiveWatts(ports, charging));
}

TEST(PortPower, EqualChargersPickTheFirstInListOrder) {
    TypeCPortInfo a = charger(1, 60000);
    TypeCPortInfo b = charger(2, 60000);
    EXPECT_TRUE(TypeCPortInfo::isPrimaryInlet(a, {a, b}));
    EXPECT_FALSE(TypeCPortInfo::isPrimaryInlet(b, {a, b}));
    // The list holds port 1 without a contract, so it has no inlet to choose, whatever port is
    // asked about.
    EXPECT_FALSE(TypeCPortInfo::isPrimaryInlet(a, {usbC(1)}));
}

TEST(PortPower, PowerOptionsTexts) {
    // The fields are millivolts, milliamperes, milliwatts and whether the option is in use. Whole
    // volts print without decimals and others with two, so 8900 mV becomes 8.90V.
    TypeCPowerOption a{15000, 3000, 45000, false};
    EXPECT_EQ(a.displayText(), "15V @ 3.00A · 45W");
    TypeCPowerOption b{8900, 2000, 17800, true};
    EXPECT_EQ(b.displayText(), "8.90V @ 2.00A · 17.8W");
    EXPECT_EQ((TypeCPowerOption{20000, 3250, 65000, false}).id(), "20000-3250");
    TypeCPortInfo p = usbC(1);
    EXPECT_FALSE(p.chargerDeclaredMaxPowerMW());
    p.powerOptions = {a, b, TypeCPowerOption{20000, 5000, 100000, false}};
    // The maximum is taken by power: 100 W against 45 W and 17.8 W.
    EXPECT_EQ(p.chargerDeclaredMaxPowerMW(), 100000);
}

TEST(PortSymbols, KindKeywordsInOrder) {
    struct Case {
        std::string kind;
        std::string first;
    };
    const Case cases[] = {{"iPad Pro", "ipad"},
                          {"Apple Watch", "applewatch"},
                          {"MacBook Air", "laptopcomputer"},
                          {"mac", "laptopcomputer"},
                          {"移动硬盘", "externaldrive"},
                          {"USB Card Reader", "sdcard"},
                          {"摄像头", "camera"},
                          {"Laser Printer", "printer"},
                          {"Trackpad", "magicmouse"},
                          {"USB Hub", "cable.connector.horizontal"}};
    for (const auto& c : cases) {
        TypeCPortInfo p = usbC(1);
        p.usbDeviceKind = c.kind;
        // Only the first candidate is compared, so the fallbacks behind it are not fixed by this
        // test.
        EXPECT_EQ(p.connectedDeviceSymbolCandidates().front(), c.first) << c.kind;
    }
    TypeCPortInfo macMini = usbC(1);
    macMini.usbDeviceKind = "machine";  // contains "mac" but is not "mac"
    EXPECT_EQ(macMini.connectedDeviceSymbolCandidates(), std::vector<std::string>{"cable.connector"});
}

TEST(PortPairing, OutboundMeasurementsMatchPorts) {
    using Map = std::map<std::int64_t, std::int64_t>;
    // The result maps port number to measurement index. Equal numbers pair first, so port 1 takes
    // index 1 and the remaining port 3 takes index 2.
    EXPECT_EQ(TypeCPortInfo::pairOutboundMeasurements({3, 1}, {2, 1}), (Map{{1, 1}, {3, 2}}));
    EXPECT_EQ(TypeCPortInfo::pairOutboundMeasurements({1, 2, 3}, {2}), (Map{{2, 2}}));
    // Without equal numbers both sides pair in ascending order, and the surplus index 7 is
    // dropped.
    EXPECT_EQ(TypeCPortInfo::pairOutboundMeasurements({1, 3}, {2, 5, 7}), (Map{{1, 2}, {3, 5}}));
    // Port 4 takes index 4 first; index 9 then goes to the lowest port left, 1, and port 2 gets
    // nothing.
    EXPECT_EQ(TypeCPortInfo::pairOutboundMeasurements({1, 2, 4}, {4, 9}), (Map{{4, 4}, {1, 9}}));
    EXPECT_TRUE(TypeCPortInfo::pairOutboundMeasurements({}, {1}).empty());
    EXPECT_TRUE(TypeCPortInfo::pairOutboundMeasurements({1}, {}).empty());
}

TEST(PortPresence, ConnectedPortsRules) {
    TypeCPortInfo vendorOnly = usbC(1);
    vendorOnly.deviceVendorID = 5;
    // A vendor identifier alone does not make a port connected; active power output does.
    EXPECT_FALSE(TypeCPortInfo::hasConnectedPorts({vendorOnly}));
    vendorOnly.isPowerOutActive = true;
    EXPECT_TRUE(TypeCPortInfo::hasConnectedPorts({vendorOnly}));
    TypeCPortInfo magsafe;
    magsafe.builtInPortType = 17;
    magsafe.portTypeDescription = "MagSafe 3";
    // An idle MagSafe port does not count as connected until it has a contract.
    EXPECT_FALSE(TypeCPortInfo::hasConnectedPorts({magsafe}));
    magsafe.negotiatedPowerMW = 140000;
    EXPECT_TRUE(TypeCPortInfo::hasConnectedPorts({magsafe}));
    EXPECT_FALSE(TypeCPortInfo::hasConnectedPorts({}));
}

}  // namespace
