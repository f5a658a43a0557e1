// Admission under attack, as a hostile local user of the same uid would try it: handing a
// connection to a child across the exec of the authorised program, reusing the pid of a peer
// whose admission stalled, holding every place with idle connections, and flooding and forging
// the log with refused connections. The authorised program is admission_authorised_peer, named
// through VOLTARO_HELPER_AUTHORIZED_CLIENTS as the helper reads it when not root.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <numeric>
#include <regex>

#include "platform/ipc/peer_holders.h"
#include "platform/process.h"
#include "tests/ipc/link_fixture.h"
#include "tests/support/descriptor_holder.h"

namespace {

using namespace voltaro::testing::link;

const fs::path kAttacker = VOLTARO_ADMISSION_PEER;
const fs::path kAuthorised = VOLTARO_AUTHORISED_PEER;
const fs::path kClient = VOLTARO_IPC_TEST_PEER;

class AdmissionAttackTest : public HelperLinkTest {
protected:
    // The helper's own policy, from an empty embedded list and the variable.
    ipc::AdmissionPolicy helperPolicy(const std::vector<fs::path>& authorised) {
        std::string list;
        for (const auto& path : authorised) list += (list.empty() ? "" : ":") + path.string();
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", list);
        return ipc::AdmissionPolicy::forHelper(Dictionary{}, /*runningAsRoot=*/false);
    }

    void startServerWith(ipc::AdmissionPolicy policy, const ipc::Listener::Limits& limits,
                         ipc::ListenerDelegate* asked = nullptr) {
        delegate = std::make_unique<ExportTo>(dispatcher);
        listener = std::make_unique<ipc::Listener>(loop, kHelperMachServiceName, std::move(policy));
        listener->setLimits(limits);
        listener->setDelegate(asked ? asked : delegate.get());
        auto started = listener->resume();
        ASSERT_TRUE(started) << started.errorMessage();
        loopThread = std::thread([this] { loop.run(); });
    }

    // `ipc_test_peer ping` as the application would call: "reply ..." when it was served.
    std::string pingFromClient() {
        auto r = runProcess({.executable = kClient.string(),
                             .arguments = {"ping", socketPath().string()},
                             .timeout = std::chrono::seconds(20),
                             .mapToolPath = false});
        return r ? r->standardOutput : "cannot run: " + r.errorMessage();
    }

    // The line the attacker's child prints ("admitted" or "refused"), or nothing after 20 s.
    std::string awaitReport(const fs::path& out) {
        std::string report;
        bool reported = eventually(
            [&] {
                report = readFile(out);
                return report.find('\n') != std::string::npos;
            },
            20s);
        return reported ? report : std::string();
    }

    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

ipc::Listener::Limits everyRefusalLogged() {
    ipc::Listener::Limits limits;
    limits.refusalLog.linesPerWindow = 1'000'000;
    return limits;
}

TEST_F(AdmissionAttackTest, AConnectionHandedToAChildAcrossTheExecOfTheAuthorisedProgramIsAlwaysRefused) {
    // This test program is authorised too, for the connections it queues ahead of the attacker's.
    startServerWith(helperPolicy({kAuthorised, kClient, paths::executablePath()}), everyRefusalLogged());
    constexpr int kTries = 200;
    constexpr int kQueuedAhead = 5;
    int refused = 0, refusedByHolders = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // Connections queued ahead of the attacker's, each searched and refused (a child of this
        // process holds them too), stretch the time until the attacker's is examined past its exec.
        std::vector<std::unique_ptr<RawSocket>> ahead;
        for (int i = 0; i < kQueuedAhead; ++i) ahead.push_back(std::make_unique<RawSocket>(socketPath()));
        voltaro::testing::DescriptorHolder holder;
        const fs::path out = sandbox.root() / "handoff.log";
        voltaro::testing::Process attacker(
            kAttacker,
            {"handoff", socketPath().string(), kAuthorised.string(), attempt % 2 ? "inherit" : "close-on-exec"}, out);
        ASSERT_TRUE(attacker.started());
        const std::string outcome = awaitReport(out);
        ASSERT_FALSE(outcome.empty()) << "the attacker's child never reported";
        ASSERT_EQ(outcome, "refused\n") << "the child that kept the connection was served";
        ++refused;
        const std::string attackerLine = "refused connection: pid " + std::to_string(attacker.pid()) + " uid ";
        for (const auto& line : log.lines()) {
            if (line.find(attackerLine) != std::string::npos &&
                (line.find("is also held by pid") != std::string::npos ||
                 line.find("does not hold its end") != std::string::npos)) {
                ++refusedByHolders;
                break;
            }
        }
        attacker.stop();
        holder.release();
    }
    EXPECT_EQ(refused, kTries);
    EXPECT_TRUE(service.calls().empty());
    // Most attacks reached admission after the exec, when the authorised program ran at the pid,
    // and were refused by the holder check rather than by the executable.
    RecordProperty("refusedByHolders", refusedByHolders);
    EXPECT_GE(refusedByHolders, kTries / 2) << "the attack rarely reached the window it aims at";

    // The honest client is still served, on its first connection.
    auto honest = pingFromClient();
    EXPECT_EQ(honest.rfind("reply ", 0), 0u) << honest;
}

// A connection passed in a socket message is in no descriptor table while it is in flight, so
// the holder search sees the authorised program alone; the process that takes it out afterwards
// writes with its own pid, and is refused whether or not connections queue ahead of it.
class InFlightDescriptorTest : public AdmissionAttackTest, public ::testing::WithParamInterface<int> {};

TEST_P(InFlightDescriptorTest, IsRefusedEveryTime) {
    const int queuedAhead = GetParam();
    startServerWith(helperPolicy({kAuthorised, kClient, paths::executablePath()}), everyRefusalLogged());
    constexpr int kTries = 20;
    int refused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        std::vector<std::unique_ptr<RawSocket>> ahead;
        for (int i = 0; i < queuedAhead; ++i) ahead.push_back(std::make_unique<RawSocket>(socketPath()));
        voltaro::testing::DescriptorHolder holder;
        const fs::path out = sandbox.root() / ("inflight-" + std::to_string(attempt) + ".log");
        voltaro::testing::Process attacker(kAttacker, {"inflight", socketPath().string(), kAuthorised.string()}, out);
        ASSERT_TRUE(attacker.started());
        const std::string outcome = awaitReport(out);
        ASSERT_FALSE(outcome.empty()) << "the attacker's child never reported";
        EXPECT_EQ(outcome, "refused\n") << "the process that took the connection out of flight was served";
        refused += outcome == "refused\n";
        attacker.stop();
        holder.release();
    }
    EXPECT_EQ(refused, kTries);
    EXPECT_TRUE(service.calls().empty());
    EXPECT_TRUE(log.contains("not by the admitted process")) << "refused for another reason than the writer";

    auto honest = pingFromClient();
    EXPECT_EQ(honest.rfind("reply ", 0), 0u) << honest;
}

INSTANTIATE_TEST_SUITE_P(QueuedAhead, InFlightDescriptorTest, ::testing::Values(0, 5),
                         [](const auto& info) { return "With" + std::to_string(info.param) + "Queued"; });

TEST_F(AdmissionAttackTest, TheAuthorisedClientIsAdmittedAtOnce) {
    startServerWith(helperPolicy({kClient}), {});
    for (int i = 0; i < 5; ++i) {
        auto honest = pingFromClient();
        EXPECT_EQ(honest.rfind("reply ", 0), 0u) << honest;
    }
    EXPECT_EQ(service.calls().size(), 5u);
}

// Admission runs on the listener's worker; the delegate is asked on the loop once it passed.
class LoopRecordingDelegate final : public ipc::ListenerDelegate {
public:
    LoopRecordingDelegate(PollLoop& loop, std::shared_ptr<ipc::ExportedObject> object)
        : m_loop(loop), m_object(std::move(object)) {}
    bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& connection) override {
        onLoop = m_loop.isCurrent();
        peer = connection.peer();
        connection.setExportedObject(m_object);
        asked.notify();
        return true;
    }
    Waiter asked;
    std::atomic<bool> onLoop{false};
    ipc::PeerInfo peer;  // written before `asked` is notified

private:
    PollLoop& m_loop;
    std::shared_ptr<ipc::ExportedObject> m_object;
};

TEST_F(AdmissionAttackTest, TheDelegateIsAskedOnTheLoopAfterAdmission) {
    LoopRecordingDelegate recording(loop, dispatcher);
    startServerWith(helperPolicy({kClient}), {}, &recording);
    auto honest = pingFromClient();
    EXPECT_EQ(honest.rfind("reply ", 0), 0u) << honest;
    ASSERT_TRUE(recording.asked.waitFor(1));
    EXPECT_TRUE(recording.onLoop) << "the delegate was asked off the listener's loop";
    EXPECT_EQ(recording.peer.executable, kClient);
    stopServer();  // before the delegate goes
}

// A user's idle connections beyond a few are closed after the idle time-out, either by the
// periodic sweep or when that user's next peer needs the place.
struct IdleCase {
    const char* name;
    platform::Duration sweepInterval;
};

class IdleConnectionsTest : public AdmissionAttackTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleConnectionsTest, SeventeenIdleConnectionsOfOneUserDoNotLockTheApplicationOut) {
    const bool sweeps = GetParam().sweepInterval < 1s;
    ipc::Listener::Limits limits;
    limits.idleTimeout = 1500ms;  // longer than opening the seventeen takes
    limits.idleKeptPerUser = 4;
    limits.idleSweepInterval = GetParam().sweepInterval;
    startServerWith(helperPolicy({paths::executablePath(), kClient}), limits);
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (std::size_t i = 0; i < 17; ++i) {
        idle.push_back(std::make_unique<RawSocket>(socketPath()));
        ASSERT_TRUE(idle.back()->valid());
        // One at a time, so their order is known.
        if (i < 16) {
            ASSERT_TRUE(eventually([&] { return listener->connectionCount() == i + 1; }));
        }
    }
    EXPECT_TRUE(eventually([&] { return idle.back()->closedByServer(); }))
        << "a 17th connection of one user was served";
    idle.pop_back();
    // Before the time-out the places belong to the idle connections ...
    auto closed = [&] {
        return std::count_if(idle.begin(), idle.end(), [](auto& socket) { return socket->closedByServer(); });
    };
    EXPECT_EQ(closed(), 0);
    if (sweeps) {
        // ... after it the sweep keeps the newest four and closes the twelve older ones ...
        EXPECT_TRUE(eventually([&] { return closed() == 12; }, 10s));
    }
    // ... and the application is served.
    std::string reply;
    EXPECT_TRUE(eventually(
        [&] {
            reply = pingFromClient();
            return reply.rfind("reply ", 0) == 0;
        },
        10s))
        << reply;
    // Either the sweep made room, or the application's connection took the oldest idle one's place.
    const std::size_t firstKept = sweeps ? 12 : 1;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_EQ(idle[i]->closedByServer(), i < firstKept) << "connection " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleConnectionsTest,
                         ::testing::Values(IdleCase{"ClosedBySweep", 100ms}, IdleCase{"PlaceTakenOnDemand", 1h}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdmissionAttackTest, AFloodOfRefusalsWritesAFewLinesAndForgesNone) {
    startServerWith(helperPolicy({kAuthorised}), {});
    // A client whose own path carries a line of its own making.
    const fs::path forger = sandbox.root() / "peer\n[XPC] admitted connection of pid 1 uid 0 path Voltaro";
    fs::copy_file(kAttacker, forger);
    constexpr int kConnections = 10'000;
    auto flood = runProcess({.executable = forger.string(),
                             .arguments = {"flood", socketPath().string(), std::to_string(kConnections), "48"},
                             .timeout = std::chrono::seconds(120),
                             .mapToolPath = false});
    ASSERT_TRUE(flood) << flood.errorMessage();
    EXPECT_EQ(flood->standardOutput, "closed " + std::to_string(kConnections) + "\n") << flood->standardError;
    stopServer();  // the summaries of windows still open are written now

    std::size_t bytes = 0, lines = 0, summarised = 0;
    const std::regex summary(R"(… and (\d+) more of )");
    for (const auto& line : log.lines()) {
        bytes += line.size() + 1;
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a line spans two: " << line;
        EXPECT_NE(line.rfind("[XPC] admitted", 0), 0u) << "forged: " << line;
        if (line.rfind("[XPC] refused connection: ", 0) != 0) continue;
        std::smatch match;
        if (std::regex_search(line, match, summary))
            summarised += std::stoul(match[1]);
        else
            ++lines;
    }
    EXPECT_EQ(lines + summarised, static_cast<std::size_t>(kConnections)) << "every refusal is logged or counted";
    RecordProperty("logBytes", static_cast<int>(bytes));
    EXPECT_LT(bytes, 4096u) << "the flood wrote " << bytes << " bytes of log";
    EXPECT_GT(summarised, 0u);
    EXPECT_TRUE(log.contains("path " + sandbox.root().string() + "/peer\\n[XPC] admitted connection"))
        << "the forger's path is not shown escaped";
}

// The peer of a stalled admission exited and the authorised program now runs at its pid, while a
// child of the peer holds the connection. Taking a given pid needs ns_last_pid (root here).
struct ReusedPidCase {
    const char* name;
    // As the listener takes it at accept. Without it only the holder check can tell.
    bool acceptTimeKnown;
    const char* errorFragment;  // nullptr: any refusal
};

class PidReuseTest : public ::testing::TestWithParam<ReusedPidCase> {};

std::unique_ptr<voltaro::testing::Process> startAtPid(pid_t wanted, const fs::path& log) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        {
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            last << (wanted - 1) << std::flush;
            if (!last) return nullptr;
        }
        auto process = std::make_unique<voltaro::testing::Process>(kAuthorised, std::vector<std::string>{"sleep"}, log);
        if (process->pid() == wanted) return process;
    }
    return nullptr;
}

TEST_P(PidReuseTest, IsRefused) {
    const auto& c = GetParam();
    voltaro::testing::Sandbox sandbox;
    const fs::path socket = sandbox.runtimeDir() / "reuse.sock";
    auto listening = ipc::listenUnixSocket(socket, 8);
    ASSERT_TRUE(listening) << listening.errorMessage();
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t peer = ::fork();
    if (peer == 0) {
        // The peer connects, leaves the connection to a child that waits to be released, and exits.
        auto connected = ipc::connectUnixSocket(socket);
        if (!connected) ::_exit(1);
        if (::fork() == 0) {
            char byte;
            ::close(release[1]);
            while (::read(release[0], &byte, 1) < 0) {
            }
            ::_exit(0);
        }
        ::_exit(0);
    }
    ASSERT_GT(peer, 0);
    ::close(release[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int accepted = ::accept4(*listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const auto acceptedAt = ipc::ticksSinceBoot();

    // The admission stalls here; meanwhile the peer's pid goes to the authorised program.
    auto reused = startAtPid(peer, sandbox.root() / "reused.log");
    if (reused) {
        EXPECT_TRUE(voltaro::testing::eventually([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(peer) + "/exe", ec) == kAuthorised;
        }));
        ipc::IdentifyOptions options;
        if (c.acceptTimeKnown) options.acceptedAtTicks = acceptedAt;
        auto identified = ipc::identifyPeer(accepted, options);
        ASSERT_FALSE(identified) << "the program that took the pid was identified as the peer";
        if (c.errorFragment) {
            EXPECT_NE(identified.errorMessage().find(c.errorFragment), std::string::npos) << identified.errorMessage();
        }
    }
    ::close(release[1]);
    ::close(accepted);
    ::close(*listening);
    if (!reused) GTEST_SKIP() << "this process cannot choose the next pid (ns_last_pid)";
}

INSTANTIATE_TEST_SUITE_P(Cases, PidReuseTest,
                         ::testing::Values(ReusedPidCase{"AcceptTimeKnown", true, nullptr},
                                           ReusedPidCase{"OnlyTheHolderCheckTells", false, "is also held by pid"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
