// The helper link as a boundary: admission, hostile input, stalled peers, the socket file.
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include "tests/support/root_scratch.h"
#include "platform/process.h"
#include "tests/ipc/link_fixture.h"

namespace {

using namespace voltaro::testing::link;

TEST_F(HelperLinkTest, AnotherExecutableIsRefusedBeforeAnyRequestIsRead) {
    // The only authorised path is /usr/bin/true, so this test process is the stranger. With
    // OwnershipCheck::None the path alone decides, not who owns the file.
    startServer(ipc::AdmissionPolicy{{"/usr/bin/true"}, ipc::OwnershipCheck::None});
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    proxy->postDarwinNotification("com.voltaro.attack", [&](bool) { ++replies; });
    ASSERT_TRUE(events.invalidations.waitFor(1));
    // A failed ASSERT ends the test here, so errorTexts[0] is not read when no error came.
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("refused"), std::string::npos) << events.errorTexts[0];
    EXPECT_EQ(replies, 0);
    // The service records a call before it answers, so an empty list shows that the request never
    // reached it, not merely that a reply was lost.
    EXPECT_TRUE(service.calls().empty());
    // Client and server share this process, so the pid, uid and path in the log line are the
    // test's own.
    std::string expected = "refused connection: pid " + std::to_string(::getpid()) + " uid " +
                           std::to_string(::getuid()) + " path " + paths::executablePath().string();
    EXPECT_TRUE(log.contains(expected)) << "no log line with " << expected;
}

struct HostileInput {
    const char* name;
    std::function<std::string()> bytes;
    // Set where the bytes alone leave the server waiting: 50 bytes of an announced 100 are only a
    // slow client until the end of the stream shows that the rest will not come.
    bool thenShutdown;
};

TEST_F(HelperLinkTest, HostileFramesCloseOnlyTheirOwnConnection) {
    startServer();
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    ASSERT_TRUE(pingsBack(*proxy));
    const std::vector<HostileInput> cases = {
        {"garbage body", [] { return frameOf(std::string("\xc1\xc1\xc1 not msgpack", 16)); }, false},
        {"frame too long", [] { return lengthPrefix(0xFFFFFFFFu) + "x"; }, false},
        {"frame just over the limit", [] { return lengthPrefix(ipc::kMaxFrameBytes + 1); }, false},
        {"truncated frame then end of stream", [] { return lengthPrefix(100) + std::string(50, 'a'); }, true},
        {"empty frame", [] { return lengthPrefix(0); }, false},
        {"deeply nested arrays", [] { return frameOf(std::string(200000, '\x91') + '\xc0'); }, false},
        {"array count larger than the frame", [] { return frameOf(std::string("\xdd\xff\xff\xff\xff", 5)); }, false},
        {"not a map",
         [] {
             // A valid document, so the refusal has to come from the demand for a map and not from
             // the parser.
             return frameOf(Json::array({1, 2}));
         },
         false},
        {"request without id",
         [] {
             // Selector and arguments are those of a good ping, which leaves the absent id as the
             // sole defect.
             return frameOf(Json{{"sel", "pingWithReply:"}, {"args", Json::array()}});
         },
         false},
        {"request with id 0", [] { return frameOf(ipc::requestDocument(0, "pingWithReply:", Json::array())); }, false},
        {"reply frame from a client", [] { return frameOf(ipc::replyDocument(1, Json::array())); }, false},
        {"trailing bytes",
         [] {
             // The extra byte is added before framing, so the length prefix covers it and it
             // cannot be taken for the start of a next frame.
             return frameOf(json::toMessagePack(ipc::requestDocument(1, "pingWithReply:", Json::array())) +
                            std::string(1, '\0'));
         },
         false},
    };
    // Each case gets a fresh raw connection, and the long-lived client is pinged after it, so a
    // disturbance is pinned to the case just run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket raw(socketPath());
        ASSERT_TRUE(raw.valid());
        raw.send(c.bytes());
        if (c.thenShutdown) raw.shutdownWrite();
        EXPECT_TRUE(eventually([&] { return raw.closedByServer(); })) << "the server kept the connection open";
        EXPECT_TRUE(pingsBack(*proxy)) << "another connection was disturbed";
    }
    // A ping can succeed after a break, so the counts are checked too: the client must have seen
    // no interruption and no error during the whole series.
    EXPECT_EQ(events.interruptions.count(), 0);
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, OneUserCannotTakeEveryConnection) {
    startServer();
    std::vector<std::unique_ptr<RawSocket>> held;
    // Nothing is sent on these sockets: being connected is enough to take a place.
    for (std::size_t i = 0; i < ipc::Listener::kMaxConnectionsPerUser; ++i) {
        held.push_back(std::make_unique<RawSocket>(socketPath()));
        ASSERT_TRUE(held.back()->valid());
    }
    // The admitted ones stay; the next one of the same user is refused and closed.
    RawSocket extra(socketPath());
    // Connecting succeeds even for the one too many. The refusal shows only afterwards, as a
    // close.
    ASSERT_TRUE(extra.valid());
    EXPECT_TRUE(eventually([&] { return extra.closedByServer(); }));
    // The number is written out in the text, so a change of kMaxConnectionsPerUser has to be made
    // here as well.
    EXPECT_TRUE(eventually([&] { return log.contains("already has 16 connections"); }));
    for (auto& socket : held) EXPECT_FALSE(socket->closedByServer());
    // A place freed is a place again.
    held.pop_back();
    // The server may notice the closed socket only after the next client has arrived, and that
    // client is then refused. So the whole attempt is repeated, each time with a new connection.
    EXPECT_TRUE(eventually([&] {
        ipc::Connection again(kHelperMachServiceName);
        again.resume();
        // Shared with the callbacks, so that one arriving after this attempt has returned still
        // finds them alive.
        auto ended = std::make_shared<Waiter>();
        auto replied = std::make_shared<std::atomic<bool>>(false);
        auto proxy = makeHelperProxy(again, [ended](const Error&) { ended->notify(); });
        proxy->ping([ended, replied](std::string) {
            *replied = true;
            ended->notify();
        });
        // An error wakes the wait as well, so a refused attempt ends without using up the
        // ten-second default, and the flag tells a reply from an error.
        return ended->waitFor(1) && *replied;
    }));
}

TEST_F(HelperLinkTest, AStalledHalfFrameDoesNotDelayOtherClients) {
    startServer();
    RawSocket stalled(socketPath());
    ASSERT_TRUE(stalled.valid());
    std::string frame = frameOf(ipc::requestDocument(1, "pingWithReply:", Json::array()));
    stalled.send(frame.substr(0, 2));  // half a length prefix
    // The second peer stalls inside the body, where the first stalls inside the length prefix, so
    // both waiting states of the reader are covered.
    RawSocket stalledBody(socketPath());
    stalledBody.send(frame.substr(0, frame.size() - 1));  // all but the last byte

    client = connect(events);
    auto proxy = proxyFor(*client, events);
    Waiter done;
    // All the pings are sent without waiting for replies. If the server blocked on either stalled
    // peer, the five-second wait below would run out.
    for (int i = 0; i < 100; ++i) proxy->ping([&](std::string) { done.notify(); });
    EXPECT_TRUE(done.waitFor(100, std::chrono::seconds(5)));
    EXPECT_FALSE(stalled.closedByServer()) << "a slow client is not a broken one";
    EXPECT_FALSE(stalledBody.closedByServer());
    // The last byte completes the stalled request, which is then served.
    stalledBody.send(frame.substr(frame.size() - 1));
    // The 100 pings and the completed request make 101. The two bytes of the other stalled peer
    // add nothing.
    EXPECT_TRUE(eventually([&] { return service.calls().size() == 101; }));
}

TEST_F(HelperLinkTest, AStaleSocketIsReplacedAndALiveOneIsLeftAlone) {
    // A socket file left by a helper that died: bound, then closed without unlinking.
    fs::create_directories(socketPath().parent_path());
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    startServer();
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass as one.
    ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The file mode lets any user connect; who is served is left to the admission policy.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    EXPECT_TRUE(pingsBack(*proxy));

    // This loop is never run: resume() reports the refusal directly as its result.
    PollLoop otherLoop;
    ipc::Listener second(otherLoop, socketPath(), selfPolicy());
    auto refused = second.resume();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.errorMessage().find("another listener"), std::string::npos) << refused.errorMessage();
    EXPECT_TRUE(pingsBack(*proxy)) << "the second listener disturbed the first";
}

TEST_F(HelperLinkTest, AFileThatIsNotASocketIsNeverReplaced) {
    fs::create_directories(socketPath().parent_path());
    { std::ofstream(socketPath()) << "precious"; }
    ipc::Listener listenerAtFile(loop, socketPath(), selfPolicy());
    auto refused = listenerAtFile.resume();
    ASSERT_FALSE(refused);
    // The content is a single word, so one extraction reads all of it, and a file emptied or
    // replaced would give another text.
    std::ifstream in(socketPath());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
}

TEST_F(HelperLinkTest, TheSocketDirectoryIsCreatedWithADaemonsPermissions) {
    // The listener below is given a service name and not a path, so its folder comes from this
    // variable, which is therefore set first.
    sandbox.env().set("VOLTARO_RUNTIME_DIR", (sandbox.root() / "run" / "voltaro").string());
    ipc::Listener l(loop, kHelperMachServiceName, selfPolicy());
    ASSERT_TRUE(l.resume());
    struct stat st {};
    ASSERT_EQ(::stat((sandbox.root() / "run" / "voltaro").c_str(), &st), 0);
    // Others may pass through the folder to reach the socket, but only its owner may add, remove
    // or swap entries.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::lstat(l.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    l.invalidate();
    EXPECT_FALSE(fs::exists(l.socketPath())) << "an invalidated listener leaves its socket behind";
}

}  // namespace

namespace {

// As root, the authorised path must be a root-owned file in root-owned directories that no one
// else may write. The client here is a copy of the peer program at the authorised path.
class RootAdmissionTest : public HelperLinkTest {
protected:
    void SetUp() override {
        // The base runs first because googletest calls TearDown even after a skip in SetUp, and
        // TearDown hands over to the base too.
        HelperLinkTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "changing file owners needs root";
        // The copy must live where every directory above it is root's, which /tmp is not.
        m_dir = voltaro::testing::makeRootOnlyScratchDir("ipc-admission");
        if (m_dir.empty()) GTEST_SKIP() << "no folder here has only root-owned ancestors";
        m_client = m_dir / "Voltaro";
        fs::copy_file(VOLTARO_IPC_TEST_PEER, m_client);
    }
    void TearDown() override {
        HelperLinkTest::TearDown();
        std::error_code ec;
        // A skipped test has made no folder, so m_dir may still be empty. The error_code form
        // keeps a failed removal from throwing.
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }
    // The ping comes from a separate process because admission judges the executable of the
    // connecting process, which has to be m_client. A client that cannot be started gives a text
    // that refused() does not accept, so a broken run cannot pass for a refusal.
    std::string pingFromClient() {
        auto r = runProcess({.executable = m_client.string(),
                             .arguments = {"ping", socketPath().string()},
                             .timeout = std::chrono::seconds(20)});
        return r ? r->standardOutput : "cannot run: " + r.errorMessage();
    }
    // The refusal reaches the client as the call's error or, when it lands before the call is
    // sent, as the invalidation; either way no reply.
    static bool refused(const std::string& outcome) {
        return outcome.rfind("error refused by the service", 0) == 0 || outcome == "invalidated\n";
    }
    fs::path m_dir;
    fs::path m_client;
};

TEST_F(RootAdmissionTest, TheAuthorisedPathOwnedBySomeoneElseIsRefused) {
    // One server handles all three runs and m_client stays its authorised path. Only the file's
    // owner and mode change, so the verdict must follow the file as it is at each connection.
    startServer(ipc::AdmissionPolicy{{m_client}, ipc::OwnershipCheck::RootOwned});
    ASSERT_EQ(::chown(m_client.c_str(), 65534, 65534), 0);
    // The mode is a good one, which leaves the owner as the only reason to refuse.
    ASSERT_EQ(::chmod(m_client.c_str(), 0755), 0);
    auto otherOwner = pingFromClient();
    EXPECT_TRUE(refused(otherOwner)) << otherOwner;
    EXPECT_TRUE(log.contains("is not owned by root or is writable by others"));

    ASSERT_EQ(::chown(m_client.c_str(), 0, 0), 0);
    // Now the owner is right and the mode is wrong: 0775 differs from 0755 only in the group's
    // write bit.
    ASSERT_EQ(::chmod(m_client.c_str(), 0775), 0);
    auto groupWritable = pingFromClient();
    EXPECT_TRUE(refused(groupWritable)) << "a group-writable client got: " << groupWritable;
    EXPECT_TRUE(service.calls().empty());

    // With both put right the same file is admitted, which shows that owner and mode caused the
    // refusals above.
    ASSERT_EQ(::chmod(m_client.c_str(), 0755), 0);
    EXPECT_EQ(pingFromClient().rfind("reply ", 0), 0u) << "the properly owned client was refused";
    EXPECT_EQ(service.calls().size(), 1u);
}

}  // namespace

namespace {

// A privileged client trusts only a service run by root (or by its own user).
TEST_F(HelperLinkTest, APrivilegedConnectionRefusesAServiceRunByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a service as another user needs root";
    constexpr uid_t kNobody = 65534;
    fs::path dir = sandbox.root() / "impostor";
    fs::create_directories(dir);
    // The service loses root before it starts, so it needs the execute bit on the sandbox root to
    // pass through to its folder.
    ASSERT_EQ(::chmod(sandbox.root().c_str(), 0711), 0);
    // The service creates its socket here as nobody, so the folder has to be its own.
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    sandbox.env().set("VOLTARO_RUNTIME_DIR", dir.string());
    fs::path socket = dir / "com.voltaro.VoltaroHelper.sock";

    // Built before the fork: the child of a process with threads should not allocate memory before
    // exec, and c_str() of a finished string does not.
    std::string peer = VOLTARO_IPC_TEST_PEER, socketText = socket.string(), self = paths::executablePath().string();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to change first, since after setuid the process no longer has the right to
        // change it. If either call fails the child exits, so the service never runs as root.
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
            ::execl(peer.c_str(), peer.c_str(), "serve", socketText.c_str(), self.c_str(), "reply",
                    static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool listening = eventually([&] { return RawSocket(socket).valid(); });
    if (listening) {
        client = connect(events);
        auto proxy = proxyFor(*client, events);
        std::atomic<int> replies{0};
        proxy->getLowPowerModeSettings([&](bool, bool, bool, std::string) { ++replies; });
        EXPECT_TRUE(events.invalidations.waitFor(1));
        EXPECT_TRUE(events.errors.waitFor(1));
        // Error callbacks run on the connection's queue, so the texts are read under the lock.
        std::lock_guard lock(events.mutex);
        ASSERT_FALSE(events.errorTexts.empty());
        EXPECT_NE(events.errorTexts[0].find("runs as uid 65534"), std::string::npos) << events.errorTexts[0];
        EXPECT_EQ(replies, 0);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Asserted only after the child is killed and reaped, because a failed ASSERT leaves the test
    // at once.
    ASSERT_TRUE(listening) << "the service as nobody never listened";
}

}  // namespace
