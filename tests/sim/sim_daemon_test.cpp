// The real voltaro-sim daemon in a sandbox: the control CLI, the tool stand-ins, the state
// file, and the platform backends over its socket.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/backends.h"
#include "platform/json.h"
#include "platform/plist.h"
#include "platform/poll_loop.h"
#include "platform/process.h"
#include "platform/sim/sim_backends.h"
#include "platform/sim/sim_transport.h"
#include "platform/smc.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

// Runs the built simulator binary as a child process for each test and judges it by exit codes,
// the JSON it reports, and the files it writes. start() spawns the daemon and returns once it
// answers; ctl() runs the same binary again as a short-lived client on the daemon's socket, and
// state() parses what that client prints. Tests of the platform layer first put the socket path in
// VOLTARO_SIM_SOCKET, then install the backends and compare their view with state(). TearDown()
// stops the daemon, so a bad exit status or a warning in its log fails a test whose own checks
// passed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::json::Json;

using voltaro::testing::eventually;
using voltaro::testing::simBinary;
using voltaro::testing::simToolsDir;

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A pid of 0 means no daemon is running. The socket and log paths stay the same for the life of
// the sandbox, so a test may stop and start the daemon and reach the new one at the old address.
struct SimDaemon : ::testing::Test {
    voltaro::testing::Sandbox sandbox;
    pid_t pid = 0;
    fs::path socket() { return sandbox.runtimeDir() / "voltaro-sim.sock"; }
    fs::path logFile() { return sandbox.root() / "voltaro-sim.log"; }

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {simBinary().string(), "serve", "--socket", socket().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of args, so args must be complete before they are
        // taken and must outlive the spawn. The list ends with a null pointer, as exec-style calls
        // require.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Append mode keeps the output of an earlier run when a test starts the daemon twice, so
        // the log check in TearDown() covers both runs.
        posix_spawn_file_actions_addopen(&actions, 1, logFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // File actions run in the order they were added: standard output is already the log when
        // standard error is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // A successful spawn only proves that the process exists. The daemon is ready when a
        // client gets an answer over the socket, so that is what the wait asks for.
        ASSERT_TRUE(eventually([&] { return ctl({"state"}).exitCode == 0; })) << "the daemon never answered\n"
                                                                              << readAll(logFile());
    }

    // Returns the daemon's exit code, 0 when none is running, or -1 when a signal ended it. The
    // zero case lets TearDown() call this after a test has already stopped the daemon itself.
    int stop() {
        if (!pid) return 0;
        ::kill(pid, SIGTERM);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has been
        // reaped, so each poll returns at once and the last one fills in status.
        bool exited = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        // A daemon that ignores SIGTERM is killed and reaped here, so it cannot outlive the test.
        // The blocking wait is fine because SIGKILL cannot be caught.
        if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // The pid is spent once reaped. Clearing it keeps a second stop() from signalling a
        // process that has since been given the same number.
        pid = 0;
        EXPECT_TRUE(exited) << "the daemon did not stop on SIGTERM";
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void TearDown() override {
        // Stopping comes first, so the log read below also holds whatever the daemon wrote while
        // shutting down.
        EXPECT_EQ(stop(), 0) << readAll(logFile());
        std::string log = readAll(logFile());
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        // Backends installed by a test talk to this daemon's socket, which nothing serves any
        // more, so they must not stay in place for the next test.
        platform::resetBackends();
    }

    // voltaro-sim itself, never a tool stand-in of its name.
    static platform::Result<platform::ProcessResult> runSim(
        std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        platform::ProcessRequest request{simBinary().string(), std::move(args)};
        request.mapToolPath = false;
        request.timeout = timeout;
        return platform::runProcess(request);
    }

    // The caller gives only the control verb and its arguments; the socket is added in front. A
    // client that could not be run comes back as a default-made result, so callers look at the
    // exit code alone.
    platform::ProcessResult ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"ctl", "--socket", socket().string()});
        auto r = runSim(args);
        return r ? *r : platform::ProcessResult{};
    }

    // Each call runs a new client and takes a new snapshot. Values that must agree with each other
    // have to come from one returned object. Output that does not parse becomes an empty object.
    Json state() {
        auto r = ctl({"state"});
        auto j = platform::json::parse(r.standardOutput);
        return j ? *j : Json::object();
    }
};

TEST_F(SimDaemon, ChargesHoldsAndDischargesOnCommand) {
    // At the rate noted in the held-clock test, a percent takes about 60 ms at 600x, so at 60x the
    // climb from 50 past 51 takes about 0.6 seconds.
    start({"--speed", "60"});
    ASSERT_EQ(ctl({"plug", "96"}).exitCode, 0);
    ASSERT_EQ(ctl({"set", "level", "50"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return state()["battery"]["percentage"].get<double>() > 51.0; })) << "the level rises";
    EXPECT_TRUE(state()["battery"]["isCharging"].get<bool>());

    // This write stops the charging but leaves the adapter in: the battery current goes to about
    // zero and the mains carry exactly the system load.
    ASSERT_EQ(ctl({"smc", "write", "CH0B", "02"}).exitCode, 0);
    // One snapshot serves all the checks below, since input power and load are only comparable at
    // the same moment.
    Json held = state();
    EXPECT_NEAR(held["battery"]["amperage"].get<double>(), 0.0, 5.0);
    EXPECT_NEAR(held["adapter"]["inputPower"].get<double>(), held["system"]["load"].get<double>(), 0.1);
    EXPECT_EQ(held["smc"]["CH0B"], "02");
    double level = held["battery"]["percentage"].get<double>();

    // With this key set the battery drains although the adapter is still connected, which the
    // negative amperage and the connected flag show together.
    ASSERT_EQ(ctl({"smc", "write", "CHIE", "08"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return state()["battery"]["percentage"].get<double>() < level - 0.3; }))
        << "it falls on mains";
    Json draining = state();
    EXPECT_TRUE(draining["adapter"]["connected"].get<bool>());
    EXPECT_LT(draining["battery"]["amperage"].get<double>(), -500.0);
}

TEST_F(SimDaemon, BadCommandsExitTwoAndChangeNothing) {
    start();
    ASSERT_EQ(ctl({"smc", "write", "CH0B", "02"}).exitCode, 0);  // held, so the level stays put
    // Only these parts are compared. The whole state would differ between two calls anyway,
    // because the machine's time runs on.
    std::string before = state()["battery"]["percentage"].dump() + state()["adapter"].dump() + state()["smc"].dump();
    // A value out of range, an unknown verb, a write without its value, and no verb at all.
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"set", "level", "500"}, {"frobnicate"}, {"smc", "write", "CH0B"}, {}}) {
        auto r = ctl(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.size();
        EXPECT_FALSE(r.standardError.empty());
    }
    EXPECT_EQ(state()["battery"]["percentage"].dump() + state()["adapter"].dump() + state()["smc"].dump(), before);
    auto serveBad = runSim({"serve", "--speed", "0"});
    ASSERT_TRUE(serveBad);
    EXPECT_EQ(serveBad->exitCode, 2);
    // The command is well formed but nothing listens on that socket, which gives 1, while a
    // refused command line gives 2.
    auto noDaemon = runSim({"ctl", "--socket", (sandbox.root() / "none.sock").string(), "state"});
    ASSERT_TRUE(noDaemon);
    EXPECT_EQ(noDaemon->exitCode, 1);
}

TEST_F(SimDaemon, AHeldClockMovesOnlyInTheStepsATestGives) {
    start({"--speed", "600", "--clock", "held"});
    ASSERT_EQ(ctl({"plug", "96"}).exitCode, 0);
    ASSERT_EQ(ctl({"set", "level", "50"}).exitCode, 0);
    const Json before = state();
    EXPECT_EQ(before["clock"], "held");
    // At 600x a running machine would gain about a percent every 60 ms of wall time.
    EXPECT_FALSE(eventually([&] { return state()["time"] != before["time"]; }, std::chrono::seconds(1),
                            std::chrono::milliseconds(100), voltaro::testing::AtDeadline::giveUp))
        << "the held clock moved";
    // With the clock held the whole battery object can be compared, not just the level.
    EXPECT_EQ(state()["battery"], before["battery"]);

    ASSERT_EQ(ctl({"clock", "advance", "90"}).exitCode, 0);
    const Json stepped = state();
    // The step is in simulated seconds and is not multiplied by the speed: 90 adds 90, where
    // scaling by 600 would add 54000.
    EXPECT_NEAR(stepped["time"].get<double>(), before["time"].get<double>() + 90.0, 0.011);
    // A percent per 60 ms at 600x is one per 36 simulated seconds, so 90 seconds add about 2.5 and
    // the level ends near 52.5.
    EXPECT_GT(stepped["battery"]["percentage"].get<double>(), 51.0) << "ninety seconds of charging";

    ASSERT_EQ(ctl({"clock", "run"}).exitCode, 0);
    EXPECT_EQ(state()["clock"], "running");
    // Sixty simulated seconds pass in a tenth of a second at 600x.
    EXPECT_TRUE(eventually([&] { return state()["time"].get<double>() > stepped["time"].get<double>() + 60.0; }))
        << "running again";

    // A socket path of its own keeps this run clear of the daemon already serving, so the refusal
    // can only be about the clock value. The message must name the option.
    auto badClock = runSim({"serve", "--socket", (sandbox.root() / "other.sock").string(), "--clock", "frozen"});
    ASSERT_TRUE(badClock);
    EXPECT_EQ(badClock->exitCode, 2);
    EXPECT_NE(badClock->standardError.find("--clock"), std::string::npos) << badClock->standardError;
}

TEST_F(SimDaemon, PmsetStandInReadsAndSetsThroughTheToolsFolder) {
    start();
    sandbox.env().set("VOLTARO_SIM_SOCKET", socket().string());
    sandbox.env().set("VOLTARO_TOOLS_DIR", simToolsDir().string());
    auto custom = platform::runProcess({"/usr/bin/pmset", {"-g", "custom"}, std::nullopt, true});
    ASSERT_TRUE(custom) << custom.errorMessage();
    EXPECT_EQ(custom->exitCode, 0);
    const std::string& out = custom->standardOutput;
    auto battery = out.find("Battery Power:\n"), ac = out.find("AC Power:\n");
    ASSERT_NE(battery, std::string::npos) << out;
    ASSERT_NE(ac, std::string::npos) << out;
    EXPECT_NE(out.find("lowpowermode", battery), std::string::npos);
    EXPECT_NE(out.find("lowpowermode", ac), std::string::npos);

    // The battery flag changes one power source only, so the other must still read 0.
    auto set = platform::runProcess({"/usr/bin/pmset", {"-b", "lowpowermode", "1"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->exitCode, 0);
    EXPECT_EQ(state()["pmset"]["battery"]["lowpowermode"], 1);
    EXPECT_EQ(state()["pmset"]["ac"]["lowpowermode"], 0);
    // Both sources now hold 1, so the live listing below shows 1 whichever source the machine is
    // on.
    auto all = platform::runProcess({"/usr/bin/pmset", {"-a", "lowpowermode", "1"}});
    ASSERT_TRUE(all);
    auto live = platform::runProcess({"/usr/bin/pmset", {"-g", "live"}});
    ASSERT_TRUE(live);
    EXPECT_NE(live->standardOutput.find("lowpowermode         1"), std::string::npos) << live->standardOutput;

    // The value in force is 1, so either storing the 2 or falling back to 0 would show in the last
    // check.
    auto bad = platform::runProcess({"/usr/bin/pmset", {"-c", "lowpowermode", "2"}, std::nullopt, true});
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->exitCode, 0);
    EXPECT_FALSE(bad->standardOutput.empty());
    EXPECT_EQ(state()["pmset"]["ac"]["lowpowermode"], 1) << "a refused set changes nothing";
}

TEST_F(SimDaemon, StateFileKeepsTheMachineAcrossARestart) {
    fs::path file = sandbox.root() / "machine.json";
    start({"--state", file.string()});
    ASSERT_EQ(ctl({"set", "cycles", "777"}).exitCode, 0);
    ASSERT_EQ(ctl({"smc", "write", "CH0B", "02"}).exitCode, 0);
    // The first daemon has to exit before the file is checked and handed to the second, which then
    // starts from it with no further commands.
    EXPECT_EQ(stop(), 0);
    ASSERT_TRUE(fs::exists(file));
    start({"--state", file.string()});
    Json s = state();
    EXPECT_EQ(s["battery"]["cycleCount"], 777);
    EXPECT_EQ(s["smc"]["CH0B"], "02");
}

TEST_F(SimDaemon, PlatformBackendsOverTheSocket) {
    start({"--speed", "10"});
    // The backends are given no path here, so the variable has to be set before they are
    // installed.
    sandbox.env().set("VOLTARO_SIM_SOCKET", socket().string());
    ASSERT_TRUE(platform::sim::installBackends());

    auto connection = platform::smc::openConnection(platform::iokit::registry());
    ASSERT_TRUE(connection) << connection.errorMessage();
    // The same one-byte write that ctl makes with "smc write CH0B 02", built by hand as a key, a
    // command, a size and the first data byte.
    platform::smc::CallRecord write;
    write.setKey(platform::smc::fourCharCode("CH0B"));
    write.setCommand(platform::smc::kCommandWriteKey);
    write.setDataSize(1);
    write.value()[0] = 2;
    auto reply = platform::smc::call(**connection, write);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), platform::smc::kResultSuccess);
    // Read back through the control client, so the backend is not vouching for its own write.
    EXPECT_EQ(state()["smc"]["CH0B"], "02");

    auto battery = platform::iokit::registry().firstMatchingService("AppleSmartBattery");
    ASSERT_TRUE(battery);
    auto props = platform::iokit::registry().properties(*battery);
    ASSERT_TRUE(props);
    EXPECT_TRUE(platform::Value(*props)["Voltage"].isInt());

    platform::PollLoop loop;
    // Zero stands for no will-sleep message yet; the callback stores the notification id, which
    // the acknowledgement needs.
    std::atomic<std::intptr_t> pending{0};
    auto registration =
        platform::powerEvents().registerForSystemPower(loop, [&](std::uint32_t message, std::intptr_t id) {
            if (message == platform::SystemPowerMessage::SystemWillSleep) pending = id;
        });
    ASSERT_TRUE(registration);
    ASSERT_EQ(ctl({"sleep"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] {
        // The callback is delivered through this loop, so the wait has to turn it or the message
        // would never arrive.
        loop.runOnce(std::chrono::milliseconds(10));
        return pending.load() != 0;
    }));
    EXPECT_FALSE(state()["system"]["asleep"].get<bool>()) << "waits for the acknowledgement";
    // Acknowledging the stored id is what lets the machine sleep. The state is read once straight
    // afterwards, without polling.
    EXPECT_EQ((*registration)->allowPowerChange(pending), platform::iokit::kIOReturnSuccess);
    EXPECT_TRUE(state()["system"]["asleep"].get<bool>());
}

// The batched reads over the socket: one request each, with what the one-by-one reads give.
TEST_F(SimDaemon, BatchedReadsOverTheSocketEqualTheOneByOneReads) {
    start({"--clock", "held"});
    sandbox.env().set("VOLTARO_SIM_SOCKET", socket().string());
    ASSERT_TRUE(platform::sim::installBackends());
    auto& registry = platform::iokit::registry();
    const auto ownRequests = [&] {
        return state()["requests"]["byProcess"].value(std::to_string(::getpid()), std::int64_t{0});
    };

    const std::vector<std::string_view> keys = {"ChargingOverride", "ExternalConnected", "NoSuchKey"};
    auto before = ownRequests();
    auto named = registry.firstServiceProperties(platform::iokit::kSmartBatteryClass, keys);
    auto whole = registry.firstServiceProperties(platform::iokit::kSmartBatteryClass, {});
    EXPECT_EQ(ownRequests() - before, 2);
    ASSERT_TRUE(named) << named.errorMessage();
    ASSERT_TRUE(whole) << whole.errorMessage();
    auto entry = registry.firstMatchingService(platform::iokit::kSmartBatteryClass);
    ASSERT_TRUE(entry);
    EXPECT_EQ(named->entry, *entry);
    auto properties = registry.properties(*entry);
    ASSERT_TRUE(properties);
    EXPECT_EQ(platform::Value(whole->properties), platform::Value(*properties));
    for (auto key : keys) {
        const auto single = registry.property(*entry, key);
        const auto it = named->properties.find(key);
        ASSERT_EQ(it != named->properties.end(), single.has_value()) << key;
        if (single) {
            EXPECT_EQ(it->second, *single) << key;
        }
    }

    auto connection = platform::smc::openConnection(registry);
    ASSERT_TRUE(connection) << connection.errorMessage();
    std::vector<platform::smc::CallRecord> calls(4);
    const char* names[] = {"PDTR", "ZZZZ", "CH0B", "B0AC"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        calls[i].setKey(platform::smc::fourCharCode(names[i]));
        calls[i].setCommand(platform::smc::kCommandKeyInfo);
    }
    before = ownRequests();
    const auto batched = platform::smc::callAll(**connection, calls);
    EXPECT_EQ(ownRequests() - before, 1);
    ASSERT_EQ(batched.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto single = platform::smc::call(**connection, calls[i]);
        ASSERT_TRUE(single && batched[i]) << names[i];
        EXPECT_EQ(batched[i]->bytes, single->bytes) << names[i];
    }
    EXPECT_EQ(batched[1]->result(), platform::smc::kResultKeyNotFound);
    ASSERT_EQ(ctl({"fault", "smc-call-fails", "on"}).exitCode, 0);
    for (const auto& failed : platform::smc::callAll(**connection, calls)) EXPECT_FALSE(failed);
}

TEST_F(SimDaemon, BackendsFollowTheMachineAcrossADaemonRestart) {
    start();
    sandbox.env().set("VOLTARO_SIM_SOCKET", socket().string());
    ASSERT_TRUE(platform::sim::installBackends());
    platform::PollLoop loop;
    std::atomic<int> sourceChanges{0};
    std::atomic<std::intptr_t> pending{0};
    auto observer = platform::powerEvents().observePowerSourceChanges(loop, [&] { ++sourceChanges; });
    auto registration =
        platform::powerEvents().registerForSystemPower(loop, [&](std::uint32_t message, std::intptr_t id) {
            if (message == platform::SystemPowerMessage::SystemWillSleep) pending = id;
        });
    ASSERT_TRUE(registration);
    auto turn = [&] { loop.runOnce(std::chrono::milliseconds(10)); };

    // The second daemon listens on the same socket path, but it is a new process that knows
    // nothing of the observer and registration made above.
    EXPECT_EQ(stop(), 0);
    start();
    // The observer hears the new daemon without making a call of its own; the level keeps
    // changing until its link is back.
    int nudge = 0;
    EXPECT_TRUE(eventually([&] {
        turn();
        // The two levels alternate (41, 43, 41 and so on) so that every command is a real change;
        // setting one value again would leave nothing to report.
        if (sourceChanges == 0) ctl({"set", "level", ++nudge % 2 ? "41" : "43"});
        return sourceChanges > 0;
    })) << "power-source notices after the restart";

    // The first call after the reopen registers with the new daemon again.
    EXPECT_TRUE(platform::powerEvents().providingPowerSource());
    ASSERT_EQ(ctl({"sleep"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] {
        turn();
        return pending.load() != 0;
    })) << "will-sleep after the restart";
    EXPECT_EQ((*registration)->allowPowerChange(pending), platform::iokit::kIOReturnSuccess);
    EXPECT_TRUE(state()["system"]["asleep"].get<bool>());
}

TEST_F(SimDaemon, SlowReplyFaultHoldsTheMachinesAnswersButNotItsControl) {
    start();
    ASSERT_EQ(ctl({"fault", "slow-reply", "on"}).exitCode, 0);
    // The link gives up on a call after one second, and the fault holds the reply for longer than
    // that.
    auto link = platform::sim::connectSocket(socket(), std::chrono::milliseconds(1000));
    ASSERT_TRUE(link);
    auto slow = (*link)->call("registry.match", Json{{"class", "AppleSmartBattery"}});
    ASSERT_FALSE(slow);
    // The error has to be the timeout and not some other failure of the link.
    EXPECT_NE(slow.errorMessage().find("in time"), std::string::npos) << slow.errorMessage();
    EXPECT_EQ(ctl({"fault", "slow-reply", "off"}).exitCode, 0) << "control is not slowed";
    // The same link is used again after its timeout, so a late reply to the first call must not be
    // taken for the answer to this one.
    auto quick = (*link)->call("registry.match", Json{{"class", "AppleSmartBattery"}});
    ASSERT_TRUE(quick) << quick.errorMessage();
    EXPECT_EQ(quick->size(), 1u);
}

TEST_F(SimDaemon, IntelPresetServesTheIntelKeyMap) {
    start({"--machine", "intel"});
    Json s = state();
    EXPECT_EQ(s["machine"]["preset"], "intel");
    EXPECT_EQ(s["machine"]["arch"], "x86_64");
    // Keys are four characters long, so this one is stored with a trailing blank and has to be
    // looked up with it.
    EXPECT_TRUE(s["smc"].contains("BC0 "));
    EXPECT_FALSE(s["smc"].contains("CH0B"));
    ASSERT_EQ(ctl({"smc", "write", "BC0", "02"}).exitCode, 0) << "three characters get the trailing blank";
    EXPECT_EQ(state()["smc"]["BC0 "], "02");
    EXPECT_TRUE(state()["charging"]["inhibited"].get<bool>());
}

// The "policies" archive of the charging preferences: (reason, soclimit) of each policy.
std::vector<std::pair<std::string, std::uint64_t>> chargingPolicies(const fs::path& file) {
    // A missing file, one that does not parse and one without policies all give an empty list. A
    // caller that cares which it is must check that the file exists.
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::string bytes = readAll(file);
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return out;
    char* data = nullptr;
    uint64_t length = 0;
    // The value is itself a whole property list stored as data, so it is taken out as bytes and
    // parsed a second time.
    if (plist_t policies = plist_dict_get_item(root, "policies")) plist_get_data_val(policies, &data, &length);
    plist_t archive = nullptr;
    if (data) plist_from_memory(data, static_cast<uint32_t>(length), &archive);
    // libplist hands out an allocated copy that the caller frees; the parsed archive does not
    // depend on it. Freeing null is harmless when there was no such entry.
    std::free(data);
    // A keyed archive keeps its objects in one flat array, and they refer to each other by index
    // into it.
    plist_t objects = archive ? plist_dict_get_item(archive, "$objects") : nullptr;
    for (uint32_t i = 0; objects && i < plist_array_get_size(objects); ++i) {
        plist_t item = plist_array_get_item(objects, i);
        // The array also holds strings, class records and other objects; a dictionary with a
        // soclimit is what counts as a policy.
        if (plist_get_node_type(item) != PLIST_DICT || !plist_dict_get_item(item, "soclimit")) continue;
        uint64_t reasonIndex = 0, limit = 0;
        // The reason is a reference, not text: an index of 3 means the string is the element at 3
        // of the same array. The limit is stored in place as a number.
        plist_get_uid_val(plist_dict_get_item(item, "reason"), &reasonIndex);
        plist_get_uint_val(plist_dict_get_item(item, "soclimit"), &limit);
        char* reason = nullptr;
        plist_get_string_val(plist_array_get_item(objects, static_cast<uint32_t>(reasonIndex)), &reason);
        out.emplace_back(reason ? reason : "", limit);
        std::free(reason);
    }
    // Items fetched from a dictionary or array belong to their root, so freeing the two roots
    // releases everything read above.
    if (archive) plist_free(archive);
    plist_free(root);
    return out;
}

TEST_F(SimDaemon, ChargingPreferencesFollowTheSystemChargeLimit) {
    start({"--machine", "apple-silicon-26.4"});
    fs::path file = sandbox.systemRoot() / "Library/Preferences/com.apple.powerd.charging.plist";
    // The file is written apart from any command's reply, so its presence and each later change
    // are polled for.
    ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
    EXPECT_TRUE(chargingPolicies(file).empty()) << "no limit, no optimised charging";
    ASSERT_EQ(ctl({"set", "limit", "85"}).exitCode, 0);
    using Policies = std::vector<std::pair<std::string, std::uint64_t>>;
    EXPECT_TRUE(eventually([&] { return chargingPolicies(file) == Policies{{"manualChargeLimit", 85}}; }));
    ASSERT_EQ(ctl({"set", "optimized", "on"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return chargingPolicies(file).size() == 2; }));
    EXPECT_EQ(chargingPolicies(file).back().first, "smartChargingLearning");
}

TEST_F(SimDaemon, ChargingPoliciesAreWrittenAsToldUntilTheyFollowAgain) {
    start({"--machine", "apple-silicon-26.4"});
    fs::path file = sandbox.systemRoot() / "Library/Preferences/com.apple.powerd.charging.plist";
    using Policies = std::vector<std::pair<std::string, std::uint64_t>>;
    ASSERT_EQ(ctl({"set", "limit", "85"}).exitCode, 0);
    // Both limits differ from the machine's 85, so the list shows where it came from. The helper
    // reads only reason and limit, so the terminated policy is listed like the other.
    ASSERT_EQ(ctl({"charging-policies", "manualChargeLimit:70", "smartCharge:80:terminated"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] {
        return chargingPolicies(file) == Policies{{"manualChargeLimit", 70}, {"smartCharge", 80}};
    }));
    // This limit must stay out of the file while the given policies stand, and turns up only after
    // "follow" at the end.
    ASSERT_EQ(ctl({"set", "limit", "90"}).exitCode, 0);
    ASSERT_EQ(ctl({"charging-policies", "file", "xml"}).exitCode, 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_TRUE(eventually([&] { return readAll(file).rfind("<?xml", 0) == 0; }));
    auto xml = platform::plist::parse(readAll(file));
    ASSERT_TRUE(xml) << xml.errorMessage();
    const platform::Data* archived = (*xml)["policies"].dataPtr();
    ASSERT_TRUE(archived);
    const std::string archive(archived->begin(), archived->end());
    EXPECT_EQ(archive.rfind("<?xml", 0), 0u) << "the archive inside is XML too";
    EXPECT_NE(archive.find("<string>manualChargeLimit</string>"), std::string::npos)
        << "the written policies, not the machine's limit";
    ASSERT_EQ(ctl({"charging-policies", "file", "missing"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return !fs::exists(file); }));
    ASSERT_EQ(ctl({"charging-policies", "file", "garbage"}).exitCode, 0);
    // The existence check is needed because an absent file, left by the step before, would also
    // give an empty list.
    EXPECT_TRUE(eventually([&] { return fs::exists(file) && chargingPolicies(file).empty(); }));
    ASSERT_EQ(ctl({"charging-policies"}).exitCode, 0);
    ASSERT_EQ(ctl({"charging-policies", "follow"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return chargingPolicies(file) == Policies{{"manualChargeLimit", 90}}; }));
}

TEST_F(SimDaemon, WatchPrintsALinePerSecond) {
    start();
    // The watch command does not end by itself. Cutting it off after 1.5 seconds leaves time for
    // at least one line, and the timeout is the expected outcome.
    auto r = runSim({"ctl", "--socket", socket().string(), "watch"}, std::chrono::milliseconds(1500));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_NE(r->standardOutput.find("level="), std::string::npos) << r->standardOutput;
    EXPECT_NE(r->standardOutput.find("CH0B="), std::string::npos);
}

TEST_F(SimDaemon, OpenStandInAndDesktopCommandsShowUnderUi) {
    start();
    sandbox.env().set("VOLTARO_SIM_SOCKET", socket().string());
    sandbox.env().set("VOLTARO_TOOLS_DIR", (voltaro::testing::buildDir() / "sim-tools").string());
    auto opened = platform::runProcess({"/usr/bin/open", {"-g", "https://example.com/notes"}});
    ASSERT_TRUE(opened) << opened.errorMessage();
    EXPECT_EQ(opened->exitCode, 0) << opened->standardError;
    auto nothing = platform::runProcess({"/usr/bin/open", {}});
    ASSERT_TRUE(nothing);
    EXPECT_NE(nothing->exitCode, 0);

    ASSERT_EQ(ctl({"appearance", "dark"}).exitCode, 0);
    ASSERT_EQ(ctl({"screen", "1440", "900", "inset", "32"}).exitCode, 0);
    Json ui = state()["ui"];
    EXPECT_EQ(ui["opened"], Json::array({"https://example.com/notes"}));
    EXPECT_EQ(ui["appearance"], "dark");
    // The inset comes off the top of the screen: 900 - 32 = 868.
    EXPECT_EQ(ui["screen"]["visibleFrame"]["height"], 868);
    EXPECT_EQ(ui["screen"]["topInset"], 32);
}

}  // namespace
