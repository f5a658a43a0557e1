/*
 * Carries a power request through a chain of asynchronous steps: a blocking read on the
 * instant-read queue, the helper asked from the main thread if that fails, and a final step on the
 * main thread that updates the battery service. Success, failure and time-out share one
 * completion, so they meet the same checks. The token is raised and compared only on the main
 * thread and needs no lock. Weak references let the loop or the service go away between steps, and
 * the request then ends without effect.
 */
#include "app/telemetry/instant_power_loop.h"

#include "helper/helper_protocol.h"

namespace voltaro::telemetry {

namespace {

InstantPower toInstantPower(const InstantPowerReader::Telemetry& telemetry) {
    return InstantPower{telemetry.dcInWatts, telemetry.dcInVolts, telemetry.dcInAmps, telemetry.batteryWatts};
}

}  // namespace

InstantPowerLoop::InstantPowerLoop(Private, InstantPowerReader& reader, HelperFallback fallback)
    : m_reader(reader), m_fallback(std::move(fallback)) {}

std::shared_ptr<InstantPowerLoop> InstantPowerLoop::create(InstantPowerReader& reader, HelperFallback fallback) {
    return std::make_shared<InstantPowerLoop>(Private{}, reader, std::move(fallback));
}

InstantPowerLoop::HelperFallback InstantPowerLoop::helperFallback(ProxyProvider provider) {
    return [provider = std::move(provider)](FallbackReply reply) {
        // The provider is asked at each request, so a proxy that appears or changes later is
        // picked up.
        std::shared_ptr<helper::HelperProtocol> proxy = provider ? provider() : nullptr;
        if (!proxy) {
            reply(std::nullopt);
            return;
        }
        // The helper's limits are its own: its values are taken as they come.
        proxy->readInstantPowerTelemetry(
            [reply](double dcInWatts, double dcInVolts, double dcInAmps, double batteryWatts, bool ok) {
                // Without the success flag the four numbers are ignored.
                if (!ok) {
                    reply(std::nullopt);
                    return;
                }
                reply(InstantPower{dcInWatts, dcInVolts, dcInAmps, batteryWatts});
            });
    };
}

void InstantPowerLoop::install(BatteryRefreshSteps& steps) {
    // The loop must already be owned by a shared_ptr, as create() ensures; otherwise
    // shared_from_this() throws.
    std::shared_ptr<InstantPowerLoop> self = shared_from_this();
    steps.readInstantPower = [self] { return self->readInstantPower(); };
    steps.fetchInstantPowerTelemetry = [self](BatteryService& service) { self->fetchInstantPowerTelemetry(service); };
}

std::shared_ptr<InstantPowerLoop> InstantPowerLoop::installShared(BatteryRefreshSteps& steps, ProxyProvider proxy) {
    auto loop = create(InstantPowerReader::shared(), helperFallback(std::move(proxy)));
    loop->install(steps);
    return loop;
}

std::optional<InstantPower> InstantPowerLoop::readInstantPower() {
    auto telemetry = m_reader.readTelemetry();
    if (!telemetry) return std::nullopt;
    return toInstantPower(*telemetry);
}

void InstantPowerLoop::fetchInstantPowerTelemetry(BatteryService& service) {
    if (!service.isPanelOpen()) return;
    // Raising the token makes an earlier request outdated even while its read is still running.
    const std::uint64_t token = ++m_instantReadToken;
    // Remembered so that complete() can tell whether the adapter changed while the request was
    // under way.
    const bool pluggedInAtRequest = service.status.get().isPluggedIn;
    platform::Runtime& runtime = service.runtime();
    platform::Executor& main = runtime.main();
    std::weak_ptr<BatteryService> weakService = service.weak_from_this();
    std::weak_ptr<InstantPowerLoop> weakLoop = weak_from_this();

    // The reading, the helper's answer and the time-out all end here; each continues on the
    // main queue, and only while its request is still the newest.
    FallbackReply completion = [weakService, weakLoop, token, pluggedInAtRequest,
                                &main](std::optional<InstantPower> reading) {
        main.post([weakService, weakLoop, token, pluggedInAtRequest, reading] {
            auto service = weakService.lock();
            auto loop = weakLoop.lock();
            if (!service || !loop) return;
            loop->complete(*service, token, pluggedInAtRequest, reading);
        });
    };
    // Armed before the read is queued, so the 2 s also cover waiting for the queue and for the
    // helper.
    main.postAfter(kTimeout, [completion] { completion(std::nullopt); });

    runtime.queue(platform::QueueLabel::InstantRead).post([weakLoop, completion, &main] {
        auto loop = weakLoop.lock();
        if (!loop) return;
        if (auto reading = loop->readInstantPower()) {
            completion(reading);
            return;
        }
        // Back to the main thread, because the fallback must be called there. The loop is looked
        // up again, as it may have gone during the hop.
        main.post([weakLoop, completion] {
            auto loop = weakLoop.lock();
            if (!loop) return;
            if (!loop->m_fallback) {
                completion(std::nullopt);
                return;
            }
            loop->m_fallback(completion);
        });
    });
}

// Both ends count: ages of 0 s and 2 s pass, 2.1 s and -0.1 s do not. A reading without a sample
// time is not recent.
bool InstantPowerLoop::isRecentRegistrySample(const BatteryStatus& registry, const SampleTime& now) {
    if (!registry.powerSampleAt) return false;
    const platform::Duration age = now.mono - registry.powerSampleAt->mono;
    return age >= platform::Duration::zero() && age <= kRegistrySampleMaxAge;
}

std::optional<BatteryStatus> InstantPowerLoop::recentRegistrySample(BatteryService& service,
                                                                    const SampleTime& now) const {
    const auto& registry = service.latestRegistryPower();
    if (!registry || !isRecentRegistrySample(*registry, now)) return std::nullopt;
    // Works on a copy, so completing the breakdown leaves the service's stored registry reading
    // unchanged.
    BatteryStatus sample = *registry;
    service.applyPowerBreakdown(sample);
    return sample;
}

void InstantPowerLoop::complete(BatteryService& service, std::uint64_t token, bool pluggedInAtRequest,
                                std::optional<InstantPower> reading) {
    if (token != m_instantReadToken) return;  // a newer request exists
    const SampleTime now = SampleTime::now(service.runtime().clock());
    const BatteryStatus& published = service.status.get();
    if (published.isPluggedIn != pluggedInAtRequest) {
        // The adapter was plugged or pulled meanwhile: the reading belongs to the other state.
        service.powerDisplay.set(service.displayPipeline().update(std::nullopt, published, now));
        return;
    }
    if (!reading) {
        // Stays empty when the registry has nothing recent, and the pipeline is then updated
        // without a sample.
        const std::optional<BatteryStatus> sample = recentRegistrySample(service, now);
        service.powerDisplay.set(service.displayPipeline().update(sample, published, now));
        return;
    }
    // Reached only by a reading of the newest request with the adapter state unchanged.
    service.mergeInstantPower(*reading);
}

}  // namespace voltaro::telemetry
