// The status enrichment on the virtual clock: the 5 s port cache and its forced refresh, the 30 s
// hold of a vanished port list, the measured output by port label, the breakdown copy and the
// battery-supplying hysteresis.
#include <gtest/gtest.h>

#include <cmath>

#include "app/telemetry/status_enrichment.h"
#include "platform/runtime.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;
using voltaro::testing::FakeRegistry;

// Runs the status enrichment against a fake registry and fake energy channels on a virtual clock,
// so each cache age and hold time is reached exactly by advancing the clock. Tests change the
// registry or the channel source, pass a fresh record or port list through the enrichment, and
// check what was filled in. Port cache, held values and the supplying count live in the enrichment
// and its services, not in the record, so the order of calls and clock steps within a test
// matters. Table tests build a new enrichment for each case to keep one case's state out of the
// next.
class StatusEnrichmentTest : public ::testing::Test {
protected:
    // Members are built from top to bottom and each constructor below is handed objects from above
    // it, so the clock and registry must stay before the services, and the services before the
    // enrichment.
    platform::VirtualRuntime runtime;
    FakeRegistry registry;
    TypeCPortService ports{registry, runtime.clock()};
    std::shared_ptr<voltaro::testing::FakeEnergyChannels> channels =
        std::make_shared<voltaro::testing::FakeEnergyChannels>();
    EnergyBreakdownReader breakdown{runtime, channels};
    StatusEnrichment::Assessment assessment;
    // Counts the calls to the assessment provider, which lets a test prove that a path did not ask
    // for it.
    int assessmentReads = 0;
    StatusEnrichment enrichment{runtime.clock(), ports, breakdown, [this] {
                                    ++assessmentReads;
                                    return assessment;
                                }};
    // Registry ids of the port and of its transport state, kept so that a test can address these
    // nodes after adding them.
    platform::iokit::EntryId portNode = 0;
    platform::iokit::EntryId transportNode = 0;

    // One USB-C port, numbered 1, in the registry; its description can change between reads.
    void addUsbCPort(const char* description = "USB-C") {
        // The port node goes in first because its id is the parent of the transport state, the
        // node that carries the number, type and description the tests look for.
        portNode = registry.add({"IOPort"}, Dictionary{});
        transportNode = registry.add(
            {"IOPortTransportStateCC"},
            Dictionary{
                {"ParentPortNumber", 1}, {"ParentBuiltInPortType", 2}, {"ParentPortTypeDescription", description}},
            portNode);
    }
    // One enrichment pass over an empty record. As the record is new, any port in the returned
    // list was put there by this call, either from the registry or from what the enrichment still
    // holds.
    std::vector<TypeCPortInfo> attach() {
        BatteryStatus record(runtime.clock());
        enrichment.applyTypeCPortsIfDue(record);
        return record.typeCPorts;
    }
};

// --- the port cache ---------------------------------------------------------------------------

TEST_F(StatusEnrichmentTest, ThePortsAreReadAtMostEveryFiveSecondsUnlessForced) {
    addUsbCPort("first");
    ASSERT_EQ(attach().at(0).portTypeDescription, "first");
    // The registry now has two ports while the cached list still has one, so the size tells
    // whether a call read the registry or the cache.
    registry.add(
        {"IOPortTransportStateCC"},
        Dictionary{{"ParentPortNumber", 2}, {"ParentBuiltInPortType", 2}, {"ParentPortTypeDescription", "new"}});
    runtime.advance(3s);
    EXPECT_EQ(attach().size(), 1u) << "3 s later the cache answers";
    // 3 s + 1999 ms = 4.999 s since the first read, the last millisecond at which the cache still
    // answers. One more makes exactly 5 s, and the list is due at that age, not after it.
    runtime.advance(1999ms);
    EXPECT_EQ(attach().size(), 1u) << "4.999 s after the read";
    runtime.advance(1ms);
    EXPECT_EQ(attach().size(), 2u) << "5 s after the read the registry is walked again";
    // A third port appears right after the second read. One second later the cache is still valid
    // and hides it, so the size of 3 further down can come from nothing but the forced read.
    registry.add({"IOPortTransportStateCC"}, Dictionary{{"ParentPortNumber", 3}, {"ParentBuiltInPortType", 2}});
    runtime.advance(1s);
    EXPECT_EQ(attach().size(), 2u);
    enrichment.forceTypeCPortRefresh();
    EXPECT_EQ(attach().size(), 3u) << "the popover opening reads the ports anew";
    // A plain call after the forced one also sees three ports: the forced read replaced the cached
    // list instead of being used for one answer.
    EXPECT_EQ(attach().size(), 3u);
}

TEST_F(StatusEnrichmentTest, AVanishedPortListIsHeldForThirtySeconds) {
    addUsbCPort();
    ASSERT_EQ(attach().size(), 1u);
    // From here the matching for transport states fails, so a due read yields no ports. The last
    // good list dates from 0 s, and the hold is counted from there.
    registry.failMatching("IOPortTransportStateCC");
    for (int at = 5; at <= 25; at += 5) {
        // Each step of 5 s makes the cached list due again, so each pass meets the failing
        // registry and has to fall back on the held list. These failed reads must not restart the
        // 30 s.
        runtime.advance(5s);
        EXPECT_EQ(attach().size(), 1u) << "after " << at << " s";
    }
    runtime.advance(4999ms);
    // The clock stands at 25 s + 4.999 s, less than 5 s after the last pass. Without forcing, the
    // port cache could give the answer and the end of the hold would not be tested.
    enrichment.forceTypeCPortRefresh();
    EXPECT_EQ(attach().size(), 1u) << "29.999 s after the last list";
    runtime.advance(1ms);
    enrichment.forceTypeCPortRefresh();
    EXPECT_TRUE(attach().empty()) << "30 s after it the record gets an empty list";
    runtime.advance(1s);
    // At 31 s another forced read still gives nothing, so the old list does not come back once the
    // hold has run out.
    enrichment.forceTypeCPortRefresh();
    EXPECT_TRUE(attach().empty()) << "and the cache was emptied";
}

// --- measured output --------------------------------------------------------------------------

TEST_F(StatusEnrichmentTest, MeasuredOutputMarksAPortActiveFromHalfAWatt) {
    // One port with its active flag before the call and the values expected after it. Watts are
    // optional because a measured 0 W is a value, distinct from having no measurement.
    struct Case {
        const char* name;
        double milliwatts;  // measured values come in tenths of a watt
        bool readActive;
        std::optional<double> watts;
        bool active;
    };
    // Rounding to tenths comes before the 0.5 W test: 449 mW is 4.49 tenths and becomes 0.4 W,
    // which does not set the flag, while 450 mW is 4.5 tenths, becomes 0.5 W and does. A low value
    // leaves the flag as it was read, so 400 mW on an active port keeps it active.
    const std::vector<Case> cases = {
        {"0.4 W leaves an idle port idle", 449, false, 0.4, false},
        {"0.4 W leaves an active port active", 400, true, 0.4, true},
        {"0.5 W sets it", 450, false, 0.5, true},
        {"0 W", 0, false, 0.0, false},
    };
    for (const auto& c : cases) {
        // Registry, port service and enrichment are new for each case. A shared service holds a
        // measured output for a while, and the previous case's watts could then show up here.
        FakeRegistry r;
        TypeCPortService s(r, runtime.clock());
        StatusEnrichment e(runtime.clock(), s, breakdown, {});
        // The entry is matched to the port through its index: PortIndex 1 belongs to the port
        // given number 1 below.
        r.setProperty("PowerOutDetails", Array{Dictionary{{"PortIndex", 1}, {"FilteredPower", c.milliwatts}}});
        TypeCPortInfo port;
        port.portNumber = 1;
        port.builtInPortType = 2;
        port.portTypeDescription = "USB-C";
        port.isActive = c.readActive;
        auto out = e.attachMeasuredOutbound({port});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].measuredOutboundWatts, c.watts) << c.name;
        EXPECT_EQ(out[0].isActive, c.active) << c.name;
    }
    // No ports in gives no ports out.
    EXPECT_TRUE(enrichment.attachMeasuredOutbound({}).empty());
}

// Three ports, but a measurement for index 1 alone. It must reach the port numbered 1 even though
// that one has no description, and must not spill over to the MagSafe port or to port 2.
TEST_F(StatusEnrichmentTest, PortsAreLookedUpByTheirLabel) {
    TypeCPortInfo magsafe;
    magsafe.builtInPortType = 17;
    magsafe.portTypeDescription = "MagSafe 3";
    TypeCPortInfo unnamed;
    unnamed.builtInPortType = 2;
    unnamed.portNumber = 1;
    // Starts as a copy of the unnamed USB-C port, then gets its own number and description, so
    // number and label are what separate the two.
    TypeCPortInfo second = unnamed;
    second.portNumber = 2;
    second.portTypeDescription = "USB-C";
    second.measuredOutboundWatts = 9.0;  // an earlier value is replaced
    registry.setProperty("PowerOutDetails", Array{Dictionary{{"PortIndex", 1}, {"FilteredPower", 3000.0}}});
    auto out = enrichment.attachMeasuredOutbound({magsafe, unnamed, second});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].displayName(), "MagSafe 3");
    EXPECT_FALSE(out[0].measuredOutboundWatts);
    // Without a description the label is built from the port number, and the output is still found
    // for it.
    EXPECT_EQ(out[1].displayName(), "端口 端口 1");
    EXPECT_EQ(out[1].measuredOutboundWatts, 3.0);
    EXPECT_TRUE(out[1].isActive);
    // The 9 W from before the call is cleared because index 2 has no entry now. The port also
    // stays inactive, so the old value did not count towards the half-watt rule.
    EXPECT_FALSE(out[2].measuredOutboundWatts);
    EXPECT_FALSE(out[2].isActive);
}

// Port list and output have separate lifetimes. The list may be up to 5 s old, but the output is
// looked up on each pass, so a change from 2 W to 7 W shows after 1 s.
TEST_F(StatusEnrichmentTest, TheOutputFollowsEveryCallWhileThePortListComesFromTheCache) {
    addUsbCPort();
    registry.setProperty("PowerOutDetails", Array{Dictionary{{"PortIndex", 1}, {"FilteredPower", 2000.0}}});
    ASSERT_EQ(attach().at(0).measuredOutboundWatts, 2.0);
    registry.setProperty("PowerOutDetails", Array{Dictionary{{"PortIndex", 1}, {"FilteredPower", 7000.0}}});
    runtime.advance(1s);
    EXPECT_EQ(attach().at(0).measuredOutboundWatts, 7.0);
    // The entry disappears while the port stays. One second later 7 W is still reported, bridging
    // a short gap in the measurements.
    registry.setProperty("PowerOutDetails", Array{});
    runtime.advance(1s);
    EXPECT_EQ(attach().at(0).measuredOutboundWatts, 7.0) << "held for 3 s";
    // 1 s + 3.5 s = 4.5 s after the last measured value, beyond the 3 s hold. The port list is 5.5
    // s old by now and is read again, but the registry still has the port, so at(0) finds it and
    // just the watts are gone.
    runtime.advance(3500ms);
    EXPECT_FALSE(attach().at(0).measuredOutboundWatts);
}

// --- breakdown --------------------------------------------------------------------------------

BatteryStatus liveRecord(const platform::Clock& clock, double load) {
    BatteryStatus s(clock);
    s.hasLivePowerTelemetry = true;
    s.systemLoadPower = load;
    return s;
}

// The five power values all differ, so a copy into the wrong field changes an expected number. The
// channels and sample time are left to the caller because they decide which source the record's
// channels and their time come from.
EnergyPowerSnapshot measuredSnapshot(platform::Date at, std::vector<PowerChannelReading> channels) {
    EnergyPowerSnapshot s;
    s.cpu = 3;
    s.gpu = 1;
    s.soc = 4.5;
    s.display = 2;
    s.usb = 0.5;
    s.hasCPU = s.hasGPU = s.hasDisplay = s.hasUSB = true;
    s.channels = std::move(channels);
    s.sampledAt = at;
    return s;
}

TEST_F(StatusEnrichmentTest, TheBreakdownIsCopiedOnlyForALiveRecordWithALoad) {
    struct Case {
        const char* name;
        bool live;
        double load;
        bool copied;
    };
    // The last two rows enclose the load limit: 0.05 W is still too small to split, 0.06 W is
    // enough.
    const std::vector<Case> cases = {
        {"live, 10 W", true, 10, true},
        {"not live", false, 10, false},
        {"0.05 W", true, 0.05, false},
        {"0.06 W", true, 0.06, true},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<voltaro::testing::FakeEnergyChannels>();
        // One channel, even a blank one, gives the snapshot channels of its own, so the enrichment
        // needs no assessment and can be built without a provider.
        source->next = measuredSnapshot(runtime.wallNow(), {PowerChannelReading{}});
        EnergyBreakdownReader reader(runtime, source);
        StatusEnrichment e(runtime.clock(), ports, reader, {});
        BatteryStatus record = liveRecord(runtime.clock(), c.load);
        record.hasLivePowerTelemetry = c.live;
        // A marker that differs from the snapshot's 3 W. If it is still 42 afterwards, a refused
        // copy left the record's earlier values alone instead of zeroing them.
        record.cpuPower = 42;  // what the record held before
        e.applyPowerBreakdown(record);
        EXPECT_EQ(record.hasPowerBreakdown, c.copied) << c.name;
        EXPECT_EQ(record.cpuPower, c.copied ? 3.0 : 42.0) << c.name;
        runtime.advance(3s);
    }
}

TEST_F(StatusEnrichmentTest, TheCopyTable) {
    // One second in the past, so that the sample time can be told apart from the time of the call.
    const platform::Date sampled = runtime.wallNow() - 1s;
    PowerChannelReading channel;
    channel.name = "DISP";
    channels->next = measuredSnapshot(sampled, {channel});
    BatteryStatus record = liveRecord(runtime.clock(), 12);
    enrichment.applyPowerBreakdown(record);
    EXPECT_EQ(record.cpuPower, 3);
    EXPECT_EQ(record.gpuPower, 1);
    EXPECT_EQ(record.socPower, 4.5);
    EXPECT_TRUE(record.hasSoCPower);
    EXPECT_EQ(record.displayPower, 2);
    EXPECT_EQ(record.usbPower, 0.5);
    EXPECT_TRUE(record.hasCPUPower && record.hasGPUPower && record.hasDisplayPower && record.hasUSBPower);
    EXPECT_TRUE(record.hasPowerBreakdown);
    EXPECT_FALSE(record.powerBreakdownIsEstimated);
    EXPECT_EQ(record.powerBreakdownLoad, 12) << "the load the shares were split from";
    ASSERT_EQ(record.powerChannels.size(), 1u);
    EXPECT_EQ(record.powerChannels[0].name, "DISP");
    ASSERT_TRUE(record.powerChannelsSampleAt);
    EXPECT_EQ(record.powerChannelsSampleAt->wall, sampled);
    // The snapshot carries a wall time alone. Its age, 1 s, is taken off the monotonic now to get
    // the second half of the stamp.
    EXPECT_EQ(record.powerChannelsSampleAt->mono, runtime.now() - 1s) << "as old on the monotonic clock";
    ASSERT_TRUE(record.powerBreakdownSampleAt);
    EXPECT_EQ(assessmentReads, 0) << "channels of its own need no assessment";
}

TEST_F(StatusEnrichmentTest, ABreakdownWithoutChannelsTakesTheEnergyReadersAssessment) {
    PowerChannelReading last;
    last.name = "GPU Energy";
    assessment.channels = {last};
    // Two seconds old while the snapshots are sampled now, so the resulting time shows which of
    // the two it was taken from.
    assessment.at = runtime.wallNow() - 2s;
    struct Case {
        const char* name;
        bool measured;
        platform::Date expectedAt;
    };
    const std::vector<Case> cases = {
        // A measured split without channels keeps its own channel time.
        {"measured", true, runtime.wallNow()},
        {"estimated", false, *assessment.at},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<voltaro::testing::FakeEnergyChannels>();
        // A source without support makes the reader estimate the split, which is what sets the
        // estimated flag below.
        source->availability = c.measured ? EnergyChannelAvailability::live : EnergyChannelAvailability::unsupported;
        source->next = measuredSnapshot(runtime.wallNow(), {});
        EnergyBreakdownReader reader(runtime, source);
        StatusEnrichment e(runtime.clock(), ports, reader, [this] { return assessment; });
        BatteryStatus record = liveRecord(runtime.clock(), 12);
        e.applyPowerBreakdown(record);
        ASSERT_TRUE(record.hasPowerBreakdown) << c.name;
        EXPECT_EQ(record.powerBreakdownIsEstimated, !c.measured) << c.name;
        ASSERT_EQ(record.powerChannels.size(), 1u) << c.name;
        // Both cases borrow the channel list from the assessment, as the snapshot has none. They
        // differ in its time: now for the measured split, 2 s ago for the estimated one.
        EXPECT_EQ(record.powerChannels[0].name, "GPU Energy") << c.name;
        ASSERT_TRUE(record.powerChannelsSampleAt) << c.name;
        EXPECT_EQ(record.powerChannelsSampleAt->wall, c.expectedAt) << c.name;
    }
}

// --- the supplying flag -----------------------------------------------------------------------

struct Reading {
    bool pluggedIn;
    bool charging;
    double batteryWatts;
    bool supplying;
};

// Feeds the readings to one enrichment in order. The clock is not advanced between them, so what
// is tested is a count of readings, not a time span.
void expectSequence(StatusEnrichment& e, const platform::Clock& clock, const char* name,
                    const std::vector<Reading>& readings) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // Each reading gets a new record, so the result can depend on earlier readings through the
        // enrichment alone.
        BatteryStatus s(clock);
        s.isPluggedIn = readings[i].pluggedIn;
        s.isCharging = readings[i].charging;
        s.hasLivePowerTelemetry = true;
        s.batteryChargePower = readings[i].batteryWatts;
        e.updateBatterySupplyingFlag(s);
        EXPECT_EQ(s.isBatterySupplyingSystem, readings[i].supplying) << name << ", reading " << i + 1;
    }
}

TEST_F(StatusEnrichmentTest, SupplyingHysteresis) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<Reading> readings;
    };
    // On mains the flag needs two readings in a row below -0.8 W and then holds down to a
    // discharge of 0.15 W. For -1.0, -1.0, -0.2, -0.15, -0.1 that gives off, on, on, on, off.
    // Exactly -0.8 W does not count and resets the count. Unplugged sets the flag at once, and it
    // carries over when the charger is connected if the discharge stays at 0.15 W or more, unless
    // the battery is charging with a weak discharge such as -0.5 W.
    const std::vector<Case> cases = {
        {"two readings below -0.8 W on mains, kept to -0.15 W",
         {{true, false, -1.0, false},
          {true, false, -1.0, true},
          {true, false, -0.2, true},
          {true, false, -0.15, true},
          {true, false, -0.1, false}}},
        {"a reading at -0.8 W starts the count again",
         {{true, false, -1.0, false},
          {true, false, -0.8, false},
          {true, false, -1.0, false},
          {true, false, -1.0, true}}},
        {"charging with -0.5 W clears the stable state",
         {{false, false, 5, true}, {true, true, -0.5, false}, {true, false, -1.0, false}}},
        {"charging with a real discharge is judged like any other",
         {{true, true, -2.0, false}, {true, true, -2.0, true}}},
        {"unplugged supplies at once, whatever the power", {{false, false, 3.0, true}, {false, true, nan, true}}},
        {"plugged in after supplying, no wait while the discharge stays",
         {{false, false, -5.0, true}, {true, false, -0.5, true}, {true, false, -0.1, false}}},
        {"a non-finite power on mains clears everything",
         {{true, false, -1.0, false},
          {true, false, nan, false},
          {true, false, -1.0, false},
          {true, false, -1.0, true}}},
    };
    for (const auto& c : cases) {
        // A new enrichment starts with the flag off and no readings counted, which the first row
        // of each sequence relies on.
        StatusEnrichment e(runtime.clock(), ports, breakdown, {});
        expectSequence(e, runtime.clock(), c.name, c.readings);
    }
}

TEST_F(StatusEnrichmentTest, WithoutLiveTelemetryTheFlagJudgesTheRegistryPower) {
    BatteryStatus s(runtime.clock());
    s.isPluggedIn = true;
    // A charge of 10 W would keep the flag off for good, so the flag turning on below proves that
    // the -3 W in the other field was judged.
    s.batteryChargePower = 10;  // not live: ignored
    s.power = -3;
    enrichment.updateBatterySupplyingFlag(s);
    EXPECT_FALSE(s.isBatterySupplyingSystem);
    // The same record is passed twice because the two-reading rule holds for this source too: the
    // first call counts, the second sets the flag.
    enrichment.updateBatterySupplyingFlag(s);
    EXPECT_TRUE(s.isBatterySupplyingSystem);
}

}  // namespace
}  // namespace voltaro::telemetry
