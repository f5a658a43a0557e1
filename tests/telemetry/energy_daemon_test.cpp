// The energy-model channel reader and the power breakdown against the real voltaro-sim daemon,
// through the socket backends the application installs: live counters on Apple silicon that
// follow the loads `ctl state` reports, none on Intel, the state each fault leads to, and a
// breakdown measured on Apple silicon and estimated on Intel with the window server's share.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/telemetry/energy_breakdown_reader.h"
#include "app/telemetry/ioreport_energy_reader.h"
#include "platform/json.h"
#include "tests/support/main_queue_thread.h"
#include "tests/support/simulator_daemon_fixture.h"

namespace voltaro::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;
using voltaro::testing::eventually;
using Availability = IOReportEnergyReader::Availability;

// The margin is a share of the expected value: for 9 W and 0.05, from 8.55 to 9.45 W. An expected
// value of 0 accepts only 0.
bool within(double value, double expected, double fraction) {
    return std::fabs(value - expected) <= expected * fraction;
}

// Starts a daemon for the machine a test names and creates the reader on the main queue thread's
// runtime. Tests call start() first, since the reader is empty until then.
class EnergyDaemonTest : public voltaro::testing::SimulatorDaemonTest {
protected:
    voltaro::testing::MainQueueThread main;
    std::shared_ptr<IOReportEnergyReader> reader;

    void start(const std::string& preset) {
        startDaemon({"--machine", preset});
        // A fatal failure inside startDaemon only leaves that function, so it has to be checked
        // here before a reader is created.
        if (HasFatalFailure()) return;
        reader = IOReportEnergyReader::create(main.runtime());
    }
    void TearDown() override {
        // The reader is released before the thread whose runtime it was given is stopped. The base
        // class comes last, and has to be called because this override replaces its TearDown.
        reader.reset();
        main.stop();
        SimulatorDaemonTest::TearDown();
    }
    // The probe finishes in the background, so the state is polled for up to 10 s. On a timeout
    // the state is still unknown, and the caller's comparison fails.
    Availability probed() {
        reader->startProbeIfNeeded();
        eventually([&] { return reader->state() != Availability::unknown; }, 10s);
        return reader->state();
    }
};

TEST_F(EnergyDaemonTest, AppleSiliconCountersAreLiveAndFollowTheLoads) {
    start("apple-silicon");
    drive({"load", "cpu", "9"});
    drive({"load", "gpu", "2.5"});
    ASSERT_EQ(probed(), Availability::live);
    // Kept outside the lambda so that the failure message can show the last values compared.
    std::optional<IOReportEnergyReader::PowerSnapshot> s;
    Json split;
    // A window that began before the loads were set does not match; the next one does.
    EXPECT_TRUE(eventually(
        [&] {
            s = reader->readPower();
            auto state = ctl({"state"});
            if (!s || !state) return false;
            // The expected values come from the daemon's own state, not from the 9 and 2.5 set
            // above, since display and other are not set by this test.
            split = (*state)["system"]["loadSplit"];
            const double cpu = split["cpu"].get<double>(), gpu = split["gpu"].get<double>();
            const double display = split["display"].get<double>(), other = split["other"].get<double>();
            return within(s->cpu, cpu, 0.05) && within(s->gpu, gpu, 0.05) && within(s->display, display, 0.05) &&
                   within(s->soc, cpu + gpu + 0.02 + other * 0.25, 0.05);
        },
        10s, 600ms))
        << "cpu " << (s ? s->cpu : -1) << " gpu " << (s ? s->gpu : -1) << " display " << (s ? s->display : -1)
        << " soc " << (s ? s->soc : -1) << " against " << split.dump();
}

TEST_F(EnergyDaemonTest, AnIntelMacIsUnsupported) {
    start("intel");
    EXPECT_EQ(probed(), Availability::unsupported);
}

struct DaemonFault {
    const char* name;
    const char* fault;
    Availability expected;
};

// Reuses the daemon fixture and adds only the parameter.
class EnergyDaemonFault : public EnergyDaemonTest, public ::testing::WithParamInterface<DaemonFault> {};

TEST_P(EnergyDaemonFault, GivesItsState) {
    start("apple-silicon");
    // Switched on before probed() starts the probe, so the probe itself meets the fault.
    drive({"fault", GetParam().fault, "on"});
    EXPECT_EQ(probed(), GetParam().expected);
}

// The faults lead to different states: three end as unsupported, frozen counters as dead, and
// duplicates still leave the reader live.
INSTANTIATE_TEST_SUITE_P(
    Faults, EnergyDaemonFault,
    ::testing::Values(DaemonFault{"missing", "ioreport-missing", Availability::unsupported},
                      DaemonFault{"symbol", "ioreport-symbol:IOReportIterate", Availability::unsupported},
                      DaemonFault{"subscribe", "ioreport-subscribe-fails", Availability::unsupported},
                      DaemonFault{"frozen", "ioreport-frozen", Availability::dead},
                      DaemonFault{"duplicate", "ioreport-duplicate", Availability::live}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnergyDaemonTest, TheBreakdownIsMeasuredOnAppleSilicon) {
    start("apple-silicon");
    EnergyBreakdownReader breakdown(main.runtime(), reader);
    std::optional<EnergyBreakdownReader::Breakdown> b;
    EXPECT_TRUE(eventually(
        [&] {
            b = breakdown.currentBreakdown(14);
            // Nothing here waits for the probe, so early calls may return an estimate or nothing.
            // Polling goes on until a measured record with channels arrives.
            return b && !b->isEstimated && !b->channels.empty();
        },
        10s, 600ms));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->hasCPU && b->hasGPU && b->hasDisplay);
}

TEST_F(EnergyDaemonTest, TheBreakdownIsEstimatedOnIntelWithTheWindowServersShare) {
    start("intel");
    EnergyBreakdownReader breakdown(main.runtime(), reader);
    // Both display processes are set idle, so the share seen later can only come from the load
    // given to process 88.
    drive({"proc", "load", "96", "0"});  // loginwindow: display work too
    drive({"proc", "load", "88", "0"});
    // Takes the first listing, which later ones need for comparison. With no display share the CPU
    // estimate is 0.45 × 6 = 2.7 W, so a record is expected at once.
    ASSERT_TRUE(breakdown.currentBreakdown(6));
    EXPECT_TRUE(eventually(
        [&] {
            auto b = breakdown.currentBreakdown(6);
            return b && b->isEstimated && b->display == 0 && b->hasCPU;
        },
        10s, 1100ms))
        << "an idle window server takes no share";
    drive({"proc", "load", "88", "3"});
    std::optional<EnergyBreakdownReader::Breakdown> b;
    EXPECT_TRUE(eventually(
        [&] {
            b = breakdown.currentBreakdown(6);
            return b && b->display > 0;
        },
        10s, 1100ms));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isEstimated);
    EXPECT_LE(b->display, 1.0);
    EXPECT_TRUE(b->channels.empty());
    // Computed from the display share actually returned, since that depends on real timing: at the
    // full 1 W it gives 0.45 × 5 = 2.25 W.
    EXPECT_NEAR(b->cpu, 0.45 * (6 - b->display), 1e-9);
}

}  // namespace
}  // namespace voltaro::telemetry
