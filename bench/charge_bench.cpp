// Charge control: one checkChargeControl() decision on the SMC path (aim: under 5 µs), for
// the three states the engine spends its time in.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "app/control/charge_service.h"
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

}  // namespace
