// Charge control: one checkChargeControl() decision on the SMC path (aim: under 5 µs), for
// the three states the engine spends its time in; and, on the in-process simulated Mac with
// the real helper service and battery service, the simulated seconds from the battery showing
// the limit to the charge key reading 2 (bounded by one refresh interval, 5 s while a target
// is tracked, plus the hold being sent at once).
#include <benchmark/benchmark.h>

#include "tests/control/charge_machine_harness.h"

#include <cmath>
#include <memory>
#include <optional>

#include "app/control/charge_service.h"
#include "platform/format.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "tests/support/sandbox.h"

namespace {

using namespace voltaro::control;

// A helper that answers every write at once with success.
class InstantHelper final : public ChargeHelperLink {
public:
    platform::Published<bool> connected{true};
    platform::Published<HelperLinkState> state;
    void enableCharging(ReplyHandler done) override { done({true, "ok"}); }
    void disableCharging(ReplyHandler done) override { done({true, "ok"}); }
    void enableDischarge(ReplyHandler done) override { done({true, "ok"}); }
    void disableDischarge(ReplyHandler done) override { done({true, "ok"}); }
    void getChargingState(StateHandler done) override { done({true, true, "ok"}); }
    bool isConnected() const override { return true; }
    platform::Cancellable observeConnected(std::function<void(bool)> handler) override {
        return connected.sink(std::move(handler));
    }
    platform::Cancellable observeLinkState(std::function<void(const HelperLinkState&)> handler) override {
        return state.sink(std::move(handler));
    }
    void connect() override {}
    bool isHelperInstalled() const override { return true; }
    bool isLibraryHelperDeployed() const override { return false; }
    void installHelper(InstallHandler) override {}
    void installHelperWithAdminPrivileges(InstallHandler) override {}
    void unregisterHelper(InstallHandler) override {}
};

class FixedBattery final : public ChargeBatteryLink {
public:
    platform::Published<ChargeBatteryReading> reading;
    bool isAvailable() const override { return true; }
    std::optional<ChargeBatteryReading> status() const override { return reading.get(); }
    platform::Cancellable observeStatus(std::function<void(const ChargeBatteryReading&)> handler) override {
        return reading.sink(std::move(handler));
    }
    void refreshNow() override {}
    void refreshBatteryStatus() override {}
    void setTargetTrackingActive(bool) override {}
};

void decisionAt(benchmark::State& state, double percentage) {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    platform::ignoreError(platform::UserDefaults::standard().set("autoDischargeEnabled", false), "bench setup");
    auto battery = std::make_shared<FixedBattery>();
    battery->reading = ChargeBatteryReading{percentage, true, 30.0};
    ChargeServiceLinks links;
    links.helper = std::make_shared<InstantHelper>();
    links.battery = battery;
    auto service = ChargeService::create(runtime, platform::UserDefaults::standard(), std::move(links));
    runtime.advance(std::chrono::seconds(3));  // connected, first decisions and writes done
    for (auto _ : state) {
        service->checkChargeControl();
    }
    state.SetLabel(service->isChargingEnabled.get() ? "charging allowed" : "holding");
}

void BM_DecisionChargingBelowTheBand(benchmark::State& state) { decisionAt(state, 70.0); }
void BM_DecisionInsideTheBand(benchmark::State& state) { decisionAt(state, 79.5); }
void BM_DecisionHoldingAtTheLimit(benchmark::State& state) { decisionAt(state, 80.0); }

BENCHMARK(BM_DecisionChargingBelowTheBand);
BENCHMARK(BM_DecisionInsideTheBand);
BENCHMARK(BM_DecisionHoldingAtTheLimit);

// One run per starting level, so the refresh timer's phase against the crossing varies.
void BM_SimulatedSecondsFromLimitToHold(benchmark::State& state) {
    using namespace std::chrono_literals;
    double worst = 0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        platform::VirtualRuntime runtime;
        voltaro::testing::Sandbox sandbox;
        platform::LogCapture logs;
        auto& defaults = platform::UserDefaults::standard();
        platform::ignoreError(defaults.set("chargeLimit", 80), "bench setup");
        platform::ignoreError(defaults.set("autoDischargeEnabled", false), "bench setup");
        voltaro::control::testing::ChargeMachine machine(runtime, sandbox.systemRoot() / "helper");
        machine.ctl({"plug", "96W"});
        machine.ctl({"set", "level", platform::formatC("%.2f", 79.0 + 0.03 * runs)});
        machine.helper.start();
        machine.startApplication();
        // What the battery reports (the registry's whole-number level), not yet what the app read.
        auto reported = [&] { return std::round(machine.level()); };
        if (!runtime.runUntil([&] { return machine.xpc->isConnected.get(); }, 10s)) {
            state.SkipWithError("the application never connected");
            return;
        }
        // Steps of 10 ms: the moment the battery reports 80 %, then the hold.
        while (reported() < 80.0 && machine.chargeKey() != 2) runtime.advance(10ms);
        const auto reached = runtime.now();
        while (machine.chargeKey() != 2) runtime.advance(10ms);
        const double seconds = platform::toSeconds(runtime.now() - reached);
        worst = std::max(worst, seconds);
        total += seconds;
        ++runs;
    }
    state.counters["worst_simulated_s"] = worst;
    state.counters["mean_simulated_s"] = runs ? total / runs : 0;
}
BENCHMARK(BM_SimulatedSecondsFromLimitToHold)->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace
