/*
 * Keeps simulated processes in a map keyed by pid, filled from a fixed list at construction. New
 * entries go in through add, which stamps the start time; start validates its input first, and
 * launchApplication builds on start and then attaches the bundle identifier. That identifier alone
 * makes an entry an application for listing, quitting and bundle paths. Time comes only from the
 * caller, as now when a process starts and as dt in advance, which turns each draw into energy and
 * CPU time.
 */
#include "sim/process_table.h"

#include <algorithm>
#include <cmath>

namespace sim {

using platform::makeError;
using platform::json::Json;

namespace {

constexpr const char* kMacOSFolder = "/Contents/MacOS/";

// A path without a slash comes back whole.
std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Used only for the JSON output, so the running totals keep their full precision and rounding
// errors do not build up.
double round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// An empty bundleIdentifier marks a process that is not an application. The field responsible
// holds a pid from the same list, its own when no other process answers for it.
struct Seed {
    int pid;
    const char* path;
    const char* bundleIdentifier;
    const char* name;
    int responsible;
    double watts;
};

// The machine after log-in. The draws add up to about 4.4 W of the default 6 W CPU load.
const Seed kSeeds[] = {
    {1, "/sbin/launchd", "", "launchd", 1, 0.02},
    {88, "/System/Library/PrivateFrameworks/SkyLight.framework/Versions/A/Resources/WindowServer", "", "WindowServer",
     88, 0.8},
    {96, "/System/Library/CoreServices/loginwindow.app/Contents/MacOS/loginwindow", "com.apple.loginwindow",
     "loginwindow", 96, 0.05},
    {140, "/usr/libexec/powerd", "", "powerd", 140, 0.03},
    {152, "/usr/sbin/bluetoothd", "", "bluetoothd", 152, 0.04},
    {171, "/usr/libexec/trustd", "", "trustd", 171, 0.02},
    {398, "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock", "com.apple.dock", "Dock", 398, 0.05},
    {412, "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder", "com.apple.finder", "Finder", 412, 0.1},
    {1207, "/Applications/Safari.app/Contents/MacOS/Safari", "com.apple.Safari", "Safari", 1207, 0.6},
    {1320, "/Applications/Lumen Studio.app/Contents/MacOS/Lumen Studio", "com.lumenworks.studio", "Lumen Studio", 1320,
     1.4},
    {1321,
     "/Applications/Lumen Studio.app/Contents/Frameworks/Lumen Studio Helper.app/Contents/MacOS/Lumen Studio Helper",
     "", "Lumen Studio Helper", 1320, 0.5},
    {1322, "/Library/Application Support/Lumen Studio/lumen-agent", "", "lumen-agent", 1320, 0.3},
    // Its localized name differs from its bundle's.
    {1410, "/Applications/Quillnote.app/Contents/MacOS/Quillnote", "com.quillnote.Quillnote", "Quill Note", 1410, 0.45},
};

}  // namespace

// The last match is cut, so a bundle nested in another would give the inner one.
// "/Applications/Safari.app/Contents/MacOS/Safari" gives "/Applications/Safari.app". An identifier
// with a path of another shape gives an empty string.
std::string SimProcess::bundlePath() const {
    if (bundleIdentifier.empty()) return {};
    auto at = path.rfind(kMacOSFolder);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// Seeds go directly to add and skip the checks in start, so the list itself must hold unique pids
// and valid responsible ones. A repeated pid would silently replace the earlier entry.
ProcessTable::ProcessTable() {
    for (const auto& s : kSeeds) {
        SimProcess p;
        p.pid = s.pid;
        p.path = s.path;
        p.bundleIdentifier = s.bundleIdentifier;
        p.name = s.name;
        p.responsiblePid = s.responsible;
        p.watts = s.watts;
        add(std::move(p), 0);
    }
}

// Converts seconds to nanoseconds plus one, so 2.5 s is stored as 2500000001. An entry with the
// same pid is overwritten, so callers must make sure the pid is free.
SimProcess& ProcessTable::add(SimProcess p, double now) {
    // Never 0: a zero start time reads as "unknown" to the accounting's readers.
    p.startAbstime = static_cast<std::uint64_t>(now * 1e9) + 1;
    int pid = p.pid;
    return m_processes[pid] = std::move(p);
}

// Skips pids in use, including those a caller chose. The counter moves past the number it returns,
// so a process that stops does not have its pid reused by the next start.
int ProcessTable::freePid() {
    while (m_processes.count(m_nextPid)) m_nextPid = m_nextPid >= kMaxPid ? 2000 : m_nextPid + 1;
    return m_nextPid++;
}

// Every check comes before freePid and add, so a refused start neither uses up a pid nor changes
// the table.
platform::Result<int> ProcessTable::start(std::string path, double watts, std::optional<int> responsible,
                                          std::optional<int> pid, double now) {
    if (path.empty() || path.front() != '/') return makeError("a process runs from an absolute path");
    // Written as a negated range so that NaN is refused too; it would otherwise spoil the energy
    // totals and the summed draw.
    if (!(watts >= 0 && watts <= 100)) return makeError("a process draws 0 to 100 W");
    if (pid && (*pid < 1 || *pid > kMaxPid)) return makeError("a pid is 1 to " + std::to_string(kMaxPid));
    if (pid && m_processes.count(*pid)) return makeError("pid " + std::to_string(*pid) + " is taken");
    if (responsible && !m_processes.count(*responsible))
        return makeError("no process " + std::to_string(*responsible) + " to be responsible");
    SimProcess p;
    p.pid = pid ? *pid : freePid();
    // Must come before the next line, which moves path away.
    p.name = lastComponent(path);
    p.path = std::move(path);
    p.responsiblePid = responsible ? *responsible : p.pid;
    p.watts = watts;
    return add(std::move(p), now).pid;
}

// A slash in the name would add folders to the path built below, and the last component would no
// longer be the name. The draw is checked by start, and the identifier is attached only once that
// has succeeded.
platform::Result<int> ProcessTable::launchApplication(const std::string& bundleIdentifier, const std::string& name,
                                                      double watts, double now) {
    if (bundleIdentifier.empty() || name.empty() || name.find('/') != std::string::npos)
        return makeError("an application needs a bundle identifier and a name without '/'");
    for (const auto& [pid, p] : m_processes)
        if (p.bundleIdentifier == bundleIdentifier) return makeError(bundleIdentifier + " is running already");
    auto pid = start("/Applications/" + name + ".app/Contents/MacOS/" + name, watts, std::nullopt, std::nullopt, now);
    if (!pid) return pid;
    m_processes[*pid].bundleIdentifier = bundleIdentifier;
    m_processes[*pid].name = name;
    return pid;
}

platform::Status ProcessTable::quitApplication(const std::string& bundleIdentifier) {
    // Returns as soon as stop has run, because the erase invalidates the loop's iterator and the
    // entry it refers to.
    for (const auto& [pid, p] : m_processes)
        if (p.bundleIdentifier == bundleIdentifier) return stop(pid);
    return makeError("no running application " + bundleIdentifier);
}

// Takes effect from the next advance; energy and CPU time already gathered stay as they are.
platform::Status ProcessTable::setDraw(int pid, double watts) {
    auto it = m_processes.find(pid);
    if (it == m_processes.end()) return makeError("no process " + std::to_string(pid));
    if (!(watts >= 0 && watts <= 100)) return makeError("a process draws 0 to 100 W");
    it->second.watts = watts;
    return platform::success();
}

// Removes just this entry. Processes that name it as responsible keep running with their
// responsiblePid unchanged.
platform::Status ProcessTable::stop(int pid) {
    if (!m_processes.erase(pid)) return makeError("no process " + std::to_string(pid));
    return platform::success();
}

// A draw of 4 W over 10 s adds 40 J and, at 0.25 CPU seconds per watt-second, 10 CPU seconds.
void ProcessTable::advance(double dt) {
    for (auto& [pid, p] : m_processes) {
        p.energyJoules += p.watts * dt;
        p.cpuSeconds += p.watts * kCpuSecondsPerWattSecond * dt;
    }
}

double ProcessTable::totalDraw() const {
    double sum = 0;
    for (const auto& [pid, p] : m_processes) sum += p.watts;
    return sum;
}

// The pointers lead into the map: starting other processes leaves them valid, but stopping one
// leaves its pointer dangling.
std::vector<const SimProcess*> ProcessTable::applications() const {
    std::vector<const SimProcess*> out;
    for (const auto& [pid, p] : m_processes)
        if (!p.bundleIdentifier.empty()) out.push_back(&p);
    return out;
}

// Rows come out in ascending pid order, the order of the map.
Json ProcessTable::state() const {
    Json list = Json::array();
    for (const auto& [pid, p] : m_processes)
        list.push_back({{"pid", pid},
                        {"path", p.path},
                        {"name", p.name},
                        {"responsible", p.responsiblePid},
                        {"watts", round3(p.watts)},
                        {"energyJoules", round3(p.energyJoules)},
                        {"cpuSeconds", round3(p.cpuSeconds)},
                        {"start", p.startAbstime}});
    return list;
}

}  // namespace sim
