/*
 * Splits a given system load in watts into CPU, GPU, display, USB and a remainder. When the energy
 * channels are live their snapshot supplies the split, and a missing CPU reading is estimated from
 * what is left. Without a snapshot a recent measured split is reused, and failing that the split
 * is estimated. Display estimates rest on how CPU time grew between two process listings. The
 * cached split, its time stamps, the held GPU value and the last listing are shared state under
 * m_lock, so the helpers that touch them expect the caller to hold it.
 */
#include "app/telemetry/energy_breakdown_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/telemetry/power_flow.h"
#include "platform/libproc.h"

namespace voltaro::telemetry {

namespace {

double secondsBetween(platform::Date from, platform::Date to) {
    return platform::toSeconds(to - from);
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Text decoded as UTF-8 with every invalid byte replaced by U+FFFD.
std::string validUtf8(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // A sequence cut short is replaced byte by byte: E2 82 at the end of the text gives two
        // replacement characters.
        bool ok = n > 0 && i + n <= in.size();
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
        if (ok) {
            out.append(in, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

double cpuEstimate(double rest) {
    return rest > 0 && std::isfinite(rest)
               ? std::min(EnergyBreakdownReader::kCpuShareOfRest * rest, EnergyBreakdownReader::kCpuEstimateCapWatts)
               : 0.0;
}

}  // namespace

EnergyBreakdownReader& EnergyBreakdownReader::shared() {
    static EnergyBreakdownReader reader(platform::Runtime::current(), IOReportEnergyReader::shared());
    return reader;
}

EnergyBreakdownReader::EnergyBreakdownReader(platform::Runtime& runtime, std::shared_ptr<EnergyChannelSource> channels)
    : m_runtime(runtime), m_channels(std::move(channels)) {}

std::optional<EnergyBreakdownReader::Breakdown> EnergyBreakdownReader::currentBreakdown(double load) {
    // Written as a negation so that a NaN load is rejected too.
    if (!(load > kMinimumLoadWatts)) return std::nullopt;
    {
        // The same total asked again (a refresh carries the loop's last reading): the split taken
        // with it stands, and the channels' next window is left to the next reading.
        std::lock_guard lock(m_lock);
        const platform::Date now = m_runtime.wallNow();
        if (auto paired = cachedWithinReuse(m_lastRealSampleAt, now); paired && paired->load == load) {
            m_lastPairedAt = now;
            return paired;
        }
    }
    // The channels are probed and read without m_lock, so the time is taken afresh once the lock
    // is held again.
    m_channels->startProbeIfNeeded();
    std::optional<EnergyPowerSnapshot> snapshot;
    if (m_channels->state() == EnergyChannelAvailability::live) snapshot = m_channels->readPower();

    std::lock_guard lock(m_lock);
    const platform::Date now = m_runtime.wallNow();
    auto gpu = gpuValue(snapshot, load, now);
    if (snapshot) {
        // The channels average over the window since the last read, the load is this moment's:
        // when the load moved in between, the window's split belongs to neither end, and the
        // record given for the window's start still goes with the load it split.
        const bool straddled = m_windowStartLoad && !splitBelongsTo(*m_windowStartLoad, load);
        // Set before the early return, so the next window is judged from this load whether or not
        // this window's split was used.
        m_windowStartLoad = load;
        // m_lastPairedAt isn't renewed here, so under a load that keeps moving the old split runs
        // out after kMeasuredReuse and the measured one is taken even so.
        if (auto start = cachedWithinReuse(m_lastPairedAt, now); straddled && start) return start;
        Breakdown b = measured(*snapshot, gpu, load, now);
        m_cached = b;
        m_lastRealSampleAt = now;
        m_lastPairedAt = now;
        return b;
    }
    if (auto previous = cachedWithinReuse(m_lastRealSampleAt, now)) return previous;
    return estimated(gpu, load, now);
}

std::optional<EnergyBreakdownReader::Breakdown> EnergyBreakdownReader::cachedWithinReuse(
    const std::optional<platform::Date>& since, platform::Date now) const {
    if (since && secondsBetween(*since, now) <= platform::toSeconds(kMeasuredReuse) && m_cached &&
        m_cached->hasAvailableComponents)
        return m_cached;
    return std::nullopt;
}

std::optional<double> EnergyBreakdownReader::gpuValue(const std::optional<EnergyPowerSnapshot>& s, double load,
                                                      platform::Date now) {
    std::optional<double> g;
    if (s && s->hasGPU) {
        g = s->gpu;
        // Holds the raw reading, as the cap below depends on the load of the call that uses it.
        m_lastMeasuredGPU = HeldGpu{s->gpu, now};
    } else if (m_lastMeasuredGPU && secondsBetween(m_lastMeasuredGPU->at, now) <= m_gpuHoldSeconds) {
        g = m_lastMeasuredGPU->watts;
    }
    if (!g) return g;
    // A negative or non-finite reading becomes 0, which still counts as a GPU value, unlike none.
    // The cap after it leaves at least kMinimumLoadWatts of the load to the other parts.
    if (!(*g > 0) || !std::isfinite(*g)) return 0.0;
    return std::min(*g, std::max(load - kMinimumLoadWatts, 0.0));
}

EnergyBreakdownReader::Breakdown EnergyBreakdownReader::measured(const EnergyPowerSnapshot& s,
                                                                 std::optional<double> gpu, double load,
                                                                 platform::Date now) {
    Breakdown b;
    b.channels = s.channels;
    b.channelsSampledAt = s.sampledAt;
    b.sampledAt = now;
    b.load = load;
    b.display = s.hasDisplay ? s.display : 0;
    b.hasDisplay = s.hasDisplay;
    b.usb = s.hasUSB ? s.usb : 0;
    b.hasUSB = s.hasUSB;
    b.gpu = gpu.value_or(0);
    b.hasGPU = gpu.has_value();
    // A CPU reading of 0 is treated as missing: CPU is then estimated from what the measured parts
    // leave, and the whole record is marked estimated even though its GPU, display or USB may be
    // measured.
    if (s.hasCPU && s.cpu > 0) {
        b.cpu = s.cpu;
        b.hasCPU = true;
        b.soc = s.soc > 0 ? s.soc : b.gpu + b.cpu;
        b.isEstimated = false;
    } else {
        const double rest = load - b.gpu - b.display - b.usb;
        auto shares = timeShare(now);
        double display = b.display;
        double cpu;
        if (b.display > 0) {
            cpu = cpuEstimate(rest);
        } else {
            // rest is negative when the measured parts add up to more than the load; clamping
            // keeps the display estimate from going below zero.
            const double r = std::max(rest, 0.0);
            display = shares ? std::min(shares->display * r, kDisplayEstimateCapWatts) : 0.0;
            cpu = cpuEstimate(r - display);
        }
        b.cpu = cpu;
        b.hasCPU = cpu > 0.01;
        b.display = display;
        b.hasDisplay = display > 0.001;
        b.soc = b.gpu + cpu;
        b.isEstimated = true;
    }
    const double sum = b.cpu + b.gpu + b.display + b.usb;
    // With a load of 20 W and CPU 6, GPU 3, display 4 and USB 1, the sum is 14 and other is 6.
    // Parts adding up to 25 leave 0, so the components can exceed the load.
    b.other = std::max(load - sum, 0.0);
    b.hasAvailableComponents = sum > 0.01;
    return b;
}

std::optional<EnergyBreakdownReader::Breakdown> EnergyBreakdownReader::estimated(std::optional<double> gpu, double load,
                                                                                 platform::Date now) {
    const double g0 = gpu.value_or(0);
    const double rest = std::max(load - g0, 0.0);
    auto shares = timeShare(now);
    const double display = shares ? std::min(shares->display * rest, kDisplayEstimateCapWatts) : 0.0;
    const double cpu = cpuEstimate(rest - display);
    // cpuEstimate gives 0 when GPU and display take up the whole load; then an earlier split no
    // older than kCacheReuse is returned, otherwise none.
    if (cpu > 0) {
        Breakdown b;
        b.display = display;
        b.hasDisplay = display > 0;
        b.cpu = cpu;
        b.soc = cpu;
        b.hasCPU = true;
        b.gpu = g0;
        b.hasGPU = gpu.has_value();
        b.other = std::max(load - cpu - g0 - display, 0.0);
        b.isEstimated = true;
        b.hasAvailableComponents = true;
        b.sampledAt = now;
        b.load = load;
        // Caches the estimate but leaves m_lastRealSampleAt alone, so it doesn't extend the reuse
        // period of a measurement.
        m_cached = b;
        return b;
    }
    if (m_cached && secondsBetween(m_cached->sampledAt, now) <= platform::toSeconds(kCacheReuse)) return m_cached;
    return std::nullopt;
}

std::optional<EnergyBreakdownReader::Shares> EnergyBreakdownReader::timeShare(platform::Date at) {
    if (m_shadow && secondsBetween(m_shadow->at, at) < m_minInterval) return m_shadow->shares;
    auto listing = listProcessCPUTimes();
    // The new listing replaces the baseline even when it is empty; the next comparison then has
    // nothing to go by and falls back on the last known shares, or on none if there never were
    // any.
    auto previous = std::exchange(m_lastProcesses, listing);
    if (!listing.empty() && !previous.empty()) {
        double display = 0, other = 0;
        for (const auto& [pid, now] : listing) {
            auto was = previous.find(pid);
            // A process without an earlier entry has no baseline, and a CPU time that fell means
            // the pid now belongs to another process.
            if (was == previous.end() || now.cpu < was->second.cpu) continue;
            const double d = static_cast<double>(now.cpu - was->second.cpu) / 1e9;
            if (!(d > 0)) continue;
            (m_displayProcessNames.count(lowercase(was->second.name)) ? display : other) += d;
        }
        const double total = display + other;
        // Growth of 0.5 for display processes and 1.5 for the others gives a display share of
        // 0.25. A total near zero is left out, as its ratio would be mostly noise.
        if (total > 0.001) {
            m_shadow = Shadow{{other / total, display / total}, at};
            return m_shadow->shares;
        }
    }
    if (m_shadow) return m_shadow->shares;
    return std::nullopt;
}

std::map<int, EnergyBreakdownReader::ProcessTime> EnergyBreakdownReader::listProcessCPUTimes() const {
    std::map<int, ProcessTime> out;
    const int n = platform::proc_listallpids(nullptr, 0);
    if (n < 1) return out;
    // Processes may start between the two calls, so there is room for 16 more than were counted.
    std::vector<int> pids(static_cast<std::size_t>(n) + 16, 0);
    const int got = platform::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int)));
    if (got < 1) return out;
    for (int i = 0; i < got; ++i) {
        const int pid = pids[static_cast<std::size_t>(i)];
        if (pid <= 0) continue;
        platform::rusage_info_v4 usage{};
        // A process that has exited or may not be inspected is left out rather than failing the
        // whole listing.
        if (platform::proc_pid_rusage(pid, platform::RUSAGE_INFO_V4, &usage) != 0) continue;
        const std::uint64_t cpu = usage.ri_user_time + usage.ri_system_time;
        if (cpu == 0) continue;
        std::string name;
        std::vector<char> path(2048, 0);
        if (platform::proc_pidpath(pid, path.data(), static_cast<std::uint32_t>(path.size())) > 0) {
            std::string p = validUtf8(path.data());
            auto slash = p.rfind('/');
            name = slash == std::string::npos ? p : p.substr(slash + 1);
        }
        if (name.empty()) {
            std::vector<char> shortName(256, 0);
            if (platform::proc_name(pid, shortName.data(), static_cast<std::uint32_t>(shortName.size())) > 0)
                name = validUtf8(shortName.data());
        }
        if (name.empty()) name = "pid" + std::to_string(pid);
        out[pid] = ProcessTime{std::move(name), cpu};
    }
    return out;
}

}  // namespace voltaro::telemetry
