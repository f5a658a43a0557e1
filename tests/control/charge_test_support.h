/*
 * Stands in for everything the charge engine talks to, so a test can script the answers and then
 * read back what was asked. A call into the helper fake is logged first, then refused on the spot
 * or handed to a common reply step; the simulated keys change only when a successful answer runs,
 * not when the call is made. Answers and engine work share the main queue of one virtual runtime,
 * so nothing delayed happens until the test advances time. Flags and stored values that matter at
 * start-up are set first, then the engine is started, then battery readings drive it.
 */
#pragma once
// Fakes for the charge engine's links and a fixture that runs the engine on virtual time.
// The fake helper keeps the two SMC keys the engine changes (charge inhibit "CH0B": 0 or 2,
// forced discharge "CHIE": 0 or 8) and answers like the helper does, after a configurable
// delay, never, or only when the test says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/charge_service.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "tests/support/sandbox.h"

namespace voltaro::control::testing {

using namespace std::chrono_literals;

// Link state and call outcome are independent here: setConnected and fail only publish state,
// while hasProxy, answer and scripted decide how a call ends. A test for a lost helper may need to
// change both.
class FakeHelper final : public ChargeHelperLink {
public:
    enum class Answer { After, Manual, Never };

    explicit FakeHelper(platform::Runtime& runtime) : m_runtime(runtime) {}

    // Behaviour.
    Answer answer = Answer::After;
    // Even at 0ms the answer is posted to the main queue, so the caller's handler does not run
    // inside the call itself. Only the hasProxy refusal answers before the call returns.
    platform::Duration replyDelay = 0ms;
    bool hasProxy = true;              // false: every call fails at once with "未连接到 Helper"
    // Taken one per call when the call arrives, in call order, by writes and by the reads that go
    // through respond. A refused call and getDischargeState leave the queue untouched.
    std::deque<HelperReply> scripted;  // replies used before the default success
    bool installed = false;
    bool libraryDeployed = false;

    // The machine.
    int chargeKey = 0;                                // 0 charging allowed, 2 inhibited
    int dischargeKey = 0;                             // 8 forced discharge
    bool reportsDischargeKey = true;                  // false: an older helper that does not say
    // Filled before the outcome is known, so refused and failed discharges count too. An empty
    // entry means the engine gave no floor. takeCalls does not clear this list.
    std::vector<std::optional<int>> dischargeFloors;  // sent with each discharge, in order

    // Logged on arrival, whatever the answer turns out to be; an entry proves that the engine
    // asked, not that a key changed.
    std::vector<std::string> calls;
    std::vector<std::string> queries;  // the power-setting reads, kept apart from the charging calls
    int connectCalls = 0;

    platform::Published<bool> connected{false};
    platform::Published<HelperLinkState> linkState;

    void setConnected(bool value) {
        connected = value;
        HelperLinkState state;
        state.phase = value ? HelperLinkState::Phase::Connected : HelperLinkState::Phase::Disconnected;
        linkState = state;
    }
    // Unlike setConnected(false), this publishes the Failed phase with a text, so observers can
    // tell a broken link from one that is merely down.
    void fail(const std::string& message) {
        connected = false;
        linkState = HelperLinkState{HelperLinkState::Phase::Failed, message};
    }

    // Manual answers: replies to the oldest pending call.
    std::size_t pendingCount() const { return m_pending.size(); }
    // The arguments decide the outcome, even if a scripted reply was taken for this call. The
    // entry leaves the queue before it runs, so a handler that makes another helper call appends
    // behind the remaining ones without disturbing this one.
    void answerNext(bool success = true, std::string message = "ok") {
        ASSERT_FALSE(m_pending.empty()) << "no helper call is waiting for an answer";
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next(success, std::move(message));
    }
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
    // The charging-state writes since the last take, without the comparison reads.
    std::vector<std::string> takeWrites() {
        // Empties the whole log, reads included. With "getChargingState", "disableCharging"
        // logged, it returns just "disableCharging", and a following takeCalls returns nothing.
        std::vector<std::string> writes;
        for (auto& call : takeCalls()) {
            if (call != "getChargingState") writes.push_back(std::move(call));
        }
        return writes;
    }

    void enableCharging(ReplyHandler done) override {
        write("enableCharging", std::move(done), [this] { chargeKey = 0; });
    }
    void disableCharging(ReplyHandler done) override {
        write("disableCharging", std::move(done), [this] { chargeKey = 2; });
    }
    // Success moves both keys: from charge 0, discharge 0 to charge 2, discharge 8. A later
    // disableDischarge gives charge 2, discharge 0, so charging stays inhibited until
    // enableCharging succeeds.
    void enableDischarge(std::optional<int> floorPercent, ReplyHandler done) override {
        dischargeFloors.push_back(floorPercent);
        write("enableDischarge", std::move(done), [this] {
            dischargeKey = 8;
            chargeKey = 2;  // the helper holds charging off under a discharge
        });
    }
    void disableDischarge(ReplyHandler done) override {
        write("disableDischarge", std::move(done), [this] { dischargeKey = 0; });
    }
    // Kept apart from the charging calls; answered like the other reads.
    void getDischargeState(std::function<void(DischargeStateReply)> done) override {
        queries.push_back("getDischargeState");
        if (!hasProxy) return done(DischargeStateReply{false, std::nullopt, kHelperNotConnected});
        // This read bypasses respond: it uses no scripted reply and is not held back under Manual,
        // where it still answers after replyDelay. pendingCount therefore does not include it.
        if (answer == Answer::Never) return;
        // The key is read when the answer runs, so a write that completes during the delay shows
        // up in the reply.
        m_runtime.main().postAfter(replyDelay, [this, done] {
            done(DischargeStateReply{true, reportsDischargeKey ? std::optional(dischargeKey != 0) : std::nullopt, ""});
        });
    }
    void getChargingState(StateHandler done) override {
        calls.push_back("getChargingState");
        if (!hasProxy) return done(ChargingStateReply{false, false, kHelperNotConnected});
        // The allowed flag comes from chargeKey at answer time, even when the reply reports
        // failure; a handler has to look at the success field first.
        respond([this, done](bool success, std::string message) {
            done(ChargingStateReply{success, chargeKey == 0, std::move(message)});
        });
    }

    // The power settings.
    std::optional<std::string> version = std::string("0.1.62");  // none: the version call fails
    LowPowerSettingsReply lowPowerSettings{true, false, false, ""};
    std::string ledMode;

    void enableLowPowerMode(ReplyHandler done) override {
        write("enableLowPowerMode", std::move(done), [] {});
    }
    void disableLowPowerMode(ReplyHandler done) override {
        write("disableLowPowerMode", std::move(done), [] {});
    }
    void setLowPowerMode(bool enabled, bool onBattery, ReplyHandler done) override {
        // The name carries both arguments so a test can match them in the log: enabled on battery
        // gives "setLowPowerMode:1:battery". Success changes that one power source and leaves the
        // other alone.
        const std::string name =
            std::string("setLowPowerMode:") + (enabled ? "1" : "0") + (onBattery ? ":battery" : ":adapter");
        write(name.c_str(), std::move(done), [this, enabled, onBattery] {
            (onBattery ? lowPowerSettings.battery : lowPowerSettings.adapter) = enabled;
        });
    }
    void getLowPowerModeSettings(std::function<void(LowPowerSettingsReply)> done) override {
        queries.push_back("getLowPowerModeSettings");
        if (!hasProxy) return done(LowPowerSettingsReply{false, false, false, kHelperNotConnected});
        respond([this, done](bool success, std::string message) {
            // Copied at answer time, then replaced as a whole on failure, so a failed reply
            // carries no leftover settings.
            auto reply = lowPowerSettings;
            if (!success) reply = LowPowerSettingsReply{false, false, false, std::move(message)};
            done(reply);
        });
    }
    void getHelperVersion(std::function<void(std::optional<std::string>)> done) override {
        queries.push_back("getHelperVersion");
        if (!hasProxy) return done(std::nullopt);
        // An empty version reaches the engine in three ways: no proxy, a failed reply, or version
        // itself unset.
        respond([this, done](bool success, std::string) { done(success ? version : std::nullopt); });
    }
    void setSystemSmartCharging(bool enabled, ReplyHandler done) override {
        write(enabled ? "setSystemSmartCharging:1" : "setSystemSmartCharging:0", std::move(done), [] {});
    }
    void setMagSafeLEDMode(const std::string& mode, ReplyHandler done) override {
        write(("setMagSafeLEDMode:" + mode).c_str(), std::move(done), [this, mode] { ledMode = mode; });
    }

    bool isConnected() const override { return connected.get(); }
    platform::Cancellable observeConnected(std::function<void(bool)> handler) override {
        return connected.sink(std::move(handler));
    }
    platform::Cancellable observeLinkState(std::function<void(const HelperLinkState&)> handler) override {
        return linkState.sink(std::move(handler));
    }
    // Counts the attempt without bringing the link up; the test calls setConnected(true) when the
    // connection should succeed.
    void connect() override { ++connectCalls; }
    bool isHelperInstalled() const override { return installed; }
    bool isLibraryHelperDeployed() const override { return libraryDeployed; }
    // Answers success at once and leaves installed as it is, so a test that expects the helper to
    // be present afterwards sets that flag itself.
    void installHelper(InstallHandler done) override { done(true, "installed"); }
    void installHelperWithAdminPrivileges(InstallHandler done) override { done(true, "installed"); }
    void unregisterHelper(InstallHandler done) override {
        calls.push_back("unregisterHelper");
        done(true, "removed");
    }

private:
    // Common path of the state-changing calls. apply runs just before done, and only on success,
    // so the handler already sees the new keys, while a failed or unanswered call leaves the
    // machine as it was.
    template <class Apply>
    void write(const std::string& name, ReplyHandler done, Apply apply) {
        calls.push_back(name);
        if (!hasProxy) return done(HelperReply{false, kHelperNotConnected});
        respond([this, done, apply](bool success, std::string message) {
            if (success) apply();
            done(HelperReply{success, std::move(message)});
        });
    }
    void respond(std::function<void(bool, std::string)> finish) {
        std::optional<HelperReply> reply;
        // Taken before the answer mode is checked, so a call under Never or Manual also uses up a
        // scripted reply and the next call gets the one after it.
        if (!scripted.empty()) {
            reply = scripted.front();
            scripted.pop_front();
        }
        auto run = [finish, reply] { finish(reply ? reply->success : true, reply ? reply->message : "ok"); };
        if (answer == Answer::Never) return;
        if (answer == Answer::Manual) {
            m_pending.push_back([finish](bool success, std::string message) { finish(success, std::move(message)); });
            return;
        }
        m_runtime.main().postAfter(replyDelay, run);
    }

    platform::Runtime& m_runtime;
    std::deque<std::function<void(bool, std::string)>> m_pending;
};

// Readings come solely from publish; the refresh calls are counted but produce no new status. With
// available false, status() returns nothing, yet observers still receive what is published.
class FakeBattery final : public ChargeBatteryLink {
public:
    platform::Published<ChargeBatteryReading> reading;
    bool available = true;
    // Empty until the engine first sets it, which lets a test tell "never asked" from "switched
    // off".
    std::optional<bool> tracking;
    int refreshNowCalls = 0;
    int refreshAsyncCalls = 0;

    void publish(double percentage, bool pluggedIn = true, double temperature = 30.0) {
        reading = ChargeBatteryReading{percentage, pluggedIn, temperature};
    }

    bool isAvailable() const override { return available; }
    std::optional<ChargeBatteryReading> status() const override {
        if (!available) return std::nullopt;
        return reading.get();
    }
    platform::Cancellable observeStatus(std::function<void(const ChargeBatteryReading&)> handler) override {
        return reading.sink(std::move(handler));
    }
    void refreshNow() override { ++refreshNowCalls; }
    void refreshBatteryStatus() override { ++refreshAsyncCalls; }
    void setTargetTrackingActive(bool active) override { tracking = active; }
};

class FakeGauging final : public ChargeGaugingLink {
public:
    platform::Published<bool> active{false};
    bool isGaugingActive() const override { return active.get(); }
    platform::Cancellable observeGauging(std::function<void(bool)> handler) override {
        return active.sink(std::move(handler));
    }
};

class FakeNotices final : public ChargeNoticeLink {
public:
    std::vector<std::string> sent;
    std::vector<ChargeUserNotice> delivered;
    std::optional<std::string> deliveryError;

    void topUpWhileUnplugged() override { sent.push_back("topup-unplugged"); }
    void topUpWhileCalibration() override { sent.push_back("topup-calibration"); }
    void dischargeWhileUnplugged() override { sent.push_back("discharge-unplugged"); }
    void dischargeInfo(bool started) override {
        sent.push_back(started ? "discharge-info:started" : "discharge-info:ended");
    }
    // The limit becomes part of the entry, so count() needs the full text:
    // "discharge-completed:80" matches, "discharge-completed" does not.
    void dischargeCompleted(int limit) override { sent.push_back("discharge-completed:" + std::to_string(limit)); }
    void deliver(ChargeUserNotice notice, std::function<void(std::optional<std::string>)> done) override {
        delivered.push_back(std::move(notice));
        // Runs inside the call, so the engine has the delivery result before deliver returns.
        // deliveryError stays set and applies to later notices until the test clears it.
        done(deliveryError);
    }
    std::size_t count(const std::string& name) const { return std::count(sent.begin(), sent.end(), name); }
};

// The system's own charge limit. Answers after `replyDelay` on the main queue, never, or when
// the test says so; `failures` fail the next calls with their texts.
class FakeNativeLimit final : public ChargeNativeLimitLink {
public:
    enum class Answer { After, Manual, Never };
    explicit FakeNativeLimit(platform::Runtime& runtime) : m_runtime(runtime) {}

    Answer answer = Answer::After;
    platform::Duration replyDelay = 0ms;
    // Shared by read and set in call order; readSmartCharging takes none. With one text queued,
    // set(90) followed by read() fails the set, and the read then succeeds with the old limit of
    // 80.
    std::deque<std::string> failures;  // the next calls fail with these texts
    int limit = 80;
    bool enabled = true;
    int reads = 0;
    std::vector<int> sets;  // the targets written, in order

    SmartChargingReading smartCharging{.success = true, .supported = true, .enabled = true};
    int smartChargingReads = 0;

    // A disabled limit counts as 100: limit 80 with enabled false gives 100, although limit keeps
    // its 80.
    int effectiveLimit() const { return enabled ? limit : 100; }
    void readSmartCharging(SmartChargingHandler done) override {
        ++smartChargingReads;
        respond([this, done] { done(smartCharging); });
    }
    std::vector<int> takeSets() { return std::exchange(sets, {}); }
    std::size_t pendingCount() const { return m_pending.size(); }
    // Takes no outcome, unlike the helper's version: success or failure was fixed when the call
    // came in.
    void answerNext() {
        ASSERT_FALSE(m_pending.empty()) << "no system-limit call is waiting for an answer";
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
    }

    void read(ReadHandler done) override {
        ++reads;
        // The failure is taken while the lambda is built, which ties it to this call even if the
        // answer is delayed, held or never given. The limit itself is read later, when the answer
        // runs.
        respond([this, done, failure = takeFailure()] {
            if (failure) return done(NativeLimitReading{.success = false, .message = *failure});
            done(NativeLimitReading{.success = true, .limit = limit, .enabled = enabled});
        });
    }
    void set(int target, SetHandler done) override {
        // Records the request, including one that later fails. The limit moves only on a
        // successful answer, which also switches it on.
        sets.push_back(target);
        respond([this, done, target, failure = takeFailure()] {
            if (failure) return done(HelperReply{false, *failure});
            limit = target;
            enabled = true;
            done(HelperReply{true, "系统充电上限已确认：" + std::to_string(target) + "%"});
        });
    }

private:
    std::optional<std::string> takeFailure() {
        if (failures.empty()) return std::nullopt;
        auto text = failures.front();
        failures.pop_front();
        return text;
    }
    void respond(std::function<void()> finish) {
        if (answer == Answer::Never) return;
        if (answer == Answer::Manual) return m_pending.push_back(std::move(finish));
        m_runtime.main().postAfter(replyDelay, std::move(finish));
    }
    platform::Runtime& m_runtime;
    std::deque<std::function<void()>> m_pending;
};

// The runtime comes first so everything else is made and destroyed on it.
class ChargeFixture : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>(runtime);
    std::shared_ptr<FakeBattery> battery = std::make_shared<FakeBattery>();
    std::shared_ptr<FakeGauging> gauging = std::make_shared<FakeGauging>();
    std::shared_ptr<FakeNotices> notices = std::make_shared<FakeNotices>();
    std::shared_ptr<FakeNativeLimit> nativeLimit = std::make_shared<FakeNativeLimit>(runtime);
    bool nativeSupported = false;  // the system charge-limit path
    std::shared_ptr<ChargeService> service;
    int systemMajorVersion = 14;

    platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    // A failed assertion here ends this helper, not the test that called it; the same holds for
    // the drive helpers below.
    void store(const char* key, platform::Value value) { ASSERT_TRUE(defaults().set(key, std::move(value)).ok()); }

    // Starts the engine; with `connect`, the helper link comes up and the first status is in.
    void startService(bool connect = true, double percentage = 70.0, bool pluggedIn = true) {
        // Published before the engine exists, so a reading is already there when it is created.
        // The link comes up afterwards, which makes the engine live through the change from
        // disconnected to connected.
        battery->publish(percentage, pluggedIn);
        ChargeServiceLinks links;
        links.helper = helper;
        links.battery = battery;
        links.gauging = gauging;
        links.notices = notices;
        // Copied now, so a test changes systemMajorVersion before starting. nativeSupported is
        // instead looked up through the lambda on each query and can be switched while the engine
        // runs.
        links.facts.systemMajorVersion = systemMajorVersion;
        links.nativeLimit = nativeLimit;
        links.facts.nativeChargeLimitSupported = [this] { return nativeSupported; };
        service = ChargeService::create(runtime, defaults(), std::move(links));
        if (connect) helper->setConnected(true);
        runtime.runUntilIdle();
    }
    // Publishes a reading and lets the decision and its debounce run to the end.
    void readingSettled(double percentage, bool pluggedIn = true, double temperature = 30.0) {
        battery->publish(percentage, pluggedIn, temperature);
        // Answers delayed beyond these 3s of virtual time are still outstanding on return; such
        // tests advance further themselves.
        runtime.advance(3s);
    }
    // Drives the engine into a hold at the limit (charge inhibit written).
    void driveToHold() {
        // A reading equal to the limit is enough to stop charging. The helper has to be connected
        // and answering by itself, since under Manual or Never the key would stay 0 and the
        // assertion below would fail.
        readingSettled(service->chargeLimit.get());
        ASSERT_FALSE(service->isChargingEnabled.get());
        ASSERT_EQ(helper->chargeKey, 2);
        // Drops the calls made on the way here, so the test's own checks start from an empty log.
        helper->takeCalls();
    }
    // Drives the engine into a forced discharge above the limit (discharge-to-limit on).
    void driveToDischarge(double percentage) {
        // Switched on before the reading arrives, so that the decision on it may discharge. The
        // percentage has to lie above the current limit, and afterwards chargeKey is 2 as well.
        service->setAutoDischarge(true);
        readingSettled(percentage);
        ASSERT_TRUE(service->isDischarging.get());
        ASSERT_EQ(helper->dischargeKey, 8);
        helper->takeCalls();
    }
};

}  // namespace voltaro::control::testing
