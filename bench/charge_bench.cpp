// Charge control: one checkChargeControl() decision on the SMC path (aim: under 5 µs), for
// the three states the engine spends its time in; and, on the in-process simulated Mac with
// the real helper service and battery service, the simulated seconds from the battery showing
// the limit to the charge key reading 2 (bounded by one refresh interval, 5 s while a target
// is tracked, plus the hold being sent at once).
//
// The system-limit path: one decision with a dead-zone boost running (aim: under 2 µs); one
// system-limit write through the charging client against the simulator daemon, read-back
// included (aim: under 5 ms when the first read-back confirms).
#include <benchmark/benchmark.h>

#include "tests/control/charge_machine_harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/sim/sim_transport.h"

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
    void enableDischarge(std::optional<int>, ReplyHandler done) override { done({true, "ok"}); }
    void disableDischarge(ReplyHandler done) override { done({true, "ok"}); }
    void getChargingState(StateHandler done) override { done({true, true, "ok"}); }
    void getDischargeState(std::function<void(DischargeStateReply)> done) override { done({true, false, ""}); }
    void enableLowPowerMode(ReplyHandler done) override { done({true, "ok"}); }
    void disableLowPowerMode(ReplyHandler done) override { done({true, "ok"}); }
    void setLowPowerMode(bool, bool, ReplyHandler done) override { done({true, "ok"}); }
    void getLowPowerModeSettings(std::function<void(LowPowerSettingsReply)> done) override {
        done({true, false, false, ""});
    }
    void getHelperVersion(std::function<void(std::optional<std::string>)> done) override { done("0.1.62"); }
    void setSystemSmartCharging(bool, ReplyHandler done) override { done({true, "ok"}); }
    void setMagSafeLEDMode(const std::string&, ReplyHandler done) override { done({true, "ok"}); }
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

void BM_DecisionChargingBelowTheBand(benchmark::State& state) {
    decisionAt(state, 70.0);
}
void BM_DecisionInsideTheBand(benchmark::State& state) {
    decisionAt(state, 79.5);
}
void BM_DecisionHoldingAtTheLimit(benchmark::State& state) {
    decisionAt(state, 80.0);
}

BENCHMARK(BM_DecisionChargingBelowTheBand);
BENCHMARK(BM_DecisionInsideTheBand);
BENCHMARK(BM_DecisionHoldingAtTheLimit);

class QuietGauging final : public ChargeGaugingLink {
public:
    platform::Published<bool> active{false};
    bool isGaugingActive() const override { return active.get(); }
    platform::Cancellable observeGauging(std::function<void(bool)> handler) override {
        return active.sink(std::move(handler));
    }
};

// Every sub-control in play: heat protection watching, the gauging flag read, and a
// calibration holding at full (or sailing inside its band).
void decisionWithSubControls(benchmark::State& state, bool calibrating) {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    auto& defaults = platform::UserDefaults::standard();
    platform::ignoreError(defaults.set("autoDischargeEnabled", true), "bench setup");
    platform::ignoreError(defaults.set("isOverheatProtectionEnabled", true), "bench setup");
    auto battery = std::make_shared<FixedBattery>();
    battery->reading = ChargeBatteryReading{calibrating ? 99.8 : 78.0, true, 36.0};
    ChargeServiceLinks links;
    links.helper = std::make_shared<InstantHelper>();
    links.battery = battery;
    links.gauging = std::make_shared<QuietGauging>();
    auto service = ChargeService::create(runtime, defaults, std::move(links));
    runtime.advance(std::chrono::seconds(3));
    if (calibrating) {
        service->startCalibration();
    } else {
        service->enableSailingMode();
    }
    runtime.advance(std::chrono::seconds(3));
    service->checkChargeControl();
    for (auto _ : state) {
        service->checkChargeControl();
    }
    state.SetLabel(calibrating
                       ? (service->calibrationPhase.get() == CalibrationPhase::holding ? "calibration holding" : "?")
                       : (service->isSailingModeEnabled.get() ? "sailing in its band" : "?"));
}

void BM_DecisionEverySubControlCalibrating(benchmark::State& state) {
    decisionWithSubControls(state, true);
}
void BM_DecisionEverySubControlSailing(benchmark::State& state) {
    decisionWithSubControls(state, false);
}
BENCHMARK(BM_DecisionEverySubControlCalibrating);
BENCHMARK(BM_DecisionEverySubControlSailing);

// One evaluation of the system's calibration state on the in-process simulated Mac: one
// registry match and the battery entry's properties.
void BM_GaugingEvaluation(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    sim::InProcessMachine mac(runtime);
    mac.install();
    auto backends = platform::currentBackends();
    auto monitor =
        voltaro::telemetry::AppleBatteryGaugingMonitor::create(runtime, *backends.registry, *backends.darwinNotify);
    mac.ctl({"gauging", state.range(0) ? "on" : "off"});
    monitor->refreshState();
    for (auto _ : state) {
        monitor->refreshState();
    }
    state.SetLabel(monitor->isGaugingActive.get() ? "gauging" : "not gauging");
}
BENCHMARK(BM_GaugingEvaluation)->Arg(0)->Arg(1);

// The system limit confirmed at once, as the firmware does.
class InstantSystemLimit final : public ChargeNativeLimitLink {
public:
    int limit = 80;
    void read(ReadHandler done) override { done({.success = true, .limit = limit, .enabled = true}); }
    void set(int target, SetHandler done) override {
        limit = target;
        done({true, "ok"});
    }
    void readSmartCharging(SmartChargingHandler done) override {
        done({.success = true, .supported = true, .enabled = false});
    }
};

// Plugged in just below the limit with no charge flowing: the boost starts in setup, and each
// decision weighs its end and its raise.
void BM_NativeDecisionDuringBoost(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    platform::ignoreError(platform::UserDefaults::standard().set("autoDischargeEnabled", false), "bench setup");
    auto battery = std::make_shared<FixedBattery>();
    battery->reading = ChargeBatteryReading{.percentage = 79.2,
                                            .isPluggedIn = true,
                                            .temperature = 30.0,
                                            .adapterInputPower = 30.0,
                                            .hasLivePowerTelemetry = true};
    ChargeServiceLinks links;
    links.helper = std::make_shared<InstantHelper>();
    links.battery = battery;
    links.nativeLimit = std::make_shared<InstantSystemLimit>();
    links.facts.nativeChargeLimitSupported = [] { return true; };
    auto service = ChargeService::create(runtime, platform::UserDefaults::standard(), std::move(links));
    runtime.advance(std::chrono::seconds(3));
    if (!service->isNativeBoostActive.get()) {
        state.SkipWithError("no boost started");
        return;
    }
    for (auto _ : state) service->checkChargeControl();
}
BENCHMARK(BM_NativeDecisionDuringBoost);

// The daemon is started once, outside the timed loop; each write alternates 85 and 86 so the
// system really changes, and its read-back confirms the first time.
void BM_SystemLimitWriteAgainstTheDaemon(benchmark::State& state) {
    auto folder = std::filesystem::temp_directory_path() / ("voltaro-charge-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    auto socket = folder / "sim.sock";
    std::string binary = VOLTARO_SIM_EXECUTABLE;
    std::vector<std::string> args = {binary, "serve", "--socket", socket.string(), "--machine", "apple-silicon-26.4"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("cannot start voltaro-sim");
        return;
    }
    bool ready = false;
    for (int i = 0; i < 250 && !ready; ++i) {
        ready = static_cast<bool>(platform::sim::connectSocket(socket));
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready) {
        platform::VirtualRuntime runtime;
        voltaro::NativeChargeLimitController::resetForTesting();
        voltaro::NativeChargeLimitController::setSystemVersionProvider([] {
            return voltaro::NativeChargeLimitController::SystemVersion{26, 4};
        });
        platform::sim::PowerUIStandIn::install(
            std::make_shared<platform::sim::SimulatorChargingStore>(platform::sim::socketTransport(socket)));
        int target = 85;
        int failures = 0;
        for (auto _ : state) {
            bool done = false;
            voltaro::NativeChargeLimitController::setAsync(target, [&](auto result) {
                if (!result && failures++ == 0) state.SetLabel(result.errorMessage());
                done = true;
            });
            runtime.runUntil([&] { return done; }, std::chrono::seconds(5));
            target = target == 85 ? 86 : 85;
        }
        state.counters["failures"] = failures;
        platform::sim::PowerUIStandIn::uninstall();
        voltaro::NativeChargeLimitController::resetForTesting();
    } else {
        state.SkipWithError("voltaro-sim did not answer");
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SystemLimitWriteAgainstTheDaemon)->Unit(benchmark::kMillisecond);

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
