#include "helper/native_charge_limit/native_charge_limit_controller.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/sim/power_ui_stand_in.h"

namespace {

using voltaro::NativeChargeLimitController;
using Snapshot = NativeChargeLimitController::Snapshot;
using SmartSnapshot = NativeChargeLimitController::SmartChargingSnapshot;
using platform::sim::PowerUIFaults;
using platform::sim::PowerUIStandIn;
using platform::sim::SystemChargingFacts;

// Gives each test a reset controller and a fresh store. The constructor body runs after the
// members below are initialised, so version and store are ready when they are handed over.
class NativeChargeLimitTest : public ::testing::Test {
protected:
    NativeChargeLimitTest() {
        NativeChargeLimitController::resetForTesting();
        // The lambda reads the fixture's version at the time of the call, so a test can change the
        // version midway. It captures this and must not be called once the fixture is gone.
        NativeChargeLimitController::setSystemVersionProvider([this] { return version; });
        PowerUIStandIn::install(store);
    }
    ~NativeChargeLimitTest() override {
        NativeChargeLimitController::resetForTesting();
        PowerUIStandIn::uninstall();
    }

    // Changes a copy of the current facts and stores it back, so fields the callback leaves alone
    // keep their values.
    void setFacts(std::function<void(SystemChargingFacts&)> change) {
        auto f = store->facts();
        change(f);
        store->setFacts(f);
    }

    // Turns the asynchronous call into a plain return value. The callback writes to a local by
    // reference, so the runtime must be drained before returning. If no completion arrives, the
    // test is marked failed and an error result is returned, which keeps callers from reading an
    // empty optional.
    platform::Result<Snapshot> write(int limit) {
        std::optional<platform::Result<Snapshot>> out;
        NativeChargeLimitController::setAsync(limit, [&](platform::Result<Snapshot> r) { out.emplace(std::move(r)); });
        runtime.runUntilIdle();
        EXPECT_TRUE(out.has_value()) << "setAsync never completed";
        return out ? *out : platform::Result<Snapshot>(platform::makeError("no completion"));
    }
    platform::Result<Snapshot> read() {
        std::optional<platform::Result<Snapshot>> out;
        NativeChargeLimitController::readAsync([&](platform::Result<Snapshot> r) { out.emplace(std::move(r)); });
        runtime.runUntilIdle();
        EXPECT_TRUE(out.has_value()) << "readAsync never completed";
        return out ? *out : platform::Result<Snapshot>(platform::makeError("no completion"));
    }
    // Uses the same drain-then-return scheme as write. The two flags of a SmartSnapshot are, in
    // order, whether the hardware supports the feature and whether it is on.
    platform::Result<SmartSnapshot> switchSmart(bool enabled) {
        std::optional<platform::Result<SmartSnapshot>> out;
        NativeChargeLimitController::setSmartChargingAsync(
            enabled, [&](platform::Result<SmartSnapshot> r) { out.emplace(std::move(r)); });
        runtime.runUntilIdle();
        EXPECT_TRUE(out.has_value()) << "setSmartChargingAsync never completed";
        return out ? *out : platform::Result<SmartSnapshot>(platform::makeError("no completion"));
    }
    platform::Result<SmartSnapshot> readSmart() {
        std::optional<platform::Result<SmartSnapshot>> out;
        NativeChargeLimitController::readSmartChargingAsync(
            [&](platform::Result<SmartSnapshot> r) { out.emplace(std::move(r)); });
        runtime.runUntilIdle();
        EXPECT_TRUE(out.has_value()) << "readSmartChargingAsync never completed";
        return out ? *out : platform::Result<SmartSnapshot>(platform::makeError("no completion"));
    }

    // Declared first, so it is built before the store and destroyed after it.
    platform::VirtualRuntime runtime;
    NativeChargeLimitController::SystemVersion version{26, 4};
    std::shared_ptr<platform::sim::MemoryChargingStore> store = std::make_shared<platform::sim::MemoryChargingStore>();
};

struct ReadCase {
    const char* name;
    int storedLimit;
    std::uint64_t state;
    // When set, the read must succeed with this value; when empty, it must fail with the message
    // in failure.
    std::optional<Snapshot> expected;
    const char* failure;
};

TEST_F(NativeChargeLimitTest, ReadInterpretsLimitAndState) {
    // State 0 is off, 1 is on, and 2 is reported as unconfirmed. A stored 50 is turned into 100
    // while off, yet 85 is kept. While on, 20 is accepted and 15 is an error that quotes the
    // number.
    const ReadCase cases[] = {
        {"off with 50 reads as full", 50, 0, Snapshot{100, false}, nullptr},
        {"off with 85 keeps 85", 85, 0, Snapshot{85, false}, nullptr},
        {"off with 100 reads as full", 100, 0, Snapshot{100, false}, nullptr},
        {"on at 85", 85, 1, Snapshot{85, true}, nullptr},
        {"on at 20", 20, 1, Snapshot{20, true}, nullptr},
        {"on at 15 is abnormal", 15, 1, std::nullopt, "系统充电上限返回异常值（15）"},
        {"unknown state", 85, 2, std::nullopt, "系统原生充电状态暂不可确认（2）"},
    };
    for (const auto& c : cases) {
        setFacts([&](auto& f) {
            f.chargeLimit = c.storedLimit;
            f.chargeLimitState = c.state;
        });
        auto r = read();
        if (c.expected) {
            // Must be fatal, because the next line dereferences the result.
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.errorMessage();
            EXPECT_EQ(*r, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.errorMessage(), c.failure) << c.name;
        }
    }
}

TEST_F(NativeChargeLimitTest, WriteOutsideRangeFailsBeforeAnyCall) {
    // These are the nearest integers outside 80 to 100. The zero counts below show that the range
    // is checked before the client is asked anything, even whether it supports limits.
    for (int limit : {79, 101}) {
        auto r = write(limit);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.errorMessage(), "系统充电上限只支持80–100%");
    }
    EXPECT_EQ(PowerUIStandIn::callCount("getMCLLimitWithError:"), 0);
    EXPECT_EQ(PowerUIStandIn::callCount("isMCLSupported"), 0);
}

TEST_F(NativeChargeLimitTest, WriteHundredWhileOffReturnsCurrentWithoutSetter) {
    // With the limit off, charging to 100 is already allowed, so the request succeeds without a
    // setter call. The result reports the stored 90 and not the requested 100.
    setFacts([](auto& f) { f.chargeLimit = 90, f.chargeLimitState = 0; });
    auto r = write(100);
    ASSERT_TRUE(r.ok()) << r.errorMessage();
    EXPECT_EQ(*r, (Snapshot{90, false}));
    EXPECT_EQ(PowerUIStandIn::callCount("setMCLLimit:error:"), 0);
}

TEST_F(NativeChargeLimitTest, WriteLimitAlreadyInForceReturnsAtOnce) {
    // Both parts must match for the shortcut: the stored limit equals the request and the state is
    // on. With the state off, as in the next test, the setter is needed.
    setFacts([](auto& f) { f.chargeLimit = 85, f.chargeLimitState = 1; });
    auto r = write(85);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Snapshot{85, true}));
    EXPECT_EQ(PowerUIStandIn::callCount("setMCLLimit:error:"), 0);
}

TEST_F(NativeChargeLimitTest, WriteWhileOffSwitchesOnAndSetsTwice) {
    // Starting from off takes one enableMCL: call and two setter calls. The counts fix how many
    // calls are made, not their order.
    setFacts([](auto& f) { f.chargeLimit = 100, f.chargeLimitState = 0; });
    auto r = write(85);
    ASSERT_TRUE(r.ok()) << r.errorMessage();
    EXPECT_EQ(*r, (Snapshot{85, true}));
    EXPECT_EQ(PowerUIStandIn::callCount("enableMCL:"), 1);
    EXPECT_EQ(PowerUIStandIn::callCount("setMCLLimit:error:"), 2);
    EXPECT_EQ(store->facts().chargeLimit, 85);
    EXPECT_EQ(store->facts().chargeLimitState, 1u);
}

TEST_F(NativeChargeLimitTest, WriteHundredConfirmedWhenReadBackOnAtHundred) {
    // The state is already on, so enableMCL: is not needed. A read-back of 100 that is still on
    // counts as confirmed; the controller doesn't wait for the state to turn off.
    setFacts([](auto& f) { f.chargeLimit = 85, f.chargeLimitState = 1; });
    auto r = write(100);
    ASSERT_TRUE(r.ok()) << r.errorMessage();
    EXPECT_EQ(*r, (Snapshot{100, true}));
    EXPECT_EQ(PowerUIStandIn::callCount("enableMCL:"), 0);
}

TEST_F(NativeChargeLimitTest, UnconfirmedReadBackFailsAfterFourReadsAndThreePauses) {
    setFacts([](auto& f) { f.chargeLimit = 90, f.chargeLimitState = 1; });
    PowerUIFaults faults;
    // The setter reports success but the stored limit stays at 90, so no read-back can match 85.
    faults.withoutEffect = {"setMCLLimit:error:"};
    PowerUIStandIn::setFaults(faults);
    const auto start = runtime.now();
    auto r = write(85);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errorMessage(), "系统已接收目标，回读尚未确认，请稍后重试");
    // Four read-backs have three gaps between them, so 600 ms averages 200 ms a gap. The time is
    // measured on the virtual runtime's clock.
    EXPECT_EQ(runtime.now() - start, std::chrono::milliseconds(600));
    // One read before the write, one after it (enable check), four read-backs.
    EXPECT_EQ(PowerUIStandIn::callCount("getMCLLimitWithError:"), 6);
}

TEST_F(NativeChargeLimitTest, ClientErrorsAndRefusalsArePassedOn) {
    struct Case {
        const char* name;
        PowerUIFaults faults;
        const char* failure;
    };
    auto error = [](const char* selector, const char* text) {
        PowerUIFaults f;
        f.errors[selector] = text;
        return f;
    };
    auto refusal = [](const char* selector) {
        PowerUIFaults f;
        f.refusals = {selector};
        return f;
    };
    // An error's text reaches the caller unchanged, while a bare refusal carries no text and gets
    // the controller's own message for that step.
    const Case cases[] = {
        {"limit read error", error("getMCLLimitWithError:", "powerd busy"), "powerd busy"},
        {"state read error", error("isMCLCurrentlyEnabled:", "no state"), "no state"},
        {"setter error", error("setMCLLimit:error:", "denied"), "denied"},
        {"setter refuses", refusal("setMCLLimit:error:"), "系统未接受充电上限请求"},
        {"enable refuses", refusal("enableMCL:"), "系统未能开启原生充电上限"},
        {"unsupported hardware", refusal("isMCLSupported"), "当前硬件不支持系统原生充电上限"},
    };
    for (const auto& c : cases) {
        // Starting from off is what makes the write reach enableMCL:, so the enable refusal can
        // show. Setting the facts again also undoes changes made by a row that got past the
        // setter.
        setFacts([](auto& f) { f.chargeLimit = 100, f.chargeLimitState = 0; });
        PowerUIStandIn::setFaults(c.faults);
        auto r = write(85);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.errorMessage(), c.failure) << c.name;
    }
}

TEST_F(NativeChargeLimitTest, ChangedSignaturesAreRefusedBeforeTheCall) {
    struct Case {
        const char* name;
        const char* selector;
        std::optional<std::string> encoding;  // none: the selector is missing
        const char* failure;
    };
    // In these encodings the first code is the return type, then come the receiver and the
    // selector, then the declared arguments. "C@:" therefore describes no argument for a selector
    // that takes one, and this is reported as a missing method rather than a changed type.
    const Case cases[] = {
        {"return type c instead of B", "isMCLSupported", "c@:", "系统充电接口返回类型已变化：isMCLSupported"},
        {"argument int instead of byte", "setMCLLimit:error:", "B@:i^@",
         "系统充电接口参数类型已变化：setMCLLimit:error:"},
        {"argument dropped", "getMCLLimitWithError:", "C@:", "系统充电接口缺失：getMCLLimitWithError:"},
        {"selector missing", "isMCLCurrentlyEnabled:", std::nullopt, "系统充电接口缺失：isMCLCurrentlyEnabled:"},
        {"initialiser changed", "initWithClientName:", "@@:*", "系统充电接口参数类型已变化：initWithClientName:"},
    };
    for (const auto& c : cases) {
        // Starts each row without a client kept from the row before, so the altered signature is
        // examined afresh.
        NativeChargeLimitController::resetForTesting();
        PowerUIFaults faults;
        if (c.encoding)
            faults.encodings[c.selector] = *c.encoding;
        else
            faults.missing = {c.selector};
        PowerUIStandIn::install(store, faults);
        auto r = write(85);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.errorMessage(), c.failure) << c.name;
        // Calling a method through a function pointer of the wrong type is undefined behaviour, so
        // an error after the call would come too late.
        EXPECT_EQ(PowerUIStandIn::callCount(c.selector), 0) << c.name << ": the changed method was called";
    }
}

TEST_F(NativeChargeLimitTest, MissingFrameworkOrClassIsUnavailable) {
    // Each pass removes exactly one of the two, and both must end in the same message. The smart
    // charging read is used because it doesn't depend on the version needed for the limit.
    for (bool frameworkMissing : {true, false}) {
        NativeChargeLimitController::resetForTesting();
        PowerUIFaults faults;
        faults.frameworkMissing = frameworkMissing;
        faults.classMissing = !frameworkMissing;
        PowerUIStandIn::install(store, faults);
        auto r = readSmart();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.errorMessage(), "系统PowerUI充电客户端不可用");
    }
}

TEST_F(NativeChargeLimitTest, FrameworkThatFailedToOpenIsOpenedAgainNextCall) {
    PowerUIFaults faults;
    faults.frameworkMissing = true;
    PowerUIStandIn::install(store, faults);
    EXPECT_FALSE(readSmart().ok());
    // There is deliberately no controller reset here: the earlier failure must not be remembered,
    // or this second read would fail too.
    PowerUIStandIn::install(store);
    auto r = readSmart();
    ASSERT_TRUE(r.ok()) << r.errorMessage();
    EXPECT_EQ(*r, (SmartSnapshot{true, true}));
}

TEST_F(NativeChargeLimitTest, OlderSystemRefusesTheLimitButServesOptimisedCharging) {
    // 26.3 lies just below the required 26.4. Later 27.0 must pass although its minor number is
    // below 4, so the major number has to be compared first. That read also shows that the version
    // is asked for again.
    version = {26, 3};
    auto r = read();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errorMessage(), "系统原生充电上限需要macOS 26.4或更新版本");
    EXPECT_FALSE(write(90).ok());
    auto smart = readSmart();
    ASSERT_TRUE(smart.ok()) << smart.errorMessage();
    EXPECT_EQ(*smart, (SmartSnapshot{true, true}));
    version = {27, 0};
    EXPECT_TRUE(read().ok());
}

TEST_F(NativeChargeLimitTest, SmartChargingSwitchesAndReadsBack) {
    auto off = switchSmart(false);
    ASSERT_TRUE(off.ok()) << off.errorMessage();
    EXPECT_EQ(*off, (SmartSnapshot{true, false}));
    EXPECT_EQ(store->facts().smartChargingState, 0u);
    EXPECT_EQ(PowerUIStandIn::callCount("disableSmartCharging:"), 1);
    // The state is already off, so the call succeeds and the count stays at 1.
    auto again = switchSmart(false);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(PowerUIStandIn::callCount("disableSmartCharging:"), 1) << "already off: no second switch";
    auto on = switchSmart(true);
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(store->facts().smartChargingState, 1u);
}

TEST_F(NativeChargeLimitTest, SmartChargingFailures) {
    struct Case {
        const char* name;
        SystemChargingFacts facts;
        PowerUIFaults faults;
        const char* failure;
    };
    PowerUIFaults refuse;
    refuse.refusals = {"disableSmartCharging:"};
    PowerUIFaults noEffect;
    noEffect.withoutEffect = {"disableSmartCharging:"};
    SystemChargingFacts unsupported;
    unsupported.smartChargingSupported = false;
    SystemChargingFacts unknown;
    unknown.smartChargingState = 3;
    const Case cases[] = {
        {"unsupported", unsupported, {}, "当前硬件不支持优化电池充电"},
        {"unknown state", unknown, {}, "系统优化电池充电状态暂不可确认（3）"},
        {"switch refused", {}, refuse, "系统未接受优化电池充电开关请求"},
        {"not confirmed", {}, noEffect, "系统已接收开关请求，回读尚未确认，请稍后重试"},
    };
    for (const auto& c : cases) {
        // Replaces all facts, so each row starts from its own state. The rows with default facts
        // start switched on; if they were already off, the controller would return early and the
        // fault would go unnoticed.
        store->setFacts(c.facts);
        PowerUIStandIn::setFaults(c.faults);
        auto r = switchSmart(false);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.errorMessage(), c.failure) << c.name;
    }
    // Unsupported hardware makes a switch fail, but a read succeeds and reports both flags as
    // false.
    store->setFacts(unsupported);
    PowerUIStandIn::setFaults({});
    auto read = readSmart();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, (SmartSnapshot{false, false}));
}

TEST_F(NativeChargeLimitTest, SynchronousFormsTurnFailuresIntoFalseAndNone) {
    setFacts([](auto& f) { f.chargeLimit = 85, f.chargeLimitState = 1; });
    // The synchronous forms deliver their result without the test draining the runtime.
    EXPECT_EQ(NativeChargeLimitController::currentLimit(), 85);
    EXPECT_TRUE(NativeChargeLimitController::setLimit(90));
    EXPECT_EQ(store->facts().chargeLimit, 90);
    EXPECT_FALSE(NativeChargeLimitController::setLimit(70));
    // The stored limit is still 90, but currentLimit has no flag for off and so reports 100. The
    // asynchronous read can return the stored number together with false.
    setFacts([](auto& f) { f.chargeLimitState = 0; });
    EXPECT_EQ(NativeChargeLimitController::currentLimit(), 100);
    version = {25, 0};
    EXPECT_EQ(NativeChargeLimitController::currentLimit(), std::nullopt);
}

TEST_F(NativeChargeLimitTest, CompletionsRunOnTheNativeChargeQueue) {
    auto& queue = runtime.queue(platform::QueueLabel::NativeCharge);
    bool onQueue = false;
    bool called = false;
    NativeChargeLimitController::readSmartChargingAsync([&](auto) {
        called = true;
        // Has to be asked inside the completion, since the queue is current just while it runs
        // work.
        onQueue = queue.isCurrent();
    });
    EXPECT_FALSE(called) << "asynchronous operations return before they run";
    runtime.runUntilIdle();
    EXPECT_TRUE(called);
    EXPECT_TRUE(onQueue);
}

}  // namespace
