#pragma once
// InstantPowerLoop: the instantaneous power steps of the battery service. While the popover is
// open the service's 1 s timer asks it for one request each second: the SMC is read on
// "com.voltaro.instant-read", the privileged helper's telemetry method is asked when that gives
// nothing, and a 2 s time-out completes a request that gets no answer. Each request carries a
// token; only the newest one changes the display. A reading is merged into a copy of the
// published status, completed, fed to the display pipeline and published; without one the
// pipeline gets the registry's power of the last 2 s, or no sample. While the popover is closed
// the service's refresh reads the SMC itself through readInstantPower.
//
// Install once into the service's steps before creating it:
//   InstantPowerLoop::installShared(options.steps, [] { return XPCClient::shared().getRemoteProxy(); });
// The loop holds the service only weakly; the service's steps keep the loop alive. Main thread,
// except where noted.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/telemetry/battery_service.h"
#include "app/telemetry/instant_power_reader.h"

namespace voltaro::helper {
class HelperProtocol;
}

namespace voltaro::telemetry {

class InstantPowerLoop : public std::enable_shared_from_this<InstantPowerLoop> {
public:
    static constexpr platform::Duration kTimeout = std::chrono::seconds(2);
    static constexpr platform::Duration kRegistrySampleMaxAge = std::chrono::seconds(2);

    // The helper's answer: a reading when its success flag was true, none otherwise. Called at
    // most once, from any thread; a call that cannot be made answers none at once.
    using FallbackReply = std::function<void(std::optional<InstantPower>)>;
    // Sends the helper's readInstantPowerTelemetryWithReply:; called on the main thread.
    using HelperFallback = std::function<void(FallbackReply)>;
    // The helper's proxy as the XPC client hands it out (none when not connected).
    using ProxyProvider = std::function<std::shared_ptr<helper::HelperProtocol>()>;

    static std::shared_ptr<InstantPowerLoop> create(InstantPowerReader& reader, HelperFallback fallback);
    // The fallback through a helper proxy: bind it to XPCClient::shared().getRemoteProxy().
    static HelperFallback helperFallback(ProxyProvider proxy);

    // Fills readInstantPower and fetchInstantPowerTelemetry.
    void install(BatteryRefreshSteps& steps);
    // The application's loop, installed into the steps: the process-wide reader, and the helper
    // behind the proxy (XPCClient::shared().getRemoteProxy()) as its fallback.
    static std::shared_ptr<InstantPowerLoop> installShared(BatteryRefreshSteps& steps, ProxyProvider proxy);

    // One request of the loop; does nothing unless the popover is open.
    void fetchInstantPowerTelemetry(BatteryService& service);
    // The SMC reading in the battery service's terms; blocking, any thread.
    std::optional<InstantPower> readInstantPower();
    // Whether a registry reading may stand in for a missing one: its power sample is at most
    // 2 s old on the monotonic clock (and not from the future).
    static bool isRecentRegistrySample(const BatteryStatus& registry, const SampleTime& now);

    struct Private {};
    InstantPowerLoop(Private, InstantPowerReader& reader, HelperFallback fallback);

private:
    void complete(BatteryService& service, std::uint64_t token, bool pluggedInAtRequest,
                  std::optional<InstantPower> reading);
    std::optional<BatteryStatus> recentRegistrySample(BatteryService& service, const SampleTime& now) const;

    InstantPowerReader& m_reader;
    HelperFallback m_fallback;
    std::uint64_t m_instantReadToken = 0;
};

}  // namespace voltaro::telemetry
