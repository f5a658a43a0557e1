// The system check's costs. Decoding a typical charging preferences file (two policies; aim
// under 200 µs); refusing a hostile file of nearly 1 MiB that parses but names far more than
// 1024 policies (under 20 ms); one whole check against the voltaro-sim daemon, from
// performCheck() to the published result (under 10 ms), on the virtual runtime so the global
// queue's work runs on the calling thread while the socket and the daemon are real.
#include <benchmark/benchmark.h>

#include "app/telemetry/battery_settings_detector.h"
#include "app/telemetry/system_check_service.h"
#include "platform/backends.h"
#include "platform/plist.h"
#include "platform/sim/power_ui_stand_in.h"
#include "platform/sim/sim_backends.h"
#include "sim/charging_preferences.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

using namespace voltaro::telemetry;
using platform::Array;
using platform::Dictionary;
using platform::Value;

void BM_DecodeTypicalPreferences(benchmark::State& state) {
    auto file = sim::chargingPreferencesFile({{"manualChargeLimit", 80, false}, {"smartChargingLearning", 80, false}},
                                             sim::ChargingPreferencesSetting::File::Normal);
    for (auto _ : state) {
        auto policies = BatterySettingsDetector::decodePolicies(*file);
        if (!policies || policies->size() != 2) return state.SkipWithError("the file did not decode");
        benchmark::DoNotOptimize(policies);
    }
}
BENCHMARK(BM_DecodeTypicalPreferences)->Unit(benchmark::kMicrosecond);

// An archive whose root array names `members` policies, all the same object.
std::string hostileFile(std::size_t members) {
    Array refs(members, Value(Dictionary{{"CF$UID", Value(4)}}));
    auto cls = [](const char* name) { return Value(Dictionary{{"$classname", Value(name)}}); };
    Array objects{
        Value("$null"),
        Value(Dictionary{{"NS.objects", Value(std::move(refs))}, {"$class", Value(Dictionary{{"CF$UID", Value(3)}})}}),
        cls("ChargeCtrlPolicy"), cls("NSArray"),
        Value(Dictionary{{"soclimit", Value(80)}, {"$class", Value(Dictionary{{"CF$UID", Value(2)}})}})};
    Value archive(Dictionary{{"$archiver", Value("NSKeyedArchiver")},
                             {"$top", Value(Dictionary{{"root", Value(Dictionary{{"CF$UID", Value(1)}})}})},
                             {"$objects", Value(std::move(objects))}});
    auto bytes = *platform::plist::serialize(archive, platform::plist::Format::Binary);
    return *platform::plist::serialize(
        Value(Dictionary{{"policies", Value(platform::Data(bytes.begin(), bytes.end()))}}),
        platform::plist::Format::Binary);
}

void BM_RefuseHostileMiB(benchmark::State& state) {
    std::size_t members = 100000;
    std::string file = hostileFile(members);
    // Grow to just under 1 MiB, so the size bound does not refuse it: the member count must.
    members = members * (1000 * 1024) / file.size();
    file = hostileFile(members);
    if (file.size() > 1024 * 1024) return state.SkipWithError("the hostile file is above 1 MiB");
    for (auto _ : state) {
        auto policies = BatterySettingsDetector::decodePolicies(file);
        if (policies) return state.SkipWithError("the hostile file was accepted");
    }
    state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_RefuseHostileMiB)->Unit(benchmark::kMillisecond);

void BM_WholeCheckAgainstTheDaemon(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    auto sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log", {"--machine", "apple-silicon-26.4"});
    if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
        return state.SkipWithError("the simulator never answered");
    voltaro::testing::simulatorCtl({"set", "limit", "80"});
    voltaro::testing::simulatorCtl({"app", "launch", SystemCheckService::kOtherToolBundleIdentifier, "Tidecap Pro"});
    auto previous = platform::currentBackends();
    if (!platform::sim::installBackends()) return state.SkipWithError("no backends");
    platform::sim::PowerUIStandIn::installForSimulator();
    voltaro::testing::eventually([] { return BatterySettingsDetector::detectViaPowerdPlist().has_value(); });
    {
        platform::VirtualRuntime runtime;
        auto service = SystemCheckService::create(runtime);
        runtime.runUntilIdle();
        for (auto _ : state) {
            service->performCheck();
            runtime.runUntilIdle();
            if (!service->checkResult().get() || !service->checkResult().get()->hasWarnings())
                return state.SkipWithError("no result with warnings");
        }
    }
    platform::sim::PowerUIStandIn::uninstall();
    platform::installBackends(previous);
    sim->stop();
}
BENCHMARK(BM_WholeCheckAgainstTheDaemon)->Unit(benchmark::kMillisecond);

}  // namespace
