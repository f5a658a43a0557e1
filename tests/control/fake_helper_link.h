#pragma once
// An in-process helper behind the XPC client's HelperLink, on virtual time. It answers like
// the helper (version "0.2.49", "pong", the charging texts) after a chosen delay, can stop
// answering, refuse connections or die; dying interrupts every open link and fails each
// pending call exactly once, as the real connection does. Everything runs on the main loop.
//
//   FakeHelper helper(runtime);
//   auto env = helper.environment(runtime);   // an XPCClient::Environment using the fake
//   auto client = XPCClient::create(env);
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "platform/runtime.h"
#include "platform/service_management.h"
#include "platform/user_defaults.h"

namespace voltaro::testing {

namespace helper_method = helper::helper_method;
using helper::Data;

// Neutral answers for every method; FakeHelperService gives the ones the tests read.
class NeutralHelperService : public helper::HelperProtocol {
public:
    std::vector<std::string> calls;  // selectors, in the order they were served

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define FAKE_HELPER_NEUTRAL(number, name, selector, args, names, reply_) \
    void name VOLTARO_HELPER_PARAMS(name, args) override {               \
        calls.emplace_back(selector);                                    \
        neutral(reply);                                                  \
    }
    VOLTARO_HELPER_PROTOCOL(FAKE_HELPER_NEUTRAL)
#undef FAKE_HELPER_NEUTRAL
#pragma GCC diagnostic pop

protected:
    template <class... R>
    static void neutral(const std::function<void(R...)>& reply) {
        std::tuple<std::decay_t<R>...> values{};
        std::apply([&](auto&... v) { reply(v...); }, values);
    }
};

class FakeHelperService : public NeutralHelperService {
public:
    std::string version = "0.2.49";
    bool chargingAllowed = true;
    bool discharging = false;

    void ping(helper_method::ping::Reply reply) override {
        calls.emplace_back("pingWithReply:");
        reply("pong");
    }
    void getHelperVersion(helper_method::getHelperVersion::Reply reply) override {
        calls.emplace_back("getHelperVersionWithReply:");
        reply(version);
    }
    void enableCharging(helper_method::enableCharging::Reply reply) override {
        calls.emplace_back("enableChargingWithReply:");
        chargingAllowed = true;
        reply(true, "充电已启用");
    }
    void disableCharging(helper_method::disableCharging::Reply reply) override {
        calls.emplace_back("disableChargingWithReply:");
        chargingAllowed = false;
        reply(true, "充电已禁用");
    }
    void enableDischarge(std::optional<std::int64_t> floorPercent,
                         helper_method::enableDischarge::Reply reply) override {
        calls.emplace_back("enableDischargeWithReply:");
        dischargeFloor = floorPercent;
        discharging = true;
        reply(true, "主动放电已启用");
    }
    void disableDischarge(helper_method::disableDischarge::Reply reply) override {
        calls.emplace_back("disableDischargeWithReply:");
        discharging = false;
        reply(true, "主动放电已禁用");
    }
    void getChargingState(helper_method::getChargingState::Reply reply) override {
        calls.emplace_back("getChargingStateWithReply:");
        reply(true, chargingAllowed, "success");
    }
    void readInstantPowerTelemetry(helper_method::readInstantPowerTelemetry::Reply reply) override {
        calls.emplace_back("readInstantPowerTelemetryWithReply:");
        reply(61.5, 20.1, 3.06, -12.25, true);
    }

    std::optional<std::int64_t> dischargeFloor;  // sent with the last discharge

    struct SleepConfig {
        bool stopChargingOnSleep;
        bool preventSleepAboveLimit;
        int chargeLimit;
        bool operator==(const SleepConfig&) const = default;
    };
    std::vector<SleepConfig> sleepConfigs;  // every configuration pushed, in order
    bool sleepPrevented = false;
    void configureSleepBehavior(bool stopChargingOnSleep, bool preventSleepAboveLimit, std::int64_t chargeLimit,
                                helper_method::configureSleepBehavior::Reply reply) override {
        calls.emplace_back(
            "configureSleepBehaviorWithStopChargingOnSleep:preventSleepAboveLimit:chargeLimit:withReply:");
        sleepConfigs.push_back({stopChargingOnSleep, preventSleepAboveLimit, static_cast<int>(chargeLimit)});
        reply(true, "ok");
    }
    void getSleepPreventionStatus(helper_method::getSleepPreventionStatus::Reply reply) override {
        calls.emplace_back("getSleepPreventionStatusWithReply:");
        reply(sleepPrevented);
    }
};

// The fake helper process: its service, whether it runs and answers, and the links to it.
class FakeHelper {
public:
    explicit FakeHelper(platform::VirtualRuntime& runtime);
    ~FakeHelper();

    FakeHelperService& service();
    void setRunning(bool running);  // false: dies (interrupts links, fails pending calls)
    void kill() { setRunning(false); }
    void setAnswering(bool answering);
    void setReplyDelay(platform::Duration delay);
    // The next `count` calls get an error frame instead of a reply.
    void failNextCalls(int count);
    // The next `count` links are accepted and closed at once, as launchd does with the ones that
    // make it launch the helper on demand.
    void closeNextLinks(int count);

    std::shared_ptr<HelperLink> open(const std::string& serviceName);
    int linksOpened() const;
    std::size_t pendingCalls() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// A daemon registration whose status a test sets; register moves it to `statusAfterRegister`.
class FakeDaemonService final : public platform::DaemonService {
public:
    platform::ServiceStatus current = platform::ServiceStatus::NotRegistered;
    platform::ServiceStatus statusAfterRegister = platform::ServiceStatus::RequiresApproval;
    std::optional<std::string> registerError;
    std::optional<std::string> unregisterError;
    int registerCalls = 0;
    int unregisterCalls = 0;

    platform::ServiceStatus status() override { return current; }
    platform::Status registerService() override {
        ++registerCalls;
        if (registerError) return platform::makeError(*registerError);
        current = statusAfterRegister;
        return platform::success();
    }
    platform::Status unregisterService() override {
        ++unregisterCalls;
        if (unregisterError) return platform::makeError(*unregisterError);
        current = platform::ServiceStatus::NotRegistered;
        return platform::success();
    }
};

// An environment for a client of the fake helper on macOS `osMajor`.
XPCClient::Environment fakeEnvironment(platform::VirtualRuntime& runtime, FakeHelper& helper,
                                       std::shared_ptr<FakeDaemonService> daemon, int osMajor = 15);

}  // namespace voltaro::testing
