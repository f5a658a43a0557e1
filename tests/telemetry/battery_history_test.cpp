/*
 * Checks battery history from the single sample to the file on disk: which samples are kept, how
 * series become JSON and come back, and what loading does with a damaged, oversized or odd file. A
 * slower codec built on JSON trees serves as the reference, and the same input goes through both
 * codecs so that bytes, points and skip counts can be compared. The file tests run in a sandboxed
 * home, and each passes its own date to load, which fixes the name of a file moved aside.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <utility>

#include "app/telemetry/battery_history.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

using namespace voltaro::telemetry;
namespace fs = std::filesystem;

namespace {

// Times in these tests are seconds from the reference date, the start of 2001 in UTC, so at(0) is
// that moment and negative values lie before it.
platform::Date at(double referenceSeconds) {
    return platform::dateFromReferenceSeconds(referenceSeconds);
}

// The codec as it was written through a JSON object tree per point: the reference the direct
// writer and the event reader must match byte for byte and point for point.
namespace tree_reference {

using Json = platform::json::Json;

template <class Sample>
Json encodeSeries(const std::vector<Sample>& series, const char* valueKey) {
    // Made an array at once, so that a series without points is written as [] and not as null.
    Json array = Json::array();
    for (const auto& s : series) {
        Json point = Json::object();
        // The time goes in before the value. The output is compared byte for byte, so the order of
        // insertion matters here and in encode.
        point["at"] = platform::secondsSinceReferenceDate(s.at);
        point[valueKey] = s.sampleValue();
        array.push_back(point);
    }
    return array;
}

// The series are added in the order level, temperature, watts, capacity, cycles, which is the
// order the literal for an empty history expects. Only level names its value "percentage".
std::string encode(const HistorySeries& s) {
    Json envelope = Json::object();
    envelope["level"] = encodeSeries(s.level, "percentage");
    envelope["temperature"] = encodeSeries(s.temperature, "value");
    envelope["watts"] = encodeSeries(s.watts, "value");
    envelope["capacity"] = encodeSeries(s.capacity, "value");
    envelope["cycles"] = encodeSeries(s.cycles, "value");
    return platform::json::dump(envelope);
}

// Reads one series and drops what does not fit, adding to skipped as it goes. The counter is
// shared by the series of a load, so it is never reset here.
template <class Sample>
std::vector<Sample> decodeSeries(const Json& array, const char* valueKey, double lowest, double highest,
                                 std::size_t& skipped) {
    std::vector<Sample> out;
    if (!array.is_array()) {
        // A null series is simply empty, while another non-array counts as one skipped point
        // however much it holds: "capacity":"none" adds 1.
        if (!array.is_null()) ++skipped;
        return out;
    }
    for (const auto& element : array) {
        // find is called only on objects. For other elements both iterators are just end(), and
        // the first test below rejects the element before they are used.
        auto t = element.is_object() ? element.find("at") : element.end();
        auto v = element.is_object() ? element.find(valueKey) : element.end();
        // The order of the tests matters: an iterator is compared with end() before it is
        // dereferenced, and the type is checked before get. The range includes both bounds, so a
        // level of 100 passes, and it is written as a negation so that a NaN would fail it too.
        if (!element.is_object() || t == element.end() || v == element.end() || !t->is_number() || !v->is_number() ||
            !(v->get<double>() >= lowest && v->get<double>() <= highest)) {
            ++skipped;
            continue;
        }
        out.push_back(Sample{platform::dateFromReferenceSeconds(t->get<double>()), v->get<double>()});
    }
    // The cap applies after bad points are gone and keeps the last ones in file order. Points cut
    // here are not counted as skipped: 2500 good points lose their first 700 and add nothing to
    // the counter.
    if (out.size() > History::kMaxPoints) out.erase(out.begin(), out.end() - History::kMaxPoints);
    return out;
}

// Only an object or an array is accepted at the top. Text that does not parse, or a bare value
// such as 42, gives Undecodable with empty series and no skipped points.
HistoryLoad decode(std::string_view text) {
    HistoryLoad load;
    auto parsed = platform::json::parse(text);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        load.form = HistoryFileForm::Undecodable;
        return load;
    }
    const Json& root = *parsed;
    // A missing key is turned into null, which decodeSeries takes as an empty series without
    // counting it. The check comes first because root is const and cannot be indexed by an absent
    // key.
    auto member = [&](const char* key) { return root.contains(key) ? root[key] : Json(); };
    // The legacy form is a bare array of level points, so the other four series stay empty.
    if (root.is_array()) {
        load.form = HistoryFileForm::Legacy;
        load.series.level = decodeSeries<LevelSample>(root, "percentage", 0, 100, load.skippedPoints);
        return load;
    }
    load.form = HistoryFileForm::Envelope;
    // Each series' physical range: level %, °C, W, health %, cycles.
    load.series.level = decodeSeries<LevelSample>(member("level"), "percentage", 0, 100, load.skippedPoints);
    load.series.temperature =
        decodeSeries<MetricSample>(member("temperature"), "value", -60, 150, load.skippedPoints);
    load.series.watts = decodeSeries<MetricSample>(member("watts"), "value", -1000, 1000, load.skippedPoints);
    load.series.capacity = decodeSeries<MetricSample>(member("capacity"), "value", 0, 200, load.skippedPoints);
    load.series.cycles = decodeSeries<MetricSample>(member("cycles"), "value", 0, 100'000, load.skippedPoints);
    return load;
}

}  // namespace tree_reference

// The input text goes with each comparison, so a failure inside a loop shows which input caused
// it.
void expectSameLoad(const HistoryLoad& actual, const HistoryLoad& expected, const std::string& text) {
    EXPECT_EQ(actual.form, expected.form) << text;
    EXPECT_EQ(actual.series, expected.series) << text;
    EXPECT_EQ(actual.skippedPoints, expected.skippedPoints) << text;
}

// Doubles that take every path of the number formatting: whole, fractional, negative zero,
// tiny, subnormal, huge, the exponent switch-over near 1e15 and 1e-5, and the ones JSON has no
// number for.
const double kEdgeNumbers[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.1,
                               80.005,
                               312.0,
                               91.25,
                               1e-5,
                               1.5e-5,
                               123456789.125,
                               800000000.5,
                               1e15,
                               1e16,
                               12345678901234567.0,
                               1e-300,
                               5e-324,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};

// 80.005 is too close to the kept 80.0 and is dropped. 80.02 then counts as new, and the second
// entry carries its own time, 3, not that of the dropped sample.
TEST(HistoryAppend, DuplicatesByValueAreDropped) {
    std::vector<LevelSample> level;
    EXPECT_TRUE(History::appendSample(level, at(1), 80.0, History::kLevelDedup));
    EXPECT_FALSE(History::appendSample(level, at(2), 80.005, History::kLevelDedup));
    EXPECT_TRUE(History::appendSample(level, at(3), 80.02, History::kLevelDedup));
    ASSERT_EQ(level.size(), 2u);
    EXPECT_EQ(level[1], (LevelSample{at(3), 80.02}));
}

TEST(HistoryAppend, ASteadyValueKeepsItsFirstTime) {
    std::vector<MetricSample> cycles;
    // Five daily readings of 312 leave one entry at day 0, so a kept time says when the value was
    // first seen, not when it was last confirmed.
    for (int day = 0; day < 5; ++day) History::appendSample(cycles, at(day * 86400.0), 312, History::kCycleDedup);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].at, at(0));
    EXPECT_TRUE(History::appendSample(cycles, at(9e5), 313, History::kCycleDedup));  // a change of exactly 1 counts
}

TEST(HistoryAppend, CapKeepsTheNewest1800) {
    std::vector<LevelSample> level;
    // Each value differs from the one before by 1, so none is lost as a duplicate and the count
    // reaches 1800 exactly.
    for (int i = 0; i < 1800; ++i) History::appendSample(level, at(i), i, History::kLevelDedup);
    ASSERT_EQ(level.size(), 1800u);
    // The 1801st sample pushes out the oldest: value 0 goes, the front becomes 1 and the back
    // 1800.
    History::appendSample(level, at(1800), 1800, History::kLevelDedup);
    ASSERT_EQ(level.size(), 1800u);
    EXPECT_EQ(level.front().percentage, 1);
    EXPECT_EQ(level.back().percentage, 1800);
}

TEST(HistoryCodec, EncodesTheDocumentedShape) {
    HistorySeries s;
    // Halves are exact in binary, so the time and the value can come back equal after the trip
    // through decimal text.
    s.level = {{at(800000000.5), 81.5}};
    s.cycles = {{at(800000001), 312}};
    auto json = platform::json::parse(HistoryCodec::encode(s));
    ASSERT_TRUE(json.ok());
    // Three of the five series are empty here, and they must still be written as arrays.
    for (const char* key : {"level", "temperature", "watts", "capacity", "cycles"}) {
        ASSERT_TRUE(json->contains(key)) << key;
        EXPECT_TRUE((*json)[key].is_array()) << key;
    }
    EXPECT_DOUBLE_EQ((*json)["level"][0]["at"].get<double>(), 800000000.5);
    EXPECT_DOUBLE_EQ((*json)["level"][0]["percentage"].get<double>(), 81.5);
    EXPECT_DOUBLE_EQ((*json)["cycles"][0]["value"].get<double>(), 312);
    EXPECT_EQ(HistoryCodec::encode(s).find('\n'), std::string::npos);
    EXPECT_EQ(HistoryCodec::decode(HistoryCodec::encode(s)).series, s);
}

TEST(HistoryCodec, ReferenceDateIs2001) {
    HistorySeries s;
    // 978307200 is the Unix time of the start of 2001 in UTC. A moment 60 s later must be written
    // as 60, not as a Unix time.
    s.level = {{platform::dateFromSeconds1970(978307200.0 + 60), 50}};
    auto json = platform::json::parse(HistoryCodec::encode(s));
    EXPECT_DOUBLE_EQ((*json)["level"][0]["at"].get<double>(), 60.0);
}

// An input text with the form, the number of points in each series and the number of skipped
// points expected from it.
struct DecodeCase {
    const char* name;
    const char* text;
    HistoryFileForm form;
    std::size_t level, temperature, watts, capacity, cycles;
    std::size_t skipped;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class HistoryDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HistoryDecode, ReadsWhatCanBeRead) {
    const auto& c = GetParam();
    HistoryLoad load = HistoryCodec::decode(c.text);
    EXPECT_EQ(load.form, c.form);
    EXPECT_EQ(load.series.level.size(), c.level);
    EXPECT_EQ(load.series.temperature.size(), c.temperature);
    EXPECT_EQ(load.series.watts.size(), c.watts);
    EXPECT_EQ(load.series.capacity.size(), c.capacity);
    EXPECT_EQ(load.series.cycles.size(), c.cycles);
    EXPECT_EQ(load.skippedPoints, c.skipped);
}

// In WrongTypesSkipped the text time, the bare 5 and the text in place of capacity make 3 skips,
// and one temperature remains. In ValuesOutsideEachSeriesRangeSkipped the levels 1e308 and -1, one
// temperature, one wattage, the capacity 250 and the cycle count -3 make 6, while the level of
// exactly 100 is kept.
const DecodeCase kDecodeCases[] = {
    {"OnlyLevel", R"({"level":[{"at":1,"percentage":50},{"at":2,"percentage":51}]})", HistoryFileForm::Envelope, 2, 0,
     0, 0, 0, 0},
    {"NullSeries", R"({"level":null,"watts":[{"at":1,"value":3}]})", HistoryFileForm::Envelope, 0, 0, 1, 0, 0, 0},
    {"EmptyObject", R"({})", HistoryFileForm::Envelope, 0, 0, 0, 0, 0, 0},
    {"LegacyArray", R"([{"at":1,"percentage":50},{"at":2.5,"percentage":49}])", HistoryFileForm::Legacy, 2, 0, 0, 0, 0,
     0},
    {"WattsPointWithoutValueSkipped",
     R"({"level":[{"at":1,"percentage":50}],"watts":[{"at":1,"value":3},{"at":2},{"at":3,"value":4}],"cycles":[{"at":1,"value":9}]})",
     HistoryFileForm::Envelope, 1, 0, 2, 0, 1, 1},
    {"WrongTypesSkipped", R"({"temperature":[{"at":"x","value":30},5,{"at":1,"value":31}],"capacity":"none"})",
     HistoryFileForm::Envelope, 0, 1, 0, 0, 0, 3},
    {"LegacyWithBadPoint", R"([{"at":1,"percentage":50},{"percentage":49},{"at":3,"percentage":48}])",
     HistoryFileForm::Legacy, 2, 0, 0, 0, 0, 1},
    {"ValuesOutsideEachSeriesRangeSkipped",
     R"({"level":[{"at":1,"percentage":1e308},{"at":2,"percentage":100},{"at":3,"percentage":-1}],)"
     R"("temperature":[{"at":1,"value":-1e308},{"at":2,"value":35.5}],"watts":[{"at":1,"value":1e308},{"at":2,"value":-12}],)"
     R"("capacity":[{"at":1,"value":250}],"cycles":[{"at":1,"value":-3},{"at":2,"value":412}]})",
     HistoryFileForm::Envelope, 1, 1, 1, 0, 1, 6},
    {"NotJson", "{\"level\":[{\"at\":1,", HistoryFileForm::Undecodable, 0, 0, 0, 0, 0, 0},
    {"BareNumber", "42", HistoryFileForm::Undecodable, 0, 0, 0, 0, 0, 0},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, HistoryDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest value is 2499 / 25 = 99.96, just inside the level's upper bound of 100, so no point
// is lost to a range check. Of the 2500 points the last 1800 stay, which makes number 700 the
// first one kept.
TEST(HistoryCodecLimit, LongFileLoadsTheNewest1800OfEach) {
    // Values inside every series' physical range, each point's own.
    auto valueOf = [](int i) { return i / 25.0; };
    HistorySeries s;
    for (int i = 0; i < 2500; ++i) {
        s.level.push_back({at(i), valueOf(i)});
        s.temperature.push_back({at(i), valueOf(i)});
        s.watts.push_back({at(i), valueOf(i)});
        s.capacity.push_back({at(i), valueOf(i)});
        s.cycles.push_back({at(i), valueOf(i)});
    }
    HistoryLoad load = HistoryCodec::decode(HistoryCodec::encode(s));
    for (const auto* series :
         {&load.series.temperature, &load.series.watts, &load.series.capacity, &load.series.cycles}) {
        ASSERT_EQ(series->size(), 1800u);
        EXPECT_EQ(series->front().value, valueOf(700));
        EXPECT_EQ(series->back().value, valueOf(2499));
    }
    // Level holds another sample type with its own field name, so it cannot join the loop over the
    // other four.
    ASSERT_EQ(load.series.level.size(), 1800u);
    EXPECT_EQ(load.series.level.front().percentage, valueOf(700));
}

// The sandbox comes first, so the home folder is already redirected when a test asks for the
// default location. The log capture takes in what the loading reports.
class HistoryFileTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture log;
    fs::path path() const { return *HistoryFile::defaultLocation(); }
};

TEST_F(HistoryFileTest, LivesInApplicationSupportVoltaro) {
    auto location = HistoryFile::defaultLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, sandbox.home() / "Library/Application Support/Voltaro/level-history.json");
    // No test creates this folder itself; the later ones rely on it when they write to path().
    EXPECT_TRUE(fs::is_directory(location->parent_path()));
}

TEST_F(HistoryFileTest, MissingFileLoadsEmpty) {
    HistoryFile file(path());
    HistoryLoad load = file.load(platform::Date{});
    EXPECT_EQ(load.form, HistoryFileForm::Missing);
    EXPECT_EQ(load.series, HistorySeries{});
}

TEST_F(HistoryFileTest, SaveThenLoadRoundTrips) {
    HistoryFile file(path());
    HistorySeries s;
    // The times are exact in binary, so the loaded series can be compared with plain equality.
    s.level = {{at(10.25), 64.5}, {at(20), 63}};
    s.temperature = {{at(10.25), 31.2}};
    ASSERT_TRUE(file.save(s).ok());
    // A second object makes sure that the points come from the disk and not from anything the
    // first one kept.
    HistoryFile again(path());
    EXPECT_EQ(again.load(platform::Date{}).series, s);
}

TEST_F(HistoryFileTest, UndecodableFileIsMovedAsideBeforeAnySave) {
    ASSERT_TRUE(platform::files::writeAtomically(path(), "{\"level\":[{\"at\":1,\"perc").ok());
    HistoryFile file(path());
    // The date passed in supplies the suffix of the moved file: its Unix seconds, 1800000000.
    HistoryLoad load = file.load(platform::dateFromSeconds1970(1'800'000'000));
    EXPECT_EQ(load.form, HistoryFileForm::Undecodable);
    EXPECT_FALSE(fs::exists(path()));
    fs::path aside = path();
    aside += ".corrupt-1800000000";
    ASSERT_TRUE(fs::exists(aside));
    // The damaged bytes are kept as they were, so the move loses nothing of the old history.
    EXPECT_EQ(*platform::files::readFile(aside), "{\"level\":[{\"at\":1,\"perc");
    EXPECT_TRUE(log.contains("[BatteryService] history file unreadable"));
    // With the damaged file out of the way, a save can use the original path without overwriting
    // it.
    EXPECT_TRUE(file.save(HistorySeries{}).ok());
}

TEST(HistoryCodecBytes, DirectWriterMatchesTheTreeEncoderByteForByte) {
    HistorySeries edges;
    for (double v : kEdgeNumbers) {
        edges.level.push_back({at(800000000.25), v});
        // The reference date is 978307200 s after the start of 1970, so this time lies 0.75 s
        // before 1970 and gives a negative fraction on both scales.
        edges.cycles.push_back({at(-978307200.75), v});
        // The edge numbers also serve as times, but only finite ones below 8e9 in size, since
        // larger ones may not fit the clock. The value is a plain 1, so a difference here points
        // to the time.
        if (std::isfinite(v) && std::abs(v) < 8e9) edges.watts.push_back({at(v), 1});
    }
    HistorySeries random;
    // The fixed seed gives the same raw numbers on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261227);
    std::uniform_real_distribution<double> when(-3e9, 3e9);
    for (int i = 0; i < 1800; ++i) {
        double bits;
        std::uint64_t raw = rng();
        std::memcpy(&bits, &raw, sizeof bits);  // every exponent, NaNs included
        random.level.push_back({at(when(rng)), bits});
        // Dividing by 1024 gives fractions that are exact in binary, from 0 to 99999 / 1024, about
        // 97.66. Their decimal text is finite but can be long.
        random.temperature.push_back({at(when(rng)), std::ldexp(static_cast<double>(rng() % 100000), -10)});
        // Steps that have no exact binary form, in the range of ordinary readings: the watts run
        // from 10 to 10 + 69 * 0.37 = 35.53 and start over.
        random.watts.push_back({at(800000000.0 + i * 30.123), 10 + (i % 70) * 0.37});
        random.capacity.push_back({at(800000000.0 + i), 91.25 - i * 0.001});
        random.cycles.push_back({at(800000000.0 + i), 200.0 + i});
    }
    const HistorySeries empty;
    // as_const gives the first two pointers the same const type as the third; without it the type
    // of the braced list could not be deduced.
    for (const HistorySeries* series : {&std::as_const(edges), &std::as_const(random), &empty}) {
        const std::string expected = tree_reference::encode(*series);
        const std::string actual = HistoryCodec::encode(*series);
        // The sizes must agree before the bytes are compared, because the search for the first
        // difference below walks expected for the full length of actual.
        ASSERT_EQ(actual.size(), expected.size());
        // Compared as a truth value, so that a failure prints one offset and not two very long
        // strings.
        EXPECT_TRUE(actual == expected) << "first difference at byte "
                                        << std::mismatch(actual.begin(), actual.end(), expected.begin()).first -
                                               actual.begin();
    }
    EXPECT_EQ(HistoryCodec::encode({}), R"({"level":[],"temperature":[],"watts":[],"capacity":[],"cycles":[]})");
}

// Inputs for the reader that follow every rule of the tree-based reader: repeated keys, nulls,
// nesting where a number belongs, keys out of order, unknown keys, wrong containers.
const char* const kEquivalenceInputs[] = {
    R"({"level":[{"at":1,"percentage":50}],"level":[{"at":2,"percentage":60},{"at":3,"percentage":61}]})",
    R"({"watts":[{"at":1}],"watts":null})",
    R"({"watts":[5,{"at":1,"value":2}],"watts":[{"value":3,"at":4}]})",
    R"({"level":[{"at":1,"percentage":50,"at":"late"}],"cycles":[{"value":1,"at":2,"value":3}]})",
    R"({"level":[{"at":{"nested":[1,2]},"percentage":50},{"at":[1],"percentage":2},{"percentage":7,"at":8}]})",
    R"({"extra":{"level":[{"at":1,"percentage":1}]},"temperature":[[{"at":1,"value":1}],{"at":2,"value":3,"more":{"at":9}}]})",
    R"({"capacity":{"at":1,"value":2},"cycles":true,"watts":"x","temperature":[null,true,"s",{}]})",
    R"({"level":[{"at":1e3,"percentage":-2.5e-3},{"at":4294967296,"percentage":18446744073709551615},{"at":-5,"percentage":-9223372036854775808}]})",
    R"([{"at":1,"percentage":50},[],{},{"at":2,"percentage":51,"value":3},{"at":3,"value":4}])",
    R"([])",
    R"({})",
    R"({"level":[]} )",
    R"({"level":[{"at":1,"percentage":2}]} trailing)",
    R"({"level":[{"at":1,"percentage":2})",
    R"("a string")",
    R"(null)",
    "",
    "\xff\xfe",
    "{\"level\":[{\"at\":1,\"percentage\":2,\"note\":\"\xc3\x28\"}]}",
};

TEST(HistoryCodecEvents, ReaderAgreesWithTheTreeReader) {
    for (const char* text : kEquivalenceInputs)
        expectSameLoad(HistoryCodec::decode(text), tree_reference::decode(text), text);
    HistorySeries full;
    // Both readers have work to do here. The 4000 levels reach only 39.99 and are cut to 1800 by
    // the cap. Watts gets 1334 points, of which the 334 up to 999 are in range and 1000 are
    // skipped.
    for (int i = 0; i < 4000; ++i) {
        full.level.push_back({at(i * 7.5), i * 0.01});
        if (i % 3 == 0) full.watts.push_back({at(i), double(i)});
    }
    const std::string text = HistoryCodec::encode(full);
    expectSameLoad(HistoryCodec::decode(text), tree_reference::decode(text), "full series");
}

// Each percentage is valid, so only the time can reject a point. 7.9e9 and -7.9e9 are kept; 1e300,
// -1e300 and 8.1e9 each count as skipped, and the points around them still load.
TEST(HistoryCodecEvents, DatesOutsideTheClocksSpanAreMalformedPoints) {
    // The tree reader converted these with undefined behaviour.
    HistoryLoad load = HistoryCodec::decode(
        R"({"level":[{"at":1e300,"percentage":1},{"at":-1e300,"percentage":2},{"at":7.9e9,"percentage":3},)"
        R"({"at":8.1e9,"percentage":4},{"at":-7.9e9,"percentage":5}]})");
    EXPECT_EQ(load.form, HistoryFileForm::Envelope);
    ASSERT_EQ(load.series.level.size(), 2u);
    EXPECT_EQ(load.series.level[0].percentage, 3);
    EXPECT_EQ(load.series.level[1].percentage, 5);
    EXPECT_EQ(load.skippedPoints, 3u);
}

TEST_F(HistoryFileTest, AFileAboveSixteenMebibytesIsMovedAsideUnread) {
    // Sparse: 16 MiB and one byte of a file whose only real bytes are a valid start.
    {
        // The inner block closes the stream, so its bytes are written before the file is resized.
        std::ofstream out(path(), std::ios::binary);
        out << R"({"level":[{"at":1,"percentage":50}],"pad":")";
    }
    // One byte over the limit is the smallest size that is refused. The added part reads as zeros.
    fs::resize_file(path(), History::kMaxFileBytes + 1);
    HistoryFile file(path());
    HistoryLoad load = file.load(platform::dateFromSeconds1970(1'800'000'100));
    EXPECT_EQ(load.form, HistoryFileForm::Undecodable);
    // The file begins with a complete level point, and still nothing is taken from it.
    EXPECT_EQ(load.series, HistorySeries{});
    fs::path aside = path();
    aside += ".corrupt-1800000100";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(fs::file_size(aside), History::kMaxFileBytes + 1) << "kept whole";
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_TRUE(log.contains("larger than 16777216 bytes"));
    EXPECT_TRUE(file.save(HistorySeries{}).ok());
}

// The other side of the limit: a size equal to kMaxFileBytes is accepted, so the comparison must
// not refuse the limit itself.
TEST_F(HistoryFileTest, AFileOfExactlySixteenMebibytesIsStillRead) {
    HistorySeries s;
    s.level = {{at(5), 55}};
    std::string text = HistoryCodec::encode(s);
    text.resize(History::kMaxFileBytes, ' ');  // trailing white space is valid JSON
    ASSERT_TRUE(platform::files::writeAtomically(path(), text).ok());
    HistoryFile file(path());
    HistoryLoad load = file.load(platform::Date{});
    EXPECT_EQ(load.form, HistoryFileForm::Envelope);
    EXPECT_EQ(load.series, s);
    // Still in place, since only a file that could not be read is moved aside.
    EXPECT_TRUE(fs::exists(path()));
}

TEST_F(HistoryFileTest, APipeInPlaceOfTheFileDoesNotStallTheLoad) {
    // Opening a pipe for reading normally blocks until a writer opens it, and here none ever does.
    // A load that opened it in the plain way would hang the test.
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    HistoryFile file(path());
    HistoryLoad load = file.load(platform::dateFromSeconds1970(1'800'000'200));
    EXPECT_EQ(load.form, HistoryFileForm::Undecodable);
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_TRUE(file.save(HistorySeries{}).ok());
    // The save must leave an ordinary file at the path, not write into a pipe.
    EXPECT_TRUE(fs::is_regular_file(path()));
}

TEST_F(HistoryFileTest, SavedBytesAreThoseOfTheTreeEncoder) {
    HistorySeries s;
    for (int i = 0; i < 50; ++i) {
        s.level.push_back({at(800000000 + i * 30.5), 40 + i * 0.01});
        s.temperature.push_back({at(800000000 + i * 30.5), 30 + i * 0.1});
    }
    HistoryFile file(path());
    ASSERT_TRUE(file.save(s).ok());
    // The file holds the encoder's text and nothing more, so even an added newline at the end
    // would fail here.
    EXPECT_EQ(*platform::files::readFile(path()), tree_reference::encode(s));
    EXPECT_EQ(HistoryFile(path()).load(platform::Date{}).series, s);
}

}  // namespace
