#include "app/telemetry/battery_history.h"

#include <cmath>
#include <system_error>
#include <type_traits>

#include "platform/checked_date.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace voltaro::telemetry {

namespace {

constexpr const char* kLevelKey = "level";
constexpr const char* kTemperatureKey = "temperature";
constexpr const char* kWattsKey = "watts";
constexpr const char* kCapacityKey = "capacity";
constexpr const char* kCyclesKey = "cycles";
constexpr const char* kAtKey = "at";
constexpr const char* kPercentageKey = "percentage";
constexpr const char* kValueKey = "value";

// ---- encoding: the file's bytes written directly, as nlohmann-json's compact dump writes them ----

// nlohmann-json's own number formatting (shortest round-trip digits, "1.0" for whole numbers,
// "null" for NaN and infinities), so the file stays byte for byte what the JSON tree wrote.
void appendNumber(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
    out.append(buffer, end);
}

template <class Sample>
void appendSeries(std::string& out, const char* key, const char* valueKey, const std::vector<Sample>& series) {
    out += '"';
    out += key;
    out += "\":[";
    bool first = true;
    for (const auto& s : series) {
        out += first ? "{\"" : ",{\"";
        first = false;
        out += kAtKey;
        out += "\":";
        appendNumber(out, platform::secondsSinceReferenceDate(s.at));
        out += ",\"";
        out += valueKey;
        out += "\":";
        appendNumber(out, s.sampleValue());
        out += '}';
    }
    out += ']';
}

// ---- decoding: one pass of SAX events straight into the series, no JSON tree ----

// Keeps the newest kMaxPoints of a series that is still growing, at amortised constant cost.
template <class Sample>
void trimWhileReading(std::vector<Sample>& series) {
    if (series.size() >= 2 * History::kMaxPoints)
        series.erase(series.begin(), series.end() - static_cast<std::ptrdiff_t>(History::kMaxPoints));
}

template <class Sample>
void trimToCap(std::vector<Sample>& series) {
    if (series.size() > History::kMaxPoints)
        series.erase(series.begin(), series.end() - static_cast<std::ptrdiff_t>(History::kMaxPoints));
}

// Reads either form of the file. The rules are those of a parse into a JSON tree: a repeated key
// keeps its last value; a series that is null is empty, one that is no array counts as one
// malformed element; an element that is no object, or whose "at" or value is missing or no
// number, is skipped; any other key is ignored. A "at" outside the dates a Date can hold counts
// as malformed too.
class HistorySax {
public:
    using Json = platform::json::Json;
    using string_t = Json::string_t;

    bool null() { return scalar(Scalar::Null); }
    bool boolean(bool) { return scalar(Scalar::Other); }
    bool number_integer(Json::number_integer_t v) { return number(static_cast<double>(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return number(static_cast<double>(v)); }
    bool number_float(Json::number_float_t v, const string_t&) { return number(v); }
    bool string(string_t&) { return scalar(Scalar::Other); }
    bool binary(Json::binary_t&) { return scalar(Scalar::Other); }
    bool start_object(std::size_t) { return open(Container::Object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Container::Array); }
    bool end_array() { return close(); }
    bool key(string_t& k);
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    HistoryLoad finish();

private:
    enum class Scalar { Null, Other };
    enum class Container { Object, Array };
    // Where the next value goes.
    enum class Slot { Root, EnvelopeMember, SeriesElement, PointMember, Ignored };
    enum class Field { None, At, Value };
    static constexpr int kSeriesCount = 5;

    // The values a series can physically hold; a point outside them (a damaged or crafted
    // file's 1e308) counts as malformed rather than being drawn as a spike.
    struct SeriesState {
        const char* valueKey;
        double lowest;
        double highest;
        std::size_t skipped = 0;
    };

    Slot slot() const;
    bool scalar(Scalar kind);
    bool number(double v);
    bool open(Container kind);
    bool close();
    // Calls f with the series being read.
    template <class F>
    void withCurrentSeries(F&& f);
    void beginSeries();
    void endPoint();
    void skipped() { ++m_series[m_current].skipped; }

    HistoryLoad m_load;
    // The open containers: depth 1 is the root's content.
    int m_depth = 0;
    // While > 0, everything is inside a value nobody reads; counts the open containers in it.
    int m_ignoreDepth = 0;
    bool m_rootIsObject = false;
    int m_current = -1;  // the series being read, -1 for an unknown envelope key
    SeriesState m_series[kSeriesCount] = {
        {kPercentageKey, 0, 100},      // charge level, %
        {kValueKey, -60, 150},         // temperature, °C
        {kValueKey, -1000, 1000},      // battery power, W (negative while discharging)
        {kValueKey, 0, 200},           // health, % of design capacity
        {kValueKey, 0, 100'000},       // cycle count
    };
    // The point being read.
    Field m_field = Field::None;
    std::optional<double> m_at, m_value;
};

HistorySax::Slot HistorySax::slot() const {
    if (m_ignoreDepth > 0) return Slot::Ignored;
    const int seriesDepth = m_rootIsObject ? 2 : 1;
    if (m_depth == 0) return Slot::Root;
    if (m_rootIsObject && m_depth == 1) return Slot::EnvelopeMember;
    if (m_current < 0) return Slot::Ignored;
    if (m_depth == seriesDepth) return Slot::SeriesElement;
    if (m_depth == seriesDepth + 1) return Slot::PointMember;
    return Slot::Ignored;
}

bool HistorySax::key(string_t& k) {
    if (m_ignoreDepth > 0) return true;
    if (m_rootIsObject && m_depth == 1) {
        static const char* const kKeys[kSeriesCount] = {kLevelKey, kTemperatureKey, kWattsKey, kCapacityKey,
                                                        kCyclesKey};
        m_current = -1;
        for (int i = 0; i < kSeriesCount; ++i)
            if (k == kKeys[i]) m_current = i;
        return true;
    }
    m_field = k == kAtKey                                           ? Field::At
              : m_current >= 0 && k == m_series[m_current].valueKey ? Field::Value
                                                                    : Field::None;
    return true;
}

bool HistorySax::scalar(Scalar kind) {
    switch (slot()) {
        case Slot::Root:
            return false;  // neither form
        case Slot::EnvelopeMember:
            if (m_current < 0) return true;
            beginSeries();
            if (kind != Scalar::Null) skipped();  // a series that is no array
            return true;
        case Slot::SeriesElement:
            skipped();
            return true;
        case Slot::PointMember:
            // A later key of the same name replaces the earlier value, as in a tree.
            if (m_field == Field::At) m_at.reset();
            if (m_field == Field::Value) m_value.reset();
            return true;
        case Slot::Ignored:
            return true;
    }
    return true;
}

bool HistorySax::number(double v) {
    if (slot() == Slot::PointMember) {
        if (m_field == Field::At) m_at = v;
        if (m_field == Field::Value) m_value = v;
        return true;
    }
    return scalar(Scalar::Other);
}

bool HistorySax::open(Container kind) {
    switch (slot()) {
        case Slot::Root:
            m_rootIsObject = kind == Container::Object;
            m_load.form = m_rootIsObject ? HistoryFileForm::Envelope : HistoryFileForm::Legacy;
            if (!m_rootIsObject) m_current = 0;  // a bare array of level points
            break;
        case Slot::EnvelopeMember:
            if (m_current < 0) {
                ++m_ignoreDepth;
                break;
            }
            beginSeries();
            if (kind == Container::Object) {
                skipped();  // a series that is no array
                ++m_ignoreDepth;
            }
            break;
        case Slot::SeriesElement:
            if (kind == Container::Array) {
                skipped();
                ++m_ignoreDepth;
                break;
            }
            m_field = Field::None;
            m_at.reset();
            m_value.reset();
            break;
        case Slot::PointMember:
            if (m_field == Field::At) m_at.reset();
            if (m_field == Field::Value) m_value.reset();
            ++m_ignoreDepth;
            break;
        case Slot::Ignored:
            ++m_ignoreDepth;
            break;
    }
    ++m_depth;
    return true;
}

bool HistorySax::close() {
    --m_depth;
    if (m_ignoreDepth > 0) {
        --m_ignoreDepth;
        return true;
    }
    // The point object just closed: its depth is now that of a series element.
    if (slot() == Slot::SeriesElement) endPoint();
    return true;
}

template <class F>
void HistorySax::withCurrentSeries(F&& f) {
    auto& series = m_load.series;
    switch (m_current) {
        case 0:
            return f(series.level);
        case 1:
            return f(series.temperature);
        case 2:
            return f(series.watts);
        case 3:
            return f(series.capacity);
        case 4:
            return f(series.cycles);
    }
}

void HistorySax::beginSeries() {
    withCurrentSeries([](auto& series) { series.clear(); });
    m_series[m_current].skipped = 0;
}

void HistorySax::endPoint() {
    std::optional<platform::Date> at;
    if (m_at) at = platform::checkedDateFromReferenceSeconds(*m_at);
    if (!at || !m_value) return skipped();
    const SeriesState& state = m_series[m_current];
    if (!(*m_value >= state.lowest && *m_value <= state.highest)) return skipped();
    withCurrentSeries([&](auto& series) {
        using Sample = typename std::decay_t<decltype(series)>::value_type;
        series.push_back(Sample{*at, *m_value});
        trimWhileReading(series);
    });
}

HistoryLoad HistorySax::finish() {
    for (m_current = 0; m_current < kSeriesCount; ++m_current) {
        withCurrentSeries([](auto& series) { trimToCap(series); });
        m_load.skippedPoints += m_series[m_current].skipped;
    }
    return std::move(m_load);
}

}  // namespace

std::string HistoryCodec::encode(const HistorySeries& s) {
    // About 45 bytes per point; one allocation for a full history.
    const std::size_t points =
        s.level.size() + s.temperature.size() + s.watts.size() + s.capacity.size() + s.cycles.size();
    std::string out;
    out.reserve(96 + points * 48);
    out += '{';
    appendSeries(out, kLevelKey, kPercentageKey, s.level);
    out += ',';
    appendSeries(out, kTemperatureKey, kValueKey, s.temperature);
    out += ',';
    appendSeries(out, kWattsKey, kValueKey, s.watts);
    out += ',';
    appendSeries(out, kCapacityKey, kValueKey, s.capacity);
    out += ',';
    appendSeries(out, kCyclesKey, kValueKey, s.cycles);
    out += '}';
    return out;
}

HistoryLoad HistoryCodec::decode(std::string_view text) {
    HistorySax sax;
    bool parsed = false;
    try {
        parsed = platform::json::Json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const nlohmann::json::exception&) {
        parsed = false;
    }
    if (!parsed) {
        HistoryLoad undecodable;
        undecodable.form = HistoryFileForm::Undecodable;
        return undecodable;
    }
    return sax.finish();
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
    HistoryLoad load;
    std::string problem = "not JSON of either form";
    {
        auto text = platform::files::readFile(*m_path, History::kMaxFileBytes);
        if (text) {
            load = HistoryCodec::decode(*text);
        } else {
            load.form = HistoryFileForm::Undecodable;  // present but unreadable or too large: same care
            problem = text.errorMessage();
        }
    }
    platform::releaseFreedMemory();  // the file's text
    if (load.form == HistoryFileForm::Undecodable) {
        auto moved = platform::files::moveAside(*m_path, History::kCorruptSuffix, now);
        if (moved) {
            platform::systemLog("BatteryService",
                                "history file unreadable, kept as " + moved->filename().string() + " (" + problem + ")",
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
    platform::Status written = platform::files::writeAtomically(*m_path, HistoryCodec::encode(series));
    platform::releaseFreedMemory();
    return m_saveFailures.record(written);
}

}  // namespace voltaro::telemetry
