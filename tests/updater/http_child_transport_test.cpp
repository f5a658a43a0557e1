// The application's transport around its children: a child that misbehaves (a stand-in that
// writes what no VoltaroFetch would), one that cannot start, one killed mid-transfer, many
// transfers in a row, a transport that goes with a transfer running, and the child's lifeline.
// The main queue is a poll loop on the test's thread, as in a program without Qt.
#include "platform/http_child_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/updater/manifest_fetch.h"
#include "platform/http_child_protocol.h"
#include "platform/ipc/wire.h"
#include "platform/json.h"
#include "platform/poll_loop.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "tests/support/local_http_server.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
namespace code = platform::URLErrorCode;
using platform::HttpResult;
using testing::LocalHttpServer;

// The children of this process that run `program`, zombies included.
std::vector<pid_t> childrenRunning(const fs::path& program) {
    return testing::childProcesses(::getpid(), program);
}

// Lists the open descriptors through /proc. The iterator's own descriptor on that directory is in
// the list too, so a result is one higher than without the count; it cancels out when two results
// are compared.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Members are destroyed in reverse order, so the transport goes first and the loop it was given
// goes last. Keep the loop above whatever is built on it.
struct HttpChildTransportTest : ::testing::Test {
    platform::PollLoop loop;
    platform::ThreadedRuntime runtime{loop};
    testing::Sandbox sandbox;
    LocalHttpServer server;
    // Optional so that a test can swap the child program or destroy the transport in the middle of
    // a transfer.
    std::optional<platform::HttpChildTransport> transport{std::in_place, loop, VOLTARO_FETCH_EXECUTABLE};

    // Runs the main queue until the condition holds or `limit` passed.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) loop.runOnce(std::chrono::milliseconds(10));
        // Asked once more after the loop, so a condition met in the last turn still counts. A
        // condition is therefore evaluated again after it was true and must give the same answer
        // then.
        return done();
    }
    // Turns the asynchronous call into a blocking one by running the loop until the callback has
    // filled `result`. The first check comes before the loop has turned, so a transport that calls
    // back from within get() fails it, even for an error known at once.
    HttpResult get(platform::HttpRequest request) {
        std::optional<HttpResult> result;
        transport->get(std::move(request), [&](HttpResult r) { result = std::move(r); });
        EXPECT_FALSE(result.has_value()) << "never inside the call";
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << "the get ended";
        // With no answer in time the expectation above has already failed the test; the substitute
        // error only gives the caller something to inspect.
        return result.value_or(platform::urlError(code::Unknown));
    }
    // Same scheme as get(): the callback must not come before the loop runs. `progress` is called
    // from the same loop, so its captures need no locking in these tests.
    platform::DownloadResult download(platform::HttpRequest request, const fs::path& file,
                                      platform::DownloadProgress progress = {}) {
        std::optional<platform::DownloadResult> result;
        transport->download(std::move(request), file, std::move(progress),
                            [&](platform::DownloadResult r) { result = std::move(r); });
        EXPECT_FALSE(result.has_value()) << "never inside the call";
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << "the download ended";
        return result.value_or(platform::urlError(code::Unknown));
    }
    void useChild(const fs::path& program) { transport.emplace(loop, program); }
    // Waits instead of looking once, because a result may arrive before its child has been reaped.
    // Zombies count as children here, so an exit that nobody waited for keeps this false.
    bool noChildLeft(const fs::path& program) {
        return runUntil([&] { return childrenRunning(program).empty(); }, std::chrono::seconds(10));
    }
};

platform::HttpRequest requestFor(const std::string& path) {
    auto request = updater::manifestRequest("http://127.0.0.1:9/" + path.substr(1));
    request.maxBodyBytes = 1000;
    return request;
}

TEST_F(HttpChildTransportTest, AChildThatWritesAnythingButItsFramesFailsTheCall) {
    useChild(VOLTARO_FETCH_FIXTURE);
    struct Case {
        const char* path;
        std::int64_t code;
        // Searched for anywhere in the error's detail, so a row that gives only "garbled output"
        // accepts whatever reason follows it.
        const char* detail;
    } cases[] = {
        {"/not-a-frame", code::Unknown, "garbled output"},
        {"/too-long", code::Unknown, "garbled output"},
        {"/cut-short", code::Unknown, "garbled output: the output ended inside a frame"},
        {"/unknown-event", code::Unknown, "garbled output: unknown event"},
        {"/after-the-end", code::Unknown, "garbled output: a frame after the last one"},
        {"/other-length", code::Unknown, "garbled output: a body of another length than reported"},
        {"/beyond-the-bound", code::Unknown, "garbled output: a body beyond the bound"},
        {"/foreign-error", code::Unknown, "garbled output: an error of another domain"},
        {"/no-answer", code::Unknown, "ended without an answer (exit status 3)"},
    };
    // One transport serves all the rows, so a child that misbehaved must also leave the next call
    // unharmed.
    for (const auto& c : cases) {
        const auto result = get(requestFor(c.path));
        const auto* error = std::get_if<platform::NetworkError>(&result);
        ASSERT_NE(error, nullptr) << c.path;
        EXPECT_EQ(error->domain, platform::kURLErrorDomain) << c.path;
        EXPECT_EQ(error->code, c.code) << c.path;
        // The description stays the standard text for the code, and what went wrong with the child
        // shows only in the detail. For /foreign-error this also means that the child's own domain
        // and code do not come through.
        EXPECT_EQ(error->description, platform::urlError(c.code).description) << c.path;
        EXPECT_NE(error->detail.find(c.detail), std::string::npos) << c.path << ": " << error->detail;
    }
    EXPECT_TRUE(noChildLeft(VOLTARO_FETCH_FIXTURE));
}

TEST_F(HttpChildTransportTest, AChildThatFallsSilentIsKilledAfterTheRequestsTimeOuts) {
    useChild(VOLTARO_FETCH_FIXTURE);
    auto request = requestFor("/silence");
    request.idleTimeout = std::chrono::milliseconds(100);
    request.totalTimeout = std::chrono::milliseconds(200);
    const auto started = std::chrono::steady_clock::now();
    const auto result = get(request);
    const auto* error = std::get_if<platform::NetworkError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, code::TimedOut);
    // The child keeps the time-outs; the watch allows 5 s beyond them for its start.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_TRUE(noChildLeft(VOLTARO_FETCH_FIXTURE));
}

TEST_F(HttpChildTransportTest, ADownloadWhoseChildDiesLeavesNoFile) {
    useChild(VOLTARO_FETCH_FIXTURE);
    const auto file = sandbox.root() / "Voltaro.zip";
    std::int64_t written = 0;
    const auto result =
        download(requestFor("/part-then-crash"), file, [&](std::int64_t w, std::int64_t) { written = w; });
    const auto* error = std::get_if<platform::NetworkError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->detail.find("killed by signal 9"), std::string::npos) << error->detail;
    EXPECT_EQ(written, 7) << "its progress came before its end";
    // Seven bytes had gone into the file through the descriptor the child was handed, so the
    // parent has to remove it.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HttpChildTransportTest, AChildThatCannotStartIsAnError) {
    // Nothing was put at this path in the sandbox, so starting the program fails. The failure must
    // still arrive through the callback, as get() checks.
    useChild(sandbox.root() / "VoltaroFetch");
    const auto result = get(requestFor("/m.json"));
    const auto* error = std::get_if<platform::NetworkError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, code::Unknown);
    EXPECT_NE(error->detail.find("No such file"), std::string::npos) << error->detail;
    const auto file = sandbox.root() / "Voltaro.zip";
    EXPECT_TRUE(std::holds_alternative<platform::NetworkError>(download(requestFor("/m.json"), file)));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HttpChildTransportTest, AChildKilledMidTransferFailsTheDownloadAndRemovesItsFile) {
    // The body is sent slowly so that the transfer is still running when the child is found and
    // killed.
    server.route("/Voltaro.zip",
                 {{.status = 200, .body = std::string(400, 'z'), .drip = std::chrono::milliseconds(20)}});
    platform::HttpRequest request;
    request.url = server.url("/Voltaro.zip");
    const auto file = sandbox.root() / "Voltaro.zip";
    std::optional<platform::DownloadResult> result;
    std::int64_t written = 0;
    // Called directly because the download() helper returns only after the end, and this test has
    // to act in between.
    transport->download(
        request, file, [&](std::int64_t w, std::int64_t) { written = w; },
        [&](platform::DownloadResult r) { result = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return written > 0; })) << "the body began";
    const auto children = childrenRunning(VOLTARO_FETCH_EXECUTABLE);
    // Stops the test unless there is exactly one child, since the next line indexes the list and
    // sends a signal to what it finds.
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    const auto* error = std::get_if<platform::NetworkError>(&*result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, code::Unknown);
    EXPECT_NE(error->detail.find("killed by signal 9"), std::string::npos) << error->detail;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(noChildLeft(VOLTARO_FETCH_EXECUTABLE));
}

TEST_F(HttpChildTransportTest, ManyTransfersLeaveNoDescriptorAndNoProcess) {
    server.route("/m.json", {{200, "{\"version\": \"1\"}"}});
    // One transfer first, so that what the first use sets up once is counted before.
    ASSERT_TRUE(std::holds_alternative<platform::HttpResponse>(get(updater::manifestRequest(server.url("/m.json")))));
    ASSERT_TRUE(noChildLeft(VOLTARO_FETCH_EXECUTABLE));
    // Taken only after the first transfer's child is reaped, so that its process is not part of
    // the starting state.
    const auto before = openDescriptors();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(get(updater::manifestRequest(server.url("/m.json"))),
                  HttpResult(platform::HttpResponse{200, "{\"version\": \"1\"}"}))
            << "transfer " << i;
    // Sized before the calls and never resized, because each callback keeps a reference to its
    // slot and a reallocation would leave it dangling.
    std::vector<std::optional<HttpResult>> together(6);
    for (auto& slot : together)
        transport->get(updater::manifestRequest(server.url("/m.json")), [&slot](HttpResult r) { slot = std::move(r); });
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(together.begin(), together.end(), [](const auto& slot) { return slot.has_value(); });
    }));
    for (const auto& slot : together) EXPECT_EQ(*slot, HttpResult(platform::HttpResponse{200, "{\"version\": \"1\"}"}));
    EXPECT_TRUE(noChildLeft(VOLTARO_FETCH_EXECUTABLE)) << "every child reaped";
    // Descriptors may close some turns after the results arrive, so the loop keeps running while
    // this waits. The count must match exactly; ending with fewer fails as well.
    EXPECT_TRUE(runUntil([&] { return openDescriptors() == before; }, std::chrono::seconds(5)))
        << openDescriptors() << " descriptors open, " << before << " before";
}

TEST_F(HttpChildTransportTest, ATransportThatGoesKillsItsChildAndEndsTheCall) {
    server.route("/silent", {{.silent = true}});
    std::optional<HttpResult> result;
    transport->get(updater::manifestRequest(server.url("/silent")), [&](HttpResult r) { result = std::move(r); });
    // Once the server has seen the request, the child is surely running and waiting for an answer
    // that does not come.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; })) << "the child asked";
    transport.reset();
    // Checked without turning the loop, so the destructor itself must both kill and reap the
    // child.
    EXPECT_TRUE(childrenRunning(VOLTARO_FETCH_EXECUTABLE).empty()) << "killed and reaped when the transport went";
    // The callback is still owed after the transport is gone, and it may come through the loop, so
    // delivering it must not rely on the destroyed object.
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, HttpResult(platform::urlError(code::Cancelled)));
}

// Started by hand: the request, then the lifeline's end, which a parent that dies closes too.
TEST_F(HttpChildTransportTest, TheChildEndsWhenItsLifelineCloses) {
    server.route("/silent", {{.silent = true}});
    int lifeline[2], frames[2];
    // Close-on-exec keeps the child from inheriting lifeline[0]. If it held a copy, closing the
    // end here would not show up as end of file on the child's side.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline), 0);
    ASSERT_EQ(::pipe2(frames, O_CLOEXEC), 0);
    // The child reads its request from one end of the socket pair and writes frames into the pipe.
    // The parent's copies of both are closed right after, whether or not the start succeeded; an
    // open frames[1] here would make the final read block.
    auto pid = platform::startProcess({VOLTARO_FETCH_EXECUTABLE, {}, {lifeline[1], frames[1], STDERR_FILENO}});
    ::close(lifeline[1]);
    ::close(frames[1]);
    ASSERT_TRUE(pid) << pid.errorMessage();
    const auto frame = platform::http_child::encodeRequest(
        {platform::http_child::Operation::Get, updater::manifestRequest(server.url("/silent"))});
    ASSERT_TRUE(frame);
    // MSG_NOSIGNAL turns a child that is already gone into a failed assertion instead of a SIGPIPE
    // that ends the whole test program.
    ASSERT_EQ(::send(lifeline[0], frame->data(), frame->size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame->size()));
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; })) << "the child asked";
    ::close(lifeline[0]);
    int status = 0;
    bool ended = false;
    // `ended` latches the success: runUntil asks again after the condition held, and a second
    // waitpid for a reaped child returns -1, which would turn the answer back to false.
    ASSERT_TRUE(
        runUntil([&] { return ended = ended || ::waitpid(*pid, &status, WNOHANG) == *pid; }, std::chrono::seconds(10)))
        << "the child ended";
    // The child must leave by itself; death by a signal does not count.
    EXPECT_TRUE(WIFEXITED(status));
    char byte;
    // Zero means end of file: no bytes are waiting and no writer is left. A frame in the pipe
    // would give 1.
    EXPECT_EQ(::read(frames[0], &byte, 1), 0) << "and wrote nothing";
    ::close(frames[0]);
}

TEST(HttpChildProtocolTest, EventsRoundTripAndMalformedRequestsAreRefused) {
    namespace child = platform::http_child;
    // The chunk holds a zero byte and a byte that is not valid UTF-8, to show that bodies travel
    // as raw bytes. Its length is given explicitly because the string would otherwise end at the
    // zero.
    const child::Event events[] = {
        child::Progress{10, 400},
        child::BodyChunk{std::string("\0\xff{}", 4)},
        child::End{200, 4},
        child::End{std::nullopt, 0},
        child::Failure{platform::kURLErrorDomain, code::TimedOut},
    };
    for (const auto& event : events) {
        auto frame = child::encodeEvent(event);
        ASSERT_TRUE(frame);
        // Encoding yields a whole frame while decoding takes only its body, so the four-byte
        // length prefix is cut off, as FrameReader does for a real reader.
        auto decoded = child::decodeEvent(std::string_view(*frame).substr(4));
        ASSERT_TRUE(decoded) << decoded.errorMessage();
        EXPECT_EQ(*decoded, event);
    }

    auto request = updater::manifestRequest("https://updates.example.com/m.json");
    auto frame = child::encodeRequest({child::Operation::Download, request});
    ASSERT_TRUE(frame);
    auto decoded = child::decodeRequest(std::string_view(*frame).substr(4));
    ASSERT_TRUE(decoded) << decoded.errorMessage();
    EXPECT_EQ(decoded->operation, child::Operation::Download);
    EXPECT_EQ(decoded->http.url, request.url);
    EXPECT_EQ(decoded->http.headers, request.headers);
    EXPECT_EQ(decoded->http.idleTimeout, request.idleTimeout);
    EXPECT_EQ(decoded->http.totalTimeout, request.totalTimeout);
    EXPECT_EQ(decoded->http.maxBodyBytes, request.maxBodyBytes);

    using Json = platform::ipc::Json;
    // Has no "totalMs", so the check that this base is accepted also shows that the total time-out
    // is optional.
    const Json valid = {
        {"op", "get"}, {"url", "https://x/"}, {"headers", Json::array()}, {"idleMs", 1000}, {"maxBytes", 10}};
    struct Case {
        const char* name;
        // Breaks one thing in a fresh copy of the valid request, so a refusal can only come from
        // that change.
        std::function<void(Json&)> spoil;
    } cases[] = {
        {"an unknown operation", [](Json& j) { j["op"] = "post"; }},
        {"no address", [](Json& j) { j.erase("url"); }},
        {"a header that ends its line",
         [](Json& j) {
             // Written out as it stands, this value would end its line and add a second header, C,
             // to the HTTP request.
             j["headers"] = Json::array({Json::array({"A", "b\r\nC: d"})});
         }},
        {"a header of one part", [](Json& j) { j["headers"] = Json::array({Json::array({"A"})}); }},
        {"no idle time-out", [](Json& j) { j["idleMs"] = 0; }},
        {"a negative bound", [](Json& j) { j["maxBytes"] = -1; }},
        {"a total time-out of text", [](Json& j) { j["totalMs"] = "30 s"; }},
    };
    // Without this check the refusals below would prove nothing, since a base that is itself
    // refused would pass them all.
    ASSERT_TRUE(child::decodeRequest(platform::json::toMessagePack(valid)));
    for (const auto& c : cases) {
        Json spoiled = valid;
        c.spoil(spoiled);
        EXPECT_FALSE(child::decodeRequest(platform::json::toMessagePack(spoiled))) << c.name;
    }
}

}  // namespace
}  // namespace voltaro
