#pragma once
// EnergyBreakdownReader: splits the whole-system load into display, system on chip, CPU, GPU,
// USB and the rest for one moment. With a snapshot of the energy-model channels the split is
// measured (the CPU estimated only when no CPU channel reports); without one it is estimated
// from the load and from how the processes' CPU time divides between the display processes and
// all others. A measured GPU power is held for 8 s over gaps, a measured record is reused for
// 2 s, any record for 15 s when an estimate comes to nothing, the CPU-time shares for 1 s.
// Every record carries the load it split. A record stands for the very load it split without a
// new channel read, and a channel window over which the load moved gives no split of the new
// load while the record of the window's start may still stand in: a total and its split always
// come from the same moment.
//
// Called on the main thread; one lock makes it safe from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/telemetry/ioreport_energy_reader.h"
#include "app/telemetry/power_channel_classifier.h"
#include "platform/runtime.h"

namespace voltaro::telemetry {

class EnergyBreakdownReader {
public:
    struct Breakdown {
        double display = 0;
        double soc = 0;
        double cpu = 0;
        double gpu = 0;
        double usb = 0;
        double other = 0;
        bool hasDisplay = false;
        bool hasUSB = false;
        bool hasCPU = false;
        bool hasGPU = false;
        bool hasAvailableComponents = false;
        std::vector<PowerChannelReading> channels;
        std::optional<platform::Date> channelsSampledAt;
        bool isEstimated = false;
        platform::Date sampledAt;
        // The system load this record split (W): `other` is what it leaves after the shares.
        double load = 0;
        bool operator==(const Breakdown&) const = default;
    };

    static constexpr double kMinimumLoadWatts = 0.05;
    static constexpr double kCpuShareOfRest = 0.45;
    static constexpr double kCpuEstimateCapWatts = 16.0;
    static constexpr double kDisplayEstimateCapWatts = 1.0;
    static constexpr platform::Duration kMeasuredReuse = std::chrono::seconds(2);
    static constexpr platform::Duration kCacheReuse = std::chrono::seconds(15);

    // The application's one reader, on IOReportEnergyReader::shared(), made on first use.
    static EnergyBreakdownReader& shared();
    // A reader of its own (tests; the application uses shared()).
    EnergyBreakdownReader(platform::Runtime& runtime, std::shared_ptr<EnergyChannelSource> channels);

    std::optional<Breakdown> currentBreakdown(double systemLoadWatts);

private:
    struct ProcessTime {
        std::string name;
        std::uint64_t cpu = 0;
    };
    struct Shares {
        double cpu = 0;
        double display = 0;
    };
    struct Shadow {
        Shares shares;
        platform::Date at;
    };
    struct HeldGpu {
        double watts = 0;
        platform::Date at;
    };

    // The cached record while `since` (its last real sample, or the last time it was given for
    // the very load it split) is within the 2 s reuse.
    std::optional<Breakdown> cachedWithinReuse(const std::optional<platform::Date>& since, platform::Date now) const;
    std::optional<Shares> timeShare(platform::Date at);
    std::map<int, ProcessTime> listProcessCPUTimes() const;
    std::optional<double> gpuValue(const std::optional<EnergyPowerSnapshot>& s, double load, platform::Date now);
    Breakdown measured(const EnergyPowerSnapshot& s, std::optional<double> gpu, double load, platform::Date now);
    std::optional<Breakdown> estimated(std::optional<double> gpu, double load, platform::Date now);

    platform::Runtime& m_runtime;
    std::shared_ptr<EnergyChannelSource> m_channels;

    std::mutex m_lock;
    std::optional<Breakdown> m_cached;
    std::optional<platform::Date> m_lastRealSampleAt;
    // The load asked for at the last channel read: the start of the channels' next window.
    std::optional<double> m_windowStartLoad;
    // When the cached record was last given for the very load it split.
    std::optional<platform::Date> m_lastPairedAt;
    std::map<int, ProcessTime> m_lastProcesses;
    std::optional<Shadow> m_shadow;
    std::optional<HeldGpu> m_lastMeasuredGPU;
    const double m_minInterval = 1.0;
    const double m_gpuHoldSeconds = 8.0;
    const std::set<std::string> m_displayProcessNames = {"windowserver", "windowrecorder", "loginwindow", "skylight"};
};

}  // namespace voltaro::telemetry
