// A listener whose connections serve one request each: the reply, given at once, later from
// another thread, failed or dropped, goes out and then the connection closes, and nothing sent
// behind that request runs. Beside it, the same-user policy's refusal, told or silent.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/listener.h"
#include "platform/ipc/socket_util.h"
#include "platform/poll_loop.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::ipc::Json;
namespace fs = std::filesystem;

// "now" replies at once, "fail" fails, "drop" lets the block go, "later" keeps it for the test.
class Replier final : public ipc::ExportedObject {
public:
    // The call is counted before the selector is looked at, so dropped ones count too. "drop"
    // matches no branch: the handler returns without using the block, and its release is what
    // makes the server answer with an error.
    void handleRequest(const std::string& selector, const Json&, ipc::ReplyBlock reply) override {
        ++calls;
        if (selector == "now") {
            reply(Json::array({"now"}));
        } else if (selector == "fail") {
            reply.fail("no such thing");
        } else if (selector == "later") {
            std::lock_guard lock(mutex);
            held.push_back(reply);
        }
    }
    std::atomic<int> calls{0};
    std::mutex mutex;
    // A call stays open as long as its block is kept here. The mutex guards the list, which the
    // server's thread fills and a test's thread empties.
    std::vector<ipc::ReplyBlock> held;
};

// The frames read until the server closed; nullopt when it stayed open for 10 s.
std::optional<std::vector<ipc::Message>> framesUntilClosed(int fd) {
    ipc::FrameReader reader;
    char buffer[4096];
    for (;;) {
        // The ten seconds apply to each wait, so the time starts again whenever bytes arrive.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is the end of the stream. Other errors count as closed too, since a server that
        // closes with bytes unread can show up as a reset.
        if (n <= 0) break;
        // Bytes that break the framing also give nullopt, so the caller's check fails for them as
        // it does for a timeout.
        if (!reader.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return std::nullopt;
    }
    std::vector<ipc::Message> frames;
    while (auto body = reader.next()) {
        auto message = ipc::decodeMessage(*body);
        if (!message) return std::nullopt;
        frames.push_back(*message);
    }
    return frames;
}

// Looks without waiting and without consuming: a pending byte stays for framesUntilClosed and
// counts as open, as does having nothing to read yet.
bool closedByServer(int fd) {
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string requestFrame(std::int64_t id, const char* selector) {
    return ipc::encodeRequestFrame(id, selector, Json::array()).value();
}

class OneRequestTest : public ::testing::Test {
protected:
    // The listener is resumed before the thread starts, so clients can connect as soon as this
    // returns. If resuming fails, no thread exists and TearDown skips the join.
    void start(ipc::AdmissionPolicy policy) {
        loop = std::make_unique<PollLoop>();
        listener = std::make_unique<ipc::Listener>(*loop, socketPath(), std::move(policy));
        listener->setDelegate(&delegate);
        auto resumed = listener->resume();
        ASSERT_TRUE(resumed) << resumed.errorMessage();
        thread = std::thread([loop = loop.get()] { loop->run(); });
    }
    // The loop's thread ends first, then the listener goes, and last the loop it was built on. A
    // second call, or one before start, finds nothing to stop and does no harm.
    void TearDown() override {
        if (thread.joinable()) {
            loop->stop();
            thread.join();
        }
        listener.reset();
        loop.reset();
    }
    fs::path socketPath() const { return sandbox.runtimeDir() / "one-request.sock"; }
    // Gives -1 on failure; otherwise the caller has to close the descriptor.
    int connect() {
        auto fd = ipc::connectUnixSocket(socketPath());
        return fd ? *fd : -1;
    }
    static bool sendAll(int fd, const std::string& bytes) {
        // A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed peer into an
        // error instead of a signal that would end the test program.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    voltaro::testing::Sandbox sandbox;
    std::shared_ptr<Replier> replier = std::make_shared<Replier>();
    // Built from replier, so it has to be declared after it. The listener is given a pointer to it
    // and must be gone first.
    ipc::OneRequestPerConnection delegate{replier};
    std::unique_ptr<PollLoop> loop;
    std::thread thread;
    std::unique_ptr<ipc::Listener> listener;
};

TEST_F(OneRequestTest, TheFirstRequestIsAnsweredAndThenTheConnectionCloses) {
    start(ipc::AdmissionPolicy::sameUser());
    struct Case {
        const char* name;
        const char* selector;
        ipc::Message::Kind kind;
        const char* text;  // the reply's value or in the error's text
    };
    const Case cases[] = {
        {"a reply given at once", "now", ipc::Message::Kind::Reply, "now"},
        {"a failure", "fail", ipc::Message::Kind::Error, "no such thing"},
        {"a reply the handler dropped", "drop", ipc::Message::Kind::Error, "dropped the reply of drop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one replier, so the count starts again for each.
        replier->calls = 0;
        int fd = connect();
        ASSERT_GE(fd, 0);
        // A second request in the same write: it is never read, let alone run.
        ASSERT_TRUE(sendAll(fd, requestFrame(1, c.selector) + requestFrame(2, c.selector)));
        auto frames = framesUntilClosed(fd);
        ::close(fd);
        ASSERT_TRUE(frames) << "closed once answered";
        // Two requests went out and one frame came back, so the second got neither a reply nor an
        // error.
        ASSERT_EQ(frames->size(), 1u);
        const auto& answer = frames->front();
        EXPECT_EQ(answer.id, 1);
        ASSERT_EQ(answer.kind, c.kind);
        if (c.kind == ipc::Message::Kind::Reply) {
            EXPECT_EQ(answer.values, Json::array({c.text}));
        } else {
            EXPECT_NE(answer.error.find(c.text), std::string::npos) << answer.error;
        }
        EXPECT_EQ(replier->calls.load(), 1);
    }
}

TEST_F(OneRequestTest, AReplyGivenLaterFromAnotherThreadGoesOutAndThenTheConnectionCloses) {
    start(ipc::AdmissionPolicy::sameUser());
    int fd = connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, requestFrame(5, "later")));
    // Until the handler has stored the block, held is empty and front() below would be invalid.
    ASSERT_TRUE(voltaro::testing::eventually([&] {
        std::lock_guard lock(replier->mutex);
        return !replier->held.empty();
    }));
    EXPECT_FALSE(closedByServer(fd)) << "open while its call is";
    std::thread([&] {
        std::lock_guard lock(replier->mutex);
        replier->held.front()(Json::array({"later"}));
        // Cleared after the reply is given, so letting go of the block is not taken for a dropped
        // reply.
        replier->held.clear();
    }).join();
    auto frames = framesUntilClosed(fd);
    ::close(fd);
    ASSERT_TRUE(frames) << "closed once answered";
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front().kind, ipc::Message::Kind::Reply);
    EXPECT_EQ(frames->front().id, 5);
    EXPECT_EQ(frames->front().values, Json::array({"later"}));
}

TEST_F(OneRequestTest, ARefusedPeerIsToldWhyUnlessThePolicyIsSilent) {
    struct Case {
        const char* name;
        ipc::RefusalNotice notice;
        std::size_t frames;
    };
    const Case cases[] = {
        {"told", ipc::RefusalNotice::Explained, 1},
        {"silent", ipc::RefusalNotice::Silent, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a new listener on the same path, and start() may not assign to a thread
        // that is still joinable. In the first round there is nothing to stop.
        TearDown();
        // This process is of another user than the one the policy asks for.
        auto policy = ipc::AdmissionPolicy::sameUser();
        policy.requiredUid = ::geteuid() + 1;
        policy.refusalNotice = c.notice;
        start(policy);
        int fd = connect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, requestFrame(1, "now")));
        auto frames = framesUntilClosed(fd);
        ::close(fd);
        ASSERT_TRUE(frames) << "closed";
        // For the silent policy this is an empty list, which means closed without a word; nullopt
        // would mean that the connection stayed open or sent unreadable bytes.
        ASSERT_EQ(frames->size(), c.frames);
        if (c.frames) {
            EXPECT_EQ(frames->front().kind, ipc::Message::Kind::Error);
        }
        // The request was sent in both rounds, so zero calls shows that a refused peer's request
        // does not reach the handler.
        EXPECT_EQ(replier->calls.load(), 0);
    }
}

}  // namespace
