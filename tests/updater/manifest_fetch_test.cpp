/*
 * Exercises fetching an update manifest from a list of addresses: which answers are tried again,
 * when the next address is asked and which error comes out at the end. The fixture plays scripted
 * answers on a virtual runtime, so pauses of several seconds cost no real time and can be measured
 * exactly. A test scripts its addresses, calls fetch(), then reads the transport's request log and
 * the stored result. One test apart from the fixture checks the request's headers and time limits.
 */
#include "app/updater/manifest_fetch.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "tests/support/scripted_http_transport.h"

namespace voltaro::updater {
namespace {

using testing::ScriptedHttpTransport;

const std::string kGood = R"({"version": "2.0", "url": "https://a/b.dmg"})";
const std::string kEmpty = R"({"nothing": true})";

struct FetchFixture : ::testing::Test {
    platform::VirtualRuntime runtime;
    // Built on the runtime's main executor, so runtime has to be declared before it.
    std::shared_ptr<ScriptedHttpTransport> shared = std::make_shared<ScriptedHttpTransport>(runtime.main());
    ScriptedHttpTransport& transport = *shared;
    std::optional<FetchResult> result;

    void fetch(std::vector<std::string> urls) {
        fetchManifestWithFallback(
            shared, runtime.main(), runtime.global(platform::QoS::Utility), std::move(urls), [] { return false; },
            [this](FetchResult r) { result = std::move(r); });
        ASSERT_TRUE(runtime.runUntil([&] { return result.has_value(); }, std::chrono::minutes(5)));
    }
    // Fits a failed fetch only: std::get throws when the result holds releases, which fails the
    // test.
    const platform::NetworkError& error() { return std::get<platform::NetworkError>(*result); }
    double secondsBetween(std::size_t a, std::size_t b) {
        return platform::toSeconds(transport.requests()[b].at - transport.requests()[a].at);
    }
};

TEST_F(FetchFixture, RetriesServerErrorsWithThePausesThenFallsBack) {
    transport.script("https://one/m.json", {ScriptedHttpTransport::ok("", 500)});
    transport.script("https://two/m.json", {ScriptedHttpTransport::ok(kGood)});
    fetch({"https://one/m.json", "https://two/m.json"});
    // The single scripted 500 answers four attempts at the first address, then the second is asked
    // once: 4 + 1 = 5.
    ASSERT_EQ(transport.requests().size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(transport.requests()[i].request.url, "https://one/m.json");
    EXPECT_EQ(transport.requests()[4].request.url, "https://two/m.json");
    EXPECT_NEAR(secondsBetween(0, 1), 0.8, 1e-6);
    EXPECT_NEAR(secondsBetween(1, 2), 2.0, 1e-6);
    EXPECT_NEAR(secondsBetween(2, 3), 5.0, 1e-6);
    // No pause follows the fourth failure. The second address is asked at the same virtual
    // instant, 0.8 + 2.0 + 5.0 = 7.8 s after the start.
    EXPECT_NEAR(secondsBetween(3, 4), 0.0, 1e-6);
    auto& releases = std::get<std::vector<UpdateReleaseInfo>>(*result);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].version, "2.0");
}

TEST_F(FetchFixture, KeepsTheLastErrorWhenALaterAddressHasNoRelease) {
    transport.script("https://one/m.json", {ScriptedHttpTransport::ok("not found", 404)});
    transport.script("https://two/m.json", {ScriptedHttpTransport::ok(kEmpty)});
    fetch({"https://one/m.json", "https://two/m.json"});
    // One request per address, so a 404 is not tried again.
    EXPECT_EQ(transport.requests().size(), 2u);
    EXPECT_EQ(error(), updaterError(404, "HTTP 404"));
}

TEST_F(FetchFixture, NoReleaseFailsAtOnceWithoutRetry) {
    transport.script("https://one/m.json", {ScriptedHttpTransport::ok(kEmpty)});
    fetch({"https://one/m.json"});
    EXPECT_EQ(transport.requests().size(), 1u);
    // With no earlier error to keep, the missing release itself is reported, under code -1.
    EXPECT_EQ(error(), updaterError(-1, "未找到可用的更新信息"));
}

TEST_F(FetchFixture, FourTimeOutsGiveTheTimeOutError) {
    transport.script("https://one/m.json", {platform::urlError(platform::URLErrorCode::TimedOut)});
    fetch({"https://one/m.json"});
    // The first attempt and three more, as for a 500.
    EXPECT_EQ(transport.requests().size(), 4u);
    EXPECT_EQ(error(), platform::urlError(platform::URLErrorCode::TimedOut));
}

TEST_F(FetchFixture, AnyTwoHundredSucceedsAndANonHttpAnswerIsAccepted) {
    transport.script("https://one/m.json", {ScriptedHttpTransport::ok(kGood, 204)});
    fetch({"https://one/m.json"});
    EXPECT_TRUE(std::holds_alternative<std::vector<UpdateReleaseInfo>>(*result));
    // Cleared because fetch() stops waiting once a result is held, and the first answer would end
    // the second wait at once.
    result.reset();
    // Without a status the body alone decides.
    transport.script("https://one/m.json", {platform::HttpResponse{std::nullopt, kGood}});
    fetch({"https://one/m.json"});
    EXPECT_TRUE(std::holds_alternative<std::vector<UpdateReleaseInfo>>(*result));
}

TEST_F(FetchFixture, RefusedAddressMovesOnWithoutRetry) {
    transport.script("https://one/m.json", {platform::urlError(platform::URLErrorCode::SecureConnectionRequired)});
    fetch({"https://one/m.json"});
    EXPECT_EQ(transport.requests().size(), 1u);
    EXPECT_EQ(error().code, platform::URLErrorCode::SecureConnectionRequired);
}

TEST_F(FetchFixture, EmptyListFailsWithNoUpdateInformation) {
    fetch({});
    EXPECT_EQ(error(), updaterError(-1, "未找到可用的更新信息"));
    EXPECT_TRUE(transport.requests().empty());
}

TEST(ManifestRequestTest, CarriesTheHeadersAndTimeOut) {
    auto request = manifestRequest("https://x/updates/voltaro-latest.json");
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Voltaro-Updater"},
                                                                {"Accept", "application/json, application/xml, */*"}}));
    // The idle limit cannot bound a transfer alone: a byte every 14 s would keep it from expiring.
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(15));
    EXPECT_EQ(request.totalTimeout, std::optional<platform::Duration>(std::chrono::seconds(30)))
        << "a dripping server is bounded by a whole-transfer deadline";
}

}  // namespace
}  // namespace voltaro::updater
