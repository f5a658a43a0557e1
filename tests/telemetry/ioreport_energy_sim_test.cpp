// The energy-model channel reader on the in-process simulated Mac, on the virtual clock: the
// probe (live on Apple silicon, unsupported on Intel, the state each injected fault leads to),
// watts that follow the machine's loads with root channels only, the 0.5 s refusal, the window
// bound, three failures replacing the library reader and the baseline reset.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/telemetry/battery_service.h"
#include "app/telemetry/ioreport_energy_reader.h"
#include "platform/backends.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using Availability = IOReportEnergyReader::Availability;

// Machine and reader run on one VirtualRuntime, so time passes only when a test advances it or
// runs pending work. Members are destroyed in reverse order: the reader goes first, then the
// machine, and the runtime both were given goes last.
class IOReportEnergySimTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<sim::InProcessMachine> mac;
    std::shared_ptr<IOReportEnergyReader> reader;

    void SetUp() override { start(sim::kDefaultPreset); }

    // The old reader is released before the machine it was created against, and the new machine is
    // installed before the next reader is created. A test can call it again to swap presets, as
    // the Intel test does after SetUp has started the default one.
    void start(const char* preset) {
        reader.reset();
        mac.reset();
        mac = std::make_unique<sim::InProcessMachine>(runtime, *sim::presetNamed(preset));
        mac->install();
        reader = IOReportEnergyReader::create(runtime);
    }
    // ASSERT_EQ returns from this helper only: a failed command marks the test as failed, but the
    // calling test carries on.
    void ctl(const std::vector<std::string>& args) {
        auto r = mac->ctl(args);
        ASSERT_EQ(r.exitCode, 0) << r.standardError;
    }
    platform::json::Json state() { return platform::json::Json::parse(mac->ctl({"state"}).standardOutput); }
    // Running until idle lets the queued probe finish, so the returned state is settled. When the
    // reader declines to start a probe, the state comes back unchanged, which the 30 s hold test
    // relies on.
    Availability probe() {
        reader->startProbeIfNeeded();
        runtime.runUntilIdle();
        return reader->state();
    }
};

TEST_F(IOReportEnergySimTest, TheProbeFindsLiveCountersAfterAPauseOf1_2Seconds) {
    EXPECT_EQ(reader->state(), Availability::unknown);
    const auto before = runtime.now();
    reader->startProbeIfNeeded();
    EXPECT_EQ(reader->state(), Availability::unknown) << "the probe runs on the reader's queue";
    runtime.runUntilIdle();
    EXPECT_EQ(reader->state(), Availability::live);
    // Nothing advances the clock here explicitly: runUntilIdle itself carries virtual time through
    // the probe's pause, so the wait costs no real time.
    EXPECT_GE(runtime.now() - before, 1200ms);
}

TEST_F(IOReportEnergySimTest, AnIntelMacIsUnsupported) {
    start("intel");
    EXPECT_EQ(probe(), Availability::unsupported);
    EXPECT_FALSE(reader->readPower());
}

struct FaultCase {
    const char* name;
    const char* fault;
    Availability expected;
};

class IOReportEnergyFault : public IOReportEnergySimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IOReportEnergyFault, LeadsTheProbeToItsState) {
    // SetUp has already created the reader, so the fault is first met by the probe and not at
    // creation.
    ctl({"fault", GetParam().fault, "on"});
    EXPECT_EQ(probe(), GetParam().expected);
}

// A sample that fails during the probe ends in unsupported, while the same fault on a reader
// already live ends in dead after three reads. Duplicate or bad channels do not cost the reader
// its live state.
INSTANTIATE_TEST_SUITE_P(Faults, IOReportEnergyFault,
                         ::testing::Values(FaultCase{"libraryMissing", "ioreport-missing", Availability::unsupported},
                                           FaultCase{"symbolMissing", "ioreport-symbol:IOReportSimpleGetIntegerValue",
                                                     Availability::unsupported},
                                           FaultCase{"noGroup", "ioreport-no-group", Availability::unsupported},
                                           FaultCase{"subscribeFails", "ioreport-subscribe-fails",
                                                     Availability::unsupported},
                                           FaultCase{"sampleFails", "ioreport-sample-fails", Availability::unsupported},
                                           FaultCase{"frozen", "ioreport-frozen", Availability::dead},
                                           FaultCase{"duplicate", "ioreport-duplicate", Availability::live},
                                           FaultCase{"badChannels", "ioreport-bad-channels", Availability::live}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IOReportEnergySimTest, WattsFollowTheLoadsCountingRootChannelsOnly) {
    ctl({"load", "cpu", "8"});
    ctl({"load", "gpu", "3"});
    ctl({"device", "attach", "2", "7.5", "SanDisk Extreme"});
    ASSERT_EQ(probe(), Availability::live);
    runtime.advance(5s);
    auto s = reader->readPower();
    ASSERT_TRUE(s);
    // Expected watts come from the machine's own report and not from the ctl arguments, so the
    // comparison follows whatever split the machine settled on.
    const auto split = state()["system"]["loadSplit"];
    const double cpu = split["cpu"].get<double>(), gpu = split["gpu"].get<double>();
    const double display = split["display"].get<double>(), other = split["other"].get<double>();
    // The tolerance is tight enough to expose double counting: at 8 W, adding the two clusters to
    // their parent would read 16 W, against an allowed error of 0.4 W.
    EXPECT_NEAR(s->cpu, cpu, cpu * 0.05) << "ECPU and PCPU are children of CPU Energy";
    EXPECT_NEAR(s->gpu, gpu, gpu * 0.05);
    EXPECT_NEAR(s->display, display, display * 0.05);
    const double soc = cpu + gpu + 0.02 + other * 0.25;  // CPU, GPU, ANE and DRAM
    EXPECT_NEAR(s->soc, soc, soc * 0.05);
    EXPECT_GT(s->usb, 0) << "the port channel follows the USB-C output";
    EXPECT_TRUE(s->hasCPU && s->hasGPU && s->hasDisplay && s->hasUSB);

    // The lambda returns a value, so it cannot use ASSERT_NE, which returns void. A missing name
    // is recorded as a failure and gives a default reading, so the end iterator is never
    // dereferenced.
    auto reading = [&](const std::string& name) {
        auto it = std::find_if(s->channels.begin(), s->channels.end(),
                               [&](const PowerChannelReading& r) { return r.name == name; });
        EXPECT_NE(it, s->channels.end()) << name;
        return it == s->channels.end() ? PowerChannelReading{} : *it;
    };
    EXPECT_TRUE(reading("CPU Energy").included);
    EXPECT_FALSE(reading("ECPU").included);
    EXPECT_FALSE(reading("PCPU").included);
    EXPECT_TRUE(reading("PCIE PORT0").included);
    EXPECT_FALSE(reading("APCIEC0").included);
    // The excluded clusters still carry watts, and together they make up their parent. Exclusion
    // affects the sums, not the measurement.
    EXPECT_NEAR(*reading("ECPU").watts + *reading("PCPU").watts, *reading("CPU Energy").watts, 0.01);
    // The assessment is the channel list of the last successful read.
    EXPECT_EQ(reader->assessment(), s->channels);
}

TEST_F(IOReportEnergySimTest, ASecondReadWithinHalfASecondIsRefused) {
    ASSERT_EQ(probe(), Availability::live);
    runtime.advance(2s);
    ASSERT_TRUE(reader->readPower());
    // The two waits add up to exactly 500 ms, so the limit itself is allowed. The refused read
    // must not restart the interval, or the read 1 ms later would be refused too.
    runtime.advance(499ms);
    EXPECT_FALSE(reader->readPower());
    runtime.advance(1ms);
    EXPECT_TRUE(reader->readPower());
}

TEST_F(IOReportEnergySimTest, WindowsUpTo65SecondsMeasureAndLongerOnesReset) {
    ASSERT_EQ(probe(), Availability::live);
    struct Step {
        platform::Duration wait;
        bool measured;
    };
    // The battery service's idle refresh comes every 30 s, give or take its own work.
    for (auto step : {Step{30s, true}, Step{31s, true}, Step{65s, true}, Step{66s, false}, Step{30s, true}}) {
        runtime.advance(step.wait);
        auto s = reader->readPower();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->hasCPU, step.measured) << platform::toSeconds(step.wait) << " s";
        // After 66 s the read still returns a snapshot, but with each channel marked reset. It
        // also becomes the new starting point: the next step measures over 30 s, where keeping the
        // old one would make a 96 s window and reset again.
        if (!step.measured) {
            for (const auto& c : s->channels) EXPECT_EQ(c.state, PowerChannelState::reset) << c.id;
        }
    }
}

TEST_F(IOReportEnergySimTest, ThreeFailedSamplesReplaceTheReaderAndHoldTheProbeFor30Seconds) {
    ASSERT_EQ(probe(), Availability::live);
    ctl({"fault", "ioreport-sample-fails", "on"});
    for (int i = 0; i < 2; ++i) {
        // Waiting a full second keeps each read clear of the 0.5 s refusal, so an empty result
        // here means a failed sample.
        runtime.advance(1s);
        EXPECT_FALSE(reader->readPower());
        EXPECT_EQ(reader->state(), Availability::live) << "failure " << i + 1;
    }
    runtime.advance(1s);
    EXPECT_FALSE(reader->readPower());
    EXPECT_EQ(reader->state(), Availability::dead);

    // The fault is gone before the wait, so a state of dead at 29 s can only come from the hold.
    // Asking at 29 s does not extend it: one second later the probe runs.
    ctl({"fault", "ioreport-sample-fails", "off"});
    runtime.advance(29s);
    EXPECT_EQ(probe(), Availability::dead) << "no probe within 30 s";
    runtime.advance(1s);
    EXPECT_EQ(probe(), Availability::live) << "the new library reader subscribes afresh";
}

TEST_F(IOReportEnergySimTest, AResetBaselineMakesTheNextSampleABaseline) {
    ASSERT_EQ(probe(), Availability::live);
    runtime.advance(2s);
    ASSERT_TRUE(reader->readPower());
    EXPECT_FALSE(reader->assessment().empty());
    reader->resetBaseline();
    // The reset is checked only after pending work has run, so it does not matter whether it was
    // carried out at once or queued.
    runtime.runUntilIdle();
    EXPECT_TRUE(reader->assessment().empty());
    EXPECT_FALSE(reader->assessmentAt());
    runtime.advance(2s);
    auto s = reader->readPower();
    // A baseline read succeeds and lists its channels, but it has nothing to subtract from, so no
    // category flag is set and the SoC sum is 0. Callers must look at the flags, not just at
    // whether a snapshot came back.
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasCPU || s->hasGPU || s->hasDisplay || s->hasUSB);
    EXPECT_EQ(s->soc, 0);
    for (const auto& c : s->channels) EXPECT_EQ(c.state, PowerChannelState::baseline) << c.id;
    EXPECT_EQ(reader->state(), Availability::live);
}

TEST_F(IOReportEnergySimTest, TheBatteryServicesWakeStepResetsTheBaseline) {
    platform::NotificationCenter center;
    BatteryService::Options options;
    options.notificationCenter = &center;
    options.persistHistory = false;
    // The reset step has to be in options.steps before create receives the options. The center is
    // declared ahead of the battery handle, so it is destroyed after it.
    installEnergyBaselineReset(options.steps, reader);
    auto battery = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
    battery->start();
    ASSERT_EQ(probe(), Availability::live);
    runtime.advance(2s);
    ASSERT_TRUE(reader->readPower());
    ASSERT_FALSE(reader->assessment().empty());
    ctl({"sleep"});
    runtime.advance(10min);
    ctl({"wake"});
    runtime.runUntilIdle();
    // Checked before the next read, because that read fills the assessment again and would hide
    // whether the wake step ran.
    EXPECT_TRUE(reader->assessment().empty()) << "the wake notice reset the baseline";
    runtime.advance(2s);
    auto s = reader->readPower();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasCPU) << "a baseline after wake, not ten minutes of sleep averaged in";
}

TEST_F(IOReportEnergySimTest, CountersThatRestartAreResetForOneSample) {
    ASSERT_EQ(probe(), Availability::live);
    runtime.advance(2s);
    ASSERT_TRUE(reader->readPower());
    // The first read after the restart yields no CPU watts but serves as the new starting point,
    // so the one 2 s later measures normally.
    ctl({"ioreport", "reset"});
    runtime.advance(2s);
    auto s = reader->readPower();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasCPU);
    runtime.advance(2s);
    s = reader->readPower();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->hasCPU);
}

}  // namespace
}  // namespace voltaro::telemetry
