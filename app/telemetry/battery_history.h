#pragma once
// The battery histories: the two point types, the five series with their duplicate thresholds
// and length cap, and the history file "level-history.json" (its JSON form, the legacy bare
// array of level points, loading and encoding). The battery service owns the series on the
// main thread and decides when to record and when to save; this module is the pure part.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/save_failure_log.h"
#include "platform/value.h"

namespace voltaro::telemetry {

struct LevelSample {
    platform::Date at{};
    double percentage = 0;
    double sampleValue() const { return percentage; }
    bool operator==(const LevelSample&) const = default;
};

struct MetricSample {
    platform::Date at{};
    double value = 0;
    double sampleValue() const { return value; }
    bool operator==(const MetricSample&) const = default;
};

namespace History {

inline constexpr std::size_t kMaxPoints = 1800;

// Duplicate thresholds: a point closer than this to the last one is not appended.
inline constexpr double kLevelDedup = 0.01;       // %
inline constexpr double kTemperatureDedup = 0.1;  // °C
inline constexpr double kWattsDedup = 0.1;        // W
inline constexpr double kCapacityDedup = 0.05;    // %
inline constexpr double kCycleDedup = 1;          // cycles

inline constexpr const char* kFileName = "level-history.json";
// Five full series take about 350 kB; a larger file is damaged (or planted) and is moved aside
// without being read.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
// Where an undecodable history file is moved before the first save replaces it.
inline constexpr const char* kCorruptSuffix = ".corrupt-";

// Appends (at, value) unless it lies within `dedup` of the last point, then trims the oldest
// points to kMaxPoints. Returns whether the series changed.
template <class Sample>
bool appendSample(std::vector<Sample>& series, platform::Date at, double value, double dedup);

}  // namespace History

struct HistorySeries {
    std::vector<LevelSample> level;
    std::vector<MetricSample> temperature;
    std::vector<MetricSample> watts;
    std::vector<MetricSample> capacity;
    std::vector<MetricSample> cycles;

    bool operator==(const HistorySeries&) const = default;
};

// What loading found.
enum class HistoryFileForm {
    Missing,      // no file (or no location): empty series
    Envelope,     // the five-key object
    Legacy,       // a bare array of level points
    Undecodable,  // neither form: empty series, the file must not be overwritten unseen
};

struct HistoryLoad {
    HistorySeries series;
    HistoryFileForm form = HistoryFileForm::Missing;
    std::size_t skippedPoints = 0;  // malformed elements left out of their series
};

namespace HistoryCodec {

// Compact JSON with all five keys; "at" in seconds since 2001-01-01T00:00:00Z.
std::string encode(const HistorySeries& series);
// Reads either form. A malformed element is skipped and the rest of its series kept; every
// series keeps its newest kMaxPoints points in file order.
HistoryLoad decode(std::string_view text);

}  // namespace HistoryCodec

// The history file at one location.
class HistoryFile {
public:
    // The user's Application Support folder "Voltaro"; the folder is created if missing.
    static std::optional<std::filesystem::path> defaultLocation();

    explicit HistoryFile(std::optional<std::filesystem::path> path) : m_path(std::move(path)) {}
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    const std::optional<std::filesystem::path>& path() const { return m_path; }

    // Reads the file. An undecodable file, or one above kMaxFileBytes, is moved aside as
    // "level-history.json.corrupt-<time>" so the first save cannot destroy what a later version
    // or a repair might still read; when it cannot be moved, saving stays off for this file.
    HistoryLoad load(platform::Date now);
    // Writes the series atomically; the previous file stays when encoding or writing fails.
    // Callable from any thread once loading has finished. The encoded text is given back to the
    // system afterwards, so a save every minute does not keep its peak resident.
    platform::Status save(const HistorySeries& series) const;

private:
    std::optional<std::filesystem::path> m_path;
    std::atomic<bool> m_saveBlocked{false};
    mutable platform::SaveFailureLog m_saveFailures{"BatteryService", "history file"};
};

template <class Sample>
bool History::appendSample(std::vector<Sample>& series, platform::Date at, double value, double dedup) {
    if (!series.empty()) {
        double difference = series.back().sampleValue() - value;
        if (difference < 0) difference = -difference;
        if (difference < dedup) return false;
    }
    bool wasFull = series.size() >= kMaxPoints;
    series.push_back(Sample{at, value});
    if (wasFull) series.erase(series.begin(), series.end() - static_cast<std::ptrdiff_t>(kMaxPoints));
    return true;
}

}  // namespace voltaro::telemetry
