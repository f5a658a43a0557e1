#include "app/telemetry/battery_history.h"

#include <system_error>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace voltaro::telemetry {

namespace {

using Json = platform::json::Json;

constexpr const char* kLevelKey = "level";
constexpr const char* kTemperatureKey = "temperature";
constexpr const char* kWattsKey = "watts";
constexpr const char* kCapacityKey = "capacity";
constexpr const char* kCyclesKey = "cycles";

Json encodePoint(platform::Date at, const char* valueKey, double value) {
    Json point = Json::object();
    point["at"] = platform::secondsSinceReferenceDate(at);
    point[valueKey] = value;
    return point;
}

template <class Sample>
Json encodeSeries(const std::vector<Sample>& series, const char* valueKey) {
    Json array = Json::array();
    for (const auto& s : series) array.push_back(encodePoint(s.at, valueKey, s.sampleValue()));
    return array;
}

// One point, or none when the element is malformed (not an object, or "at" or the value
// missing or not a number).
template <class Sample>
std::optional<Sample> decodePoint(const Json& element, const char* valueKey) {
    if (!element.is_object()) return std::nullopt;
    auto at = element.find("at");
    auto value = element.find(valueKey);
    if (at == element.end() || value == element.end() || !at->is_number() || !value->is_number()) return std::nullopt;
    return Sample{platform::dateFromReferenceSeconds(at->get<double>()), value->get<double>()};
}

template <class Sample>
std::vector<Sample> decodeSeries(const Json& array, const char* valueKey, std::size_t& skipped) {
    std::vector<Sample> out;
    if (!array.is_array()) {
        if (!array.is_null()) ++skipped;
        return out;
    }
    out.reserve(array.size());
    for (const auto& element : array) {
        if (auto point = decodePoint<Sample>(element, valueKey))
            out.push_back(*point);
        else
            ++skipped;
    }
    if (out.size() > History::kMaxPoints)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(History::kMaxPoints));
    return out;
}

template <class Sample>
std::vector<Sample> member(const Json& object, const char* key, const char* valueKey, std::size_t& skipped) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    return decodeSeries<Sample>(*it, valueKey, skipped);
}

}  // namespace

std::string HistoryCodec::encode(const HistorySeries& s) {
    Json envelope = Json::object();
    envelope[kLevelKey] = encodeSeries(s.level, "percentage");
    envelope[kTemperatureKey] = encodeSeries(s.temperature, "value");
    envelope[kWattsKey] = encodeSeries(s.watts, "value");
    envelope[kCapacityKey] = encodeSeries(s.capacity, "value");
    envelope[kCyclesKey] = encodeSeries(s.cycles, "value");
    return platform::json::dump(envelope);
}

HistoryLoad HistoryCodec::decode(std::string_view text) {
    HistoryLoad load;
    auto parsed = platform::json::parse(text);
    if (!parsed) {
        load.form = HistoryFileForm::Undecodable;
        return load;
    }
    const Json& root = *parsed;
    if (root.is_object()) {
        load.form = HistoryFileForm::Envelope;
        load.series.level = member<LevelSample>(root, kLevelKey, "percentage", load.skippedPoints);
        load.series.temperature = member<MetricSample>(root, kTemperatureKey, "value", load.skippedPoints);
        load.series.watts = member<MetricSample>(root, kWattsKey, "value", load.skippedPoints);
        load.series.capacity = member<MetricSample>(root, kCapacityKey, "value", load.skippedPoints);
        load.series.cycles = member<MetricSample>(root, kCyclesKey, "value", load.skippedPoints);
    } else if (root.is_array()) {
        load.form = HistoryFileForm::Legacy;
        load.series.level = decodeSeries<LevelSample>(root, "percentage", load.skippedPoints);
    } else {
        load.form = HistoryFileForm::Undecodable;
    }
    return load;
}

std::optional<std::filesystem::path> HistoryFile::defaultLocation() {
    std::filesystem::path folder = platform::paths::applicationSupport();
    if (folder.empty()) return std::nullopt;
    platform::ignoreError(platform::files::ensureDirectory(folder), "a missing folder only fails the later save");
    return folder / History::kFileName;
}

HistoryLoad HistoryFile::load(platform::Date now) {
    if (!m_path) return {};
    std::error_code ec;
    if (!std::filesystem::exists(*m_path, ec)) return {};
    auto text = platform::files::readFile(*m_path);
    HistoryLoad load;
    if (text)
        load = HistoryCodec::decode(*text);
    else
        load.form = HistoryFileForm::Undecodable;  // present but unreadable: same care
    if (load.form == HistoryFileForm::Undecodable) {
        auto moved = platform::files::moveAside(*m_path, History::kCorruptSuffix, now);
        if (moved) {
            platform::systemLog("BatteryService", "history file unreadable, kept as " + moved->filename().string(),
                                platform::LogLevel::Warning);
        } else {
            m_saveBlocked = true;
            platform::systemLog("BatteryService",
                                "history file unreadable and not moved, not saving: " + moved.errorMessage(),
                                platform::LogLevel::Warning);
        }
    } else if (load.skippedPoints > 0) {
        platform::systemLog("BatteryService",
                            "history file: skipped " + std::to_string(load.skippedPoints) + " malformed points",
                            platform::LogLevel::Warning);
    }
    return load;
}

platform::Status HistoryFile::save(const HistorySeries& series) const {
    if (!m_path) return platform::makeError("history: no file location");
    if (m_saveBlocked) return platform::makeError("history: unreadable file could not be moved aside");
    return platform::files::writeAtomically(*m_path, HistoryCodec::encode(series));
}

}  // namespace voltaro::telemetry
