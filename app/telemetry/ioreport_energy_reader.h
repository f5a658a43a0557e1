#pragma once
// IOReportEnergyReader: the process-wide reader of the energy-model channels ("Energy Model").
// On its own serial queue ("com.voltaro.ioreport-energy") it probes whether this Mac's counters
// move (two samples 1.2 s apart, at most every 30 s while not live), samples them, turns two
// successive samples into classified per-channel watts and sums display, system-on-chip, CPU,
// GPU and peripheral power for the power breakdown. The third consecutive failed sample starts
// over with a fresh library reader and reports dead until a later probe finds live counters.
//
// Callers run on the main thread: readPower() waits for the queue, startProbeIfNeeded() and
// resetBaseline() never wait. state(), assessment() and assessmentAt() may be read anywhere.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/telemetry/ioreport_inventory_reader.h"
#include "app/telemetry/power_channel_classifier.h"
#include "platform/runtime.h"

namespace voltaro::telemetry {

enum class EnergyChannelAvailability { unknown, unsupported, live, dead };

struct EnergyPowerSnapshot {
    double display = 0;
    double soc = 0;
    double cpu = 0;
    double gpu = 0;
    double other = 0;
    double usb = 0;
    bool hasDisplay = false;
    bool hasUSB = false;
    bool hasCPU = false;
    bool hasGPU = false;
    std::vector<PowerChannelReading> channels;
    platform::Date sampledAt;
};

// What the power breakdown reads of the channel reader. IOReportEnergyReader is the one
// implementation; tests hand the breakdown snapshots of their own.
class EnergyChannelSource {
public:
    virtual ~EnergyChannelSource() = default;
    virtual void startProbeIfNeeded() = 0;
    virtual EnergyChannelAvailability state() const = 0;
    virtual std::optional<EnergyPowerSnapshot> readPower() = 0;
};

class IOReportEnergyReader final : public EnergyChannelSource,
                                   public std::enable_shared_from_this<IOReportEnergyReader> {
public:
    using Availability = EnergyChannelAvailability;
    using PowerSnapshot = EnergyPowerSnapshot;

    static constexpr const char* kGroup = "Energy Model";
    static constexpr platform::Duration kProbePause = std::chrono::milliseconds(1200);
    static constexpr platform::Duration kProbeSpacing = std::chrono::seconds(30);
    static constexpr platform::Duration kMinReadInterval = std::chrono::milliseconds(500);
    static constexpr int kFailuresBeforeRestart = 3;

    // The application's one reader, on Runtime::current(), made on first use.
    static std::shared_ptr<IOReportEnergyReader> shared();
    // A reader of its own (tests; the application uses shared()).
    static std::shared_ptr<IOReportEnergyReader> create(platform::Runtime& runtime);

    void startProbeIfNeeded() override;
    std::optional<PowerSnapshot> readPower() override;
    void resetBaseline();

    Availability state() const override;
    std::vector<PowerChannelReading> assessment() const;
    std::optional<platform::Date> assessmentAt() const;
    // Both under one lock, so the time belongs to the classification.
    std::pair<std::vector<PowerChannelReading>, std::optional<platform::Date>> lastAssessment() const;

private:
    struct Private {};

public:
    IOReportEnergyReader(Private, platform::Runtime& runtime);

private:
    std::optional<PowerSnapshot> takeSnapshot();
    void probe();
    std::uint64_t uptime() const;
    void resetSampling();

    platform::Runtime& m_runtime;
    platform::DispatchQueue& m_queue;

    mutable std::mutex m_stateLock;
    Availability m_state = Availability::unknown;
    bool m_probing = false;
    std::uint64_t m_nextProbe = 0;
    std::vector<PowerChannelReading> m_assessment;
    std::optional<platform::Date> m_assessmentAt;

    // On the queue only.
    int m_failures = 0;
    std::unique_ptr<IOReportInventoryReader> m_reader = std::make_unique<IOReportInventoryReader>();
    EnergyDeltaCalculator m_calculator;
    std::optional<std::uint64_t> m_lastUptime;
};

struct BatteryRefreshSteps;

// Plugs the reader into the battery service's wake step: after wake the counters' next sample
// is a baseline, not a delta across the sleep.
void installEnergyBaselineReset(BatteryRefreshSteps& steps, std::shared_ptr<IOReportEnergyReader> reader);

}  // namespace voltaro::telemetry
