/*
 * Fills in the parts of a BatteryStatus that its first reading lacks, through callbacks that
 * install() places in the refresh steps. Port lists pass through attachTypeCPorts, which picks
 * between the cache and a registry walk, then through attachMeasuredOutbound, and the result is
 * remembered for applyLastTypeCPorts. The breakdown step needs a live system load in the record,
 * and the supplying flag carries its state from one reading to the next. The port lock guards the
 * cached lists and the force request, but not the breakdown or the flag.
 */
#include "app/telemetry/status_enrichment.h"

#include <cmath>

namespace voltaro::telemetry {

namespace {

// A wall time from the energy reader on both clocks: its monotonic instant lies as far back
// as its wall time does.
SampleTime sampleTimeOf(platform::Date wall, const platform::Clock& clock) {
    const SampleTime now = SampleTime::now(clock);
    // With the wall clock at 100 s and the monotonic clock at 40 s, a reading stamped 96 s gets
    // the monotonic instant 36 s.
    return {wall, now.mono - std::chrono::duration_cast<platform::Duration>(now.wall - wall)};
}

}  // namespace

// Clock, port service and breakdown reader are held by reference, so they must outlive this
// object.
StatusEnrichment::StatusEnrichment(const platform::Clock& clock, TypeCPortService& ports,
                                   EnergyBreakdownReader& breakdown, AssessmentSource assessment)
    : m_clock(clock), m_ports(ports), m_breakdown(breakdown), m_assessment(std::move(assessment)) {}

std::shared_ptr<StatusEnrichment> StatusEnrichment::forApplication(const platform::Clock& clock) {
    std::shared_ptr<IOReportEnergyReader> energy = IOReportEnergyReader::shared();
    return std::make_shared<StatusEnrichment>(clock, TypeCPortService::shared(), EnergyBreakdownReader::shared(),
                                              [energy] {
                                                  // The captured shared pointer keeps the energy
                                                  // reader alive as long as this callback exists.
                                                  auto [channels, at] = energy->lastAssessment();
                                                  return Assessment{std::move(channels), at};
                                              });
}

void StatusEnrichment::install(BatteryRefreshSteps& steps, std::shared_ptr<StatusEnrichment> enrichment) {
    steps.applyTypeCPortsIfDue = [enrichment](BatteryStatus& record) { enrichment->applyTypeCPortsIfDue(record); };
    steps.applyLastTypeCPorts = [enrichment](BatteryStatus& record) { enrichment->applyLastTypeCPorts(record); };
    steps.forceTypeCPortRefresh = [enrichment] { enrichment->forceTypeCPortRefresh(); };
    steps.applyPowerBreakdown = [enrichment](BatteryStatus& record) { enrichment->applyPowerBreakdown(record); };
    steps.updateBatterySupplyingFlag = [enrichment](BatteryStatus& record) {
        enrichment->updateBatterySupplyingFlag(record);
    };
}

// --- ports ----------------------------------------------------------------------------------

void StatusEnrichment::forceTypeCPortRefresh() {
    // Only records the request; the next port step does the reading.
    std::lock_guard lock(m_typeCPortLock);
    m_forceTypeCPortRefresh = true;
}

void StatusEnrichment::applyTypeCPortsIfDue(BatteryStatus& record) {
    // attachTypeCPorts takes the same non-recursive mutex, so the lock may be taken here only
    // after it returns.
    attachTypeCPorts(record);
    std::lock_guard lock(m_typeCPortLock);
    m_lastAttachedTypeCPorts = record.typeCPorts;
}

void StatusEnrichment::applyLastTypeCPorts(BatteryStatus& record) {
    {
        // The inner scope releases the lock before the fallback call below, which locks it again
        // and would otherwise deadlock. The force flag is only looked at here; attachTypeCPorts
        // clears it.
        std::lock_guard lock(m_typeCPortLock);
        if (m_lastAttachedTypeCPorts && !m_forceTypeCPortRefresh) {
            record.typeCPorts = *m_lastAttachedTypeCPorts;
            return;
        }
    }
    applyTypeCPortsIfDue(record);
}

void StatusEnrichment::attachTypeCPorts(BatteryStatus& record) {
    const platform::MonoTime now = m_clock.now();
    std::vector<TypeCPortInfo> cached;
    bool due = false;
    {
        std::lock_guard lock(m_typeCPortLock);
        // Consumes the request before the walk starts, so one made during the walk stays set and
        // causes another read on the next call.
        const bool forced = std::exchange(m_forceTypeCPortRefresh, false);
        due = forced || !m_lastTypeCPortReadAt || now - *m_lastTypeCPortReadAt >= kPortCacheAge;
        if (!due) cached = m_lastTypeCPorts;
    }
    if (!due) {
        record.typeCPorts = attachMeasuredOutbound(std::move(cached));
        return;
    }
    // The registry walk runs without the lock.
    std::vector<TypeCPortInfo> ports = m_ports.readPorts();
    std::lock_guard lock(m_typeCPortLock);
    // Recorded for an empty result too, so a failed read is not repeated until the cache age has
    // passed or a refresh is forced.
    m_lastTypeCPortReadAt = now;
    if (!ports.empty()) {
        // Cached before the output is measured, so an isActive raised by attachMeasuredOutbound
        // does not stick in the cache.
        m_lastTypeCPorts = ports;
        m_lastTypeCPortNonEmptyAt = now;
        record.typeCPorts = attachMeasuredOutbound(std::move(ports));
    } else if (!m_lastTypeCPorts.empty() && m_lastTypeCPortNonEmptyAt &&
               now - *m_lastTypeCPortNonEmptyAt < kEmptyPortListHold) {
        // A list that disappears briefly (the registry unreadable for a moment) is not shown empty.
        record.typeCPorts = attachMeasuredOutbound(m_lastTypeCPorts);
    } else {
        // The hold counts from the last non-empty read and empty reads do not extend it: a list
        // last seen at 0 s is kept at 25 s and cleared by an empty read at 30 s.
        m_lastTypeCPorts.clear();
        record.typeCPorts.clear();
    }
}

std::vector<TypeCPortInfo> StatusEnrichment::attachMeasuredOutbound(std::vector<TypeCPortInfo> ports) {
    if (ports.empty()) return ports;
    const std::map<std::string, double> measured = m_ports.readOutboundWatts(ports);
    for (TypeCPortInfo& port : ports) {
        // The same label as the port's display name, under which the port service keys it.
        auto it = measured.find(port.displayName());
        // Assigned even when no figure exists, so a port does not keep an earlier measurement.
        port.measuredOutboundWatts = it == measured.end() ? std::nullopt : std::optional<double>(it->second);
        // Output can raise isActive but not clear it. A port at 0.7 W becomes active here, yet
        // stays below the 1 W that the power flow counts.
        if (port.measuredOutboundWatts && *port.measuredOutboundWatts >= kActiveOutputWatts) port.isActive = true;
    }
    return ports;
}

// --- breakdown ------------------------------------------------------------------------------

void StatusEnrichment::applyPowerBreakdown(BatteryStatus& record) {
    // The negated comparison also rejects a NaN load. Both early returns leave the record's
    // breakdown fields as they arrived.
    if (!record.hasLivePowerTelemetry || !(record.systemLoadPower > EnergyBreakdownReader::kMinimumLoadWatts)) return;
    auto breakdown = m_breakdown.currentBreakdown(record.systemLoadPower);
    if (!breakdown) return;
    std::optional<Assessment> last;
    // Fetched on first need and at most once per call, so channels and time taken from it belong
    // to the same assessment.
    auto assessment = [&]() -> const Assessment& {
        if (!last) last = m_assessment ? m_assessment() : Assessment{};
        return *last;
    };
    record.powerChannels = !breakdown->channels.empty() ? breakdown->channels : assessment().channels;
    const auto channelsAt = breakdown->channelsSampledAt ? breakdown->channelsSampledAt : assessment().at;
    record.powerChannelsSampleAt = channelsAt ? std::optional(sampleTimeOf(*channelsAt, m_clock)) : std::nullopt;
    record.displayPower = breakdown->display;
    record.socPower = breakdown->soc;
    record.hasSoCPower = breakdown->soc > 0;
    record.cpuPower = breakdown->cpu;
    record.gpuPower = breakdown->gpu;
    record.usbPower = breakdown->usb;
    record.otherPower = breakdown->other;
    record.hasCPUPower = breakdown->hasCPU;
    record.hasGPUPower = breakdown->hasGPU;
    record.hasDisplayPower = breakdown->hasDisplay;
    record.hasUSBPower = breakdown->hasUSB;
    record.hasPowerBreakdown = breakdown->hasAvailableComponents;
    record.powerBreakdownIsEstimated = breakdown->isEstimated;
    // Keeps the load the split itself reports beside systemLoadPower, so the two can be compared.
    record.powerBreakdownLoad = breakdown->load;
    record.powerBreakdownSampleAt = sampleTimeOf(breakdown->sampledAt, m_clock);
}

// --- supplying flag -------------------------------------------------------------------------

void StatusEnrichment::updateBatterySupplyingFlag(BatteryStatus& record) {
    // On mains the flag needs two readings in a row to begin: -1.0 W gives false, a following -0.9
    // W gives true, -0.3 W keeps it, and -0.1 W ends it. The state changes through settle, which
    // also restarts the count.
    bool& stable = m_isBatterySupplyingStable;
    int& candidates = m_batterySupplyingCandidateCount;
    const double power = record.hasLivePowerTelemetry ? record.batteryChargePower : record.power;
    auto settle = [&](bool supplying) {
        stable = supplying;
        candidates = 0;
        record.isBatterySupplyingSystem = supplying;
    };
    // Off mains the state settles as supplying, so after plugging in it persists until a reading
    // ends it.
    if (!record.isPluggedIn) return settle(true);
    if (!std::isfinite(power)) return settle(false);
    // While charging, a reading of -0.5 W ends the state at once, though the hysteresis below
    // would have kept it.
    if (record.isCharging && power > kSupplyingBeginWatts) return settle(false);
    if (stable) {
        if (power <= kSupplyingEndWatts) {
            record.isBatterySupplyingSystem = true;
            return;
        }
        return settle(false);
    }
    if (power < kSupplyingBeginWatts) {
        if (++candidates >= kSupplyingReadings) return settle(true);
        record.isBatterySupplyingSystem = false;
        return;
    }
    // A reading of -0.8 W or above breaks the run: -1.0, -0.5, -1.0 leaves the count at 1 and the
    // flag false.
    candidates = 0;
    record.isBatterySupplyingSystem = false;
}

}  // namespace voltaro::telemetry
