#pragma once
// HighPowerAppService: the applications (or, on request, the single processes) that use the
// most energy right now. It reads every process's accumulated energy from the kernel's
// accounting on "com.voltaro.energyusage", differences two readings at least 2.4 s apart,
// attributes each process to the outermost application bundle that contains it or to the
// process responsible for it, smooths the result and publishes two ranked lists with names and
// icons from the workspace's running applications.
//
// The popover monitors (startMonitoring/stopMonitoring: a first sample 1 s after the baseline,
// then every 3 s); pages ask for one measurement at a time (refreshOnce). Settings steer it:
// appsEnergyThreshold (the shown list's minimum power) and showProcessesInHighUsage. Main
// thread only; create with create(); timers and queued work hold the service weakly.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/setting_enums.h"
#include "platform/cancellable.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/workspace.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::telemetry {

struct HighPowerApp {
    std::string id;
    std::string name;
    double watts = 0;
    std::optional<std::string> bundlePath;
    std::optional<platform::Image> icon;

    // Equal within 0.05 W; the path and the icon are not compared.
    bool operator==(const HighPowerApp& other) const;
};

// The minimum power of a shown entry: 0.2, 1.0 or 3.0 W.
double minimumWatts(core::EnergyUsageThreshold threshold);

class HighPowerAppService : public std::enable_shared_from_this<HighPowerAppService> {
public:
    static constexpr int maxItems = 6;
    static constexpr int rankedCap = 3;
    static constexpr double sampleInterval = 3.0;
    // 0.8 × sampleInterval in double precision; an elapsed time equal to it passes.
    static constexpr double kMinimumElapsed = 0.8 * sampleInterval;
    static constexpr double kMinProcessWatts = 0.01;
    static constexpr double kMaxWatts = 60.0;
    static constexpr double kFirstSampleDelay = 1.0;
    static constexpr double kPageSampleDelay = 2.0;
    static constexpr double kReopenReuseSeconds = 18.0;
    static constexpr double kPageBaselineMaxAge = 20.0;
    static constexpr int kIconSize = 32;
    static constexpr const char* kRusageV4Fallback = "本机不支持 RUSAGE_INFO_V6，进程能耗退回 V4 降级路径";

    static std::shared_ptr<HighPowerAppService> create(platform::Runtime& runtime, core::SettingsManager& settings,
                                                       platform::Workspace& workspace);
    ~HighPowerAppService();
    HighPowerAppService(const HighPowerAppService&) = delete;
    HighPowerAppService& operator=(const HighPowerAppService&) = delete;

    platform::Published<std::vector<HighPowerApp>> topApps;
    platform::Published<std::vector<HighPowerApp>> topRankedApps;
    platform::Published<bool> hasMeasurement{false};

    void startMonitoring();
    void stopMonitoring();
    void refreshOnce();

private:
    struct Private {};

public:
    HighPowerAppService(Private, platform::Runtime& runtime, core::SettingsManager& settings,
                        platform::Workspace& workspace);

private:
    struct ProcessEnergy {
        double joules = 0;
        std::uint64_t startAbstime = 0;
    };
    struct EnergySnapshot {
        std::map<int, ProcessEnergy> processes;
        std::string source = "v6";
    };
    struct PublishedSnapshot {
        std::vector<HighPowerApp> shown;
        std::vector<HighPowerApp> ranked;
        platform::Date at;
    };
    struct Located {
        std::string bundlePath;
        std::string bundleName;
        std::string executableName;
    };
    using ResponsibleResolver = int (*)(int);

    void subscribeToSettings();
    // One sample `seconds` from now, listing when its readings are `minimumElapsed` apart.
    void scheduleOneShot(double seconds, double minimumElapsed = kMinimumElapsed);
    void schedulePeriodic();
    void sample(double minimumElapsed = kMinimumElapsed);
    void finishSample(std::optional<std::pair<std::vector<HighPowerApp>, std::vector<HighPowerApp>>> lists);
    void invalidateBaseline();
    EnergySnapshot readAll();
    std::optional<Located> locateBundle(int pid) const;
    std::vector<HighPowerApp> buildItems(const EnergySnapshot& snapshot, const EnergySnapshot& previous, double elapsed,
                                         bool byProcess);
    std::vector<HighPowerApp> smooth(std::vector<HighPowerApp> rows);
    void apply(std::vector<HighPowerApp> shown, std::vector<HighPowerApp> ranked);
    std::vector<HighPowerApp> decorate(std::vector<HighPowerApp> rows, const std::map<std::string, std::string>& names);
    ResponsibleResolver responsibleResolver();
    template <class F>
    void onQueue(F&& work);
    template <class F>
    void onMain(F&& work);

    platform::Runtime& m_runtime;
    core::SettingsManager& m_settings;
    platform::Workspace& m_workspace;
    platform::DispatchQueue& m_sampleQueue;
    platform::CancellableSet m_cancellables;

    // Main thread.
    platform::WorkItem m_timer;
    platform::WorkItem m_oneShot;
    bool m_isMonitoring = false;
    bool m_isSampling = false;
    std::optional<PublishedSnapshot> m_lastPublished;
    std::map<std::string, platform::Image> m_iconCache;

    // The sample queue.
    EnergySnapshot m_lastSnapshot;
    std::optional<platform::Date> m_lastSampleDate;
    std::map<std::string, double> m_smoothedWatts;
    std::optional<ResponsibleResolver> m_responsibleResolver;
};

}  // namespace voltaro::telemetry
