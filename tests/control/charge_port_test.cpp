// The application delegate's port of the charge service: its shutdown pair (enableCharging,
// then cleanup) becomes one quit that is sent and waited for, following the settings store.
#include "app/control/charge_service_bindings.h"
#include "app/core/settings_manager.h"
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// One quit and the helper writes it must produce. With a store installed its setting decides, so
// setting_on_before_the_reference_service expects enableCharging although the delegate never asks.
// Without a store, the earlier call to the port's enableCharging decides.
struct PortQuitCase {
    const char* name;
    std::optional<bool> storeSetting;  // none: no application store
    bool delegateAsksForCharging;
    Writes writes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
void PrintTo(const PortQuitCase& c, std::ostream* os) {
    *os << c.name;
}

class PortQuit : public ChargeFixture, public ::testing::WithParamInterface<PortQuitCase> {
protected:
    // The instance is static and outlives a test, so it is cleared here; otherwise a no_store case
    // could run against the settings of an earlier case.
    void TearDown() override { core::SettingsManager::setAppInstance(nullptr); }
};

TEST_P(PortQuit, FollowsTheStopOnQuitSetting) {
    const auto& c = GetParam();
    std::shared_ptr<core::SettingsManager> settings;
    if (c.storeSetting) {
        settings = std::make_shared<core::SettingsManager>();
        settings->stopChargingOnAppQuit = *c.storeSetting;
        core::SettingsManager::setAppInstance(settings);
    }
    store("autoDischargeEnabled", false);
    startService(true, 70.0);
    driveToHold();
    auto port = makeChargeServicePort(service);
    if (c.delegateAsksForCharging) port->enableCharging();
    port->cleanup(runtime.now() + std::chrono::seconds(1));
    // The whole list is compared, so setting_off also fails if reaching the hold left a write
    // unread.
    EXPECT_EQ(helper->takeWrites(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Port, PortQuit,
    ::testing::Values(PortQuitCase{"setting_on", true, true, {"enableCharging"}},
                      PortQuitCase{"setting_on_before_the_reference_service", true, false, {"enableCharging"}},
                      PortQuitCase{"setting_off", false, false, {}},
                      PortQuitCase{"no_store_but_asked", std::nullopt, true, {"enableCharging"}},
                      PortQuitCase{"no_store_not_asked", std::nullopt, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, PortHandsTheHighPowerProviderThrough) {
    startService(true, 70.0);
    auto port = makeChargeServicePort(service);
    // The two values differ, so a swap of battery and adapter on the way through would show.
    port->setHighPowerTargetsProvider([] { return std::pair{true, false}; });
    ASSERT_TRUE(service->highPowerTargetsProvider);
    const auto targets = service->highPowerTargetsProvider();
    EXPECT_TRUE(targets.battery);
    EXPECT_FALSE(targets.adapter);
    EXPECT_FALSE(port->isNativeLimitActive());
}

}  // namespace
}  // namespace voltaro::control::testing
