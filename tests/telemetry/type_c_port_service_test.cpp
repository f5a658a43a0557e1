// The port reader on small registry fixtures: the walk over the transport node, its port node
// and their children, the USB-PD contract and options, the USB device identities, and the
// measured output with its 3 s hold on the virtual clock.
#include <gtest/gtest.h>

#include "app/telemetry/type_c_port_service.h"
#include "platform/runtime.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::iokit::EntryId;
using voltaro::testing::FakeRegistry;

// Each chain starts with the most derived class, as FakeRegistry::add() expects, since className()
// reports the first element.
const std::vector<std::string> kPortClasses = {"IOPort", "IOService"};
const std::vector<std::string> kTransportClasses = {"IOPortTransportStateCC", "IOPortTransportState", "IOService"};
const std::vector<std::string> kPartnerClasses = {"IOPortTransportComponentCCUSBPDSOP", "IOService"};
const std::vector<std::string> kDisplayClasses = {"IOPortTransportStateDisplayPort", "IOPortTransportState"};
const std::vector<std::string> kUSB2Classes = {"IOPortTransportStateUSB2", "IOPortTransportState"};
const std::vector<std::string> kPowerInClasses = {"IOPortFeaturePowerIn", "IOPortFeature"};
const std::vector<std::string> kPowerOutClasses = {"IOPortFeaturePowerOut", "IOPortFeature"};
const std::vector<std::string> kSourceClasses = {"IOPortFeaturePowerSource", "IOPortFeature"};
const std::vector<std::string> kUSBDeviceClasses = {"IOUSBHostDevice", "IOUSBDevice", "IOService"};

// An absent power or an empty UUID leaves its key out altogether, which lets a test offer the
// reader an incomplete option.
Dictionary option(std::int64_t mv, std::int64_t ma, std::optional<std::int64_t> mw, std::string uuid = {}) {
    Dictionary d{{"Voltage (mV)", mv}, {"Max Current (mA)", ma}};
    if (mw) d["Max Power (mW)"] = *mw;
    if (!uuid.empty()) d["UUID"] = uuid;
    return d;
}

// The port's number, type and description sit on the transport node under "Parent" keys, not on
// the port node.
Dictionary transport(std::int64_t number, std::int64_t type, std::string description) {
    return Dictionary{{"ParentPortNumber", number},
                      {"ParentBuiltInPortType", type},
                      {"ParentPortTypeDescription", std::move(description)}};
}

// One port: its node and its transport node; children are added by the test.
struct PortFixture {
    EntryId port = 0;
    EntryId transport = 0;
};

PortFixture addPort(FakeRegistry& r, Dictionary transportProperties,
                    std::optional<Dictionary> portProperties = Dictionary{}) {
    PortFixture p;
    // The port must be added first, because the transport node needs its id as parent. Passing
    // nullopt for the port's properties makes that node unreadable.
    p.port = r.add(kPortClasses, std::move(portProperties));
    p.transport = r.add(kTransportClasses, std::move(transportProperties), p.port);
    return p;
}

// A source hangs below a power feature, and the feature decides whether its contract is for power
// in or power out.
EntryId addSource(FakeRegistry& r, EntryId feature, Dictionary properties) {
    return r.add(kSourceClasses, std::move(properties), feature);
}

class TypeCPortServiceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    FakeRegistry registry;
    // Built from the two members above, so it must stay after them. Being last, it is also
    // destroyed first.
    TypeCPortService service{registry, runtime.clock()};

    TypeCPortInfo only() {
        auto ports = service.readPorts();
        EXPECT_EQ(ports.size(), 1u);
        // ASSERT cannot be used in a function that returns a value. After a wrong count the
        // default port keeps front() from being called on an empty vector, and the caller's own
        // checks then fail.
        return ports.empty() ? TypeCPortInfo{} : ports.front();
    }
};

// --- the walk --------------------------------------------------------------------------------

TEST_F(TypeCPortServiceTest, NoTransportNodeOrAFailedMatchGivesNoPorts) {
    EXPECT_TRUE(service.readPorts().empty());
    addPort(registry, transport(1, 2, "USB-C"));
    // The port exists now but its lookup fails. The result is the same empty list as for an empty
    // registry, so a caller cannot tell the two apart.
    registry.failMatching("IOPortTransportStateCC");
    EXPECT_TRUE(service.readPorts().empty());
}

TEST_F(TypeCPortServiceTest, MissingNumberAndDescriptionsGiveTheDefaults) {
    // This key differs from the one in the next test by lacking "Type", so the reader must not
    // take its text.
    addPort(registry, Dictionary{{"ParentBuiltInPortDescription", "ignored"}});
    TypeCPortInfo p = only();
    EXPECT_EQ(p.portNumber, 0);
    EXPECT_EQ(p.builtInPortType, 0);
    EXPECT_EQ(p.portTypeDescription, "");
    EXPECT_FALSE(p.isActive);
}

TEST_F(TypeCPortServiceTest, TheBuiltInDescriptionStandsInForTheMissingPortDescription) {
    addPort(registry, Dictionary{{"ParentBuiltInPortTypeDescription", "MagSafe 3"}});
    EXPECT_EQ(only().portTypeDescription, "MagSafe 3");
}

TEST_F(TypeCPortServiceTest, PortsComeOutByTypeThenNumberKeepingRegistryOrderForTies) {
    addPort(registry, transport(2, 2, "USB-C"));
    addPort(registry, transport(1, 17, "MagSafe 3"));
    addPort(registry, transport(1, 2, "first"));
    addPort(registry, transport(1, 2, "second"));
    addPort(registry, Dictionary{});  // unreadable ports are left out
    // An entry without properties cannot be read, so six transport nodes give five ports.
    registry.add(kTransportClasses, std::nullopt);
    auto ports = service.readPorts();
    ASSERT_EQ(ports.size(), 5u);
    std::vector<std::string> order;
    for (const auto& p : ports) order.push_back(p.portTypeDescription + "/" + std::to_string(p.portNumber));
    // The empty dictionary gives type 0 and number 0 and sorts first. Type 2 follows with numbers
    // 1, 1 and 2, where "first" stays ahead of "second" as in the registry. Type 17 comes last
    // although its number is 1.
    EXPECT_EQ(order, (std::vector<std::string>{"/0", "first/1", "second/1", "USB-C/2", "MagSafe 3/1"}));
}

TEST_F(TypeCPortServiceTest, IdentitiesFallBackToTheMetadataAndTakeNumberObjects) {
    Dictionary t = transport(1, 2, "USB-C");
    t["Product ID (SOP)"] = 0x12A8;
    t["Vendor ID (SOP1)"] = 1452.0;  // a number object holding an integer
    // Each of the four identifiers is looked up separately, on the node and then in Metadata. The
    // product of 1 given here must therefore lose to the node's 0x12A8, while the missing device
    // vendor and cable product are filled in.
    t["Metadata"] = Dictionary{{"Vendor ID (SOP)", 0x05AC}, {"Product ID (SOP)", 1}, {"Product ID (SOP1)", 0x7220}};
    addPort(registry, t);
    TypeCPortInfo p = only();
    EXPECT_EQ(p.deviceVendorID, 0x05AC);
    EXPECT_EQ(p.deviceProductID, 0x12A8);  // the node's own value wins
    EXPECT_EQ(p.cableVendorID, 1452);
    EXPECT_EQ(p.cableProductID, 0x7220);
}

TEST_F(TypeCPortServiceTest, ThePortNodeGivesTransportsAndConnection) {
    struct Case {
        const char* name;
        platform::Value connection;
        bool active;
    };
    // A true boolean and the integer 1 mean connected. Text does not, even when it says yes.
    const std::vector<Case> cases = {
        {"boolean true", true, true}, {"boolean false", false, false}, {"integer 1", 1, true},
        {"integer 0", 0, false},      {"text", "yes", false},
    };
    for (const auto& c : cases) {
        // A fresh registry and service for each case; in a shared one the ports would add up and
        // break the count of one.
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        // The integer inside the first list is skipped and the texts around it are kept. A value
        // that is no list at all gives an empty result.
        addPort(r, transport(1, 2, "USB-C"),
                Dictionary{{"TransportsActive", Array{"CC", 3, "USB3"}},
                           {"TransportsSupported", "not a list"},
                           {"ConnectionActive", c.connection}});
        auto ports = s.readPorts();
        ASSERT_EQ(ports.size(), 1u) << c.name;
        EXPECT_EQ(ports[0].isActive, c.active) << c.name;
        EXPECT_EQ(ports[0].transportsActive, (std::vector<std::string>{"CC", "USB3"})) << c.name;
        EXPECT_TRUE(ports[0].transportsSupported.empty()) << c.name;
    }
}

TEST_F(TypeCPortServiceTest, PartnerRevisionAndVDOsFromTheFirstFourBytesLittleEndian) {
    PortFixture p = addPort(registry, transport(1, 2, "USB-C"));
    registry.add(kPartnerClasses,
                 Dictionary{{"Specification Revision", 3},
                            {"VDOs", Array{Data{0xAC, 0x05, 0x00, 0x91}, Data{1, 2, 3},
                                           Data{0x01, 0x00, 0x09, 0x72, 0xFF, 0xFF, 0xFF, 0xFF}}}},
                 p.transport);
    TypeCPortInfo port = only();
    EXPECT_EQ(port.pdSpecRevision, 3);
    // AC 05 00 91 reads as 0x910005AC. The entry of three bytes is too short and is left out, and
    // of the eight bytes only 01 00 09 72 count, giving 0x72090001.
    EXPECT_EQ(port.vdos, (std::vector<std::uint32_t>{0x910005AC, 0x72090001}));
}

TEST_F(TypeCPortServiceTest, VDOsInTheMetadataAndARevisionThatReadsAsNothing) {
    PortFixture p = addPort(registry, transport(1, 2, "USB-C"));
    registry.add(kPartnerClasses,
                 Dictionary{{"Specification Revision", "3"},
                            {"VDOs", Array{Data{1, 0, 0, 0}, "not data"}},
                            {"Metadata", Dictionary{{"VDOs", Array{Data{2, 0, 0, 0}}}}}},
                 p.transport);
    TypeCPortInfo port = only();
    EXPECT_FALSE(port.pdSpecRevision);
    // One element that is not data discards the whole outer list, and the Metadata list is used
    // instead. Skipping just the bad element would give 1 here. The revision written as text reads
    // as absent.
    EXPECT_EQ(port.vdos, (std::vector<std::uint32_t>{2}));
}

TEST_F(TypeCPortServiceTest, ThePortNodesTransportsOverwriteTheTransportNodesAbsentValuesIncluded) {
    PortFixture p = addPort(registry, transport(1, 2, "USB-C"));
    registry.add(kDisplayClasses, Dictionary{{"ProductName", "Studio Display"}}, p.transport);
    registry.add(kUSB2Classes, Dictionary{{"DataRateDescription", "480 Mbps"}}, p.transport);
    registry.add(kDisplayClasses, Dictionary{}, p.port);
    TypeCPortInfo port = only();
    // The port node's children are read after the transport node's, so its nameless display clears
    // "Studio Display". It has no USB2 child, so the data rate found earlier stays.
    EXPECT_FALSE(port.displayProductName);
    EXPECT_EQ(port.usbDataRateDescription, "480 Mbps");
}

TEST_F(TypeCPortServiceTest, ActiveFromAnySignOfUse) {
    struct Case {
        const char* name;
        // Receives a registry that already holds the port node, and adds what the case needs below
        // it.
        std::function<void(FakeRegistry&, const PortFixture&)> build;
        bool active;
    };
    const std::vector<Case> cases = {
        {"nothing", [](FakeRegistry&, const PortFixture&) {}, false},
        {"the transport's Active",
         [](FakeRegistry& r, const PortFixture& p) {
             Dictionary t = transport(1, 2, "USB-C");
             t["Active"] = true;
             r.add(kTransportClasses, t, p.port);
         },
         true},
        {"an active power-out feature only",
         [](FakeRegistry& r, const PortFixture& p) {
             r.add(kPowerOutClasses, Dictionary{{"Active", true}}, p.port);
         },
         true},
        {"a power-out feature named by its description",
         [](FakeRegistry& r, const PortFixture& p) {
             // The class says only that this is a feature, so the reader has to recognise power
             // out by the description.
             r.add({"IOPortFeature"}, Dictionary{{"FeatureTypeDescription", "Power Out"}, {"Active", true}}, p.port);
         },
         true},
        {"a negotiated contract of 0 mW",
         [](FakeRegistry& r, const PortFixture& p) {
             // The source reports a contract, but one of 0 mW does not count as use.
             EntryId in = r.add(kPowerInClasses, Dictionary{}, p.port);
             addSource(r, in,
                       Dictionary{{"PowerSourceName", "USB-PD"}, {"WinningPowerSourceOption", option(5000, 0, 0)}});
         },
         false},
        {"a negotiated contract",
         [](FakeRegistry& r, const PortFixture& p) {
             EntryId in = r.add(kPowerInClasses, Dictionary{}, p.port);
             addSource(
                 r, in,
                 Dictionary{{"PowerSourceName", "USB-PD"}, {"WinningPowerSourceOption", option(20000, 3000, 60000)}});
         },
         true},
    };
    for (const auto& c : cases) {
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        PortFixture p;
        p.port = r.add(kPortClasses, Dictionary{});
        // The excepted case adds its own transport node. Adding one here too would give two ports
        // and fail the count below.
        if (std::string(c.name) != "the transport's Active") r.add(kTransportClasses, transport(1, 2, "USB-C"), p.port);
        c.build(r, p);
        auto ports = s.readPorts();
        ASSERT_EQ(ports.size(), 1u) << c.name;
        EXPECT_EQ(ports[0].isActive, c.active) << c.name;
    }
}

TEST_F(TypeCPortServiceTest, AUSBPDSourceReplacesTheContractAnotherOnlyFillsAnAbsentOne) {
    PortFixture p = addPort(registry, transport(1, 17, "MagSafe 3"));
    EntryId in = registry.add(kPowerInClasses, Dictionary{}, p.port);
    addSource(registry, in,
              Dictionary{{"PowerSourceName", "Brick ID"}, {"WinningPowerSourceOption", option(5000, 1000, 5000)}});
    // The name matches in lower case and inside a longer text, so this source replaces the 5 W
    // contract that came first.
    addSource(registry, in,
              Dictionary{{"PowerSourceName", "Apple usb-pd source"},
                         {"WinningPowerSourceOption", option(20000, 4700, 94000)}});
    // Read last, but a contract is already there and the name lacks USB-PD, so the 18 W are
    // ignored. The order of these three calls is part of the test, because children come back in
    // the order they were added.
    addSource(registry, in,
              Dictionary{{"PowerSourceName", "Other"}, {"WinningPowerSourceOption", option(9000, 2000, 18000)}});
    TypeCPortInfo port = only();
    EXPECT_EQ(port.negotiatedVoltageMV, 20000);
    EXPECT_EQ(port.negotiatedCurrentMA, 4700);
    EXPECT_EQ(port.negotiatedPowerMW, 94000);
}

TEST_F(TypeCPortServiceTest, OptionsLargestFirstWithTheCurrentOneByUUIDOrByTheContract) {
    struct Case {
        const char* name;
        std::string winningUUID;
        std::vector<bool> current;  // in the sorted order: 100 W, 60 W, 45 W, 15 W
    };
    const std::vector<Case> cases = {
        // The UUID names the 45 W option although the contract is 20 V 3 A.
        {"by UUID", "C", {false, true, true, false}},
        {"without UUIDs", "", {false, true, false, false}},
    };
    for (const auto& c : cases) {
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        PortFixture p = addPort(r, transport(1, 2, "USB-C"));
        EntryId in = r.add(kPowerInClasses, Dictionary{}, p.port);
        // Blanks each option's UUID in the second case, so option() leaves the key out and only
        // voltage and current can identify the one in use.
        auto uuid = [&](const char* u) { return c.winningUUID.empty() ? std::string() : std::string(u); };
        addSource(r, in,
                  Dictionary{{"PowerSourceName", "USB-PD"},
                             {"WinningPowerSourceOption", option(20000, 3000, 60000, c.winningUUID)},
                             {"PowerSourceOptions",
                              Array{option(5000, 3000, 15000, uuid("A")), option(20000, 3000, 60000, uuid("B")),
                                    option(15000, 3000, 45000, uuid("C")), option(9000, 3000, std::nullopt, uuid("D")),
                                    "not an option", option(20000, 5000, 100000, uuid("E"))}}});
        auto ports = s.readPorts();
        ASSERT_EQ(ports.size(), 1u);
        std::vector<std::int64_t> powers;
        std::vector<bool> current;
        for (const auto& o : ports[0].powerOptions) {
            powers.push_back(o.powerMW);
            current.push_back(o.isCurrent);
        }
        // Six entries give four options: the 9 V one has no power and the text is not a
        // dictionary.
        EXPECT_EQ(powers, (std::vector<std::int64_t>{100000, 60000, 45000, 15000})) << c.name;
        // An option is current if its UUID is the winning one or if it matches the contract. With
        // "C" that marks 45 W by UUID and also 60 W by its 20 V and 3 A. Without UUIDs only 60 W
        // is marked, so two missing UUIDs must not count as equal.
        EXPECT_EQ(current, c.current) << c.name;
    }
}

TEST_F(TypeCPortServiceTest, PowerOutContractOfZeroLeavesTheActiveFlagToTheFeature) {
    struct Case {
        const char* name;
        bool featureActive;
        bool sourceActive;
        std::int64_t milliwatts;
        bool powerOutActive;
    };
    // Any one of three signs makes output active: the feature's flag, the source's flag or a
    // contract above zero.
    const std::vector<Case> cases = {
        {"0 mW, nothing active", false, false, 0, false},
        {"0 mW, source active", false, true, 0, true},
        {"0 mW, feature active", true, false, 0, true},
        {"a 15 W contract", false, false, 15000, true},
    };
    for (const auto& c : cases) {
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        PortFixture p = addPort(r, transport(1, 2, "USB-C"));
        EntryId out = r.add(kPowerOutClasses, Dictionary{{"Active", c.featureActive}}, p.port);
        addSource(r, out,
                  Dictionary{{"PowerSourceName", "USB-PD"},
                             {"Active", c.sourceActive},
                             {"WinningPowerSourceOption", option(5000, 3000, c.milliwatts)},
                             {"PowerSourceOptions", Array{option(5000, 3000, 15000)}}});
        auto ports = s.readPorts();
        ASSERT_EQ(ports.size(), 1u) << c.name;
        // A contract of 0 mW is kept as zero and not turned into an absent value.
        EXPECT_EQ(ports[0].outboundPowerMW, c.milliwatts) << c.name;
        EXPECT_EQ(ports[0].isPowerOutActive, c.powerOutActive) << c.name;
        EXPECT_TRUE(ports[0].powerOptions.empty()) << c.name << ": no options are read for power handed out";
        // The contract of a power-out feature must not appear as power the port receives.
        EXPECT_FALSE(ports[0].negotiatedPowerMW) << c.name;
    }
}

TEST_F(TypeCPortServiceTest, AnUnreadablePowerOutFeatureStillLendsItsSources) {
    PortFixture p = addPort(registry, transport(1, 2, "USB-C"));
    // Its properties cannot be read, but its class is enough to identify it as power out.
    EntryId out = registry.add(kPowerOutClasses, std::nullopt, p.port);
    addSource(registry, out,
              Dictionary{{"PowerSourceName", "USB-PD"}, {"WinningPowerSourceOption", option(9000, 3000, 27000)}});
    // This one has only the general class, and without properties there is no description to go
    // by. Its 5 mW source must not reach the result.
    EntryId other = registry.add({"IOPortFeature"}, std::nullopt, p.port);
    addSource(registry, other,
              Dictionary{{"PowerSourceName", "USB-PD"}, {"WinningPowerSourceOption", option(5000, 1, 5)}});
    TypeCPortInfo port = only();
    EXPECT_EQ(port.outboundPowerMW, 27000);
    EXPECT_TRUE(port.isPowerOutActive);
}

// --- USB device identities ---------------------------------------------------------------------

class USBIdentityTest : public TypeCPortServiceTest {
protected:
    void SetUp() override {
        for (int n = 1; n <= 3; ++n) addPort(registry, transport(n, 2, "USB-C"));
        // Shares number 1 with a USB-C port, so matching devices to ports by number alone would
        // show up.
        addPort(registry, transport(1, 17, "MagSafe 3"));
    }
    // Added without a parent: the path is the only thing that ties a device to a port.
    void device(const std::string& path, Dictionary properties) {
        registry.add(kUSBDeviceClasses, std::move(properties), 0, path);
    }
    std::map<std::int64_t, TypeCPortInfo> byNumber() {
        std::map<std::int64_t, TypeCPortInfo> out;
        for (auto& p : service.readPorts())
            if (p.builtInPortType == 2) out[p.portNumber] = p;
        return out;
    }
};

TEST_F(USBIdentityTest, TheControllerNumberPlusOneIsThePortNumber) {
    // The path names controller usb-drd1, so the device belongs to port 1 + 1 = 2.
    device("IOService:/AppleARMPE/usb-drd1@2380000/usb-drd1-port-hs@01100000/iPhone@01100000",
           Dictionary{{"USB Product Name", "iPhone"}, {"USB Vendor Name", "Apple Inc."}, {"idVendor", 0x05AC}});
    auto ports = byNumber();
    EXPECT_EQ(ports[2].usbDeviceName, "iPhone");
    EXPECT_EQ(ports[2].usbDeviceVendor, "Apple Inc.");
    EXPECT_EQ(ports[2].usbDeviceKind, "iPhone");
    EXPECT_FALSE(ports[1].usbDeviceName);
    EXPECT_FALSE(ports[3].usbDeviceName);
    for (const auto& p : service.readPorts())
        if (p.builtInPortType == 17) {
            EXPECT_FALSE(p.usbDeviceName) << "only type-2 ports carry devices";
        }
}

TEST_F(USBIdentityTest, DevicesThatCannotBeTiedToAPortAreLeftOut) {
    // Names a controller but no port segment, so it cannot be placed.
    device("IOService:/AppleARMPE/usb-drd0@2280000/device@0", Dictionary{{"USB Product Name", "No Port In Path"}});
    // The path would give port 1, but an empty product name leaves nothing to show.
    device("IOService:/AppleARMPE/usb-drd0@2280000/usb-drd0-port-hs@01100000/x", Dictionary{{"USB Product Name", ""}});
    // Has a port segment but no usb-drd controller to take a number from.
    device("IOService:/AppleARMPE/xhci-port-1/x", Dictionary{{"USB Product Name", "No Controller"}});
    // Twenty digits do not fit into 64 bits. The device has to be dropped, with neither a wrapped
    // number nor an exception.
    device("IOService:/usb-drd99999999999999999999-port-hs/x", Dictionary{{"USB Product Name", "Too Big"}});
    device("", Dictionary{{"USB Product Name", "No Path"}});
    // The path is good for port 1, but the properties with the product name cannot be read.
    registry.add(kUSBDeviceClasses, std::nullopt, 0, "IOService:/usb-drd0-port-hs/unreadable");
    for (const auto& [number, port] : byNumber()) EXPECT_FALSE(port.usbDeviceName) << number;
}

TEST_F(USBIdentityTest, NamesAndKindsFromVendorAndProduct) {
    struct Case {
        const char* name;
        Dictionary properties;
        std::string displayName;
        std::optional<std::string> kind;
    };
    // The vendor goes in front of the product unless the product already holds it, ignoring case.
    // Apple's name is left out, whether it is known by identifier, even with "Acme" as the vendor
    // text, or by vendor name. In the last case "hub" occurs only in the vendor, so the vendor
    // must take part in finding the kind.
    const std::vector<Case> cases = {
        {"a vendor prefix",
         {{"USB Product Name", "MX Keys"}, {"USB Vendor Name", "Logitech"}, {"idVendor", 0x046D}},
         "Logitech MX Keys",
         std::nullopt},
        {"a name that holds its vendor",
         {{"USB Product Name", "Logitech USB Receiver"}, {"USB Vendor Name", "logitech"}},
         "Logitech USB Receiver",
         std::nullopt},
        {"Apple's identifier",
         {{"USB Product Name", "Magic Keyboard"}, {"USB Vendor Name", "Acme"}, {"idVendor", 1452}},
         "Magic Keyboard",
         "键盘"},
        {"a vendor named apple", {{"USB Product Name", "Dock"}, {"USB Vendor Name", "APPLE Inc."}}, "Dock", "扩展坞"},
        {"no vendor", {{"USB Product Name", "Widget"}}, "Widget", std::nullopt},
        {"a storage vendor",
         {{"USB Product Name", "Portable SSD"}, {"USB Vendor Name", "SanDisk"}, {"idVendor", 0x0781}},
         "SanDisk Portable SSD",
         "硬盘"},
        {"a vendor name with hub in it",
         {{"USB Product Name", "Adapter"}, {"USB Vendor Name", "HubCo"}},
         "HubCo Adapter",
         "扩展坞"},
    };
    for (const auto& c : cases) {
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        addPort(r, transport(1, 2, "USB-C"));
        // Controller 0 places the device on port 1, the only port in this registry.
        r.add(kUSBDeviceClasses, c.properties, 0, "IOService:/usb-drd0@1/usb-drd0-port-hs@1/d@1");
        auto ports = s.readPorts();
        ASSERT_EQ(ports.size(), 1u) << c.name;
        EXPECT_EQ(ports[0].usbDeviceName, c.displayName) << c.name;
        EXPECT_EQ(ports[0].usbDeviceKind, c.kind) << c.name;
    }
}

TEST(USBDeviceKind, TheTwelveRulesInTheirOrder) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> vid;
        std::optional<std::string> kind;
    };
    // Several names fit two rules and so fix their order: tablet before watch, camera before
    // keyboard, keyboard before hub. The rows called "Thing" say nothing by name and are decided
    // by the vendor identifier. "Mac" alone gives no kind, while "Mac mini" does.
    const std::vector<Case> cases = {
        {"iPhone 15 Pro", std::nullopt, "iPhone"},
        {"iPad watch", std::nullopt, "iPad"},
        {"Stopwatch", std::nullopt, "Apple Watch"},
        {"MacBook Pro", std::nullopt, "Mac"},
        {"Mac mini", std::nullopt, "Mac"},
        {"HD Webcam", std::nullopt, "摄像头"},
        {"Camera Keyboard", std::nullopt, "摄像头"},
        {"Laser Printer", std::nullopt, "打印机"},
        {"Keyboard Hub", std::nullopt, "键盘"},
        {"Trackpad", std::nullopt, "鼠标"},
        {"USB-C Dock", std::nullopt, "扩展坞"},
        {"SDCard Slot", std::nullopt, "读卡器"},
        {"多功能读卡器", std::nullopt, "读卡器"},
        {"Thing", 0x13FE, "硬盘"},
        {"Thing", 0x1A40, "硬盘"},
        {"Extreme Pro", std::nullopt, "硬盘"},
        {"External Storage", std::nullopt, "硬盘"},
        {"Thing", 0x046D, std::nullopt},
        {"Mac", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TypeCPortService::classifyUSBDevice(c.name, c.vid), c.kind) << c.name;
}

TEST(USBVendorName, ListedMakersByNameOthersInHex) {
    // Hexadecimal is padded to four digits, so 1 becomes 0x0001, but longer values are not cut.
    // 0x13FE has no name here although the kind rules treat it as a storage vendor, so the two
    // lists are separate.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0x2001, "D-Link"},   {0x05AC, "Apple"},    {0x057E, "任天堂"},  {0x1D6B, "Linux Foundation"},
        {0x8087, "Intel"},    {0x0C45, "Microdia"}, {1, "0x0001"},       {0x13FE, "0x13FE"},
        {0xABCDE, "0xABCDE"}, {0x0bda, "Realtek"},  {0x2D01, "OnePlus"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(TypeCPortService::vendorDisplayName(id), name) << id;
}

// --- measured output -------------------------------------------------------------------------

TypeCPortInfo usbC(std::int64_t number, std::string description = "USB-C") {
    // The display name built from these fields, such as "USB-C 端口 1", is the key under which
    // readOutboundWatts() returns the port's value.
    TypeCPortInfo p;
    p.portNumber = number;
    p.builtInPortType = 2;
    p.portTypeDescription = std::move(description);
    return p;
}

Dictionary outEntry(platform::Value index, platform::Value filtered, platform::Value watts = 0.0) {
    Dictionary d;
    // A none value leaves the key out, which is how a test builds an entry without an index.
    if (!index.isNone()) d["PortIndex"] = index;
    d["FilteredPower"] = filtered;
    d["Watts"] = watts;
    return d;
}

class OutboundTest : public TypeCPortServiceTest {
protected:
    // setProperty() creates the battery entry if there is none yet, so this is the only setup a
    // test needs.
    void details(Array entries) { registry.setProperty("PowerOutDetails", std::move(entries)); }
};

TEST_F(OutboundTest, FilteredPowerElseWattsToATenthBelow300W) {
    struct Case {
        const char* name;
        Dictionary entry;
        std::optional<double> watts;
    };
    // Inputs are milliwatts and results are watts with one decimal. In the first row the filtered
    // value is 0, so 4567 is used and becomes 4.6. In the second 2349 wins over 9999 and becomes
    // 2.3.
    const std::vector<Case> cases = {
        {"raw when the filtered is 0", outEntry(1, 0.0, 4567.0), 4.6},
        {"filtered when above 0", outEntry(1, 2349.0, 9999.0), 2.3},
        {"a half rounds away from zero", outEntry(1, 2350.0), 2.4},
        {"integers count", outEntry(1, 5000), 5.0},
        {"just below 300 W", outEntry(1, 299949.0), 299.9},
        {"300 W is dropped", outEntry(1, 300000.0), std::nullopt},
        {"negative is dropped", outEntry(1, -1.0, -5.0), std::nullopt},
        {"index 0 is ignored", outEntry(0, 5000.0), std::nullopt},
        {"no index is ignored", outEntry(platform::Value(), 5000.0), std::nullopt},
        {"a text index is ignored", outEntry("1", 5000.0), std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        r.setProperty("PowerOutDetails", Array{c.entry});
        auto result = s.readOutboundWatts({usbC(1)});
        auto it = result.find("USB-C 端口 1");
        // Keeps a missing key apart from a value of zero: a dropped entry must leave no key
        // behind.
        std::optional<double> got = it == result.end() ? std::nullopt : std::optional(it->second);
        if (c.watts) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_DOUBLE_EQ(*got, *c.watts) << c.name;
        } else {
            EXPECT_FALSE(got) << c.name;
        }
    }
}

TEST_F(OutboundTest, PairsTheTypeTwoPortsWithTheEntriesFirstIndexWins) {
    TypeCPortInfo magsafe;
    magsafe.builtInPortType = 17;
    magsafe.portTypeDescription = "MagSafe 3";
    magsafe.portNumber = 1;
    // The indices are out of order and 1 occurs twice, where the first entry's 1.0 W must win over
    // 9.0 W. The MagSafe port also has number 1 and must not take that measurement.
    details(Array{outEntry(3, 7000.0), outEntry(1, 1000.0), outEntry(1, 9000.0)});
    auto result = service.readOutboundWatts({usbC(3), magsafe, usbC(1)});
    EXPECT_EQ(result, (std::map<std::string, double>{{"USB-C 端口 1", 1.0}, {"USB-C 端口 3", 7.0}}));
}

TEST_F(OutboundTest, NoTypeTwoPortGivesNothingAndClearsTheHold) {
    details(Array{outEntry(1, 5000.0)});
    ASSERT_EQ(service.readOutboundWatts({usbC(1)}).size(), 1u);
    TypeCPortInfo other = usbC(1);
    other.builtInPortType = 17;
    // A call without a type 2 port returns nothing and also forgets the values held from earlier
    // calls.
    EXPECT_TRUE(service.readOutboundWatts({other}).empty());
    details(Array{});
    // One second lies well within the hold, so 5 W would come back here if the call above had not
    // cleared it.
    runtime.advance(1s);
    EXPECT_TRUE(service.readOutboundWatts({usbC(1)}).empty()) << "the held value went with the empty call";
}

TEST_F(OutboundTest, AMissingMeasurementIsHeldForThreeSeconds) {
    const std::vector<TypeCPortInfo> ports = {usbC(1)};
    struct Case {
        const char* name;
        platform::Duration gap;
        bool held;
    };
    // The limit is inclusive: the value is still there at exactly 3 s and gone one millisecond
    // later.
    const std::vector<Case> cases = {
        {"2 s later", 2s, true}, {"3 s later", 3s, true}, {"3.001 s later", 3001ms, false}};
    for (const auto& c : cases) {
        // Each case gets its own service and so its own hold. The clock is shared and simply runs
        // on, which is harmless as only the gap matters.
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        r.setProperty("PowerOutDetails", Array{outEntry(1, 5000.0)});
        ASSERT_EQ(s.readOutboundWatts(ports).at("USB-C 端口 1"), 5.0);
        r.setProperty("PowerOutDetails", Array{});
        runtime.advance(c.gap);
        EXPECT_EQ(s.readOutboundWatts(ports).count("USB-C 端口 1") == 1, c.held) << c.name;
    }
}

// The popover asks every second; the hold still ends 3 s after the last real measurement.
TEST_F(OutboundTest, AHeldValueEndsThreeSecondsAfterTheLastMeasurementHoweverOftenAsked) {
    const std::vector<TypeCPortInfo> ports = {usbC(1)};
    details(Array{outEntry(1, 5000.0)});
    service.readOutboundWatts(ports);
    // A value of the wrong type counts as no measurement, just like an empty list.
    registry.setProperty("PowerOutDetails", "not a list");
    // Asks at 1, 2 and 3 s. If a held answer renewed its own time, the value would survive the
    // check at 4 s below.
    for (int i = 1; i <= 3; ++i) {
        runtime.advance(1s);
        ASSERT_EQ(service.readOutboundWatts(ports).at("USB-C 端口 1"), 5.0) << "call " << i;
    }
    runtime.advance(1s);
    EXPECT_TRUE(service.readOutboundWatts(ports).empty()) << "4 s after the measurement";
    details(Array{outEntry(1, 9000.0)});
    EXPECT_EQ(service.readOutboundWatts(ports).at("USB-C 端口 1"), 9.0) << "a new measurement shows at once";
}

TEST_F(OutboundTest, ADetachedDeviceLosesItsReadingAtOnce) {
    TypeCPortInfo port = usbC(1);
    port.isActive = true;
    details(Array{outEntry(1, 15000.0)});
    ASSERT_EQ(service.readOutboundWatts({port}).at("USB-C 端口 1"), 15.0);
    details(Array{});
    // The other hold tests leave isActive false throughout and keep their value. Here the change
    // from active to inactive is what ends the hold.
    port.isActive = false;
    // Far less than 3 s, so the hold's own time limit cannot explain the empty result.
    runtime.advance(100ms);
    EXPECT_TRUE(service.readOutboundWatts({port}).empty());
}

TEST_F(OutboundTest, APortThatLeavesTheListLosesItsHeldValueAtOnce) {
    details(Array{outEntry(1, 5000.0), outEntry(2, 3000.0)});
    service.readOutboundWatts({usbC(1), usbC(2)});
    details(Array{});
    runtime.advance(1s);
    // Port 2 is still held, while port 1 is missing from this call and its value is forgotten.
    EXPECT_EQ(service.readOutboundWatts({usbC(2)}).size(), 1u);
    runtime.advance(1s);
    // Only 2 s have passed since the measurement, so port 2 is still held. Port 1 would be too,
    // had the call without it not dropped its value.
    auto result = service.readOutboundWatts({usbC(1), usbC(2)});
    EXPECT_FALSE(result.count("USB-C 端口 1"));
    EXPECT_TRUE(result.count("USB-C 端口 2"));
}

TEST_F(OutboundTest, PortsWithOneDisplayNameShareTheirKeyTheLaterWins) {
    // Two entries for two ports of the same number and description: one key.
    details(Array{outEntry(1, 1000.0), outEntry(2, 2000.0)});
    auto result = service.readOutboundWatts({usbC(1), usbC(1)});
    // The second value overwrites the first; the two are not added up to 3.0.
    EXPECT_EQ(result, (std::map<std::string, double>{{"USB-C 端口 1", 2.0}}));
}

TEST_F(OutboundTest, NoBatteryOrNoDetailsGivesNoMeasurement) {
    EXPECT_TRUE(service.readOutboundWatts({usbC(1)}).empty());
    // Creates a battery that lacks the output list, where the call before found no battery at all.
    registry.setProperty("Voltage", 12000);
    EXPECT_TRUE(service.readOutboundWatts({usbC(1)}).empty());
    // The first entry alone would give 5 W, so the empty result shows that one wrong element
    // discards the list.
    details(Array{outEntry(1, 5000.0), "not a dictionary"});
    EXPECT_TRUE(service.readOutboundWatts({usbC(1)}).empty()) << "a list of the wrong shape is no list";
}

}  // namespace
}  // namespace voltaro::telemetry
