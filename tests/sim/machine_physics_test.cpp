// The simulated battery's physics, driven on the machine's own clock.
#include <gtest/gtest.h>

#include "sim/machine.h"

namespace {

using sim::Machine;

// The tests put a simulated machine into a starting state with setters and raw key writes, let its
// model run with advance, which takes simulated seconds, and then read what the battery or the
// counters show. The fixture is built anew for each test, so no level, key or load carries over.
// The energy tests at the end build their own machines and compare counters before and after a
// run, because the counters are running totals.
constexpr double kMinute = 60.0;
constexpr double kHour = 3600.0;

struct MachineFixture : ::testing::Test {
    Machine mac{*sim::presetNamed("apple-silicon")};
    // ASSERT leaves just this helper when a write is refused, so the test that called it carries
    // on; the key in the message tells which write failed.
    void write(const std::string& key, std::uint8_t value) {
        ASSERT_EQ(mac.smcKeys().write(key, {value}), platform::smc::kResultSuccess) << key;
    }
    double level() const { return mac.battery().levelPercent(); }
    // The sign gives the direction: positive while the battery takes charge, negative while it
    // supplies the machine.
    double currentMa() const { return mac.battery().state().currentMa; }
};

TEST_F(MachineFixture, ChargingRisesInConstantCurrentThenTapersTowardsFull) {
    mac.plug(96);
    mac.setLevel(50);
    // Gaining more than 10 points in a sixth of an hour means an average rate above 60 points an
    // hour.
    mac.advance(10 * kMinute);
    EXPECT_GT(level(), 60.0);
    EXPECT_TRUE(mac.isCharging());
    EXPECT_FALSE(mac.battery().state().inConstantVoltage);
    // Kept as the yardstick for the taper: at 3600 mA here, for example, the later current would
    // have to be below 1200 mA.
    double ccCurrent = currentMa();
    EXPECT_GT(ccCurrent, 3000.0);

    // Near full the current falls well below the constant-current phase.
    while (level() < 97.0 && mac.time() < 4 * kHour) mac.advance(kMinute);
    // The loop goes a minute at a time so that it stops just past 97%, while current still flows.
    // One long advance would land on a full battery and miss the taper. The four-hour bound ends
    // the loop if the level stalls.
    EXPECT_TRUE(mac.battery().state().inConstantVoltage);
    EXPECT_LT(currentMa(), ccCurrent / 3);

    mac.advance(2 * kHour);
    // Full is reached to within rounding and not merely approached, and charging ends although the
    // adapter is still plugged in.
    EXPECT_DOUBLE_EQ(level(), 100.0);
    EXPECT_TRUE(mac.fullyCharged());
    EXPECT_FALSE(mac.isCharging());
    EXPECT_NEAR(currentMa(), 0.0, 1.0);
}

TEST_F(MachineFixture, VoltageFollowsTheStateOfCharge) {
    mac.unplug();
    mac.setLevel(20);
    // Both samples are taken unplugged and under the same load, so the difference comes from the
    // 70 points of charge between them.
    mac.advance(1);
    double low = mac.battery().state().voltageMv;
    mac.setLevel(90);
    mac.advance(1);
    double high = mac.battery().state().voltageMv;
    EXPECT_GT(high, low + 800);
    EXPECT_GT(low, 9000);
    EXPECT_LT(high, 13100);
}

TEST_F(MachineFixture, InhibitHoldsTheLevelWhileTheAdapterCarriesTheLoad) {
    mac.plug(96);
    mac.setLevel(60);
    write("CH0B", 0x02);
    mac.advance(30 * kMinute);
    EXPECT_NEAR(level(), 60.0, 0.01);
    EXPECT_NEAR(currentMa(), 0.0, 1.0);
    // With no battery current the adapter supplies exactly the load, so any hidden charging or
    // draining would show up as a difference here.
    EXPECT_NEAR(mac.battery().state().adapterInputWatts, mac.load().total(), 0.01);
    EXPECT_TRUE(mac.chargeInhibited());

    write("CH0B", 0x00);
    // Clearing the key is followed by a minute of model time before charging is expected again.
    mac.advance(kMinute);
    EXPECT_TRUE(mac.isCharging());
}

TEST_F(MachineFixture, ForcedDischargeDrainsOnMainsWithTheAdapterStillConnected) {
    mac.plug(96);
    mac.setLevel(80);
    // This key value makes the battery carry the machine although the adapter stays plugged in.
    write("CHIE", 0x08);
    mac.advance(30 * kMinute);
    EXPECT_LT(level(), 78.0);
    EXPECT_LT(currentMa(), -500.0);
    // Being connected and supplying power are separate facts: the adapter is still present, yet
    // its input is zero and the battery is named as the source.
    EXPECT_TRUE(mac.adapterConnected());
    EXPECT_DOUBLE_EQ(mac.battery().state().adapterInputWatts, 0.0);
    EXPECT_EQ(mac.providingPowerSource(), "Battery Power");

    write("CHIE", 0x00);
    mac.advance(kMinute);
    EXPECT_GT(currentMa(), 0.0);
}

TEST_F(MachineFixture, BatterySupplementsALoadAboveTheAdapter) {
    mac.plug(30);
    mac.setLevel(70);
    mac.setLoad({40, 15, 5, 5});  // 65 W against about 28.5 W
    mac.advance(kMinute);
    // The battery has to cover 65 - 28.5 = 36.5 W. Even at 13.1 V that takes about 2.8 A, so the 2
    // A bound leaves room.
    EXPECT_LT(currentMa(), -2000.0);
    EXPECT_FALSE(mac.isCharging());
    // The adapter gives 95% of its rating, 30 * 0.95 = 28.5 W, and is used to its limit before the
    // battery adds the rest.
    EXPECT_NEAR(mac.battery().state().adapterInputWatts, 30 * 0.95, 0.01);
    // The battery delivers what the adapter cannot (within its own losses).
    EXPECT_NEAR(-mac.battery().state().batteryWatts, 65 - 28.5, 0.5);
}

TEST_F(MachineFixture, TemperatureFollowsCurrentWithAThermalLag) {
    mac.plug(96);
    mac.setLevel(10);
    mac.setTemperature(25);
    // Pack and ambient start equal and the load is small, so the warming comes from the charging
    // current.
    mac.setAmbient(25);
    mac.setLoad({1, 0, 1, 1});
    mac.advance(2 * kMinute);
    double early = mac.battery().state().temperatureCelsius;
    mac.advance(30 * kMinute);
    double warm = mac.battery().state().temperatureCelsius;
    EXPECT_GT(early, 25.0);
    // If the pack had reached 33 degrees by the end, for example, the two-minute reading would
    // have to be below 29.
    EXPECT_LT(early - 25.0, (warm - 25.0) / 2) << "the pack warms gradually";
    EXPECT_GT(warm, 29.0);

    // Held, no current: it cools back towards the ambient.
    write("CH0B", 0x02);
    mac.advance(2 * kHour);
    EXPECT_LT(mac.battery().state().temperatureCelsius, 26.0);
}

TEST_F(MachineFixture, CycleCountGrowsWithDischargedCharge) {
    mac.unplug();
    mac.setCycles(100);
    mac.setLevel(100);
    mac.setLoad({20, 5, 5, 5});
    // Read after setCycles, so that a later drop in capacity comes from the new cycle and not from
    // the count set above.
    double fcc = mac.battery().fullChargeCapacityMah();
    // One full capacity drawn over two discharges makes one cycle.
    mac.advance(kHour);
    mac.plug(96);
    mac.advance(3 * kHour);
    mac.unplug();
    // Read right after the recharge and before the second discharge: a value above zero shows that
    // charging does not clear the partial cycle.
    double drawn = mac.battery().state().dischargedMahSinceCycle;
    while (mac.battery().state().cycleCount == 100 && mac.time() < 12 * kHour) mac.advance(kMinute);
    // The loop checks once a minute and stops at the first change, so exactly one cycle is added.
    EXPECT_EQ(mac.battery().state().cycleCount, 101);
    EXPECT_LT(mac.battery().fullChargeCapacityMah(), fcc);
    EXPECT_GT(drawn, 0.0);
}

TEST_F(MachineFixture, SystemChargeLimitStopsChargingOnThePresetThatHasIt) {
    // The fixture's machine uses another preset, so this test builds its own.
    Machine native(*sim::presetNamed("apple-silicon-26.4"));
    native.plug(96);
    native.setLevel(70);
    ASSERT_TRUE(native.setSystemChargeLimit(80));
    native.advance(2 * kHour);
    EXPECT_NEAR(native.battery().levelPercent(), 80.0, 0.5);
    EXPECT_FALSE(native.isCharging());
    // An unsuitable limit is refused through the return value: 80 was accepted above, 79 is not.
    EXPECT_FALSE(native.setSystemChargeLimit(79));
}

TEST_F(MachineFixture, GaugingChargesToFullDespiteTheInhibit) {
    mac.plug(96);
    mac.setLevel(60);
    write("CH0B", 0x02);
    mac.setGauging(true);
    mac.advance(kMinute);
    // The inhibit key is still set at this point; gauging takes precedence over it.
    EXPECT_TRUE(mac.isCharging());
    EXPECT_EQ(mac.properties(mac.matchingServices("AppleSmartBattery").at(0))->at("ChargingOverride"),
              platform::Value(1));
}

TEST_F(MachineFixture, UnpluggedMachineDischargesWithTheLoad) {
    mac.unplug();
    mac.setLevel(50);
    mac.setLoad({10, 2, 5, 3});
    mac.advance(kMinute);
    double light = currentMa();
    mac.setLoad({30, 10, 5, 5});
    mac.advance(kMinute);
    // Both currents are negative, so less means a stronger discharge. The load goes from 20 W to
    // 50 W, 2.5 times as much, and the current must more than double.
    EXPECT_LT(currentMa(), light * 2);
    EXPECT_LT(light, -1000.0);
}

}  // namespace

namespace {

TEST(MachineEnergy, ChannelsCountTheLoadSplitInMillijoules) {
    sim::Machine mac(*sim::presetNamed("apple-silicon"));
    mac.setLoad({10, 4, 5, 8});
    auto before = mac.energyChannels("Energy Model");
    mac.advance(10);
    auto after = mac.energyChannels("Energy Model");
    ASSERT_EQ(before.size(), after.size());
    std::map<std::string, double> watts;
    // Entries are paired by index, which relies on both readings listing the channels in the same
    // order.
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].unit, "mJ");
        // Millijoules become joules, then watts over the ten seconds: 10 W adds 100000 mJ, which
        // is 100 J, and 100 / 10 gives 10 again.
        watts[after[i].name] = (after[i].counter - before[i].counter) / 1000.0 / 10.0;
    }
    EXPECT_NEAR(watts["CPU Energy"], 10.0, 0.01);
    EXPECT_NEAR(watts["GPU Energy"], 4.0, 0.01);
    EXPECT_NEAR(watts["DISP"], 5.0, 0.01);
    // DRAM gets 2 W of the 8 W given as the last load figure.
    EXPECT_NEAR(watts["DRAM"], 2.0, 0.01);

    mac.setLidClosed(true);  // sleeps: nothing acknowledges
    // The baseline is taken once the machine sleeps, so display energy from before is not counted.
    auto asleep = mac.energyChannels("Energy Model");
    mac.advance(10);
    auto later = mac.energyChannels("Energy Model");
    for (std::size_t i = 0; i < later.size(); ++i) {
        if (later[i].name == "DISP") {
            EXPECT_EQ(later[i].counter, asleep[i].counter) << "the display is dark";
        }
    }

    EXPECT_TRUE(mac.energyChannels("Other Group").empty());
    EXPECT_TRUE(sim::Machine(*sim::presetNamed("intel")).energyChannels("Energy Model").empty());
}

// At speed 10, ten simulated seconds pass in one host second: the counters a program turns into
// watts on its own clock grow by one host second's energy, so the watts it derives stay the load.
TEST(MachineEnergy, CountersRunOnHostTimeAtAnySpeed) {
    sim::Machine mac(*sim::presetNamed("apple-silicon"));
    mac.setLoad({10, 4, 5, 8});
    ASSERT_TRUE(mac.setSpeed(10));
    auto counter = [&](std::string_view name) {
        for (const auto& c : mac.energyChannels("Energy Model"))
            if (c.name == name) return c.counter;
        // Marks a channel that is not listed, as distinct from one whose counter is 0.
        return std::int64_t{-1};
    };
    auto process = [&](std::string_view name) {
        // Returned by value, so the reading taken before the run keeps its old energy while the
        // table moves on.
        for (const auto& [pid, p] : mac.processTable().processes())
            if (p.name == name) return p;
        return sim::SimProcess{};
    };
    const std::int64_t cpuBefore = counter("CPU Energy");
    const sim::SimProcess safariBefore = process("Safari");
    const double start = mac.time();
    mac.advance(10);
    EXPECT_NEAR((counter("CPU Energy") - cpuBefore) / 1000.0, 10.0, 0.01) << "10 W over one host second";
    const sim::SimProcess safari = process("Safari");
    // The factor 1.0 is the host time in seconds: 10 simulated seconds at speed 10.
    EXPECT_NEAR(safari.energyJoules - safariBefore.energyJoules, safari.watts * 1.0, 1e-6);
    EXPECT_NEAR(mac.time() - start, 10.0, 1e-9) << "the model itself still ran ten seconds";
}

}  // namespace
