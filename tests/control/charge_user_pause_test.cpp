// The user's pause of charging: the decision holds where it would charge, until an explicit
// request to charge ends the pause.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

TEST_F(ChargeFixture, UserPauseOutlastsTheDecisionUntilAnExplicitChargeRequest) {
    struct Case {
        const char* name;
        std::function<void(ChargeService&)> resume;
    };
    const Case cases[] = {
        {"enable_charging", [](ChargeService& s) { s.enableCharging(); }},
        {"set_charge_limit", [](ChargeService& s) { s.setChargeLimit(85); }},
        {"full_charge", [](ChargeService& s) { s.activateFullCharge(); }},
    };
    startService(true, 60.0);
    runtime.advance(3s);
    ASSERT_TRUE(service->isChargingEnabled.get());
    for (const auto& c : cases) {
        service->pauseChargingByUser();
        runtime.advance(3s);
        EXPECT_TRUE(service->isChargingPausedByUser.get()) << c.name;
        EXPECT_FALSE(service->isChargingEnabled.get()) << c.name;
        // Readings below the limit, where the decision would charge again.
        readingSettled(59.0);
        readingSettled(58.0);
        EXPECT_FALSE(service->isChargingEnabled.get()) << c.name << ": the decision undid the pause";
        c.resume(*service);
        readingSettled(57.0);
        EXPECT_FALSE(service->isChargingPausedByUser.get()) << c.name;
        EXPECT_TRUE(service->isChargingEnabled.get()) << c.name;
        EXPECT_FALSE(defaults().contains("isChargingPausedByUser")) << "not stored";
    }
}

}  // namespace
}  // namespace voltaro::control::testing
