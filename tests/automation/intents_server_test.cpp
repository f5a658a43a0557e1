// The intents socket itself: a peer of the same user gets its answer, a garbled request an
// error, and a peer of another user is closed before its request is read; clients are served at
// once, and a silent one holds up no one and is closed after its time-out.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/automation/intents_server.h"
#include "platform/ipc/wire.h"
#include "tests/support/machine_processes.h"
#include "tests/support/main_queue_thread.h"

using namespace voltaro::automation;
namespace ipc = platform::ipc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives a connected descriptor that the caller must close, or -1 with nothing left open. The
// address starts zeroed and the copy stops one byte short of the array, so the path stays
// terminated.
int connectTo(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool sendAll(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A partial send counts as failure, while an empty string succeeds
    // with 0 bytes, which the silent client relies on.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the server sends until it closes (or for at most 10 s).
std::string readUntilClosed(int fd) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 10 s run afresh for each wait, so they bound the silence between two pieces and not
        // the whole answer.
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the server's orderly close and a negative result an error such as a reset; both
        // end the reading and keep what has already come.
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// Sends `frame` and reads until the server closes; nullopt when the connection failed.
std::optional<std::string> askServer(const fs::path& path, const std::string& frame) {
    int fd = connectTo(path);
    if (fd < 0) return std::nullopt;
    std::string answer;
    // A failed send leaves the answer empty, the same as a close without a reply; nullopt is kept
    // for a connection that was never made.
    if (sendAll(fd, frame)) answer = readUntilClosed(fd);
    ::close(fd);
    return answer;
}

// Bytes this end sent that the server has not read yet.
int unreadByServer(int fd) {
    int bytes = -1;
    // For a Unix socket SIOCOUTQ reports what the peer has not yet taken from its queue. A failed
    // call gives -1, which a caller waiting for 0 cannot mistake for a request that was read.
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Looks without waiting and without taking the byte, so a later read still finds it. An open but
// quiet connection gives EAGAIN and counts as open, as does one with data waiting; end of stream
// or another error, such as a reset, counts as closed.
bool closedByServer(int fd) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Decodes the first frame alone. Empty, incomplete and unreadable bytes all come out as nullopt,
// so a single assertion on the result covers each of them.
std::optional<ipc::Message> decodeAnswer(const std::string& bytes) {
    ipc::FrameReader reader;
    if (!reader.append(bytes)) return std::nullopt;
    auto body = reader.next();
    if (!body) return std::nullopt;
    auto message = ipc::decodeMessage(*body);
    if (!message) return std::nullopt;
    return *message;
}

std::string performFrame(const std::string& typeName, std::int64_t id = 7) {
    // A well-formed request carries four arguments in this order. The tests compare the id with
    // the one in the reply, to see that the answer belongs to this request.
    return ipc::encodeRequestFrame(id, kPerformSelector, ipc::Json::array({typeName, false, 0, ""})).value();
}

class IntentsServerTest : public ::testing::Test {
protected:
    voltaro::testing::MainQueueThread main;
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string. Each
    // test gets a new folder and with it a socket path of its own.
    fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "voltaro-intents-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    // Counts how often the battery action really ran, which a reply alone would not prove. It is
    // atomic because the action runs on the main queue's thread while the test reads the count
    // from its own.
    std::atomic<int> batteryReads{0};
    std::unique_ptr<IntentsServer> server;

    void SetUp() override {
        ActionEnvironment environment;
        environment.charge = [] { return std::shared_ptr<ChargeControl>(); };
        environment.battery = [this]() -> std::optional<BatteryReading> {
            ++batteryReads;
            return BatteryReading{57.9, 31.26, true, true};
        };
        server = std::make_unique<IntentsServer>(main.runtime(), environment, dir / kIntentsSocketName);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override {
        // The server goes first, while the runtime it was given still works; then the queue stops,
        // and the folder is removed last. With an error code the removal cannot throw out of the
        // teardown.
        server.reset();
        main.stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST_F(IntentsServerTest, ASameUserPeerIsAnsweredAndAGarbledRequestGetsAnError) {
    auto answer = askServer(server->socketPath(), performFrame("GetBatteryPercentageIntent"));
    ASSERT_TRUE(answer);
    auto reply = decodeAnswer(*answer);
    ASSERT_TRUE(reply) << "one reply frame";
    ASSERT_EQ(reply->kind, ipc::Message::Kind::Reply);
    EXPECT_EQ(reply->id, 7);
    ASSERT_TRUE(reply->values.is_array() && reply->values.size() == 4u);
    EXPECT_TRUE(reply->values[0].get<bool>()) << "performed";
    EXPECT_EQ(batteryReads.load(), 1);

    // This frame is sound but holds two numbers in place of the four arguments, so the server can
    // decode it and answer with an error under the protocol.
    auto refused =
        askServer(server->socketPath(), ipc::encodeRequestFrame(8, kPerformSelector, ipc::Json::array({1, 2})).value());
    ASSERT_TRUE(refused);
    auto error = decodeAnswer(*refused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ipc::Message::Kind::Error);
    EXPECT_EQ(batteryReads.load(), 1) << "a malformed request runs nothing";

    // Here the bytes fail already as a frame, so there is no request to answer. An empty string,
    // as opposed to nullopt, shows that the connection itself was accepted.
    auto garbage = askServer(server->socketPath(), std::string("\xff\xff\xff\xff not a frame"));
    ASSERT_TRUE(garbage);
    EXPECT_EQ(*garbage, "") << "a frame that cannot be read is closed unanswered";
    EXPECT_TRUE(askServer(server->socketPath(), performFrame("GetBatteryPercentageIntent")).value_or("") != "")
        << "the server goes on serving";
}

TEST_F(IntentsServerTest, APeerOfAnotherUserIsClosedBeforeItsRequestIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Let anyone reach the socket, so only the server's own check stands in the way.
    ::chmod(dir.c_str(), 0777);
    ::chmod(server->socketPath().c_str(), 0777);
    // Both strings are built before the fork. The child of a program with several threads has only
    // the calling thread, and a lock held by another one, such as the allocator's, would stay
    // locked there; so the child keeps to plain system calls.
    const std::string frame = performFrame("GetBatteryPercentageIntent");
    const std::string path = server->socketPath().string();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is given up before the user, because after setuid the process no longer has the
    // right to change it. The child leaves through _exit with a code for each outcome, so it never
    // runs the parent's test code or its cleanup.
    if (child == 0) {
        // Exit 0: connected, sent, and closed with nothing answered.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) ::_exit(12);
        char byte;
        // Closed with the request unread: an end of stream, or a reset for the unread bytes.
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 13);
    }
    int status = 0;
    // The count below is read only after the child has ended, when its attempt is over.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no nobody user, 11: could not connect, 12: left open, 13: answered";
    EXPECT_EQ(batteryReads.load(), 0) << "the other user's request ran nothing";
}

}  // namespace

namespace {

// Holds the main queue until released (at the latest when it goes), so no action can run.
class MainQueueHold {
public:
    // The posted task occupies the queue until the promise is kept, and what is posted after it
    // has to wait. share() makes the captured future copyable, so the lambda can be copied too.
    explicit MainQueueHold(platform::Runtime& runtime) {
        runtime.main().post([released = m_release.get_future().share()] { released.wait(); });
    }
    ~MainQueueHold() { release(); }
    void release() {
        // Setting a promise twice throws, and release() may run once from the test and again from
        // the destructor; the flag makes the second call do nothing.
        if (!m_released) m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

TEST_F(IntentsServerTest, AClientThatShutsItsSendingSideAfterItsRequestIsAnswered) {
    int fd = connectTo(server->socketPath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, performFrame("GetBatteryPercentageIntent")));
    // The server now meets the end of the stream right behind the request. It must not take this
    // for a client that has left, since the other direction is still open for the answer.
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    auto reply = decodeAnswer(readUntilClosed(fd));
    ::close(fd);
    ASSERT_TRUE(reply) << "one reply frame";
    EXPECT_EQ(reply->kind, ipc::Message::Kind::Reply);
    EXPECT_EQ(reply->id, 7);
    EXPECT_EQ(batteryReads.load(), 1);
}

TEST_F(IntentsServerTest, TwoClientsAreServedAtOnce) {
    // The hold is set before either client connects. As no reply can be made meanwhile, a server
    // that finished one client before reading the next would leave the second request unread.
    MainQueueHold hold(main.runtime());
    int first = connectTo(server->socketPath());
    int second = connectTo(server->socketPath());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sendAll(first, performFrame("GetBatteryPercentageIntent", 1)));
    ASSERT_TRUE(sendAll(second, performFrame("GetBatteryPercentageIntent", 2)));
    EXPECT_TRUE(voltaro::testing::eventually([&] { return unreadByServer(first) == 0 && unreadByServer(second) == 0; }))
        << "both requests are read while neither is answered";
    EXPECT_EQ(batteryReads.load(), 0) << "the actions wait for the main queue";
    // This must come before the reads below, which would otherwise wait for replies that the
    // blocked queue cannot produce.
    hold.release();

    std::int64_t id = 1;
    for (int fd : {first, second}) {
        SCOPED_TRACE(id);
        auto reply = decodeAnswer(readUntilClosed(fd));
        ::close(fd);
        ASSERT_TRUE(reply) << "one reply frame";
        EXPECT_EQ(reply->kind, ipc::Message::Kind::Reply);
        EXPECT_EQ(reply->id, id++);
        ASSERT_TRUE(reply->values.is_array() && reply->values.size() == 4u);
        EXPECT_TRUE(reply->values[0].get<bool>()) << "performed";
    }
    EXPECT_EQ(batteryReads.load(), 2);
}

TEST_F(IntentsServerTest, ASilentClientHoldsUpNoOneAndIsClosedAfterItsTimeOut) {
    const std::string frame = performFrame("GetBatteryPercentageIntent");
    struct Silent {
        const char* name;
        std::string sent;
        int fd = -1;
    };
    // One client never starts its request and the other stops half way, so the server waits once
    // for a first byte and once for the rest of a frame.
    Silent silent[] = {{"sends nothing", ""}, {"stops inside its frame", frame.substr(0, frame.size() / 2)}};
    for (auto& s : silent) {
        s.fd = connectTo(server->socketPath());
        ASSERT_GE(s.fd, 0) << s.name;
        ASSERT_TRUE(sendAll(s.fd, s.sent)) << s.name;
    }

    auto reply = decodeAnswer(askServer(server->socketPath(), frame).value_or(""));
    ASSERT_TRUE(reply) << "answered while the silent clients are connected";
    EXPECT_EQ(reply->kind, ipc::Message::Kind::Reply);
    EXPECT_EQ(batteryReads.load(), 1);
    for (auto& s : silent) {
        SCOPED_TRACE(s.name);
        // Shows that the answer did not come merely because the silent clients had already been
        // timed out.
        EXPECT_FALSE(closedByServer(s.fd)) << "still connected when the other client was answered";
    }
    for (auto& s : silent) {
        SCOPED_TRACE(s.name);
        // The extra 10 s leave room for a slow machine; the close is expected at about the
        // time-out itself.
        EXPECT_TRUE(voltaro::testing::eventually([&] { return closedByServer(s.fd); }, kSilentClientTimeout + 10s));
        EXPECT_EQ(readUntilClosed(s.fd), "") << "closed unanswered";
        ::close(s.fd);
    }
    EXPECT_EQ(batteryReads.load(), 1);
}

TEST_F(IntentsServerTest, SixteenTricklingClientsKeepNoOneWaitingAndGoAtTheirDeadline) {
    const std::string frame = performFrame("GetBatteryPercentageIntent");
    constexpr std::size_t kSlow = 16;
    std::vector<int> slow;
    for (std::size_t i = 0; i < kSlow; ++i) {
        slow.push_back(connectTo(server->socketPath()));
        ASSERT_GE(slow.back(), 0) << i;
    }
    // Each sends one byte of its request every half second, never finishing it.
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        // The loop stops one byte short: of a frame of n bytes at most n - 1 are sent, so no
        // request is ever complete.
        for (std::size_t sent = 0; trickling && sent + 1 < frame.size(); ++sent) {
            // The result is ignored because the server may close some of these connections during
            // the loop, and the others must still get their byte. MSG_DONTWAIT keeps one full
            // queue from delaying the rest.
            for (int fd : slow) (void)::send(fd, frame.data() + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // Half a second is slept in five pieces, so the thread notices the end of the trickle
            // within about 100 ms and the join is short.
            for (int i = 0; i < 5 && trickling; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1s);  // the trickle is under way, every place of the user held

    const auto asked = std::chrono::steady_clock::now();
    auto reply = decodeAnswer(askServer(server->socketPath(), frame).value_or(""));
    const auto waited = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(reply) << "a seventeenth client is answered";
    EXPECT_EQ(reply->kind, ipc::Message::Kind::Reply);
    EXPECT_LT(waited, kSilentClientTimeout) << "answered without waiting for the trickling ones";

    for (int fd : slow) {
        // Bytes keep coming far more often than the time-out, so a timer started afresh by each
        // byte would not run out while the trickle lasts. The limit has to cover the request as a
        // whole.
        EXPECT_TRUE(voltaro::testing::eventually([&] { return closedByServer(fd); }, kSilentClientTimeout + 10s))
            << "a request that does not come whole is given up";
    }
    // The thread is joined before the descriptors are closed; otherwise it could send into a
    // number that has since been given to something else.
    trickling = false;
    trickle.join();
    for (int fd : slow) ::close(fd);
    EXPECT_EQ(batteryReads.load(), 1);
}

TEST_F(IntentsServerTest, RequestTextThatIsNotUtf8GetsAnErrorAndRunsNothing) {
    // The byte 0xff occurs nowhere in UTF-8, and 0xc0 0xaf is an overlong form, which UTF-8
    // forbids. One case puts the bad bytes in the type name and the other in the last argument, so
    // both texts have to be checked.
    const std::string bad = "GetBatteryPercentageIntent\xff\xfe";
    for (auto args : {ipc::Json::array({bad, false, 0, ""}),
                      ipc::Json::array({"SetMagSafeLEDIntent", false, 0, "\xc0\xafnormal"})}) {
        auto answer = askServer(server->socketPath(), ipc::encodeRequestFrame(9, kPerformSelector, args).value());
        ASSERT_TRUE(answer);
        auto message = decodeAnswer(*answer);
        ASSERT_TRUE(message) << "the answer is a frame every reader accepts";
        EXPECT_EQ(message->kind, ipc::Message::Kind::Error);
    }
    EXPECT_EQ(batteryReads.load(), 0);
}

}  // namespace
