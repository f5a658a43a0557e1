/*
 * Turns the growth of per-process energy counters into watts per application or per process. A
 * sample starts on the main thread, goes to the sample queue to read, difference, group and smooth
 * the counters, and returns to the main thread to be decorated and published. The last snapshot,
 * its date and the smoothed values are touched only on that queue, the timers, flags and published
 * lists only on the main thread, so no lock is needed. A sample yields rows only against an
 * earlier baseline, and each sample leaves its own reading as the next one. While monitoring, a
 * finished sample arms the timer for the following one.
 */
#include "app/telemetry/high_power_app_service.h"

#include <algorithm>
#include <cmath>

#include "app/core/settings_manager.h"
#include "platform/dynamic_library.h"
#include "platform/libproc.h"
#include "platform/system_log.h"

namespace voltaro::telemetry {

namespace {

constexpr int kPidBufferCount = 8192;
constexpr std::uint32_t kPathBufferSize = 4096;

double secondsSince(platform::Date from, platform::Date to) {
    return platform::toSeconds(to - from);
}

// The sort is stable, so rows with equal watts keep the order in which they came.
void sortByWatts(std::vector<HighPowerApp>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HighPowerApp& a, const HighPowerApp& b) { return a.watts > b.watts; });
}

// Rows are compared in order with the tolerant equality of HighPowerApp, so a swap of two rows
// counts as a change while a small drift in watts does not.
bool sameRows(const std::vector<HighPowerApp>& a, const std::vector<HighPowerApp>& b) {
    return a == b;
}

}  // namespace

// 1.00 W and 1.04 W are equal, 1.00 W and 1.06 W are not. The relation is not transitive (1.00,
// 1.04 and 1.08), so it suits change detection but not use as a key.
bool HighPowerApp::operator==(const HighPowerApp& other) const {
    return id == other.id && name == other.name && std::fabs(watts - other.watts) < 0.05;
}

double minimumWatts(core::EnergyUsageThreshold threshold) {
    switch (threshold) {
        case core::EnergyUsageThreshold::low:
            return 0.2;
        case core::EnergyUsageThreshold::medium:
            return 1.0;
        case core::EnergyUsageThreshold::high:
            return 3.0;
    }
    // Reached only by a value outside the three enumerators, which then counts as medium.
    return 1.0;
}

// weak_from_this() gives nothing until a shared_ptr owns the object, so the settings are
// subscribed to here, after make_shared, and not in the constructor.
std::shared_ptr<HighPowerAppService> HighPowerAppService::create(platform::Runtime& runtime,
                                                                 core::SettingsManager& settings,
                                                                 platform::Workspace& workspace) {
    auto service = std::make_shared<HighPowerAppService>(Private{}, runtime, settings, workspace);
    service->subscribeToSettings();
    return service;
}

HighPowerAppService::HighPowerAppService(Private, platform::Runtime& runtime, core::SettingsManager& settings,
                                         platform::Workspace& workspace)
    : m_runtime(runtime),
      m_settings(settings),
      m_workspace(workspace),
      m_sampleQueue(runtime.queue(platform::QueueLabel::EnergyUsage)) {}

HighPowerAppService::~HighPowerAppService() {
    m_timer.cancel();
    m_oneShot.cancel();
}

// The work receives the service as an argument instead of capturing it. The lock keeps the service
// alive while the work runs, and work that finds it gone is dropped.
template <class F>
void HighPowerAppService::onQueue(F&& work) {
    std::weak_ptr<HighPowerAppService> weak = weak_from_this();
    m_sampleQueue.post([weak, work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

template <class F>
void HighPowerAppService::onMain(F&& work) {
    std::weak_ptr<HighPowerAppService> weak = weak_from_this();
    m_runtime.main().post([weak, work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

void HighPowerAppService::subscribeToSettings() {
    std::weak_ptr<HighPowerAppService> weak = weak_from_this();
    auto invalidate = [weak](const auto&) {
        if (auto self = weak.lock()) self->invalidateBaseline();
    };
    // The value delivered on subscribing is skipped; only later changes clear the baseline. The
    // next sample then finds no earlier snapshot, publishes nothing and becomes the new baseline,
    // so a list under the new settings takes one sample more.
    platform::SinkOptions skipCurrent{.dropFirst = true};
    m_cancellables += m_settings.appsEnergyThreshold.sink(invalidate, skipCurrent);
    m_cancellables += m_settings.showProcessesInHighUsage.sink(invalidate, skipCurrent);
}

// --- lifecycle ---------------------------------------------------------------------------------

void HighPowerAppService::startMonitoring() {
    if (m_isMonitoring) return;
    m_isMonitoring = true;
    // A popover reopened within 18 s shows the last lists at once instead of staying empty until a
    // new sample. An empty ranked list is not worth restoring and leaves hasMeasurement as it is.
    if (m_lastPublished && secondsSince(m_lastPublished->at, m_runtime.wallNow()) <= kReopenReuseSeconds &&
        !m_lastPublished->ranked.empty()) {
        topApps = m_lastPublished->shown;
        topRankedApps = m_lastPublished->ranked;
        hasMeasurement = true;
    }
    // The one-shot is armed only after the baseline has been read, so its delay counts from a
    // finished reading. At about 1 s that sample is below the 2.4 s minimum: it only renews the
    // baseline, and fresh lists follow with the periodic sample 3 s later.
    onQueue([](HighPowerAppService& self) {
        self.m_lastSnapshot = self.readAll();
        self.m_lastSampleDate = self.m_runtime.wallNow();
        self.onMain([](HighPowerAppService& s) { s.scheduleOneShot(kFirstSampleDelay); });
    });
}

// The flag falls first, so a sample still under way does not arm the timer again when it finishes.
// m_lastPublished is kept for a quick reopening, while the baseline and the smoothing history are
// dropped.
void HighPowerAppService::stopMonitoring() {
    m_isMonitoring = false;
    m_timer.cancel();
    m_timer = {};
    m_oneShot.cancel();
    m_oneShot = {};
    topApps.set({});
    topRankedApps.set({});
    hasMeasurement = false;
    invalidateBaseline();
}

void HighPowerAppService::refreshOnce() {
    // A pending or running schedule will bring a list anyway, so a page's request adds nothing to
    // it.
    if (m_timer.isPending() || m_oneShot.isPending() || m_isMonitoring) return;
    onQueue([](HighPowerAppService& self) {
        const auto now = self.m_runtime.wallNow();
        // Checked on the queue because the snapshot belongs there. A baseline 10 s old is sampled
        // against at once, giving the average power of those 10 s; one 21 s old is replaced first.
        bool stale = self.m_lastSnapshot.processes.empty() || !self.m_lastSampleDate ||
                     secondsSince(*self.m_lastSampleDate, now) > kPageBaselineMaxAge;
        if (stale) {
            self.m_lastSnapshot = self.readAll();
            self.m_lastSampleDate = now;
            // A page's first list comes with its sample 2 s after the baseline, not with the
            // page's next call: the shorter reading is enough for a page's list.
            self.onMain([](HighPowerAppService& s) { s.scheduleOneShot(kPageSampleDelay, kPageSampleDelay); });
        } else {
            self.onMain([](HighPowerAppService& s) { s.sample(); });
        }
    });
}

// Cancelling the earlier item keeps at most one one-shot pending; the latest call decides the
// delay and the minimum.
void HighPowerAppService::scheduleOneShot(double seconds, double minimumElapsed) {
    m_oneShot.cancel();
    std::weak_ptr<HighPowerAppService> weak = weak_from_this();
    m_oneShot = m_runtime.main().postAfter(platform::seconds(seconds), [weak, minimumElapsed] {
        if (auto self = weak.lock()) {
            self->m_oneShot = {};
            self->sample(minimumElapsed);
        }
    });
}

// The timer fires once and is armed again by finishSample, so the 3 s count from the end of a
// sample. A slow reading stretches the rhythm instead of piling up samples.
void HighPowerAppService::schedulePeriodic() {
    m_timer.cancel();
    std::weak_ptr<HighPowerAppService> weak = weak_from_this();
    m_timer = m_runtime.main().postAfter(platform::seconds(sampleInterval), [weak] {
        if (auto self = weak.lock()) {
            self->m_timer = {};
            self->sample();
        }
    });
}

// Goes through the queue so that it takes its turn after a sample already running there. The
// smoothed values must go too, since row ids are bundle paths in one mode and "pid:" strings in
// the other.
void HighPowerAppService::invalidateBaseline() {
    onQueue([](HighPowerAppService& self) {
        self.m_lastSnapshot = EnergySnapshot{};
        self.m_lastSampleDate.reset();
        self.m_smoothedWatts.clear();
    });
}

// --- sampling ----------------------------------------------------------------------------------

void HighPowerAppService::sample(double minimumElapsed) {
    // One sample at a time. Only finishSample clears the flag, so every path through the queued
    // work has to end there, or sampling would stop for good.
    if (m_isSampling) return;
    m_isSampling = true;
    // The settings of the moment the sample starts.
    const double minimum = minimumWatts(m_settings.appsEnergyThreshold.get());
    const bool byProcess = m_settings.showProcessesInHighUsage.get();
    onQueue([minimum, byProcess, minimumElapsed](HighPowerAppService& self) {
        EnergySnapshot current = self.readAll();
        const auto now = self.m_runtime.wallNow();
        // The new reading replaces the baseline even when this sample publishes nothing, so
        // successive windows join without gaps.
        EnergySnapshot previous = std::exchange(self.m_lastSnapshot, current);
        auto previousDate = std::exchange(self.m_lastSampleDate, now);
        const double elapsed = previousDate ? secondsSince(*previousDate, now) : 0.0;
        // A missing date counts as 0 s and a wall clock set back gives a negative time; both fall
        // below the minimum. buildItems therefore never divides by zero or by a negative time.
        if (previous.processes.empty() || elapsed < minimumElapsed) {
            self.onMain([](HighPowerAppService& s) { s.finishSample(std::nullopt); });
            return;
        }
        auto rows = self.smooth(self.buildItems(current, previous, elapsed, byProcess));
        std::vector<HighPowerApp> shown, ranked;
        // The rows arrive sorted, so taking from the front gives the largest. With 4.0, 0.8 and
        // 0.5 W and a minimum of 1.0 W, the shown list has one row and the ranked list, which
        // ignores the minimum, has three.
        for (const auto& r : rows)
            if (r.watts >= minimum && static_cast<int>(shown.size()) < maxItems) shown.push_back(r);
        for (const auto& r : rows)
            if (static_cast<int>(ranked.size()) < rankedCap) ranked.push_back(r);
        self.onMain([lists = std::make_pair(std::move(shown), std::move(ranked))](HighPowerAppService& s) mutable {
            s.finishSample(std::move(lists));
        });
    });
}

// Runs for samples without lists as well: the flag must be cleared and the next sample armed even
// when there is nothing to publish.
void HighPowerAppService::finishSample(
    std::optional<std::pair<std::vector<HighPowerApp>, std::vector<HighPowerApp>>> lists) {
    m_isSampling = false;
    if (lists) apply(std::move(lists->first), std::move(lists->second));
    if (m_isMonitoring) schedulePeriodic();
}

HighPowerAppService::EnergySnapshot HighPowerAppService::readAll() {
    EnergySnapshot snapshot;
    std::vector<int> pids(kPidBufferCount, 0);
    // The buffer size is passed in bytes, but the result is used as a number of ids.
    const int count = platform::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int)));
    // A failed listing gives an empty snapshot, which the next sample treats as no baseline.
    if (count < 1) return snapshot;
    const int self = platform::processIdentifier();
    platform::rusage_info_v6 probe{};
    // One probe on the own process picks the counter for the whole snapshot, so its values all
    // come from the same field.
    snapshot.source = platform::proc_pid_rusage(self, platform::RUSAGE_INFO_V6, &probe) == 0 ? "v6" : "v4";
    for (int i = 0; i < count; ++i) {
        const int pid = pids[static_cast<std::size_t>(i)];
        if (pid <= 0 || pid == self) continue;
        if (snapshot.source == "v6") {
            platform::rusage_info_v6 usage{};
            // A process that has ended or may not be read is left out of the snapshot; the others
            // are still measured.
            if (platform::proc_pid_rusage(pid, platform::RUSAGE_INFO_V6, &usage) != 0) continue;
            snapshot.processes[pid] = {static_cast<double>(usage.ri_energy_nj) * 1e-9, usage.ri_proc_start_abstime};
        } else {
            platform::rusage_info_v4 usage{};
            if (platform::proc_pid_rusage(pid, platform::RUSAGE_INFO_V4, &usage) != 0) continue;
            snapshot.processes[pid] = {static_cast<double>(usage.ri_billed_energy) * 1e-6, usage.ri_proc_start_abstime};
        }
    }
    if (snapshot.source == "v4") platform::systemLog("HighPowerAppService", kRusageV4Fallback);
    return snapshot;
}

// Walks the path from the left and stops at the first component ending in ".app", so a nested
// helper counts for its host: /Applications/Foo.app/Contents/Helpers/Bar.app/Contents/MacOS/Bar
// gives the bundle /Applications/Foo.app, the name Foo and the executable Bar. A path without a
// bundle gives nothing.
std::optional<HighPowerAppService::Located> HighPowerAppService::locateBundle(int pid) const {
    std::vector<char> buffer(kPathBufferSize, 0);
    if (platform::proc_pidpath(pid, buffer.data(), kPathBufferSize) < 1) return std::nullopt;
    const std::string path(buffer.data());
    const auto slash = path.rfind('/');
    const std::string executable = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string soFar;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        soFar += "/" + component;
        if (component.size() >= 4 && component.compare(component.size() - 4, 4, ".app") == 0)
            return Located{soFar, component.substr(0, component.size() - 4), executable};
    }
    return std::nullopt;
}

HighPowerAppService::ResponsibleResolver HighPowerAppService::responsibleResolver() {
    // The optional records that the lookup was made, so a null pointer is remembered too; callers
    // test the pointer before using it.
    if (!m_responsibleResolver)
        m_responsibleResolver = platform::dl::symbolAs<ResponsibleResolver>(
            platform::dl::defaultImages(), "responsibility_get_pid_responsible_for_pid");
    return *m_responsibleResolver;
}

// Needs a positive elapsed time. Rows come back sorted by watts, each with a bundle path, since
// processes without a bundle are left out.
std::vector<HighPowerApp> HighPowerAppService::buildItems(const EnergySnapshot& snapshot,
                                                          const EnergySnapshot& previous, double elapsed,
                                                          bool byProcess) {
    struct Bucket {
        std::string name;
        std::optional<std::string> bundlePath;
        double watts = 0;
    };
    std::vector<HighPowerApp> rows;
    std::map<std::string, Bucket> buckets;
    std::vector<std::string> bucketOrder;
    const ResponsibleResolver resolver = responsibleResolver();
    for (const auto& [pid, energy] : snapshot.processes) {
        auto was = previous.processes.find(pid);
        // A process that started after the baseline has no earlier value and waits for the next
        // sample.
        if (was == previous.processes.end()) continue;
        // Differing start times mean that the pid was reused, and the difference would mix two
        // processes. A zero start time counts as unknown and does not exclude the process.
        if (energy.startAbstime != 0 && was->second.startAbstime != 0 &&
            energy.startAbstime != was->second.startAbstime)
            continue;
        const double delta = energy.joules - was->second.joules;
        if (!(delta > 0)) continue;
        // 6 J over 3 s are 2 W. The limits apply to each process before grouping, so a helper at
        // 0.005 W adds nothing to its application.
        const double watts = delta / elapsed;
        if (watts < kMinProcessWatts || watts > kMaxWatts) continue;
        if (byProcess) {
            auto located = locateBundle(pid);
            // In this mode a process's own bundle comes first and the responsible process is only
            // the fallback. The id keeps the measured pid either way.
            if (!located && resolver) {
                const int responsible = resolver(pid);
                located = locateBundle(responsible > 0 ? responsible : pid);
            }
            if (!located) continue;
            rows.push_back({"pid:" + std::to_string(pid), located->executableName, watts, located->bundlePath, {}});
            continue;
        }
        std::optional<Located> located;
        // Here the responsible process comes first, so a helper with a bundle of its own is still
        // counted for the application it works for.
        if (resolver) {
            const int responsible = resolver(pid);
            if (responsible > 0 && responsible != pid) located = locateBundle(responsible);
        }
        if (!located) located = locateBundle(pid);
        if (!located) continue;
        // Processes with the same bundle path add up: 1.5 W and 0.5 W make one row of 2.0 W.
        // bucketOrder keeps the order of first appearance, which decides ties in the sort.
        auto [it, fresh] =
            buckets.try_emplace(located->bundlePath, Bucket{located->bundleName, located->bundlePath, 0});
        if (fresh) bucketOrder.push_back(located->bundlePath);
        it->second.watts += watts;
    }
    for (const auto& key : bucketOrder) {
        const Bucket& b = buckets[key];
        rows.push_back({key, b.name, b.watts, b.bundlePath, {}});
    }
    // A group can exceed what one process may draw.
    std::erase_if(rows, [](const HighPowerApp& r) { return r.watts > kMaxWatts; });
    sortByWatts(rows);
    return rows;
}

std::vector<HighPowerApp> HighPowerAppService::smooth(std::vector<HighPowerApp> rows) {
    std::map<std::string, double> next;
    for (auto& row : rows) {
        auto was = m_smoothedWatts.find(row.id);
        if (was != m_smoothedWatts.end()) {
            // With an old value of 1 W and a new one of 20 W, the jump is cut to 7 W and the
            // result is 1 + 0.55 * 6 = 4.3 W. A fall is not limited: from 4 W to 1 W gives 2.35 W.
            const double s = was->second;
            // A sudden jump is limited to four times the old value plus 3 W before smoothing.
            row.watts = s + 0.55 * (std::min(4 * s + 3, row.watts) - s);
        }
        next[row.id] = row.watts;
    }
    // Only ids seen in this sample are kept. An application that misses one sample starts again
    // without history, and the map cannot grow with ended processes.
    m_smoothedWatts = std::move(next);
    // Smoothing can change the order, and the cut into shown and ranked rows relies on it.
    sortByWatts(rows);
    return rows;
}

// --- publishing --------------------------------------------------------------------------------

void HighPowerAppService::apply(std::vector<HighPowerApp> shown, std::vector<HighPowerApp> ranked) {
    std::map<std::string, std::string> names;
    for (const auto& app : m_workspace.runningApplications())
        if (!app.bundlePath.empty() && !app.name.empty()) names[app.bundlePath] = app.name;
    shown = decorate(std::move(shown), names);
    ranked = decorate(std::move(ranked), names);
    // Set even when both lists are empty, which tells "nothing above the limits" from "not
    // measured yet".
    hasMeasurement = true;
    // The copies must be stored before the lists are moved from below. The time is renewed even
    // when the published lists stay as they are.
    m_lastPublished = PublishedSnapshot{shown, ranked, m_runtime.wallNow()};
    // The comparison is with the published list, not with the previous sample, so a slow drift is
    // published once it adds up to 0.05 W.
    if (!sameRows(shown, topApps.get())) topApps = std::move(shown);
    if (!sameRows(ranked, topRankedApps.get())) topRankedApps = std::move(ranked);
}

std::vector<HighPowerApp> HighPowerAppService::decorate(std::vector<HighPowerApp> rows,
                                                        const std::map<std::string, std::string>& names) {
    for (auto& row : rows) {
        if (!row.bundlePath) continue;
        // The running application's name replaces the one taken from the path; a bundle that is
        // not among the running applications keeps the latter.
        if (auto name = names.find(*row.bundlePath); name != names.end()) row.name = name->second;
        // Each bundle's icon is fetched once and kept as long as the service lives.
        auto icon = m_iconCache.find(*row.bundlePath);
        if (icon == m_iconCache.end())
            icon = m_iconCache.emplace(*row.bundlePath, m_workspace.iconForFile(*row.bundlePath, kIconSize)).first;
        row.icon = icon->second;
    }
    return rows;
}

}  // namespace voltaro::telemetry
