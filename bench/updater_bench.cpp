// The updater: parsing a 200-item appcast and a 100-release list, each beside the bare
// library parse of the same document; the hostile documents (an appcast 48 000 deep and broken
// at the end, 100 000 nested arrays) and an appcast at the 4 MiB body limit, each beside the
// bare library reading; and one check cycle against the local server, start to upToDate,
// beside one bare GET of the same manifest on the same transport.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "app/updater/update_checker.h"
#include "app/updater/update_manifest_parser.h"
#include "platform/http_child_transport.h"
#include "platform/qt/qt_http_transport.h"
#include "platform/qt/qt_main_loop.h"
#include "tests/support/local_http_server.h"
#include "tests/support/sandbox.h"

namespace {

using namespace voltaro;

// Item i gets sparkle:version i and short version 1.i.0, so appcast(200) runs from 0 and 1.0.0 up
// to 199 and 1.199.0, lowest first, with no version repeated. Each benchmark builds its text
// before the timing loop, so this work stays out of the figures.
std::string appcast(int items) {
    std::string doc =
        R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
        "<channel><title>Voltaro</title>";
    for (int i = 0; i < items; ++i) {
        auto v = "1." + std::to_string(i) + ".0";
        // The &amp; gives the parsers an entity to decode in each item, which plain text would not
        // exercise.
        doc += "<item><title>Voltaro " + v + "</title><pubDate>Wed, 01 May 2024 08:00:00 GMT</pubDate>" +
               "<description>Fixes and improvements &amp; more.</description>" +
               "<enclosure url=\"https://updates.example.com/Voltaro-" + v + ".zip\" sparkle:version=\"" +
               std::to_string(i) + "\" sparkle:shortVersionString=\"" + v + "\" length=\"1234\"/></item>";
    }
    return doc + "</channel></rss>";
}

// Each release has one asset without a digest and one with a 64-character digest, so the reader
// meets both shapes in every entry.
std::string releaseList(int releases) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < releases; ++i) {
        auto v = "v1." + std::to_string(i) + ".0";
        // nlohmann reads a braced list as an object when each element is a pair that starts with a
        // string, and as an array otherwise. So the release and each asset become objects, while
        // the list of two assets stays an array. Breaking a pair would silently change the shape.
        list.push_back({{"tag_name", v},
                        {"name", "Voltaro " + v},
                        {"body", "Fixes and improvements."},
                        {"draft", false},
                        {"prerelease", false},
                        {"published_at", "2024-05-01T08:00:00Z"},
                        {"html_url", "https://example.com/releases/" + v},
                        {"assets",
                         {{{"name", "Voltaro.zip"}, {"size", 1234}, {"browser_download_url", "https://e/z"}},
                          {{"name", "Voltaro.dmg"},
                           {"size", 5678},
                           {"browser_download_url", "https://e/d"},
                           {"digest", "sha256:" + std::string(64, 'a')}}}}});
    }
    return list.dump();
}

void BM_ParseAppcast200(benchmark::State& state) {
    const auto doc = appcast(200);
    for (auto _ : state) benchmark::DoNotOptimize(updater::UpdateManifestParser::parseReleases(doc, false));
}
BENCHMARK(BM_ParseAppcast200)->Unit(benchmark::kMillisecond);

// The baseline for BM_ParseAppcast200. The tree lives inside the loop, so building and freeing its
// nodes counts in each iteration. load_buffer parses a copy of its own, so doc is unchanged and
// each pass reads the same text.
void BM_BarePugixmlLoad200(benchmark::State& state) {
    const auto doc = appcast(200);
    for (auto _ : state) {
        pugi::xml_document tree;
        benchmark::DoNotOptimize(tree.load_buffer(doc.data(), doc.size()));
    }
}
BENCHMARK(BM_BarePugixmlLoad200)->Unit(benchmark::kMillisecond);

// 336 KB at depth 48 000, broken at the end: once seconds on the main thread, now bounded
// (guards the linear reading; the figure to keep is well under 100 ms).
std::string deepBrokenAppcast() {
    // One whole item comes before the nesting, so there is something to return when the reading
    // later fails.
    std::string doc = "<rss><channel><item><enclosure url=\"https://d/1\" version=\"1\"/></item>";
    for (int i = 0; i < 48000; ++i) doc += "<a>";
    // Starting at 1 gives 47 999 closing tags for 48 000 opening ones, so one <a> is still open
    // when the text stops inside a tag. The size is 48 000 * 3 + 47 999 * 4 = 335 996 bytes plus
    // the short head and tail.
    for (int i = 1; i < 48000; ++i) doc += "</a>";
    return doc + "<broken";
}

void BM_ParseDeepBrokenAppcast(benchmark::State& state) {
    const auto doc = deepBrokenAppcast();
    for (auto _ : state) benchmark::DoNotOptimize(updater::UpdateManifestParser::parseReleases(doc, false));
}
BENCHMARK(BM_ParseDeepBrokenAppcast)->Unit(benchmark::kMillisecond);

// pugixml reports the broken end in its result instead of throwing, so the loop times the reading
// up to the error.
void BM_BarePugixmlLoadDeepBroken(benchmark::State& state) {
    const auto doc = deepBrokenAppcast();
    for (auto _ : state) {
        pugi::xml_document tree;
        benchmark::DoNotOptimize(tree.load_buffer(doc.data(), doc.size()));
    }
}
BENCHMARK(BM_BarePugixmlLoadDeepBroken)->Unit(benchmark::kMillisecond);

// 100 000 nested arrays (200 KB): once a stack overflow, now malformed at depth 65.
void BM_ParseNestedArrays(benchmark::State& state) {
    // The brackets balance, so the document is valid JSON and only its depth can get it refused.
    const std::string doc = std::string(100000, '[') + std::string(100000, ']');
    for (auto _ : state) benchmark::DoNotOptimize(updater::UpdateManifestParser::parseReleases(doc, false));
}
BENCHMARK(BM_ParseNestedArrays)->Unit(benchmark::kMillisecond);

// accept() checks the syntax without building a value and keeps its nesting state on the heap, so
// it gets through all 200 000 bytes where a recursive reader would use up the stack.
void BM_BareJsonAcceptNestedArrays(benchmark::State& state) {
    const std::string doc = std::string(100000, '[') + std::string(100000, ']');
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::accept(doc));
}
BENCHMARK(BM_BareJsonAcceptNestedArrays)->Unit(benchmark::kMillisecond);

// An appcast at the 4 MiB body limit: what one reading may cost, the reason it runs off the
// main queue.
void BM_ParseAppcastAtTheBodyLimit(benchmark::State& state) {
    // An item takes just under 300 bytes, so 13 000 of them make about 3.8 million, a little below
    // the 4 194 304 of 4 MiB. The bytes counter reports the exact size, so a change to appcast()
    // that moves it shows in the results.
    std::string doc = appcast(13000);
    state.counters["bytes"] = static_cast<double>(doc.size());
    for (auto _ : state) benchmark::DoNotOptimize(updater::UpdateManifestParser::parseReleases(doc, false));
}
BENCHMARK(BM_ParseAppcastAtTheBodyLimit)->Unit(benchmark::kMillisecond);

void BM_BarePugixmlLoadAtTheBodyLimit(benchmark::State& state) {
    const auto doc = appcast(13000);
    for (auto _ : state) {
        pugi::xml_document tree;
        benchmark::DoNotOptimize(tree.load_buffer(doc.data(), doc.size()));
    }
}
BENCHMARK(BM_BarePugixmlLoadAtTheBodyLimit)->Unit(benchmark::kMillisecond);

void BM_ParseReleaseList100(benchmark::State& state) {
    const auto doc = releaseList(100);
    for (auto _ : state) benchmark::DoNotOptimize(updater::UpdateManifestParser::parseReleases(doc, false));
}
BENCHMARK(BM_ParseReleaseList100)->Unit(benchmark::kMillisecond);

// Unlike accept(), parse() builds the whole value, and freeing it is part of each iteration too.
void BM_BareJsonParse100(benchmark::State& state) {
    const auto doc = releaseList(100);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
}
BENCHMARK(BM_BareJsonParse100)->Unit(benchmark::kMillisecond);

struct QtWorld {
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    platform::qt::QtMainLoop loop;
    platform::ThreadedRuntime runtime{loop};
    std::shared_ptr<platform::HttpTransport> transport;
    testing::LocalHttpServer server;
    // Each transfer in this process (Qt Network), or in a VoltaroFetch child as in the application.
    enum class Transfers { inProcess, inChild };
    explicit QtWorld(Transfers transfers = Transfers::inProcess) {
        if (transfers == Transfers::inChild)
            transport = std::make_shared<platform::HttpChildTransport>(loop, VOLTARO_FETCH_EXECUTABLE);
        else
            transport = std::make_shared<platform::qt::QtHttpTransport>();
        server.route("/m.json", {{200, R"({"version": "1.0.0", "url": "https://e/V.dmg"})"}});
    }
    void spin(const bool& done) {
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
};

void checkCycles(benchmark::State& state, QtWorld::Transfers transfers) {
    testing::Sandbox sandbox;
    QtWorld world(transfers);
    updater::UpdateChecker::Dependencies deps{
        world.runtime,
        world.transport,
        platform::UserDefaults::standard(),
        std::make_shared<platform::RecordingUserNotificationCenter>(world.loop),
        nullptr,
        [](const std::string&) {},
        platform::Dictionary{{"CFBundleShortVersionString", platform::Value("1.0.0")}}};
    auto checker = std::make_shared<updater::UpdateChecker>(std::move(deps), world.server.url("/m.json"),
                                                            std::vector<std::string>{}, true, false, false, 86400, "");
    for (auto _ : state) {
        bool done = false;
        checker->checkForUpdates([&] { done = true; });
        world.spin(done);
        if (!std::holds_alternative<updater::phase::UpToDate>(checker->phase.get()))
            state.SkipWithError("not upToDate");
    }
}

void BM_CheckCycleToUpToDate(benchmark::State& state) {
    checkCycles(state, QtWorld::Transfers::inProcess);
}
BENCHMARK(BM_CheckCycleToUpToDate)->Unit(benchmark::kMillisecond);

// The application's check: the same cycle, its manifest fetched by a VoltaroFetch child.
void BM_CheckCycleToUpToDateInChild(benchmark::State& state) {
    checkCycles(state, QtWorld::Transfers::inChild);
}
BENCHMARK(BM_CheckCycleToUpToDateInChild)->Unit(benchmark::kMillisecond);

// The request comes from manifestRequest() and the world is set up as in the check cycle, so the
// difference between the two figures is what the checker adds to the transfer.
void BM_BareGetSameManifest(benchmark::State& state) {
    QtWorld world;
    for (auto _ : state) {
        bool done = false;
        world.transport->get(updater::manifestRequest(world.server.url("/m.json")),
                             [&](platform::HttpResult) { done = true; });
        world.spin(done);
    }
}
BENCHMARK(BM_BareGetSameManifest)->Unit(benchmark::kMillisecond);

}  // namespace
