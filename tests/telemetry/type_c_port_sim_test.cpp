// The port reader and the enriched battery status against the simulated Mac in process: the
// four ports of the apple-silicon machine in order, the charger's contract and options wherever
// it is plugged in, and every attach, detach and fault of the control CLI; the real battery
// service publishing the ports with their measured output, the breakdown and the supplying flag.
#include <gtest/gtest.h>

#include "app/telemetry/battery_service.h"
#include "app/telemetry/status_enrichment.h"
#include "platform/backends.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

using namespace voltaro::telemetry;
using namespace std::chrono_literals;

namespace {

// Each test drives the simulated machine through ctl() and then reads it back through the port
// service. Members are destroyed in reverse order of declaration, so the port service goes before
// the machine it was built over, and the runtime goes last.
class TypeCPortSimTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<sim::InProcessMachine> mac;
    std::unique_ptr<TypeCPortService> ports;

    void SetUp() override { start(sim::kDefaultPreset); }
    // Runs from SetUp and may be called again in a test to switch the machine. The port service is
    // dropped first because it was built on the previous machine's registry. The assignment to mac
    // destroys the old machine before install() runs, and the registry is fetched only after
    // install(), so the new service reads the new machine.
    void start(const char* preset) {
        ports.reset();
        // The preset must be a name presetNamed() knows, because its result is dereferenced
        // directly.
        mac = std::make_unique<sim::InProcessMachine>(runtime, *sim::presetNamed(preset));
        mac->install();
        ports = std::make_unique<TypeCPortService>(platform::iokit::registry(), runtime.clock());
    }
    // A failed ASSERT returns from this helper only, not from the test, so the test goes on and
    // its later checks may fail as a consequence of the command that failed here.
    void ctl(const std::vector<std::string>& args) {
        auto r = mac->ctl(args);
        ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.standardError;
    }
    // Reads all ports afresh and returns a copy, so the result is a snapshot: call it again after
    // a ctl() that changes the port. A name that isn't found records a failure and returns a
    // default-built value, which lets the remaining checks run.
    TypeCPortInfo port(const std::string& displayName) {
        for (auto& p : ports->readPorts())
            if (p.displayName() == displayName) return p;
        ADD_FAILURE() << "no port " << displayName;
        return {};
    }
};

TEST_F(TypeCPortSimTest, FourPortsInOrderWithTheChargersContractOnMagSafe) {
    ctl({"plug", "96"});
    auto list = ports->readPorts();
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.displayName());
    EXPECT_EQ(names, (std::vector<std::string>{"USB-C 端口 1", "USB-C 端口 2", "USB-C 端口 3", "MagSafe 3"}));
    // A reference into list, which therefore has to stay alive and unmodified for the checks
    // below. MagSafe is last in the port order.
    const TypeCPortInfo& magsafe = list.back();
    EXPECT_EQ(magsafe.builtInPortType, 17);
    EXPECT_TRUE(magsafe.isActive);
    EXPECT_EQ(magsafe.negotiatedVoltageMV, 20000);
    EXPECT_EQ(magsafe.negotiatedCurrentMA, 4800);
    // The three contract values agree: 20 V times 4.8 A is 96 W, or 96000 mW.
    EXPECT_EQ(magsafe.negotiatedPowerMW, 96000);
    EXPECT_EQ(magsafe.pdSpecRevision, 3);
    EXPECT_EQ(magsafe.deviceVendorID, 0x05AC);
    // Fatal on purpose, since front() and back() on an empty vector would be undefined behaviour.
    // The first option is the full 96 W and is the one in use, the last is 15 W.
    ASSERT_EQ(magsafe.powerOptions.size(), 4u);
    EXPECT_EQ(magsafe.powerOptions.front().powerMW, 96000);
    EXPECT_TRUE(magsafe.powerOptions.front().isCurrent);
    EXPECT_EQ(magsafe.powerOptions.back().powerMW, 15000);
    EXPECT_FALSE(magsafe.powerOptions.back().isCurrent);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(list[i].isActive) << list[i].displayName();
}

TEST_F(TypeCPortSimTest, AChargerOnAUSBCPortCarriesItsContractThere) {
    ctl({"plug", "65", "--port", "2"});
    TypeCPortInfo p = port("USB-C 端口 2");
    EXPECT_EQ(p.negotiatedPowerMW, 65000);
    EXPECT_FALSE(p.powerOptions.empty());
    EXPECT_FALSE(port("MagSafe 3").negotiatedPowerMW);
    // No unplug in between: plugging again has to move the contract, leaving none behind on port
    // 2.
    ctl({"plug", "96"});
    EXPECT_FALSE(port("USB-C 端口 2").negotiatedPowerMW) << "plain plug goes back to MagSafe";
    EXPECT_EQ(port("MagSafe 3").negotiatedPowerMW, 96000);
    ctl({"unplug"});
    EXPECT_FALSE(port("MagSafe 3").negotiatedPowerMW);
}

TEST_F(TypeCPortSimTest, DevicesAreNamedAndKindedFromTheirIdentity) {
    // The words after the watts in attach are joined into the product name, and a vendor is put in
    // front: "MX", "Keys" with Logitech gives "Logitech MX Keys". A kind of nullopt means that
    // none is expected to be derived for that device.
    struct Case {
        std::vector<std::string> attach;
        std::string portName;
        std::string name;
        std::optional<std::string> vendor;
        std::optional<std::string> kind;
        // The CLI reads the ID as hexadecimal with or without the 0x prefix, so "1234" becomes
        // 0x1234, which is 4660 in decimal.
        std::int64_t vid;
    };
    const std::vector<Case> cases = {
        {{"device", "attach", "1", "4.5", "MX", "Keys", "--vendor", "Logitech", "--vid", "046D", "--pid", "B35B"},
         "USB-C 端口 1",
         "Logitech MX Keys",
         "Logitech",
         std::nullopt,
         0x046D},
        {{"device", "attach", "2", "2", "Portable", "SSD", "--vendor", "SanDisk", "--vid", "0x0781"},
         "USB-C 端口 2",
         "SanDisk Portable SSD",
         "SanDisk",
         "硬盘",
         0x0781},
        {{"device", "attach", "3", "1", "Widget", "--vendor", "", "--vid", "1234"},
         "USB-C 端口 3",
         "Widget",
         "",
         std::nullopt,
         0x1234},
    };
    // Everything is attached before anything is read, so a port that picked up a neighbour's
    // identity would show up in the checks.
    for (const auto& c : cases) ctl(c.attach);
    for (const auto& c : cases) {
        TypeCPortInfo p = port(c.portName);
        EXPECT_EQ(p.usbDeviceName, c.name) << c.portName;
        EXPECT_EQ(p.usbDeviceVendor, c.vendor) << c.portName;
        EXPECT_EQ(p.usbDeviceKind, c.kind) << c.portName;
        EXPECT_EQ(p.deviceVendorID, c.vid) << c.portName;
        EXPECT_EQ(p.usbDataRateDescription, "480 Mbps") << c.portName;
        EXPECT_TRUE(p.isPowerOutActive) << c.portName;
        EXPECT_TRUE(p.isActive) << c.portName;
    }
    EXPECT_EQ(port("USB-C 端口 1").deviceProductID, 0xB35B);
    ctl({"device", "detach", "1"});
    // A fresh read is needed, because the copies taken in the loop don't change when the device is
    // detached.
    TypeCPortInfo gone = port("USB-C 端口 1");
    EXPECT_FALSE(gone.usbDeviceName);
    EXPECT_FALSE(gone.isActive);
    EXPECT_FALSE(gone.usbDataRateDescription);
}

TEST_F(TypeCPortSimTest, TheMeasuredOutputFollowsTheDevicesDraw) {
    ctl({"device", "attach", "2", "4.5", "iPhone"});
    // Each call reads the ports again and passes that reading on, so a changed draw or fault shows
    // at the next call.
    auto watts = [&] { return ports->readOutboundWatts(ports->readPorts()); };
    // Idle USB-C ports are present with 0, while MagSafe has no entry at all. The map compares by
    // sorted key, so the order written here doesn't matter.
    EXPECT_EQ(watts(),
              (std::map<std::string, double>{{"USB-C 端口 2", 4.5}, {"USB-C 端口 1", 0}, {"USB-C 端口 3", 0}}));
    ctl({"device", "load", "2", "12"});
    EXPECT_EQ(watts().at("USB-C 端口 2"), 12.0);
    // Two separate quantities: the contract's limit in milliwatts is 15000 while the measured draw
    // is 12 W.
    EXPECT_EQ(port("USB-C 端口 2").outboundPowerMW, 15000) << "a 5 V contract up to 15 W";
    ctl({"fault", "no-power-out-details", "on"});
    runtime.advance(2s);
    EXPECT_EQ(watts().at("USB-C 端口 2"), 12.0) << "held for 3 s";
    // Now 5.5 s after the last real measurement and 3.5 s after the previous call, so the 3 s hold
    // is over counted from either. The whole map is then empty, including the ports that used to
    // read 0.
    runtime.advance(3500ms);
    EXPECT_TRUE(watts().empty());
}

TEST_F(TypeCPortSimTest, DisplaysAndBareCables) {
    ctl({"display", "attach", "1", "Studio", "Display"});
    ctl({"cable", "attach", "3"});
    TypeCPortInfo display = port("USB-C 端口 1");
    EXPECT_EQ(display.displayProductName, "Studio Display");
    EXPECT_NE(std::find(display.transportsActive.begin(), display.transportsActive.end(), "DisplayPort"),
              display.transportsActive.end());
    EXPECT_EQ(display.connectedDeviceText(), "显示器 Studio Display");
    TypeCPortInfo cable = port("USB-C 端口 3");
    // The cable reports IDs of its own, kept apart from the device's. With no device vendor the
    // text says that only a cable is there.
    EXPECT_FALSE(cable.deviceVendorID);
    EXPECT_EQ(cable.cableVendorID, 0x05AC);
    EXPECT_EQ(cable.cableProductID, 0x7220);
    EXPECT_EQ(cable.connectedDeviceText(), "仅线缆（无设备标识）");
    ctl({"display", "detach", "1"});
    ctl({"cable", "detach", "3"});
    EXPECT_FALSE(port("USB-C 端口 1").displayProductName);
    EXPECT_FALSE(port("USB-C 端口 3").cableVendorID);
    EXPECT_EQ(port("USB-C 端口 3").connectedDeviceText(), "未连接");
}

TEST_F(TypeCPortSimTest, UnreadablePortsGiveNoPorts) {
    ctl({"fault", "ports-unreadable", "on"});
    EXPECT_TRUE(ports->readPorts().empty());
    // The same service object recovers once the fault is lifted, without being rebuilt.
    ctl({"fault", "ports-unreadable", "off"});
    EXPECT_EQ(ports->readPorts().size(), 4u);
}

// --- the battery service's published status ----------------------------------------------------

class EnrichedStatusSimTest : public TypeCPortSimTest {
protected:
    // The service is given this object's address, so the center has to outlive it.
    platform::NotificationCenter center;
    std::shared_ptr<IOReportEnergyReader> energy;
    std::unique_ptr<EnergyBreakdownReader> breakdown;
    std::shared_ptr<BatteryService> service;

    // Call it after any start(), since it builds on the current ports, and after the ctl() calls
    // that the first reading should see. Tests read status() straight afterwards without advancing
    // the clock, so a first status has to be published by the time it returns.
    void make() {
        energy = IOReportEnergyReader::create(runtime);
        breakdown = std::make_unique<EnergyBreakdownReader>(runtime, energy);
        // The lambda holds its own shared pointer to the energy reader, so the reader lives as
        // long as the lambda does. It hands over the last assessment's channels together with
        // their time.
        auto enrichment = std::make_shared<StatusEnrichment>(runtime.clock(), *ports, *breakdown, [e = energy] {
            auto [channels, at] = e->lastAssessment();
            return StatusEnrichment::Assessment{std::move(channels), at};
        });
        BatteryService::Options options;
        options.notificationCenter = &center;
        options.persistHistory = false;
        // The ports are walked while a view shows them: the main window is on screen here.
        options.chargeControl.dashboardVisible = [] { return true; };
        // The enrichment steps go into the options, so they must be installed before create()
        // receives them.
        StatusEnrichment::install(options.steps, enrichment);
        service = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
        runtime.runUntilIdle();
        service->start();  // active: every 5 s
    }
    // Releases the service while the ports, breakdown and notification center it was set up with
    // still exist.
    void TearDown() override { service.reset(); }
    const BatteryStatus& status() { return service->status.get(); }
    // Gives nullopt both for a port that isn't listed and for one without a measurement. Tests
    // therefore check the port count or a real value first.
    std::optional<double> output(const std::string& name) {
        for (const auto& p : status().typeCPorts)
            if (p.displayName() == name) return p.measuredOutboundWatts;
        return std::nullopt;
    }
};

TEST_F(EnrichedStatusSimTest, ThePublishedStatusCarriesThePortsAndTheirMeasuredOutput) {
    ctl({"plug", "96"});
    ctl({"device", "attach", "1", "6", "iPhone"});
    make();
    ASSERT_EQ(status().typeCPorts.size(), 4u);
    EXPECT_EQ(output("USB-C 端口 1"), 6.0);
    EXPECT_EQ(status().typeCPorts.back().negotiatedPowerMW, 96000);
    EXPECT_TRUE(TypeCPortInfo::hasConnectedPorts(status().typeCPorts));
    ctl({"device", "load", "1", "9"});
    runtime.advance(5s);
    EXPECT_EQ(output("USB-C 端口 1"), 9.0) << "the output follows every refresh";
    ctl({"fault", "no-power-out-details", "on"});
    runtime.advance(1s);
    // A refresh by hand 1 s after the last measurement falls inside the 3 s hold. Waiting for the
    // 5 s timer would skip past it.
    service->refreshBatteryStatus();
    runtime.runUntilIdle();
    EXPECT_EQ(output("USB-C 端口 1"), 9.0) << "a missing measurement is held";
    runtime.advance(4s);  // the next timer refresh, 4 s after the last value
    EXPECT_FALSE(output("USB-C 端口 1"));
}

TEST_F(EnrichedStatusSimTest, TheBreakdownIsMeasuredOnAppleSilicon) {
    ctl({"load", "cpu", "6"});
    make();
    // Comes after make(), which creates the reader. The probe has to finish and report live, or
    // the checks for a measured breakdown would fail for an unrelated reason.
    energy->startProbeIfNeeded();
    runtime.runUntilIdle();
    ASSERT_EQ(energy->state(), EnergyChannelAvailability::live);
    runtime.advance(10s);
    EXPECT_TRUE(status().hasPowerBreakdown);
    EXPECT_FALSE(status().powerBreakdownIsEstimated);
    EXPECT_TRUE(status().hasCPUPower);
    // Accepts 5.5 to 6.5 W for the simulated 6 W load.
    EXPECT_NEAR(status().cpuPower, 6.0, 0.5);
    EXPECT_FALSE(status().powerChannels.empty());
}

TEST_F(EnrichedStatusSimTest, TheBreakdownIsEstimatedOnIntel) {
    // Replaces the machine SetUp made. It must come before the load command, which would otherwise
    // go to the machine being discarded.
    start("intel");
    ctl({"load", "cpu", "6"});
    make();
    runtime.advance(10s);
    EXPECT_TRUE(status().hasPowerBreakdown);
    EXPECT_TRUE(status().powerBreakdownIsEstimated);
}

TEST_F(EnrichedStatusSimTest, TheBatterySuppliesAtOnceOnBatteryAndAfterTwoReadingsOfAForcedDischarge) {
    ctl({"unplug"});
    make();
    EXPECT_TRUE(status().isBatterySupplyingSystem) << "on battery";
    ctl({"plug", "96"});
    runtime.runUntilIdle();
    // One more timer refresh after the plug-in, so the flag is settled at false before the forced
    // discharge begins.
    runtime.advance(5s);
    ASSERT_TRUE(status().isPluggedIn);
    EXPECT_FALSE(status().isBatterySupplyingSystem);
    ctl({"smc", "write", "CHIE", "08"});  // forced discharge on mains
    runtime.runUntilIdle();               // the power-source notice's refresh: the first reading
    EXPECT_FALSE(status().isBatterySupplyingSystem) << "one reading is not enough";
    // The timer brings the second reading in a row with the battery discharging, which is what
    // sets the flag while the charger is still plugged in.
    runtime.advance(5s);
    EXPECT_TRUE(status().isBatterySupplyingSystem) << "two readings below -0.8 W";
    ctl({"smc", "write", "CHIE", "00"});
    runtime.runUntilIdle();
    // Both the drained refresh and a timer refresh have passed by now, so this doesn't pin down
    // how many readings it takes to clear the flag.
    runtime.advance(5s);
    EXPECT_FALSE(status().isBatterySupplyingSystem);
}

}  // namespace
