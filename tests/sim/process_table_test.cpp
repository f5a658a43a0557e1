// The simulated Mac's processes and energy channels, through the control commands and through
// the platform layer a program reads them with (the process accounting, the loaded images, the
// workspace): draws that add up to the CPU load, energy and CPU time that grow with them, the
// running applications as the processes with a bundle, and the channels' faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/backends.h"
#include "platform/dynamic_library.h"
#include "platform/ioreport.h"
#include "platform/libproc.h"
#include "sim/control_commands.h"
#include "sim/in_process_machine.h"

namespace {

using namespace std::chrono_literals;
using sim::Machine;
using sim::runControlCommand;

// The first tests drive a machine directly: this helper sends a control command, fails the test if
// the command fails, and returns the number it prints, such as a new pid, or 0 when it prints
// nothing. Output that does not begin with a number makes std::stoi throw, so commands that print
// text do not suit it. The later tests install an in-process machine and read it through the
// platform's C-style calls, library loader and workspace. Both halves rest on one process table,
// from which the draws, energy and application list follow.
int run(Machine& mac, const std::vector<std::string>& args) {
    auto r = runControlCommand(mac, args);
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    return r.standardOutput.empty() ? 0 : std::stoi(r.standardOutput);
}

// Gives null for an unknown pid. The pointer leads into the machine's own table, so it must not be
// used once that process has stopped.
const sim::SimProcess* process(const Machine& mac, int pid) {
    auto it = mac.processTable().processes().find(pid);
    return it == mac.processTable().processes().end() ? nullptr : &it->second;
}

TEST(ProcessTable, TheCpuLoadIsTheDrawsPlusAnUnattributedRest) {
    Machine mac;
    run(mac, {"load", "cpu", "10"});
    EXPECT_DOUBLE_EQ(mac.load().cpuWatts, 10);
    // Launching adds the 4 W draw on top of the 10 W already there, which makes 14.
    const int pid = run(mac, {"app", "launch", "com.example.Render", "Render", "4"});
    EXPECT_NEAR(mac.load().cpuWatts, 14, 1e-9) << "the rest stays, the new draw adds";
    // 1 W is less than the processes draw together, as the launched one alone takes 4 W. The
    // unattributed rest becomes 0 and the load stays at the sum of the draws.
    run(mac, {"load", "cpu", "1"});
    EXPECT_NEAR(mac.load().cpuWatts, mac.processTable().totalDraw(), 1e-9) << "the rest never goes below 0";
    run(mac, {"proc", "stop", std::to_string(pid)});
    // The rest is still 0 after the stop, so the load simply falls by what the stopped process
    // drew.
    EXPECT_NEAR(mac.load().cpuWatts, mac.processTable().totalDraw(), 1e-9);
}

TEST(ProcessTable, EnergyAndCpuTimeGrowWithTheDraw) {
    Machine mac;
    const int pid = run(mac, {"proc", "start", "/usr/local/bin/encoder", "3"});
    mac.advance(10);
    const auto* p = process(mac, pid);
    ASSERT_TRUE(p);
    // 3 W over 10 s make 30 J; CPU time is those joules times a fixed factor.
    EXPECT_NEAR(p->energyJoules, 30, 1e-6);
    EXPECT_NEAR(p->cpuSeconds, 30 * sim::ProcessTable::kCpuSecondsPerWattSecond, 1e-6);
    // The name is the last component of the path.
    EXPECT_EQ(p->name, "encoder");
}

TEST(ProcessTable, AReusedPidGetsANewStartTime) {
    Machine mac;
    const int pid = run(mac, {"proc", "start", "/usr/bin/tool"});
    // Copied out of the entry, because stopping the process below removes what the pointer refers
    // to.
    const auto start = process(mac, pid)->startAbstime;
    mac.advance(5);
    run(mac, {"proc", "stop", std::to_string(pid)});
    // The draw comes before the option, and --pid forces the number just freed. Pid and start time
    // together then tell the two processes apart.
    EXPECT_EQ(run(mac, {"proc", "start", "/usr/bin/tool", "1", "--pid", std::to_string(pid)}), pid);
    EXPECT_GT(process(mac, pid)->startAbstime, start);
}

TEST(ProcessTable, RunningApplicationsAreTheProcessesWithABundle) {
    Machine mac;
    const int pid = run(mac, {"app", "launch", "com.example.Render", "Render", "2"});
    auto apps = mac.runningApplications();
    auto render = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.pid == pid; });
    ASSERT_NE(render, apps.end());
    EXPECT_EQ(render->bundleIdentifier, "com.example.Render");
    EXPECT_EQ(render->name, "Render");
    // No path was given at launch; it is formed from the name, as /Applications, the name and
    // .app.
    EXPECT_EQ(render->bundlePath, "/Applications/Render.app");
    for (const auto& a : apps) EXPECT_FALSE(a.bundlePath.empty()) << a.name;
    // Daemons that are in the table from the start but have no bundle, so they must not count as
    // applications.
    for (int daemon : {1, 88, 140}) {
        EXPECT_TRUE(std::none_of(apps.begin(), apps.end(), [&](const auto& a) { return a.pid == daemon; })) << daemon;
    }
    // Quitting goes by bundle identifier, whereas proc stop takes a pid.
    run(mac, {"app", "quit", "com.example.Render"});
    // The list is a copy and has to be fetched again to show the quit.
    apps = mac.runningApplications();
    EXPECT_TRUE(std::none_of(apps.begin(), apps.end(), [&](const auto& a) { return a.pid == pid; }));
    auto state = mac.state();
    // The state report must agree with the direct calls: applications are the smaller list,
    // processes the whole table.
    EXPECT_EQ(state["applications"].size(), apps.size());
    EXPECT_EQ(state["processes"].size(), mac.processTable().processes().size());
}

TEST(EnergyChannels, TheCpuChildrenAddUpAndAResetStartsAgain) {
    Machine mac;
    mac.advance(10);
    auto counter = [&](const std::string& name) {
        for (const auto& c : mac.energyChannels("Energy Model"))
            if (c.name == name) return c.counter;
        // Stands for a missing channel, which makes the checks for at least 0 below also checks
        // that the channel exists.
        return std::int64_t{-1};
    };
    EXPECT_GT(counter("CPU Energy"), 0);
    // Compared as whole numbers with no tolerance, so splitting the CPU energy into its two parts
    // must not lose a unit to rounding.
    EXPECT_EQ(counter("ECPU") + counter("PCPU"), counter("CPU Energy"));
    for (const char* name : {"PCIE PORT0", "APCIEC0", "ISP", "AVE", "ANE", "DRAM", "DISP", "GPU Energy"})
        EXPECT_GE(counter(name), 0) << name;
    run(mac, {"ioreport", "reset"});
    // No time passes between the reset and this reading, so the counter is exactly 0.
    EXPECT_EQ(counter("CPU Energy"), 0);
    EXPECT_TRUE(sim::Machine(*sim::presetNamed("intel")).energyChannels("Energy Model").empty());
}

TEST(EnergyChannels, FaultsShapeTheChannels) {
    Machine mac;
    mac.advance(2);
    // The reference for the frozen check at the end. The clock stands still until that fault is
    // on, so the counters must still equal this reading.
    const auto plain = mac.energyChannels("Energy Model");
    run(mac, {"fault", "ioreport-duplicate", "on"});
    auto dup = mac.energyChannels("Energy Model");
    EXPECT_EQ(std::count_if(dup.begin(), dup.end(), [](const auto& c) { return c.name == "DRAM"; }), 2);
    // Each shape fault is switched off before the next, so that its effect is seen alone.
    run(mac, {"fault", "ioreport-duplicate", "off"});
    run(mac, {"fault", "ioreport-bad-channels", "on"});
    auto bad = mac.energyChannels("Energy Model");
    EXPECT_TRUE(std::any_of(bad.begin(), bad.end(), [](const auto& c) { return c.format == 2; }));
    // Differs from the regular unit, mJ, in case alone, so a reader that ignores case would take
    // one for the other.
    EXPECT_TRUE(std::any_of(bad.begin(), bad.end(), [](const auto& c) { return c.unit == "MJ"; }));
    run(mac, {"fault", "ioreport-bad-channels", "off"});
    run(mac, {"fault", "ioreport-frozen", "on"});
    mac.advance(5);
    auto frozen = mac.energyChannels("Energy Model");
    // Equal sizes also show that the duplicate and bad channels went away with their faults.
    ASSERT_EQ(frozen.size(), plain.size());
    for (std::size_t i = 0; i < frozen.size(); ++i) EXPECT_EQ(frozen[i].counter, plain[i].counter) << frozen[i].name;
    // The frozen fault is still on; a missing group wins over it and gives no channels at all.
    run(mac, {"fault", "ioreport-no-group", "on"});
    EXPECT_TRUE(mac.energyChannels("Energy Model").empty());
}

// The platform layer over the in-process machine: what a program of it reads.
class SimulatedSystemLibraries : public ::testing::Test {
protected:
    // Declared before the machine, which holds on to it: members are built in this order and
    // destroyed in reverse, so the runtime outlives the machine.
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac{runtime};
    void SetUp() override { mac.install(); }
    // A failed command is reported with its error text, but ASSERT leaves only this helper and the
    // test goes on.
    void ctl(const std::vector<std::string>& args) {
        auto r = mac.ctl(args);
        ASSERT_EQ(r.exitCode, 0) << r.standardError;
    }
};

TEST_F(SimulatedSystemLibraries, TheProcessAccountingListsEveryProcessFromOneTable) {
    std::vector<int> pids(8192, 0);
    // The buffer size is passed in bytes while the result counts pids, so 8192 slots are given as
    // 8192 * sizeof(int).
    const int n = platform::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int)));
    EXPECT_EQ(n, static_cast<int>(mac.machine().processTable().processes().size()));
    // Without a buffer the call just reports how many pids there are, which lets a caller size
    // one.
    EXPECT_EQ(platform::proc_listallpids(nullptr, 0), n);
    EXPECT_EQ(platform::proc_listallpids(pids.data(), 2 * static_cast<int>(sizeof(int))), 2) << "as many as fit";

    char path[4096] = {};
    EXPECT_GT(platform::proc_pidpath(88, path, sizeof path), 0);
    EXPECT_STREQ(path, "/System/Library/PrivateFrameworks/SkyLight.framework/Versions/A/Resources/WindowServer");
    char name[256] = {};
    EXPECT_GT(platform::proc_name(1321, name, sizeof name), 0);
    // The name is cut to 16 characters although the buffer has room for 256.
    EXPECT_EQ(std::string(name).size(), 16u) << "the kernel's short name";
    // An unknown pid gives a length of 0.
    EXPECT_EQ(platform::proc_pidpath(77777, path, sizeof path), 0);

    runtime.advance(10s);
    platform::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int)));
    platform::rusage_info_v6 v6{};
    ASSERT_EQ(platform::proc_pid_rusage(1320, platform::RUSAGE_INFO_V6, &v6), 0);
    // This process draws 1.4 W, so 10 s make 14 J. The newer record counts nanojoules, hence the
    // factor 1e-9.
    EXPECT_NEAR(static_cast<double>(v6.ri_energy_nj) * 1e-9, 1.4 * 10, 0.1);
    platform::rusage_info_v4 v4{};
    ASSERT_EQ(platform::proc_pid_rusage(1320, platform::RUSAGE_INFO_V4, &v4), 0);
    // The same 14 J in the older record, which counts in units a thousand times larger, hence
    // 1e-6.
    EXPECT_NEAR(static_cast<double>(v4.ri_billed_energy) * 1e-6, 1.4 * 10, 0.1);
    EXPECT_GT(v4.ri_user_time + v4.ri_system_time, 0u);
    EXPECT_NE(v4.ri_proc_start_abstime, 0u);
    EXPECT_EQ(platform::proc_pid_rusage(1320, 5, &v4), -1) << "an unknown flavour";

    ctl({"fault", "rusage-v6-missing", "on"});
    platform::proc_listallpids(nullptr, 0);
    // With the fault on, the newer flavour fails while the older one still answers, so a program
    // can fall back to it.
    EXPECT_EQ(platform::proc_pid_rusage(1320, platform::RUSAGE_INFO_V6, &v6), -1);
    EXPECT_EQ(platform::proc_pid_rusage(1320, platform::RUSAGE_INFO_V4, &v4), 0);
}

TEST_F(SimulatedSystemLibraries, TheResponsibilityFunctionMayBeAbsent) {
    using Resolver = int (*)(int);
    // The function is looked up by name at run time and cast to its signature, so its absence is a
    // case the caller can handle.
    auto resolver =
        platform::dl::symbolAs<Resolver>(platform::dl::defaultImages(), "responsibility_get_pid_responsible_for_pid");
    ASSERT_TRUE(resolver);
    platform::proc_listallpids(nullptr, 0);
    EXPECT_EQ(resolver(1322), 1320) << "the agent works for its application";
    // An application answers for itself, so following the result once is enough.
    EXPECT_EQ(resolver(1320), 1320);
    ctl({"fault", "no-responsibility", "on"});
    // Looked up afresh, since the fault acts on the lookup; the pointer obtained earlier is not
    // called again.
    EXPECT_FALSE(platform::dl::symbol(platform::dl::defaultImages(), "responsibility_get_pid_responsible_for_pid"));
}

TEST_F(SimulatedSystemLibraries, TheEnergyLibraryOpensUnlessMissingAndLacksAFaultedFunction) {
    auto handle = platform::dl::open(platform::ioreport::kIOReportLibraryPath);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(platform::dl::symbol(handle, "IOReportIterate"));
    EXPECT_FALSE(platform::dl::symbol(handle, "IOReportNoSuchThing"));
    platform::dl::close(handle);
    // The part after the colon names the one function to hide. The library is opened again
    // afterwards, and its other functions are still found.
    ctl({"fault", "ioreport-symbol:IOReportIterate", "on"});
    handle = platform::dl::open(platform::ioreport::kIOReportLibraryPath);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(platform::dl::symbol(handle, "IOReportIterate"));
    EXPECT_TRUE(platform::dl::symbol(handle, "IOReportCreateSamples"));
    platform::dl::close(handle);
    ctl({"fault", "ioreport-missing", "on"});
    // Here the library itself cannot be opened, a different failure from a missing function, and
    // the same result as for an unknown path.
    EXPECT_FALSE(platform::dl::open(platform::ioreport::kIOReportLibraryPath));
    EXPECT_FALSE(platform::dl::open("/usr/lib/libNothing.dylib"));
}

TEST_F(SimulatedSystemLibraries, TheWorkspaceListsApplicationsAndGivesEachBundleItsIcon) {
    ctl({"app", "launch", "com.example.Render", "Render", "1"});
    auto apps = platform::workspace().runningApplications();
    auto render = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.name == "Render"; });
    ASSERT_NE(render, apps.end());
    EXPECT_EQ(render->bundlePath, "/Applications/Render.app");
    auto icon = platform::workspace().iconForFile(render->bundlePath, 32);
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // Four bytes for each pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // The same path and size give an identical image, and another bundle a different one, so icons
    // can be compared or cached by path.
    EXPECT_EQ(icon, platform::workspace().iconForFile(render->bundlePath, 32));
    EXPECT_NE(icon, platform::workspace().iconForFile("/Applications/Safari.app", 32));
}

}  // namespace
