// The simulated SMC and registry through the platform interfaces, as the helper and the
// battery reader call them: the in-process machine installed as this process's backends.
#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/notification_center.h"
#include "platform/process_info.h"
#include "platform/runtime.h"
#include "platform/smc.h"
#include "sim/in_process_machine.h"

namespace {

using namespace platform;
namespace smcio = platform::smc;

// Runs the simulated machine through the platform calls its real callers use and checks the
// answers against the machine's own model. This fixture installs its machine as the process's
// backends, then opens one SMC connection for its tests; `ctl` commands change the machine and
// virtual time moves it on. Other suites build their own machine, to choose a preset, compare the
// replies of the in-process link or follow low-power notices. Backends are shared by the whole
// process, so a machine must be installed before the platform calls can reach it, and the tests of
// an absent machine reset them first.
struct SimHardware : ::testing::Test {
    // Declared ahead of the machine that is built on it: members are destroyed in reverse, so the
    // connection goes first, then the machine, and the runtime last.
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    std::unique_ptr<iokit::UserClient> connection;

    void SetUp() override {
        // Must come before the registry is asked for below: with no machine installed, opening the
        // connection fails, as AbsentMachineAnswersLikeAMacWithoutTheHardware shows.
        mac.install();
        auto opened = smcio::openConnection(iokit::registry());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use
        // `connection` without checking it for null.
        ASSERT_TRUE(opened) << opened.errorMessage();
        connection = std::move(*opened);
    }

    // Makes one SMC call and returns the whole reply record. A refusal by the SMC comes back in
    // the record's result code for the test to judge, while a call that fails outright is recorded
    // here as a test failure. `size` goes out as given and is not derived from `value`.
    smcio::CallRecord send(const std::string& key, std::uint8_t command, std::uint32_t size = 0,
                           std::vector<std::uint8_t> value = {}) {
        smcio::CallRecord request;
        request.setKey(smcio::fourCharCode(key));
        request.setCommand(command);
        request.setDataSize(size);
        // `value` must fit the record's value field, since the copy runs for the vector's full
        // length; the longest passed here is four bytes.
        std::copy(value.begin(), value.end(), request.value().begin());
        auto reply = smcio::call(*connection, request);
        EXPECT_TRUE(reply) << reply.errorMessage();
        // The failure is already recorded, so a blank record lets the test run on without reading
        // a reply that is not there.
        return reply ? *reply : smcio::CallRecord{};
    }
};

TEST_F(SimHardware, CallRecordLayoutIsLittleEndianAtTheDocumentedOffsets) {
    smcio::CallRecord r;
    r.setKey(smcio::fourCharCode("CH0B"));
    r.setDataSize(1);
    r.setDataType(smcio::fourCharCode("ui8 "));
    r.setCommand(smcio::kCommandReadKey);
    r.setResult(smcio::kResultKeyNotFound);
    EXPECT_EQ(r.bytes.size(), 80u);
    // "CH0B" = 0x43483042, stored least significant byte first.
    EXPECT_EQ((std::vector<int>{r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3]}),
              (std::vector<int>{0x42, 0x30, 0x48, 0x43}));
    // The size is stored low byte first too, so a size of 1 shows in the first byte of its field.
    EXPECT_EQ(r.bytes[28], 1);
    // "ui8 " ends in a blank, which is the least significant byte of the code and so lands first,
    // at 32; the leading 'u' lands last, at 35.
    EXPECT_EQ(r.bytes[32], ' ');
    EXPECT_EQ(r.bytes[35], 'u');
    EXPECT_EQ(r.bytes[40], 0x84);
    EXPECT_EQ(r.bytes[42], 5);
    // A short key is not padded: it gives code 0 instead of an error, so callers must spell out
    // the trailing blank. With the blank, the code converts back to the same four characters.
    EXPECT_EQ(smcio::fourCharCode("BC0"), 0u) << "a three-character key is key code 0";
    EXPECT_EQ(smcio::fourCharString(smcio::fourCharCode("BC0 ")), "BC0 ");
}

TEST_F(SimHardware, KeyInfoReadAndWriteWithThe80ByteRecord) {
    auto info = send("CH0B", smcio::kCommandKeyInfo);
    EXPECT_EQ(info.result(), smcio::kResultSuccess);
    // Only the low byte of the size is compared, so this check says nothing about the upper bits
    // of the field.
    EXPECT_EQ(info.dataSize() & 0xFF, 1u);
    EXPECT_EQ(smcio::fourCharString(info.dataType()), "ui8 ");

    // Writes, then reads back over the same connection, so the value is checked both as the SMC
    // reports it and, below, by its effect on the machine.
    auto written = send("CH0B", smcio::kCommandWriteKey, 1, {0x02});
    EXPECT_EQ(written.result(), smcio::kResultSuccess);
    auto read = send("CH0B", smcio::kCommandReadKey, 1);
    EXPECT_EQ(read.result(), smcio::kResultSuccess);
    EXPECT_EQ(read.value()[0], 0x02);
    EXPECT_TRUE(mac.machine().chargeInhibited()) << "the write acts on the machine";
}

TEST_F(SimHardware, PowerKeysReportTheLiveModel) {
    mac.ctl({"plug", "96"});
    mac.ctl({"set", "level", "40"});
    // Lets the model run for five virtual seconds after the charger and level were set, so the
    // readings below come from a model that has acted on both.
    runtime.advance(5s);
    auto read = send("PDTR", smcio::kCommandReadKey, 4);
    float watts;
    // The four value bytes are a float in this process's own byte order, so they are copied as
    // they are, with no swapping.
    std::memcpy(&watts, read.value().data(), 4);
    EXPECT_NEAR(watts, mac.machine().battery().state().adapterInputWatts, 0.01);
    // A lower bound as well, because the comparison above would also pass if the key and the model
    // both said zero.
    EXPECT_GT(watts, 50.0f);

    auto current = send("B0AC", smcio::kCommandReadKey, 2);
    // Joins two bytes, low one first, into a signed 16-bit current: 0xA0, 0x0F gives 0x0FA0, which
    // is 4000. The cast keeps the sign, so a discharging battery would read negative and fail the
    // check below.
    auto ma = static_cast<std::int16_t>(current.value()[0] | (current.value()[1] << 8));
    EXPECT_GT(ma, 3000);
}

TEST_F(SimHardware, ResultCodesForUnknownKeysReadOnlyKeysAndAFailingCall) {
    EXPECT_EQ(send("ZZZZ", smcio::kCommandKeyInfo).result(), smcio::kResultKeyNotFound);
    EXPECT_EQ(send("BC0 ", smcio::kCommandReadKey, 1).result(), smcio::kResultKeyNotFound) << "no Intel key here";
    // Asks only that the write is refused, without fixing which result code says so.
    EXPECT_NE(send("PDTR", smcio::kCommandWriteKey, 4, {0, 0, 0, 0}).result(), smcio::kResultSuccess);

    // The fault hides CH0B but leaves CH0C, so a caller can meet a machine with just one of the
    // two keys.
    mac.ctl({"fault", "missing-smc-key", "on"});
    EXPECT_EQ(send("CH0B", smcio::kCommandKeyInfo).result(), smcio::kResultKeyNotFound);
    EXPECT_EQ(send("CH0C", smcio::kCommandKeyInfo).result(), smcio::kResultSuccess);

    mac.ctl({"fault", "smc-call-fails", "on"});
    // Calls directly, not through `send`, which would record the expected failure as an error.
    // Here the call itself fails, so there is no reply and no result code to look at.
    smcio::CallRecord request;
    request.setKey(smcio::fourCharCode("CH0C"));
    request.setCommand(smcio::kCommandKeyInfo);
    EXPECT_FALSE(smcio::call(*connection, request));
}

TEST_F(SimHardware, TheUserClientTakesOnlySelectorTwoWith80Bytes) {
    std::vector<std::uint8_t> in(80), out(80), shortInput(40);
    // The buffers have the right size, so the selector alone causes the refusal; the next call
    // turns this round, with the right selector and a 40-byte input.
    EXPECT_EQ(connection->callStructMethod(3, in, out), iokit::kIOReturnUnsupported);
    EXPECT_EQ(connection->callStructMethod(2, shortInput, out), iokit::kIOReturnBadArgument);
}

TEST_F(SimHardware, BatteryEntryCarriesThePropertiesWithTheirTypes) {
    auto& registry = iokit::registry();
    auto entry = registry.firstMatchingService("AppleSmartBattery");
    ASSERT_TRUE(entry);
    auto props = registry.properties(*entry);
    ASSERT_TRUE(props) << props.errorMessage();
    Value p(*props);
    // The kinds matter as much as the presence of the keys: a number delivered as a string would
    // fail here, which is just what the mistyped-values fault produces.
    for (const char* key : {"CurrentCapacity", "CycleCount", "DesignCycleCount9C", "Temperature", "Voltage", "Amperage",
                            "AvgTimeToFull", "AvgTimeToEmpty", "AppleRawMaxCapacity", "AppleRawCurrentCapacity",
                            "FullChargeCapacity", "DesignCapacity", "NominalChargeCapacity", "ChargingOverride"})
        EXPECT_TRUE(p[key].isInt()) << key;
    for (const char* key : {"IsCharging", "ExternalConnected", "FullyCharged", "Clamshell"})
        EXPECT_TRUE(p[key].isBool()) << key;
    for (const char* key : {"DeviceName", "Serial"}) EXPECT_TRUE(p[key].isString()) << key;
    for (const char* key : {"BatteryData", "AdapterDetails", "PowerTelemetryData"})
        EXPECT_TRUE(p[key].isDictionary()) << key;
    EXPECT_TRUE(p["BatteryData"]["FullChargeCapacity"].isInt());
    EXPECT_TRUE(p["AdapterDetails"]["Watts"].isInt());
    EXPECT_TRUE(p["AdapterDetails"]["Description"].isString());
    EXPECT_TRUE(p["PowerTelemetryData"]["SystemPowerIn"].isInt());

    // Virtual time does not move between reading the properties and reading the model, so the
    // rounded values can be compared exactly. A temperature of 30.25 degrees is expected as 3025,
    // and a load of 12.5 W as 12500.
    const auto& b = mac.machine().battery();
    EXPECT_EQ(p["Temperature"].intValue(), std::lround(b.state().temperatureCelsius * 100)) << "hundredths of a degree";
    EXPECT_EQ(p["Voltage"].intValue(), std::lround(b.state().voltageMv)) << "millivolts";
    EXPECT_EQ(p["PowerTelemetryData"]["SystemLoad"].intValue(), std::lround(b.state().systemLoadWatts * 1000))
        << "milliwatts";
    EXPECT_EQ(p["CurrentCapacity"].intValue(), std::lround(b.levelPercent()));
}

TEST_F(SimHardware, RegistryTreeAndFaults) {
    auto& registry = iokit::registry();
    auto battery = registry.firstMatchingService("AppleSmartBattery");
    ASSERT_TRUE(battery);
    auto parent = registry.parent(*battery);
    ASSERT_TRUE(parent);
    EXPECT_EQ(registry.className(*parent), "AppleSmartBatteryManager");
    auto siblings = registry.children(*parent);
    // The battery is its manager's only child, and the tree leads back to the same entry id that
    // matching returned.
    EXPECT_EQ(siblings, std::vector<iokit::EntryId>{*battery});
    EXPECT_EQ(registry.property(*battery, "Clamshell"), Value(false));

    mac.ctl({"fault", "unreadable-properties", "on"});
    // The entry id was found before the fault, so this is an entry that exists but cannot be read,
    // unlike the no-battery case below.
    EXPECT_FALSE(registry.properties(*battery));
    // Lifted before the next fault is set, since otherwise the read would fail before any value
    // could show its wrong type.
    mac.ctl({"fault", "unreadable-properties", "off"});
    mac.ctl({"fault", "mistyped-values", "on"});
    auto mistyped = registry.properties(*battery);
    ASSERT_TRUE(mistyped);
    EXPECT_TRUE(Value(*mistyped)["CurrentCapacity"].isString());
    EXPECT_TRUE(Value(*mistyped)["BatteryData"].isArray());
    mac.ctl({"fault", "no-battery", "on"});
    // With the battery gone, both ways to it fail: matching finds nothing, and the id kept from
    // before no longer gives properties.
    EXPECT_FALSE(registry.firstMatchingService("AppleSmartBattery"));
    EXPECT_FALSE(registry.properties(*battery));
}

TEST_F(SimHardware, RootDomainClamshellCall) {
    auto& registry = iokit::registry();
    auto root = registry.firstMatchingService("IOPMrootDomain");
    ASSERT_TRUE(root);
    auto client = registry.open(*root, 0);
    ASSERT_TRUE(client);
    // The argument says whether closing the lid may cause sleep: 0 turns that off and 1 turns it
    // back on. Other values, such as the 7 below, are refused as bad arguments.
    std::vector<std::uint64_t> disable{0};
    EXPECT_EQ((*client)->callScalarMethod(iokit::kRootDomainClamshellSleepSelector, disable, nullptr, 0),
              iokit::kIOReturnSuccess);
    EXPECT_TRUE(mac.machine().clamshellSleepDisabled());
    mac.ctl({"lid", "close"});
    EXPECT_FALSE(mac.machine().asleep()) << "lid closed without sleep";
    std::vector<std::uint64_t> restore{1};
    EXPECT_EQ((*client)->callScalarMethod(iokit::kRootDomainClamshellSleepSelector, restore, nullptr, 0),
              iokit::kIOReturnSuccess);
    std::vector<std::uint64_t> bad{7};
    EXPECT_EQ((*client)->callScalarMethod(iokit::kRootDomainClamshellSleepSelector, bad, nullptr, 0),
              iokit::kIOReturnBadArgument);
    // The argument 1 was accepted a moment ago, so the unknown selector is the only reason for the
    // refusal.
    EXPECT_EQ((*client)->callScalarMethod(99, restore, nullptr, 0), iokit::kIOReturnUnsupported);
}

TEST_F(SimHardware, PortsShowTheChargerOnTheMagSafePort) {
    // No plug command is given: the preset starts with its charger connected, and the checks up to
    // the unplug rely on that.
    auto& registry = iokit::registry();
    auto transports = registry.matchingServices("IOPortTransportStateCC");
    ASSERT_TRUE(transports);
    ASSERT_EQ(transports->size(), 4u) << "MagSafe 3 and three USB-C ports";
    std::optional<iokit::EntryId> magsafe;
    for (auto t : *transports)
        if (registry.property(t, "ParentBuiltInPortType") == Value(17)) magsafe = t;
    ASSERT_TRUE(magsafe);
    EXPECT_EQ(registry.property(*magsafe, "Active"), Value(true));
    EXPECT_EQ(registry.property(*magsafe, "Vendor ID (SOP)"), Value(0x05AC));
    ASSERT_EQ(registry.children(*magsafe).size(), 1u);
    EXPECT_EQ(registry.className(registry.children(*magsafe)[0]), "IOPortTransportComponentCCUSBPDSOP");

    auto port = registry.parent(*magsafe);
    ASSERT_TRUE(port);
    EXPECT_EQ(registry.property(*port, "ConnectionActive"), Value(true));
    std::optional<iokit::EntryId> source;
    // The power source hangs one level below the port's power-in feature. If that feature had no
    // child, `at(0)` would throw and end the test.
    for (auto child : registry.children(*port))
        if (registry.className(child) == "IOPortFeaturePowerIn") source = registry.children(child).at(0);
    ASSERT_TRUE(source);
    Value winning = *registry.property(*source, "WinningPowerSourceOption");
    // Together these describe a 96 W charger at 20 V, which is 4.8 A.
    EXPECT_EQ(winning["Voltage (mV)"], Value(20000));
    EXPECT_EQ(winning["Max Power (mW)"], Value(96000));
    EXPECT_EQ(registry.property(*source, "PowerSourceOptions")->size(), 4u);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(registry.path(*magsafe)->rfind("IOService:/", 0), 0u);

    mac.ctl({"unplug"});
    // The port's transport entry outlives the charger and only turns inactive, so its old id still
    // works, while the partner below it and the power source disappear.
    EXPECT_EQ(registry.property(*magsafe, "Active"), Value(false));
    EXPECT_TRUE(registry.children(*magsafe).empty()) << "no partner without the charger";
    EXPECT_FALSE(registry.properties(*source)) << "the charger's source is gone";
}

TEST_F(SimHardware, AnAttachedDeviceShowsOnItsPortAndDrawsPower) {
    double before = mac.machine().battery().state().systemLoadWatts;
    // The arguments are the USB-C port number, the draw in watts and the name; the words after the
    // watts are joined, giving "iPhone 15" below.
    ASSERT_EQ(mac.ctl({"device", "attach", "2", "7.5", "iPhone", "15"}).exitCode, 0);
    EXPECT_NEAR(mac.machine().battery().state().systemLoadWatts, before + 7.5, 0.01);

    auto& registry = iokit::registry();
    auto devices = registry.matchingServices("IOUSBHostDevice");
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    Value device(*registry.properties(devices->front()));
    EXPECT_EQ(device["USB Product Name"], Value("iPhone 15"));
    EXPECT_EQ(device["idVendor"], Value(0x05AC));
    auto path = registry.path(devices->front());
    ASSERT_TRUE(path);
    EXPECT_NE(path->find("usb-drd1"), std::string::npos) << *path << ": usb-drd1 serves USB-C port 2";
    EXPECT_NE(path->find("-port-"), std::string::npos) << *path;

    std::optional<iokit::EntryId> transport;
    auto transports = registry.matchingServices("IOPortTransportStateCC");
    ASSERT_TRUE(transports);
    // Port type and number are tested together because the loop keeps its last match, and a looser
    // test could leave another port's entry in `transport`.
    for (auto t : *transports)
        if (registry.property(t, "ParentBuiltInPortType") == Value(2) &&
            registry.property(t, "ParentPortNumber") == Value(2))
            transport = t;
    ASSERT_TRUE(transport);
    EXPECT_EQ(registry.property(*transport, "Active"), Value(true));
    auto port = *registry.parent(*transport);
    std::optional<iokit::EntryId> outSource;
    for (auto child : registry.children(port))
        if (registry.className(child) == "IOPortFeaturePowerOut") outSource = registry.children(child).at(0);
    ASSERT_TRUE(outSource);
    EXPECT_EQ(registry.property(*outSource, "Active"), Value(true));
    // This is the 15 W the port offers, not the 7.5 W the device draws; the draw shows up in the
    // battery's PowerOutDetails.
    EXPECT_EQ((*registry.property(*outSource, "WinningPowerSourceOption"))["Max Power (mW)"], Value(15000));

    auto battery = *registry.firstMatchingService("AppleSmartBattery");
    Value details = *registry.property(battery, "PowerOutDetails");
    bool found = false;
    // The ports' order is not assumed, so the entry is searched for by its index. 7.5 W becomes
    // 7500 mW, which a double holds exactly, so plain equality works.
    for (std::size_t i = 0; i < details.size(); ++i)
        if (details.at(i)["PortIndex"] == Value(2)) found = details.at(i)["FilteredPower"].doubleValue() == 7500.0;
    EXPECT_TRUE(found) << details.debugDescription();

    EXPECT_EQ(mac.ctl({"device", "attach", "2", "5", "Mouse"}).exitCode, 2) << "the port is taken";
    EXPECT_EQ(mac.ctl({"device", "attach", "9", "5", "Mouse"}).exitCode, 2) << "no such port";
    // Detaching removes the device entry and frees the port; a second detach then has nothing to
    // remove and is refused with exit code 2.
    EXPECT_EQ(mac.ctl({"device", "detach", "2"}).exitCode, 0);
    EXPECT_TRUE(registry.matchingServices("IOUSBHostDevice")->empty());
    EXPECT_EQ(mac.ctl({"device", "detach", "2"}).exitCode, 2);
}

// One row per preset. `arm64` says whether the OptionalArm64 sysctl can be read at all, not what
// value it holds.
struct SysctlCase {
    const char* preset;
    const char* machine;
    bool arm64;
    const char* osVersion;
};

class SimSysctl : public ::testing::TestWithParam<SysctlCase> {};

TEST_P(SimSysctl, IdentityFollowsThePreset) {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac(runtime, *::sim::presetNamed(GetParam().preset));
    mac.install();
    EXPECT_EQ(*sysctl().string(SysctlName::Machine), GetParam().machine);
    EXPECT_EQ(sysctl().integer(SysctlName::OptionalArm64).ok(), GetParam().arm64);
    EXPECT_TRUE(sysctl().string(SysctlName::Model));
    EXPECT_TRUE(sysctl().string(SysctlName::CpuBrand));
    EXPECT_EQ(operatingSystemVersion().text(), GetParam().osVersion);
    // An unknown name gives an error and not an empty value, so a caller can tell the two apart.
    EXPECT_FALSE(sysctl().value("hw.nonexistent"));
}

INSTANTIATE_TEST_SUITE_P(Presets, SimSysctl,
                         ::testing::Values(SysctlCase{"apple-silicon", "arm64", true, "15.5"},
                                           SysctlCase{"apple-silicon-26.4", "arm64", true, "26.4"},
                                           SysctlCase{"intel", "x86_64", false, "14.7.1"}),
                         [](const auto& info) {
                             // gtest takes only letters, digits and underscores in test names, so
                             // "apple-silicon-26.4" becomes "apple_silicon_26_4". The cast is
                             // needed because `isalnum` is undefined for a negative char.
                             std::string n = info.param.preset;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The machine is not installed here: its key table is read directly, so no platform backend is
// involved.
TEST(SimIntelKeys, IntelChargeKeyHasItsTrailingBlank) {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac(runtime, *::sim::presetNamed("intel"));
    EXPECT_TRUE(mac.machine().smcKeys().read("BC0 "));
    EXPECT_FALSE(mac.machine().smcKeys().read("CH0B"));
    EXPECT_TRUE(mac.machine().smcKeys().read("CH0I"));
    EXPECT_FALSE(mac.machine().smcKeys().read("B0AV"));
    // The value is given as hex text. On this preset the blank-ended key stops charging, as CH0B
    // does in the Apple silicon test above.
    EXPECT_EQ(mac.ctl({"smc", "write", "BC0 ", "02"}).exitCode, 0);
    EXPECT_TRUE(mac.machine().chargeInhibited());
}

// Type for type, since a JSON comparison takes 5 and 5u as equal.
bool sameTypes(const json::Json& a, const json::Json& b) {
    // Equal sizes are settled first, because the loops below walk both values in step and test
    // only the end of `a`.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !sameTypes(x.value(), y.value())) return false;
    } else if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameTypes(a[i], b[i])) return false;
    }
    // The types agree all the way down by now, so this compares only the values. A signed 5 and an
    // unsigned 5 were already told apart by the type check above.
    return a == b;
}

TEST(SimInProcessLink, RepliesCarryTheTypesTheDaemonsClientsReceive) {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac(runtime);
    mac.ctl({"plug", "96"});
    mac.ctl({"unplug"});  // a discharging battery: negative currents beside positive counts
    runtime.advance(std::chrono::seconds(5));
    auto link = mac.transport(4242);
    auto battery = link->call("registry.match", {{"class", "AppleSmartBattery"}});
    ASSERT_TRUE(battery && battery->size() == 1);
    // Creates an assertion so that the assertion list compared below has an entry whose types can
    // be checked.
    ASSERT_TRUE(
        link->call("assertion.create", {{"type", "PreventUserIdleSystemSleep"}, {"level", 255}, {"name", "t"}}));
    struct Case {
        const char* name;
        const char* op;
        json::Json args;
    };
    const std::vector<Case> cases = {
        {"hello", "hello", json::Json::object()},
        {"battery properties", "registry.properties", {{"entry", (*battery)[0]}}},
        {"entry parent", "registry.parent", {{"entry", (*battery)[0]}}},
        {"sysctl", "sysctl", {{"name", "hw.ncpu"}}},
        {"system charge limit", "charging.get", json::Json::object()},
        {"assertions", "assertion.list", json::Json::object()},
        {"energy channels", "ioreport.sample", {{"group", "Energy Model"}}},
        {"running applications", "workspace.runningApplications", json::Json::object()},
    };
    for (const auto& c : cases) {
        auto reply = link->call(c.op, c.args);
        ASSERT_TRUE(reply) << c.name << ": " << reply.errorMessage();
        // Packs and unpacks the reply as a socket client would receive it. MessagePack keeps no
        // signedness for a non-negative number and it is read back unsigned, so a reply that holds
        // 5 as a signed integer fails the comparison.
        auto wire = json::fromMessagePack(json::toMessagePack(*reply));
        ASSERT_TRUE(wire) << c.name;
        EXPECT_TRUE(sameTypes(*reply, *wire)) << c.name << ": " << json::dump(*reply);
    }
    auto properties = link->call("registry.properties", {{"entry", (*battery)[0]}});
    ASSERT_TRUE(properties);
    // The loop only proves that both forms agree; these lines fix the types themselves, unsigned
    // for a count and signed for a current that is negative while discharging.
    EXPECT_TRUE((*properties)["CycleCount"].is_number_unsigned());
    EXPECT_EQ((*properties)["InstantAmperage"].type(), json::Json::value_t::number_integer);
    EXPECT_LT((*properties)["InstantAmperage"].get<std::int64_t>(), 0);
    EXPECT_EQ(link->call("no.such.op").errorMessage(), "unknown op no.such.op");
}

// The process's low-power flag and its change notice, over the machine's low-power mode of the
// source in use.
struct SimProcessInfo : ::testing::Test {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    std::vector<const void*> notices;  // the object of each notice received on the main queue
    // Declared after `notices` and the runtime, so it is destroyed before the vector its callback
    // writes to and the queue it is delivered on.
    Cancellable observer;

    void SetUp() override {
        mac.install();
        observer = NotificationCenter::defaultCenter().addObserver(
            kProcessInfoPowerStateDidChangeNotification, nullptr, &runtime.main(),
            [this](const Notification& n) { notices.push_back(n.object); });
        // Puts the machine on mains as a known start, then drains the queue and drops whatever
        // notices that caused, so each test counts from zero.
        ctl(mac, {"plug", "96"});
        runtime.runUntilIdle();
        notices.clear();
    }
    static void ctl(::sim::InProcessMachine& machine, const std::vector<std::string>& args) {
        // An ASSERT leaves only this function, so a refused command fails the test but does not
        // stop it.
        const auto result = machine.ctl(args);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }
    // The notices that arrived since the last look.
    std::size_t newNotices() {
        // Notices are delivered on the main queue, so none can be counted until that queue has
        // run.
        runtime.runUntilIdle();
        for (const void* object : notices) EXPECT_EQ(object, &ProcessInfo::processInfo());
        // Takes the received notices and leaves an empty vector, so the next call counts only what
        // comes after this one.
        return std::exchange(notices, {}).size();
    }
};

TEST_F(SimProcessInfo, FlagAndNoticeFollowTheLowPowerModeOfTheSourceInUse) {
    struct Step {
        std::vector<std::string> command;
        bool enabled;
        std::size_t notices;
    };
    // Each row starts from the state the row before left, so their order matters. A command
    // without a source sets both sources: "off" clears the battery's setting, "on" then finds
    // mains already on and sends nothing, and the last row changes mains alone.
    const Step steps[] = {
        {{"lowpower", "on", "battery"}, false, 0},  // on mains: the battery's setting does not apply
        {{"unplug"}, true, 1},
        {{"lowpower", "off"}, false, 1},
        {{"lowpower", "on", "ac"}, false, 0},
        {{"plug", "96"}, true, 1},
        {{"lowpower", "on"}, true, 0},
        {{"lowpower", "off", "ac"}, false, 1},
    };
    EXPECT_FALSE(ProcessInfo::processInfo().isLowPowerModeEnabled());
    for (const auto& step : steps) {
        ctl(mac, step.command);
        // The flag is read before the queue runs: it must be right as soon as the command returns,
        // while the notice is counted only after the queue has been drained.
        EXPECT_EQ(ProcessInfo::processInfo().isLowPowerModeEnabled(), step.enabled) << step.command[0];
        EXPECT_EQ(newNotices(), step.notices) << step.command[0];
    }
}

TEST_F(SimProcessInfo, NoticeFollowsTheBackendsInstalledLast) {
    {
        ::sim::InProcessMachine other(runtime);
        // Takes the place of the fixture's machine until `other` is destroyed at the end of this
        // block, which puts the earlier backends back.
        other.install();
        // This changes the replaced machine unseen; the setting shows only once its backends
        // return, and then the flag reads true without a new command.
        ctl(mac, {"lowpower", "on"});
        EXPECT_EQ(newNotices(), 0u) << "the machine no longer installed is not followed";
        EXPECT_FALSE(ProcessInfo::processInfo().isLowPowerModeEnabled());
        ctl(other, {"lowpower", "on"});
        EXPECT_EQ(newNotices(), 1u);
    }
    // The first machine's backends are back.
    EXPECT_TRUE(ProcessInfo::processInfo().isLowPowerModeEnabled());
    ctl(mac, {"lowpower", "off"});
    EXPECT_EQ(newNotices(), 1u);
    // Takes away the fixture's machine as well, so its later changes reach neither the flag nor
    // the observer.
    resetBackends();
    ctl(mac, {"lowpower", "on"});
    EXPECT_EQ(newNotices(), 0u);
    EXPECT_FALSE(ProcessInfo::processInfo().isLowPowerModeEnabled()) << "a machine without the hardware says off";
}

TEST(SimBackends, AbsentMachineAnswersLikeAMacWithoutTheHardware) {
    // Clears whatever is installed, so the result does not depend on which tests ran before.
    resetBackends();
    EXPECT_FALSE(iokit::registry().firstMatchingService("AppleSmartBattery"));
    EXPECT_FALSE(smcio::openConnection(iokit::registry()));
    EXPECT_FALSE(sysctl().value(SysctlName::Machine));
    EXPECT_FALSE(powerEvents().providingPowerSource());
    EXPECT_EQ(operatingSystemVersion().major, 0);
}

TEST(OperatingSystemVersionText, Parses) {
    EXPECT_TRUE(parseOperatingSystemVersion("26.4").atLeast(26, 4));
    // The minor version decides: 3 is below 4, so the patch number 9 cannot make up for it.
    EXPECT_FALSE(parseOperatingSystemVersion("26.3.9").atLeast(26, 4));
    EXPECT_EQ(parseOperatingSystemVersion("15.5.1").patch, 1);
    // Malformed text is rejected as a whole and gives major 0; the readable 15 is not kept. The
    // same goes for a leading letter and for a fourth part.
    EXPECT_EQ(parseOperatingSystemVersion("15.").major, 0);
    EXPECT_EQ(parseOperatingSystemVersion("x15").major, 0);
    EXPECT_EQ(parseOperatingSystemVersion("1.2.3.4").major, 0);
}

}  // namespace
