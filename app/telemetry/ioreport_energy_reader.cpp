/*
 * Samples energy counters on one serial queue and publishes the classified watts.
 * startProbeIfNeeded() posts probe(), whose outcome sets m_state; once that is live, readPower()
 * runs takeSnapshot() on the queue and hands back the sums. The calculator, library reader,
 * failure count and last sample time belong to the queue and have no lock, while m_stateLock
 * covers what other threads read: state, probe schedule and last assessment.
 */
#include "app/telemetry/ioreport_energy_reader.h"

#include "app/telemetry/battery_service.h"

namespace voltaro::telemetry {

namespace {

// Passes the bare tick count on, so it holds only while platform::Duration counts nanoseconds, the
// unit that uptime() values are compared and divided in.
constexpr std::uint64_t nanoseconds(platform::Duration d) {
    return static_cast<std::uint64_t>(d.count());
}

}  // namespace

std::shared_ptr<IOReportEnergyReader> IOReportEnergyReader::shared() {
    static std::shared_ptr<IOReportEnergyReader> reader = create(platform::Runtime::current());
    return reader;
}

std::shared_ptr<IOReportEnergyReader> IOReportEnergyReader::create(platform::Runtime& runtime) {
    // The reader must be owned by a shared_ptr, since startProbeIfNeeded() and resetBaseline()
    // obtain their pointers from it.
    return std::make_shared<IOReportEnergyReader>(Private{}, runtime);
}

IOReportEnergyReader::IOReportEnergyReader(Private, platform::Runtime& runtime)
    : m_runtime(runtime), m_queue(runtime.queue(platform::QueueLabel::IOReportEnergy)) {}

std::uint64_t IOReportEnergyReader::uptime() const {
    return static_cast<std::uint64_t>(m_runtime.now().time_since_epoch().count());
}

IOReportEnergyReader::Availability IOReportEnergyReader::state() const {
    std::lock_guard lock(m_stateLock);
    return m_state;
}

std::vector<PowerChannelReading> IOReportEnergyReader::assessment() const {
    std::lock_guard lock(m_stateLock);
    return m_assessment;
}

std::optional<platform::Date> IOReportEnergyReader::assessmentAt() const {
    std::lock_guard lock(m_stateLock);
    return m_assessmentAt;
}

// Must run on the queue, because it replaces unlocked sampling state. The next sample then has
// nothing to compare with and serves as a baseline.
void IOReportEnergyReader::resetSampling() {
    m_calculator = EnergyDeltaCalculator();
    m_lastUptime.reset();
}

void IOReportEnergyReader::startProbeIfNeeded() {
    {
        std::lock_guard lock(m_stateLock);
        // Check and flag share one lock, so two callers cannot both post a probe.
        if (m_state == Availability::live || m_probing || uptime() < m_nextProbe) return;
        m_probing = true;
    }
    // A weak pointer, so a waiting probe does not keep a discarded reader alive.
    std::weak_ptr<IOReportEnergyReader> weak = weak_from_this();
    m_queue.post([weak] {
        if (auto self = weak.lock()) self->probe();
    });
}

void IOReportEnergyReader::probe() {
    resetSampling();
    auto first = takeSnapshot();
    // Blocks the queue on purpose: the second sample needs elapsed time for its deltas, and a
    // readPower() arriving meanwhile waits behind it.
    m_runtime.blockFor(kProbePause);
    auto second = takeSnapshot();
    bool fresh = false;
    if (second)
        for (const auto& c : second->channels) fresh = fresh || c.state == PowerChannelState::fresh;
    // Locked only now, since takeSnapshot() takes the same non-recursive mutex. The verdict
    // replaces any state set there: one fresh channel means live, two failed samples unsupported,
    // anything else dead.
    std::lock_guard lock(m_stateLock);
    if (fresh)
        m_state = Availability::live;
    else if (!first && !second)
        m_state = Availability::unsupported;
    else
        m_state = Availability::dead;
    m_probing = false;
    m_nextProbe = uptime() + nanoseconds(kProbeSpacing);
}

std::optional<IOReportEnergyReader::PowerSnapshot> IOReportEnergyReader::takeSnapshot() {
    auto result = m_reader->snapshot(kGroup);
    if (result.error) {
        ++m_failures;
        // Only a good sample clears the count, so a fourth failure in a row replaces the reader
        // again.
        if (m_failures >= kFailuresBeforeRestart) {
            m_reader = std::make_unique<IOReportInventoryReader>();
            resetSampling();
            std::lock_guard lock(m_stateLock);
            m_state = Availability::dead;
            m_nextProbe = uptime() + nanoseconds(kProbeSpacing);
        }
        return std::nullopt;
    }
    m_failures = 0;
    const std::uint64_t now = uptime();
    auto deltas = m_calculator.update(result.rows, now);
    m_lastUptime = now;

    std::vector<PowerChannelEvidence> evidence;
    evidence.reserve(result.rows.size());
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const auto& row = result.rows[i];
        // update() returns one delta per row in the same order, which lets one index serve both.
        evidence.push_back({row.identity(), row.name, row.unit, deltas[i].watts, deltas[i].status});
    }
    auto readings = PowerChannelClassifier::classify(evidence);
    const platform::Date sampledAt = m_runtime.wallNow();
    {
        std::lock_guard lock(m_stateLock);
        m_assessment = readings;
        m_assessmentAt = sampledAt;
    }
    using C = PowerChannelCategory;
    PowerSnapshot s;
    s.display = PowerChannelClassifier::watts(readings, {C::display});
    s.usb = PowerChannelClassifier::watts(readings, {C::peripheral});
    s.cpu = PowerChannelClassifier::watts(readings, {C::cpu});
    s.gpu = PowerChannelClassifier::watts(readings, {C::gpu});
    // Includes the CPU and GPU watts reported above, so adding those to it would count them twice.
    s.soc = PowerChannelClassifier::watts(readings, {C::cpu, C::gpu, C::ane, C::memory});
    s.other = 0;
    s.hasDisplay = s.display > 0;
    s.hasUSB = s.usb > 0;
    s.hasCPU = s.cpu > 0;
    s.hasGPU = s.gpu > 0;
    // Moved last, after the sums have used the readings.
    s.channels = std::move(readings);
    s.sampledAt = sampledAt;
    return s;
}

std::optional<IOReportEnergyReader::PowerSnapshot> IOReportEnergyReader::readPower() {
    if (state() != Availability::live) return std::nullopt;
    return m_queue.syncResult([this]() -> std::optional<PowerSnapshot> {
        const std::uint64_t now = uptime();
        // Refuses before sampling, so the baseline stays put: 300 ms after a sample gives none,
        // 500 ms goes ahead. The order check keeps the unsigned subtraction from wrapping.
        if (m_lastUptime && now >= *m_lastUptime && now - *m_lastUptime < nanoseconds(kMinReadInterval))
            return std::nullopt;
        return takeSnapshot();
    });
}

void IOReportEnergyReader::resetBaseline() {
    // Held strongly: a reset that was asked for still happens.
    auto self = shared_from_this();
    m_queue.post([self] {
        // Availability is left alone, so a live reader stays live and needs no new probe.
        self->resetSampling();
        std::lock_guard lock(self->m_stateLock);
        self->m_assessment.clear();
        self->m_assessmentAt.reset();
    });
}

std::pair<std::vector<PowerChannelReading>, std::optional<platform::Date>> IOReportEnergyReader::lastAssessment()
    const {
    std::lock_guard lock(m_stateLock);
    return {m_assessment, m_assessmentAt};
}

void installEnergyBaselineReset(BatteryRefreshSteps& steps, std::shared_ptr<IOReportEnergyReader> reader) {
    // The stored step shares ownership, so the reader lives at least as long as the step.
    steps.resetEnergyBaseline = [reader = std::move(reader)] { reader->resetBaseline(); };
}

}  // namespace voltaro::telemetry
