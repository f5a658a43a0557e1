// The power breakdown on the virtual clock, with channel snapshots handed in by a fake source and
// the process listing from a fake accounting backend: the measured record, the CPU and display
// estimates, the GPU hold and cap, and the reuse of recent results.
#include <gtest/gtest.h>

#include "app/telemetry/energy_breakdown_reader.h"
#include "platform/backends.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using Availability = EnergyChannelAvailability;

using FakeChannels = voltaro::testing::FakeEnergyChannels;

// A process list whose CPU times move only when a test says so. Each listing hands out a copy, so
// a result kept by the reader does not change when run() adds time later.
class FakeProcesses final : public platform::ProcessAccounting {
public:
    std::optional<platform::ProcessTable> table() override {
        // Counted even when no table is given, so the tests can tell a fresh listing from reused
        // shares.
        ++listings;
        if (!available) return std::nullopt;
        return table_;
    }
    void add(int pid, std::string path, std::string name, std::uint64_t cpuNs) {
        platform::ProcessRecord r;
        r.pid = pid;
        r.path = std::move(path);
        r.name = std::move(name);
        r.userTimeNanoseconds = cpuNs;
        table_.processes.push_back(r);
    }
    // CPU time is a running total, as a real process reports it, so this adds to it; a pid that
    // was not added is silently left out.
    void run(int pid, std::uint64_t moreNs) {
        for (auto& r : table_.processes)
            if (r.pid == pid) r.userTimeNanoseconds += moreNs;
    }
    platform::ProcessTable table_{1, true, {}};
    bool available = true;
    int listings = 0;
};

// Builds a reading and derives its presence flags from the values. Zero means "no channel" for
// CPU, display and USB, but a GPU at zero is present, since an idle GPU is a valid measurement. A
// test that wants no GPU clears hasGPU itself.
EnergyPowerSnapshot snapshot(double cpu, double gpu, double soc, double display, double usb) {
    EnergyPowerSnapshot s;
    s.cpu = cpu;
    s.gpu = gpu;
    s.soc = soc;
    s.display = display;
    s.usb = usb;
    s.hasCPU = cpu > 0;
    s.hasGPU = gpu >= 0;
    s.hasDisplay = display > 0;
    s.hasUSB = usb > 0;
    return s;
}

// Each test gets a new reader with empty caches. The reader is declared last and so destroyed
// first, before the runtime it was given.
class EnergyBreakdownTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    std::shared_ptr<FakeChannels> channels = std::make_shared<FakeChannels>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    platform::Backends previous;
    std::unique_ptr<EnergyBreakdownReader> reader;

    void SetUp() override {
        platform::Backends b;
        b.processes = processes;
        // The fake is installed before the reader is created, and the backends it replaces are
        // kept so that TearDown can put them back for later tests.
        previous = platform::installBackends(b);
        reader = std::make_unique<EnergyBreakdownReader>(runtime, channels);
    }
    void TearDown() override { platform::installBackends(previous); }
};

TEST_F(EnergyBreakdownTest, ALoadAtOrBelowTheFloorYieldsNothingAndTouchesNothing) {
    EXPECT_FALSE(reader->currentBreakdown(0.05));
    EXPECT_FALSE(reader->currentBreakdown(0.0));
    EXPECT_EQ(channels->probes, 0);
    EXPECT_EQ(channels->reads, 0);
    EXPECT_EQ(processes->listings, 0);
}

TEST_F(EnergyBreakdownTest, AMeasuredSnapshotGivesTheMeasuredSplit) {
    channels->next = snapshot(3.0, 1.0, 0, 2.0, 0.5);
    auto b = reader->currentBreakdown(10);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->cpu, 3.0);
    EXPECT_DOUBLE_EQ(b->gpu, 1.0);
    // The snapshot gave 0 for soc, so the value is the sum of CPU and GPU, 3.0 + 1.0.
    EXPECT_DOUBLE_EQ(b->soc, 4.0);
    EXPECT_DOUBLE_EQ(b->display, 2.0);
    EXPECT_DOUBLE_EQ(b->usb, 0.5);
    // 10 − (4.0 + 2.0 + 0.5) = 3.5. CPU and GPU count once, through soc.
    EXPECT_DOUBLE_EQ(b->other, 3.5);
    EXPECT_FALSE(b->isEstimated);
    EXPECT_TRUE(b->hasAvailableComponents);
    EXPECT_TRUE(b->channelsSampledAt);
}

TEST_F(EnergyBreakdownTest, WithoutACpuChannelTheCpuIsEstimatedBesideTheMeasuredDisplay) {
    auto s = snapshot(0, 0, 0, 2.0, 0);
    s.hasGPU = false;
    channels->next = s;
    auto b = reader->currentBreakdown(10);
    ASSERT_TRUE(b);
    // The measured display comes off first, then the CPU takes 45% of the rest: 0.45 × (10 − 2) =
    // 3.6. That leaves 10 − 2 − 3.6 = 4.4 for other.
    EXPECT_NEAR(b->cpu, 3.6, 1e-12);
    EXPECT_NEAR(b->soc, 3.6, 1e-12);
    EXPECT_NEAR(b->other, 4.4, 1e-12);
    EXPECT_TRUE(b->isEstimated);
}

TEST_F(EnergyBreakdownTest, WithoutAnythingTheCpuEstimateIsCappedAt16W) {
    channels->availability = Availability::unsupported;
    auto b = reader->currentBreakdown(50);
    ASSERT_TRUE(b);
    // 45% of 50 W would be 22.5 W, so the cap applies, and other takes the remaining 34 W.
    EXPECT_DOUBLE_EQ(b->cpu, 16);
    EXPECT_DOUBLE_EQ(b->soc, 16);
    EXPECT_DOUBLE_EQ(b->display, 0);
    EXPECT_DOUBLE_EQ(b->other, 34);
    EXPECT_TRUE(b->isEstimated);
    EXPECT_TRUE(b->channels.empty());
    EXPECT_EQ(channels->reads, 0) << "a reader that is not live is not read";
}

TEST_F(EnergyBreakdownTest, TheGpuIsCappedBelowTheLoadAndAZeroGpuIsPresent) {
    channels->next = snapshot(1.0, 12.0, 0, 0, 0);
    auto capped = reader->currentBreakdown(10);
    ASSERT_TRUE(capped);
    // 12 W cannot fit into a 10 W load; the cap sits 0.05 W below the load.
    EXPECT_DOUBLE_EQ(capped->gpu, 9.95);

    runtime.advance(1s);
    channels->next = snapshot(1.0, 0.0, 0, 0, 0);
    auto zero = reader->currentBreakdown(10.2);  // a new reading: the same load would reuse the split
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->hasGPU);
    EXPECT_DOUBLE_EQ(zero->gpu, 0);
}

TEST_F(EnergyBreakdownTest, AMeasuredGpuIsHeldFor8Seconds) {
    channels->next = snapshot(2.0, 1.5, 0, 0, 0);
    ASSERT_TRUE(reader->currentBreakdown(10));
    auto noGpu = snapshot(2.0, 0, 0, 0, 0);
    // The helper would mark a zero GPU as present, so the flag is cleared by hand to stand for a
    // missing channel.
    noGpu.hasGPU = false;
    channels->next = noGpu;

    // Exactly 8 s is still inside the hold. The 2 s reuse of the whole record has long passed, so
    // only the GPU value is carried over into a new split.
    runtime.advance(8s);
    auto held = reader->currentBreakdown(10);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->hasGPU);
    EXPECT_DOUBLE_EQ(held->gpu, 1.5);

    // Giving out the held value did not renew it: its age still counts from the real measurement,
    // so one more millisecond ends the hold.
    runtime.advance(1ms);
    channels->next = noGpu;
    // Measured again at 8.001 s for a new reading: no longer the 8 s old value.
    auto gone = reader->currentBreakdown(10.2);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->hasGPU);
}

TEST_F(EnergyBreakdownTest, TheLastMeasuredRecordIsReusedFor2Seconds) {
    channels->next = snapshot(3.0, 1.0, 0, 2.0, 0.5);
    auto measured = reader->currentBreakdown(10);
    ASSERT_TRUE(measured);
    // From here the channels are live but have no reading to give.
    channels->next.reset();

    runtime.advance(2s);
    auto reused = reader->currentBreakdown(12);
    ASSERT_TRUE(reused);
    // The whole record comes back, including its load of 10 W, although 12 W was asked for. The
    // old shares are not spread over the new load.
    EXPECT_EQ(*reused, *measured);

    // The reuse at 2 s did not restart the clock, so at 2.001 s the record is too old and an
    // estimate takes over.
    runtime.advance(1ms);
    auto estimate = reader->currentBreakdown(12);
    ASSERT_TRUE(estimate);
    EXPECT_TRUE(estimate->isEstimated);
    EXPECT_TRUE(estimate->channels.empty());
}

TEST_F(EnergyBreakdownTest, TheDisplayShareComesFromTheDisplayProcessesCpuTime) {
    channels->availability = Availability::dead;
    // The display process is recognised by the last part of its path, and Editor is there to share
    // the CPU time with it.
    processes->add(88, "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer", "WindowServer",
                   1'000'000'000);
    processes->add(500, "/Applications/Editor.app/Contents/MacOS/Editor", "Editor", 1'000'000'000);
    auto first = reader->currentBreakdown(10);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->display, 0) << "the first listing has nothing to compare with";

    processes->run(88, 250'000'000);  // a quarter of the recent CPU time
    processes->run(500, 750'000'000);
    runtime.advance(1s);
    auto b = reader->currentBreakdown(10);
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->display, 1.0, 1e-12) << "0.25 × 10 W, capped at 1.0 W";
    // The estimate works on what the display leaves: 0.45 × (10 − 1) = 4.05 W.
    EXPECT_NEAR(b->cpu, 0.45 * 9.0, 1e-12);

    const int listings = processes->listings;
    runtime.advance(999ms);
    ASSERT_TRUE(reader->currentBreakdown(10));
    EXPECT_EQ(processes->listings, listings) << "shares younger than 1 s are reused";
}

TEST_F(EnergyBreakdownTest, AnEstimateOfNothingFallsBackToARecordOfAtMost15Seconds) {
    channels->availability = Availability::dead;
    processes->add(88, "/x/WindowServer", "WindowServer", 1'000'000'000);
    // This first call also takes the listing that later CPU times are compared with. Its record
    // holds a CPU share of 0.45 × 20 = 9 W.
    ASSERT_TRUE(reader->currentBreakdown(20));  // an estimate, cached
    processes->run(88, 1'000'000'000);          // all recent CPU time is display work
    runtime.advance(15s);
    // The display share is 1, so it takes min(1 × 1.0, 1.0) = 1 W and leaves nothing for the CPU.
    // The record from 15 s ago is given instead, just within its age limit.
    auto cached = reader->currentBreakdown(1.0);  // 1 W: the display takes it all
    ASSERT_TRUE(cached);
    EXPECT_DOUBLE_EQ(cached->cpu, 0.45 * 20);

    // At 1 s the shares are listed anew, so the display process needs fresh CPU time to take the
    // whole load again. The older record is now 16 s old and no longer given, which shows that
    // falling back on it did not renew it.
    processes->run(88, 1'000'000'000);
    runtime.advance(1s);
    EXPECT_FALSE(reader->currentBreakdown(1.0));
}

TEST_F(EnergyBreakdownTest, NamesFallBackToTheShortNameThenThePid) {
    channels->availability = Availability::dead;
    // With neither path nor name the process still counts towards the total; dropping it would
    // make loginwindow's share 1 instead of 0.5.
    processes->add(700, "", "", 1'000'000'000);  // counted as "pid700": not display work
    processes->add(701, "", "loginwindow", 1'000'000'000);
    ASSERT_TRUE(reader->currentBreakdown(10));
    processes->run(700, 500'000'000);
    processes->run(701, 500'000'000);
    runtime.advance(1s);
    auto b = reader->currentBreakdown(10);
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->display, 1.0, 1e-12) << "half the time went to loginwindow: min(0.5 × 10, 1.0)";
}

// --- a total and its split ----------------------------------------------------------------------

TEST_F(EnergyBreakdownTest, EveryRecordCarriesTheLoadItSplit) {
    channels->next = snapshot(3.0, 1.0, 0, 2.0, 0.5);
    auto measured = reader->currentBreakdown(10);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->load, 10);
    EXPECT_DOUBLE_EQ(measured->other, 10 - 6.5) << "what the load leaves after the shares";

    channels->availability = Availability::unsupported;
    // Goes past the 2 s for which a measured record is reused, so the 50 W have to be estimated.
    runtime.advance(3s);
    auto estimate = reader->currentBreakdown(50);
    ASSERT_TRUE(estimate && estimate->isEstimated);
    EXPECT_EQ(estimate->load, 50);
}

TEST_F(EnergyBreakdownTest, TheSameLoadAskedAgainKeepsTheSplitTakenWithIt) {
    channels->next = snapshot(3.0, 1.0, 0, 2.0, 0.5);
    auto first = reader->currentBreakdown(10);
    ASSERT_TRUE(first);
    // A different reading is ready, so an unwanted read would show up as a CPU share of 5.0.
    channels->next = snapshot(5.0, 1.0, 0, 2.0, 0.5);

    runtime.advance(2s);
    auto again = reader->currentBreakdown(10);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first) << "the refresh carrying the same reading";
    EXPECT_EQ(channels->reads, 1) << "the channels' next window is left to the next reading";

    // No time passes before this call: the changed load alone causes the read. The step of 0.2 W
    // is small enough for the window to be used for the new load.
    auto next = reader->currentBreakdown(10.2);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->cpu, 5.0) << "a new reading is split anew";
    EXPECT_EQ(channels->reads, 2);

    runtime.advance(2001ms);
    ASSERT_TRUE(reader->currentBreakdown(10.2));
    EXPECT_EQ(channels->reads, 3) << "past the 2 s reuse the same load is read again";
}

// A channel reading is an average over the time since the previous read. If the load moved in
// between, that average belongs partly to the old load, and each case says whether the earlier
// record is given in its place.
struct WindowCase {
    const char* name;
    double startLoad;                    // the load of the read that began the window
    platform::Duration sinceStartGiven;  // since the window's start record was last given
    double load;                         // the load at the window's end
    bool startRecordStandsIn;
};

// The fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class EnergyBreakdownWindowTest : public EnergyBreakdownTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EnergyBreakdownWindowTest, AWindowOverWhichTheLoadMovedSplitsNoNewLoad) {
    const WindowCase& c = GetParam();
    channels->next = snapshot(3.0, 1.0, 0, 2.0, 0.5);
    auto start = reader->currentBreakdown(c.startLoad);
    ASSERT_TRUE(start);
    channels->next = snapshot(6.0, 1.0, 0, 2.0, 0.5);  // the window's average, partly after the step
    runtime.advance(c.sinceStartGiven);
    auto window = reader->currentBreakdown(c.load);
    ASSERT_TRUE(window);
    // The channels are read even when the result is set aside. That ends the mixed window, so the
    // next one starts at the new load and can be used.
    EXPECT_EQ(channels->reads, 2);
    if (c.startRecordStandsIn) {
        // The record given still carries the old load and its split, so total and shares belong
        // together.
        EXPECT_EQ(*window, *start);
        // The window after it is the new load's own.
        channels->next = snapshot(12.0, 1.0, 0, 2.0, 0.5);
        runtime.advance(1s);
        auto own = reader->currentBreakdown(c.load);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->load, c.load);
        EXPECT_EQ(own->cpu, 12.0);
    } else {
        EXPECT_EQ(window->load, c.load);
        EXPECT_EQ(window->cpu, 6.0);
    }
}

// The limit on age includes 2 s and excludes 2.001 s, after which the mixed reading is used after
// all. A move from 10 to 10.5 W passes as the same load, while a fall of 1.1 W from 20 W does not,
// so the rule works in both directions.
INSTANTIATE_TEST_SUITE_P(Cases, EnergyBreakdownWindowTest,
                         ::testing::Values(WindowCase{"LoadStepped", 10, 1s, 20, true},
                                           WindowCase{"StartRecordGiven2SecondsAgo", 10, 2s, 20, true},
                                           WindowCase{"StartRecordTooOld", 10, 2001ms, 20, false},
                                           WindowCase{"LoadWithinTheFitTolerance", 10, 1s, 10.5, false},
                                           WindowCase{"LoadFellBeyondIt", 20, 1s, 18.9, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 2 s count from when the record was last given for its own load, not from when it was made.
// Counted from its making, it would be 3 s old here and the 6.0 W reading would be split instead.
TEST_F(EnergyBreakdownTest, AStartRecordGivenAgainForItsLoadStandsInForTheWindowFromThen) {
    channels->next = snapshot(3.0, 1.0, 0, 2.0, 0.5);
    auto start = reader->currentBreakdown(10);
    ASSERT_TRUE(start);
    runtime.advance(2s);
    ASSERT_TRUE(reader->currentBreakdown(10)) << "given again for the same load";
    channels->next = snapshot(6.0, 1.0, 0, 2.0, 0.5);
    runtime.advance(1s);  // 3 s after it was made, 1 s after it was last given
    auto window = reader->currentBreakdown(20);
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, *start);
}

}  // namespace
}  // namespace voltaro::telemetry
