/*
 * Holds the last accepted live reading and the last accepted breakdown, each with its own time
 * stamp, and lays them over a copy of the caller's context on every update. A plug change empties
 * both before the new sample is looked at. A sample that passes the checks is smoothed into the
 * held reading, and its breakdown, if acceptable, into the held components. Age then decides what
 * is shown, so an update without a usable sample still gives the held values until they are too
 * old. The shares are fitted to the shown load in the copy only, and the held components stay as
 * they were.
 */
#include "app/telemetry/power_display_pipeline.h"

#include <algorithm>
#include <cmath>

#include "app/telemetry/power_flow.h"

namespace voltaro::telemetry {

namespace {

// Lets a breakdown that adds up exactly to the load pass despite floating-point rounding in the
// sum.
constexpr double kBreakdownFitEpsilon = 0.000001;

// Age of a stamp at `at`, on the monotonic clock.
platform::Duration ageAt(const SampleTime& stamp, const SampleTime& at) {
    // Negative when the stamp lies after `at`; such an age passes the upper limits used here.
    return at.mono - stamp.mono;
}

// A factor of 0 keeps the previous value and 1 jumps to the target; from 10 to 14 with 0.5 gives
// 12 if 4 W is outside the dead band. A slow drift is not lost, since each target is compared with
// the held value and the gap grows until it leaves the band.
double smooth(double previous, double target, double factor) {
    if (std::fabs(target - previous) < PowerDisplayPipeline::kDeadBandWatts) return previous;
    return previous + factor * (target - previous);
}

bool finiteNonNegative(double value) {
    return std::isfinite(value) && value >= 0;
}

// One side charging, the other discharging, and the new value clearly away from zero.
bool isSignFlip(double previous, double sample) {
    const bool wasCharging = previous >= 0;
    const bool isCharging = sample >= 0;
    // Zero counts as charging. A small swing across zero is smoothed like any other change; only
    // one beyond kSignFlipWatts is a real change of direction.
    return wasCharging != isCharging && std::fabs(sample) > PowerDisplayPipeline::kSignFlipWatts;
}

double smoothedShare(bool hasValue, double sampleValue, double previous, double factor) {
    // A share that the sample lacks drops to 0 at once instead of fading out. A share reported as
    // 0 still moves there step by step.
    if (!hasValue && sampleValue <= 0) return 0;
    return smooth(previous, sampleValue, factor);
}

}  // namespace

bool PowerDisplayPipeline::valid(const BatteryStatus& sample) {
    if (!sample.hasLivePowerTelemetry) return false;
    // The difference is the load implied by the other two figures. Adapter 20 and battery 21 give
    // -1 and are rejected; 20 and 20.4 give -0.4 and pass, and takeSample() then limits the
    // battery to 20. A NaN slips through this comparison and is caught by the finite checks below.
    if (sample.isPluggedIn && sample.adapterInputPower - sample.batteryChargePower < -0.5) return false;
    if (!std::isfinite(sample.adapterInputPower) || sample.adapterInputPower < 0 || sample.adapterInputPower > 1000) {
        return false;
    }
    if (!std::isfinite(sample.batteryChargePower) || std::fabs(sample.batteryChargePower) > 500) return false;
    return std::isfinite(sample.systemLoadPower) && sample.systemLoadPower >= 0 && sample.systemLoadPower <= 1000;
}

// True holds a sample back while its breakdown still belongs to another load. With no held
// reading, or one older than kFreshAge, it is false and the sample is taken anyway, so waiting
// cannot starve the display.
bool PowerDisplayPipeline::awaitsOwnSplit(const BatteryStatus& sample, SampleTime at) const {
    if (!sample.hasPowerBreakdown || splitBelongsTo(sample.powerBreakdownLoad, sample.systemLoadPower)) return false;
    // Shown with the split of another load, the new total would put the whole change into the
    // remainder; the last pair stays on screen while it is fresh.
    return m_lastGoodAt && ageAt(*m_lastGoodAt, at) <= kFreshAge;
}

void PowerDisplayPipeline::resetOnPlugChange(const BatteryStatus& context) {
    // On the first call no plug state is known yet, so the code below runs and records it.
    if (m_sourceIsPluggedIn && *m_sourceIsPluggedIn == context.isPluggedIn) return;
    m_lastGood.reset();
    m_lastGoodAt.reset();
    clearBreakdown();
    m_sourceIsPluggedIn = context.isPluggedIn;
}

// m_estimated may keep its old value, because it is read only while m_components is set and both
// are set together. Dropping the sample stamp lets a breakdown with that same stamp be accepted
// again.
void PowerDisplayPipeline::clearBreakdown() {
    m_lastBreakdownAt.reset();
    m_lastBreakdownSampleAt.reset();
    m_components.reset();
}

PowerDisplayState PowerDisplayPipeline::update(const std::optional<BatteryStatus>& sample, const BatteryStatus& context,
                                               SampleTime at) {
    // Must come first: everything below, the fallback included, relies on the held values
    // belonging to the present plug state.
    resetOnPlugChange(context);
    BatteryStatus display = context;
    const PowerDataFreshness fallback = m_lastGoodAt ? PowerDataFreshness::expired : PowerDataFreshness::unavailable;

    // A sample taken under the other plug state is ignored, since it would be held as a reading of
    // the present source.
    if (sample && valid(*sample) && sample->isPluggedIn == context.isPluggedIn && !awaitsOwnSplit(*sample, at))
        takeSample(*sample, display, at);

    PowerDisplayState state;
    if (m_lastGood && m_lastGoodAt && ageAt(*m_lastGoodAt, at) <= kHoldAge) {
        display.adapterInputPower = m_lastGood->adapterInputPower;
        display.systemLoadPower = m_lastGood->systemLoadPower;
        display.batteryChargePower = m_lastGood->batteryChargePower;
        display.hasLivePowerTelemetry = true;
        // This is the time at which update() accepted the reading, not a stamp from the sample
        // itself.
        display.powerSampleAt = m_lastGoodAt;
        state.freshness = ageAt(*m_lastGoodAt, at) <= kFreshAge ? PowerDataFreshness::fresh : PowerDataFreshness::held;
        // Needs the load set above, because the shares are fitted to it.
        showBreakdown(display, at, state.breakdownHeld);
    } else {
        display.hasLivePowerTelemetry = false;
        display.power = 0;
        display.powerSampleAt.reset();
        display.hasPowerBreakdown = false;
        state.freshness = fallback;
    }
    state.status = std::move(display);
    return state;
}

void PowerDisplayPipeline::takeSample(const BatteryStatus& sample, BatteryStatus& display, SampleTime at) {
    const double dtSeconds = m_lastGoodAt ? std::max(platform::toSeconds(ageAt(*m_lastGoodAt, at)), 0.0) : 0.0;
    // The weight depends on the time passed: 0 s gives 0, one time constant gives about 0.63, and
    // long gaps approach 1. Irregular updates therefore settle at the same pace as regular ones.
    const double alpha = 1.0 - std::exp(-dtSeconds / kSmoothingTimeConstantSeconds);
    // Worked out before m_lastGoodAt is overwritten below; afterwards the age would be 0.
    const bool stale = m_lastGoodAt && ageAt(*m_lastGoodAt, at) > kHoldAge;

    BatteryStatus smoothed = sample;
    if (smoothed.isPluggedIn) {
        // The battery cannot take more than the adapter delivers.
        smoothed.batteryChargePower = std::min(smoothed.adapterInputPower, smoothed.batteryChargePower);
    }
    // The first reading, one after a gap longer than kHoldAge and a real change of direction are
    // taken as they are, since blending would show a mix of two unrelated situations.
    if (m_lastGood && !stale && !isSignFlip(m_lastGood->batteryChargePower, sample.batteryChargePower)) {
        // Targets are the sample's own values: the clamp above holds only for unsmoothed readings.
        const double factor = std::clamp(alpha, 0.0, 1.0);
        smoothed.adapterInputPower = smooth(m_lastGood->adapterInputPower, sample.adapterInputPower, factor);
        smoothed.batteryChargePower = smooth(m_lastGood->batteryChargePower, sample.batteryChargePower, factor);
    }
    // The load is derived from the smoothed figures so that the three agree: 60 W in and 20 W to
    // the battery leave 40 W. On battery, -12 W gives a load of 12 W. The floor of 0 is needed
    // because smoothing can leave the battery figure above the adapter's.
    smoothed.systemLoadPower = smoothed.isPluggedIn
                                   ? std::max(smoothed.adapterInputPower - smoothed.batteryChargePower, 0.0)
                                   : std::fabs(smoothed.batteryChargePower);
    m_lastGood = std::move(smoothed);
    m_lastGoodAt = at;

    if (!sample.powerChannels.empty()) {
        display.powerChannels = sample.powerChannels;
        display.powerChannelsSampleAt = sample.powerChannelsSampleAt;
        // New channels without a breakdown make the held one obsolete, so it is not shown next to
        // them.
        if (!sample.hasPowerBreakdown) clearBreakdown();
    }
    // Gets the raw sample, because a breakdown is checked against the load it came with, not the
    // smoothed one.
    takeBreakdown(sample, at, alpha);
}

bool PowerDisplayPipeline::acceptsBreakdown(const BatteryStatus& sample, SampleTime breakdownAt, SampleTime at) const {
    if (!sample.hasPowerBreakdown) return false;
    // The same stamp means the same breakdown seen again. Taking it twice would push the shares
    // further toward one measurement.
    if (m_lastBreakdownSampleAt && *m_lastBreakdownSampleAt == breakdownAt) return false;
    if (ageAt(breakdownAt, at) > kHoldAge) return false;
    // Written as a negation so that a NaN load is rejected too.
    if (!(sample.systemLoadPower > 0)) return false;
    if (!finiteNonNegative(sample.socPower) || !finiteNonNegative(sample.displayPower) ||
        !finiteNonNegative(sample.usbPower) || !finiteNonNegative(sample.otherPower)) {
        return false;
    }
    if (sample.powerBreakdownIsEstimated) return true;
    // With a load of 20 W, shares of 12, 5 and 3 pass and 12, 5 and 4 do not. Estimated breakdowns
    // skip this test.
    return sample.socPower + sample.displayPower + sample.usbPower <= sample.systemLoadPower + kBreakdownFitEpsilon;
}

void PowerDisplayPipeline::takeBreakdown(const BatteryStatus& sample, SampleTime at, double alpha) {
    const SampleTime breakdownAt = sample.powerBreakdownSampleAt.value_or(at);
    if (!acceptsBreakdown(sample, breakdownAt, at)) return;

    BatteryStatus next = sample;
    // Estimated and measured shares are not blended; when the kind changes, the new values are
    // taken whole.
    if (m_components && m_components->powerBreakdownIsEstimated == sample.powerBreakdownIsEstimated) {
        // Breakdowns come from a slower source: move at least 35 % of the way each time.
        const double factor = std::min(1.0, std::max(kMinimumBreakdownFactor, alpha));
        const BatteryStatus& previous = *m_components;
        next.socPower = smoothedShare(sample.hasSoCPower, sample.socPower, previous.socPower, factor);
        next.cpuPower = smoothedShare(sample.hasCPUPower, sample.cpuPower, previous.cpuPower, factor);
        next.gpuPower = smoothedShare(sample.hasGPUPower, sample.gpuPower, previous.gpuPower, factor);
        next.displayPower = smoothedShare(sample.hasDisplayPower, sample.displayPower, previous.displayPower, factor);
        next.usbPower = smoothedShare(sample.hasUSBPower, sample.usbPower, previous.usbPower, factor);
    }
    m_components = std::move(next);
    m_estimated = sample.powerBreakdownIsEstimated;
    // The age of a breakdown counts from its own stamp where it has one, so a late arrival does
    // not look new.
    m_lastBreakdownAt = breakdownAt;
    m_lastBreakdownSampleAt = breakdownAt;
}

void PowerDisplayPipeline::showBreakdown(BatteryStatus& display, SampleTime at, bool& breakdownHeld) const {
    breakdownHeld = false;
    // The breakdown ages apart from the live power and can disappear while the power is still
    // shown.
    if (!m_components || !m_lastBreakdownAt || ageAt(*m_lastBreakdownAt, at) > kHoldAge) {
        display.hasPowerBreakdown = false;
        return;
    }
    const BatteryStatus& held = *m_components;
    display.socPower = held.socPower;
    display.cpuPower = held.cpuPower;
    display.gpuPower = held.gpuPower;
    display.displayPower = held.displayPower;
    display.usbPower = held.usbPower;
    display.hasSoCPower = held.hasSoCPower;
    display.hasCPUPower = held.hasCPUPower;
    display.hasGPUPower = held.hasGPUPower;
    display.hasDisplayPower = held.hasDisplayPower;
    display.hasUSBPower = held.hasUSBPower;
    display.otherPower = held.otherPower;
    display.hasPowerBreakdown = true;
    display.powerBreakdownIsEstimated = m_estimated;

    // Re-derive the shares against the live load shown, so they always fit it.
    const MenuBarPowerFlow flow(display, true);
    display.socPower = flow.soc.value_or(0);
    display.cpuPower = flow.cpu.value_or(0);
    display.gpuPower = flow.gpu.value_or(0);
    display.displayPower = flow.display.value_or(0);
    display.usbPower = flow.usb.value_or(0);
    display.otherPower = flow.remainder.value_or(0);
    // If the fit yields no share at all, the display reports no breakdown although one is held.
    display.hasPowerBreakdown = flow.soc || flow.cpu || flow.gpu || flow.display || flow.usb;

    // Records the load that the shares were just fitted to, so the two match in the published
    // status.
    display.powerBreakdownLoad = display.systemLoadPower;
    display.powerBreakdownSampleAt = m_lastBreakdownAt;
    breakdownHeld = ageAt(*m_lastBreakdownAt, at) > kFreshAge;
}

}  // namespace voltaro::telemetry
