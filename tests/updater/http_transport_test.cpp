// The two HTTP backends against a real local server, through the same cases: Qt Network in
// this process, and the application's, which runs each transfer in a VoltaroFetch child.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <QSslConfiguration>
#include <fstream>

#include "app/updater/manifest_fetch.h"
#include "platform/http_child_transport.h"
#include "platform/qt/qt_http_transport.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"
#include "tests/support/local_http_server.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

using platform::HttpResult;
using testing::LocalHttpServer;
namespace code = platform::URLErrorCode;

// Both backend structs expose the same static `make`, which lets the fixture build its transport
// without knowing the kind. The executor goes unused here because this backend is constructed
// without arguments.
struct QtBackend {
    static std::unique_ptr<platform::HttpTransport> make(platform::Executor&) {
        return std::make_unique<platform::qt::QtHttpTransport>();
    }
};
// Takes the executor that the fixture passes in, its main loop, together with the path of the
// program that is run for each transfer.
struct ChildBackend {
    static std::unique_ptr<platform::HttpTransport> make(platform::Executor& main) {
        return std::make_unique<platform::HttpChildTransport>(main, VOLTARO_FETCH_EXECUTABLE);
    }
};

// Member order is part of the setup. Members are built from top to bottom and destroyed in
// reverse, so the main loop exists before the runtime and the transport that are given it, and the
// transport is gone before the loop and the application are.
template <class Backend>
struct HttpTransportTest : ::testing::Test {
    // QCoreApplication keeps a reference to `argc` and uses `argv` for its whole life, so they are
    // members declared ahead of `app`, not locals.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime{mainLoop};
    std::unique_ptr<platform::HttpTransport> transport = Backend::make(mainLoop);
    LocalHttpServer server;

    // Runs the main queue until the call ended (or 20 s passed, which fails the test).
    template <class R>
    R await(std::optional<R>& result, R fallback) {
        // A steady clock keeps the 20 s limit right even if the system time is changed during a
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!result && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one. The fallback then lets the caller go on after the recorded failure.
        EXPECT_TRUE(result.has_value()) << "the transfer ended";
        return result.value_or(std::move(fallback));
    }
    // Makes the asynchronous call look blocking: the callback moves its result into a local, and
    // await runs the main queue until that local is filled.
    HttpResult get(platform::HttpRequest request) {
        std::optional<HttpResult> result;
        transport->get(std::move(request), [&](HttpResult r) { result = std::move(r); });
        return await(result, HttpResult(platform::urlError(code::Unknown)));
    }
    // Uses the updater's own request builder, so tests that pass a plain URL exercise the headers
    // and limits the updater really asks for.
    HttpResult get(const std::string& url) { return get(updater::manifestRequest(url)); }
    // Same pattern as get. The progress callback is optional: the default is an empty function,
    // which is handed on as it is.
    platform::DownloadResult download(platform::HttpRequest request, const std::filesystem::path& file,
                                      platform::DownloadProgress progress = {}) {
        std::optional<platform::DownloadResult> result;
        transport->download(std::move(request), file, std::move(progress),
                            [&](platform::DownloadResult r) { result = std::move(r); });
        return await(result, platform::DownloadResult(platform::urlError(code::Unknown)));
    }
    // Gives 0 for a result that holds a response, so comparing it with an expected error code also
    // fails when the transfer unexpectedly succeeded.
    static std::int64_t errorCode(const HttpResult& r) {
        auto* e = std::get_if<platform::NetworkError>(&r);
        return e ? e->code : 0;
    }
};

using Backends = ::testing::Types<QtBackend, ChildBackend>;
// GoogleTest calls GetName for each type and appends the answer to the suite name, so a failure
// reads as HttpTransportTest/InProcess or HttpTransportTest/InChild instead of a bare index.
struct BackendNames {
    template <class T>
    static std::string GetName(int) {
        // Every type other than QtBackend is called InChild, so a third backend would need a
        // branch of its own here.
        return std::is_same_v<T, QtBackend> ? "InProcess" : "InChild";
    }
};
// Each TYPED_TEST below runs once per backend. The bodies write `this->` because the fixture is a
// template base whose members are not found by plain lookup.
TYPED_TEST_SUITE(HttpTransportTest, Backends, BackendNames);

TYPED_TEST(HttpTransportTest, SendsTheTwoHeadersAndReadsTheBody) {
    this->server.route("/m.json", {{200, "{\"version\": \"1\"}"}});
    auto result = this->get(this->server.url("/m.json"));
    ASSERT_TRUE(std::holds_alternative<platform::HttpResponse>(result));
    EXPECT_EQ(std::get<platform::HttpResponse>(result).statusCode, 200);
    EXPECT_EQ(std::get<platform::HttpResponse>(result).body, "{\"version\": \"1\"}");
    auto requests = this->server.requests();
    // Stops here if the count is wrong, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // A vector of pairs rather than a map: the comparison at the end then also catches a repeated
    // header or a changed order.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& [header, value] : requests[0].headers) {
        // The protocol's own headers, which every HTTP client sends.
        static const std::vector<std::string> protocol{
            "Host", "Connection", "Accept-Encoding", "Accept-Language", "Cache-Control", "Pragma"};
        // The comparison is case sensitive: "Host" is dropped, while a name missing from the list,
        // such as "User-Agent", is kept for the check below.
        if (std::find(protocol.begin(), protocol.end(), header) == protocol.end()) ours.emplace_back(header, value);
    }
    // The extra parentheses keep the commas of the type and of the braces from being read as
    // separate macro arguments.
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"User-Agent", "Voltaro-Updater"}, {"Accept", "application/json, application/xml, */*"}}));
}

// An HTTP error status is an answer, not a transport failure: 404 must arrive as a response with
// its body intact.
TYPED_TEST(HttpTransportTest, StatusesComeBackWithTheirBodies) {
    // For 204 the status alone is checked, since HTTP defines that answer as having no content.
    this->server.route("/no-content", {{204, "{}"}});
    this->server.route("/missing", {{404, "gone"}});
    auto noContent = this->get(this->server.url("/no-content"));
    ASSERT_TRUE(std::holds_alternative<platform::HttpResponse>(noContent));
    EXPECT_EQ(std::get<platform::HttpResponse>(noContent).statusCode, 204);
    auto missing = this->get(this->server.url("/missing"));
    ASSERT_TRUE(std::holds_alternative<platform::HttpResponse>(missing));
    EXPECT_EQ(std::get<platform::HttpResponse>(missing).statusCode, 404);
    EXPECT_EQ(std::get<platform::HttpResponse>(missing).body, "gone");
}

TYPED_TEST(HttpTransportTest, FailuresMapToTheURLErrors) {
    this->server.route("/silent", {{.silent = true}});
    this->server.route("/hang-up", {{.hangUp = true}});
    this->server.route("/large", {{200, std::string(5000, 'x')}});
    auto silentRequest = updater::manifestRequest(this->server.url("/silent"));
    // Shortens the silence limit to 300 ms, so the test does not have to sit through the request's
    // usual one.
    silentRequest.idleTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(this->get(silentRequest), HttpResult(platform::urlError(code::TimedOut)));
    EXPECT_EQ(this->errorCode(this->get(this->server.url("/hang-up"))), code::NetworkConnectionLost);
    auto largeRequest = updater::manifestRequest(this->server.url("/large"));
    // The body has 5000 bytes, five times this limit, so the transfer must end with an error and
    // not with the first 1000 bytes.
    largeRequest.maxBodyBytes = 1000;
    EXPECT_EQ(this->errorCode(this->get(largeRequest)), code::DataLengthExceedsMaximum);

    // A port that was just closed: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel to pick a free one in bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // In and out parameter: getsockname reads the buffer size from it and fills `address` with the
    // port the kernel chose.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // `address` still holds the port after the socket is closed. It is in network byte order,
    // hence ntohs.
    EXPECT_EQ(this->errorCode(this->get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/m.json")),
              code::CannotConnectToHost);
}

TYPED_TEST(HttpTransportTest, PlainHttpOnlyToLoopbackAndRedirectsOnlyToHttps) {
    // Refused before any lookup: a connection attempt here would fail with another code.
    EXPECT_EQ(this->get("http://updates.example.com/updates/voltaro-latest.json"),
              HttpResult(platform::urlError(code::SecureConnectionRequired)));
    // The loopback host does not help here: the scheme itself is refused.
    EXPECT_EQ(this->errorCode(this->get("ftp://127.0.0.1/m.json")), code::UnsupportedURL);
    this->server.route("/moved", {LocalHttpServer::redirect(this->server.url("/target"))});
    this->server.route("/target", {{200, "{}"}});
    // A direct request to /target would be allowed, since plain HTTP to loopback is. As the target
    // of a redirect the same address is refused.
    EXPECT_EQ(this->errorCode(this->get(this->server.url("/moved"))), code::SecureConnectionRequired);
    for (const auto& request : this->server.requests()) EXPECT_NE(request.path, "/target");
    // Of the three requests in this test, /moved alone may reach the server, so a second
    // connection would mean the redirect was followed.
    EXPECT_EQ(this->server.connectionCount(), 1u);
}

// HTTPS against the local server with a certificate made for this test and trusted by this
// process alone; a second certificate stays untrusted. In process only: a child trusts the
// system's certificates and nothing a test could add (it runs the same backend).
struct HttpsTransportTest : HttpTransportTest<QtBackend> {
    // Declared before the certificates because their initialisers already write below its root.
    testing::Sandbox sandbox;
    std::optional<LocalHttpServer::Certificate> trusted = LocalHttpServer::makeTestCertificate(sandbox.root() / "a");
    std::optional<LocalHttpServer::Certificate> untrusted = LocalHttpServer::makeTestCertificate(sandbox.root() / "b");
    // Left empty until SetUp knows that both certificates exist; the tests may dereference them
    // because a skipped SetUp keeps the test body from running.
    std::optional<LocalHttpServer> secure;
    std::optional<LocalHttpServer> stranger;

    void SetUp() override {
        if (!trusted || !untrusted) GTEST_SKIP() << "the openssl tool made no certificate";
        // Works on a copy: nothing changes for the process until setDefaultConfiguration puts it
        // in place. The certificate is added to the authorities already listed instead of
        // replacing them.
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QString::fromStdString(trusted->certificatePem.string()));
        QSslConfiguration::setDefaultConfiguration(config);
        secure.emplace(trusted);
        stranger.emplace(untrusted);
    }
};

TEST_F(HttpsTransportTest, FollowsRedirectChainsOfAtMostFiveHops) {
    // /hops-N/1 -> /hops-N/2 -> ... -> /hops-N/N+1, which answers; relative and absolute targets.
    auto chain = [&](int hops) {
        // The length is part of the path, so chains of different lengths on the same server share
        // no route.
        const std::string base = "/hops-" + std::to_string(hops) + "/";
        for (int i = 1; i <= hops; ++i) {
            const std::string next = base + std::to_string(i + 1);
            // Odd steps redirect to an absolute URL and even ones to a bare path, and every third
            // step answers 301 instead of 302. A chain of 3 is thus 302 absolute, 302 relative,
            // 301 absolute.
            this->secure->route(base + std::to_string(i),
                                {LocalHttpServer::redirect(i % 2 ? this->secure->url(next) : next, i % 3 ? 302 : 301)});
        }
        this->secure->route(base + std::to_string(hops + 1), {{200, "arrived after " + std::to_string(hops)}});
        return this->secure->url(base + "1");
    };
    // Five hops is the longest chain that must arrive and six the shortest that must fail, which
    // pins the limit from both sides.
    struct Case {
        int hops;
        HttpResult expected;
    } cases[] = {
        {1, platform::HttpResponse{200, "arrived after 1"}}, {2, platform::HttpResponse{200, "arrived after 2"}},
        {3, platform::HttpResponse{200, "arrived after 3"}}, {5, platform::HttpResponse{200, "arrived after 5"}},
        {6, platform::urlError(code::HTTPTooManyRedirects)},
    };
    // chain() registers its routes before it returns the first URL, so they are in place when get
    // starts.
    for (const auto& c : cases) EXPECT_EQ(this->get(chain(c.hops)), c.expected) << c.hops << " hops";

    // A download through a chain keeps only the final answer's body.
    testing::Sandbox files;
    platform::HttpRequest request;
    request.url = chain(3);
    // 15 is the length of "arrived after 3": the size counts the final body and nothing of the
    // three redirect answers.
    EXPECT_EQ(this->download(request, files.root() / "dl"),
              platform::DownloadResult(platform::DownloadResponse{200, 15}));
    std::ifstream in(files.root() / "dl");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "arrived after 3");
}

TEST_F(HttpsTransportTest, FollowsHttpsAndNeverDowngrades) {
    this->secure->route("/m.json", {{200, "{}"}});
    this->secure->route("/down", {LocalHttpServer::redirect(this->server.url("/m.json"))});
    this->server.route("/up", {LocalHttpServer::redirect(this->secure->url("/m.json"))});
    // Gives the plain server a real answer at the downgrade's target, so a followed redirect would
    // succeed visibly as "plain" instead of failing for lack of a route.
    this->server.route("/m.json", {{200, "plain"}});
    this->stranger->route("/m.json", {{200, "{}"}});

    EXPECT_EQ(this->get(this->secure->url("/m.json")), HttpResult(platform::HttpResponse{200, "{}"}));
    // The reverse direction is allowed: starting on loopback HTTP and moving up to HTTPS.
    EXPECT_EQ(this->get(this->server.url("/up")), HttpResult(platform::HttpResponse{200, "{}"}));
    EXPECT_EQ(this->errorCode(this->get(this->secure->url("/down"))), code::SecureConnectionRequired);
    for (const auto& request : this->server.requests()) EXPECT_NE(request.path, "/m.json") << "no request over http";
    EXPECT_EQ(this->errorCode(this->get(this->stranger->url("/m.json"))), code::SecureConnectionFailed);
    // The handshake has to fail before any HTTP is sent, so the untrusted server must not have
    // seen even a path.
    EXPECT_TRUE(this->stranger->requests().empty());
}

TYPED_TEST(HttpTransportTest, ADownloadWritesAPrivateFileWithProgressAndRemovesItOnAnError) {
    testing::Sandbox sandbox;
    // 3 << 20 is 3,145,728 bytes, well below the 64 MiB limit set on the request.
    const std::string body(3 << 20, 'v');
    this->server.route("/Voltaro.zip", {{200, body}});
    this->server.route("/missing.zip", {{404, "not here"}});
    struct Case {
        const char* path;
        std::optional<int> status;
        bool kept;
    } cases[] = {{"/Voltaro.zip", 200, true}, {"/missing.zip", 404, false}};
    for (const auto& c : cases) {
        // `c.path + 1` skips the leading slash, so "/Voltaro.zip" is stored as "dl-Voltaro.zip"
        // inside the sandbox.
        const auto file = sandbox.root() / (std::string("dl-") + (c.path + 1));
        std::int64_t lastWritten = 0, expected = 0;
        platform::HttpRequest request;
        request.url = this->server.url(c.path);
        request.maxBodyBytes = 64 << 20;
        // Each call overwrites the last one, so after the transfer the two variables hold the
        // final report, which must equal the full size.
        const auto result = this->download(request, file, [&](std::int64_t written, std::int64_t total) {
            lastWritten = written;
            expected = total;
        });
        // Holds for the 404 too: it comes back as a response with its status, and the missing file
        // is what sets it apart from a success.
        ASSERT_TRUE(std::holds_alternative<platform::DownloadResponse>(result)) << c.path;
        EXPECT_EQ(std::get<platform::DownloadResponse>(result).statusCode, c.status) << c.path;
        EXPECT_EQ(std::filesystem::exists(file), c.kept) << c.path;
        if (!c.kept) continue;
        EXPECT_EQ(std::filesystem::file_size(file), body.size());
        // The mask limits the comparison to the ordinary permission bits, which must be exactly
        // 0600: no access for group or others.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(lastWritten, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(expected, static_cast<std::int64_t>(body.size()));
    }
}

TYPED_TEST(HttpTransportTest, ADownloadNeverWritesThroughAnExistingName) {
    testing::Sandbox sandbox;
    this->server.route("/Voltaro.zip", {{200, "new"}});
    const auto victim = sandbox.root() / "victim";
    // The temporary stream is closed at the end of the statement, so "keep" is on disk before the
    // link is made.
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, sandbox.root() / "planted");
    platform::HttpRequest request;
    request.url = this->server.url("/Voltaro.zip");
    // The target name is a link to `victim`. Opening it in the usual way would truncate the file
    // behind it, so the download must fail instead.
    EXPECT_TRUE(std::holds_alternative<platform::NetworkError>(this->download(request, sandbox.root() / "planted")));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_TRUE(this->server.requests().empty()) << "nothing is fetched for a name that cannot be made";
}

// A body that cannot be decoded after a 200 is a failed transfer, never a shorter body.
TYPED_TEST(HttpTransportTest, AContentDecodingFailureIsAFailure) {
    testing::Sandbox sandbox;
    // The header promises gzip but the body is plain text, so the status is fine and decoding is
    // what fails.
    this->server.route("/broken.gz", {{200, "this is not gzip at all", {{"Content-Encoding", "gzip"}}}});
    auto answer = this->get(this->server.url("/broken.gz"));
    EXPECT_EQ(answer, HttpResult(platform::urlError(code::CannotDecodeContentData)));

    platform::HttpRequest request;
    request.url = this->server.url("/broken.gz");
    const auto file = sandbox.root() / "broken";
    // The same failure by way of a file, where bytes may already have been written when the
    // decoder gives up.
    EXPECT_EQ(this->download(request, file),
              platform::DownloadResult(platform::urlError(code::CannotDecodeContentData)));
    EXPECT_FALSE(std::filesystem::exists(file)) << "the truncated file is removed";
}

// A server that drips a byte well within the silence limit is ended by the whole-transfer
// deadline, long before its body would be complete.
TYPED_TEST(HttpTransportTest, ADrippingServerIsBoundedByTheTotalDeadline) {
    this->server.route("/drip.json",
                       {{.status = 200, .body = std::string(400, ' '), .drip = std::chrono::milliseconds(50)}});
    auto request = updater::manifestRequest(this->server.url("/drip.json"));
    // 400 bytes at one per 50 ms take 20 s. The 600 ms limit falls after about a dozen of them.
    request.totalTimeout = std::chrono::milliseconds(600);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(this->get(request), HttpResult(platform::urlError(code::TimedOut)));
    // 15 s leaves a slow machine ample room beyond 0.6 s while still lying below the full 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15))
        << "ended by the deadline, not by the 20 s the body takes";
}

// Calls the policy functions directly, with no server or transport, so the hosts named here are
// never contacted.
TEST(TransportPolicyTest, HttpsOrLoopback) {
    struct Case {
        const char* url;
        // Empty means the URL is allowed; otherwise it holds the code expected in the refusal.
        std::optional<std::int64_t> refused;
    } cases[] = {
        {"https://updates.example.com/x", std::nullopt},
        {"HTTPS://UPDATES.EXAMPLE.COM/x", std::nullopt},
        {"http://127.0.0.1:8080/x", std::nullopt},
        {"http://127.1.2.3/x", std::nullopt},
        {"http://localhost/x", std::nullopt},
        {"http://[::1]:80/x", std::nullopt},
        {"http://127.0.0.1.example.com/x", code::SecureConnectionRequired},
        {"http://user@example.com/x", code::SecureConnectionRequired},
        {"http://127.0.0.1@example.com/x", code::SecureConnectionRequired},
        {"file:///etc/passwd", code::BadURL},
        {"not a url", code::BadURL},
    };
    for (const auto& c : cases) {
        auto refusal = platform::checkTransportPolicy(c.url);
        EXPECT_EQ(refusal ? std::optional(refusal->code) : std::nullopt, c.refused) << c.url;
    }
    // Redirects follow a stricter rule than first requests: the loopback address accepted in the
    // table is refused here.
    EXPECT_TRUE(platform::checkRedirectPolicy("http://127.0.0.1/x").has_value());
    EXPECT_FALSE(platform::checkRedirectPolicy("https://mirror.example.com/x").has_value());
}

}  // namespace
}  // namespace voltaro
