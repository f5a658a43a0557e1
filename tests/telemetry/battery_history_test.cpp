#include <gtest/gtest.h>

#include <filesystem>

#include "app/telemetry/battery_history.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

using namespace voltaro::telemetry;
namespace fs = std::filesystem;

namespace {

platform::Date at(double referenceSeconds) {
    return platform::dateFromReferenceSeconds(referenceSeconds);
}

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
    for (int day = 0; day < 5; ++day) History::appendSample(cycles, at(day * 86400.0), 312, History::kCycleDedup);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].at, at(0));
    EXPECT_TRUE(History::appendSample(cycles, at(9e5), 313, History::kCycleDedup));  // a change of exactly 1 counts
}

TEST(HistoryAppend, CapKeepsTheNewest1800) {
    std::vector<LevelSample> level;
    for (int i = 0; i < 1800; ++i) History::appendSample(level, at(i), i, History::kLevelDedup);
    ASSERT_EQ(level.size(), 1800u);
    History::appendSample(level, at(1800), 1800, History::kLevelDedup);
    ASSERT_EQ(level.size(), 1800u);
    EXPECT_EQ(level.front().percentage, 1);
    EXPECT_EQ(level.back().percentage, 1800);
}

TEST(HistoryCodec, EncodesTheDocumentedShape) {
    HistorySeries s;
    s.level = {{at(800000000.5), 81.5}};
    s.cycles = {{at(800000001), 312}};
    auto json = platform::json::parse(HistoryCodec::encode(s));
    ASSERT_TRUE(json.ok());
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
    s.level = {{platform::dateFromSeconds1970(978307200.0 + 60), 50}};
    auto json = platform::json::parse(HistoryCodec::encode(s));
    EXPECT_DOUBLE_EQ((*json)["level"][0]["at"].get<double>(), 60.0);
}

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
    {"NotJson", "{\"level\":[{\"at\":1,", HistoryFileForm::Undecodable, 0, 0, 0, 0, 0, 0},
    {"BareNumber", "42", HistoryFileForm::Undecodable, 0, 0, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, HistoryDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryCodecLimit, LongFileLoadsTheNewest1800OfEach) {
    HistorySeries s;
    for (int i = 0; i < 2500; ++i) {
        s.level.push_back({at(i), double(i)});
        s.temperature.push_back({at(i), double(i)});
        s.watts.push_back({at(i), double(i)});
        s.capacity.push_back({at(i), double(i)});
        s.cycles.push_back({at(i), double(i)});
    }
    HistoryLoad load = HistoryCodec::decode(HistoryCodec::encode(s));
    for (const auto* series :
         {&load.series.temperature, &load.series.watts, &load.series.capacity, &load.series.cycles}) {
        ASSERT_EQ(series->size(), 1800u);
        EXPECT_EQ(series->front().value, 700);
        EXPECT_EQ(series->back().value, 2499);
    }
    ASSERT_EQ(load.series.level.size(), 1800u);
    EXPECT_EQ(load.series.level.front().percentage, 700);
}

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
    s.level = {{at(10.25), 64.5}, {at(20), 63}};
    s.temperature = {{at(10.25), 31.2}};
    ASSERT_TRUE(file.save(s).ok());
    HistoryFile again(path());
    EXPECT_EQ(again.load(platform::Date{}).series, s);
}

TEST_F(HistoryFileTest, UndecodableFileIsMovedAsideBeforeAnySave) {
    ASSERT_TRUE(platform::files::writeAtomically(path(), "{\"level\":[{\"at\":1,\"perc").ok());
    HistoryFile file(path());
    HistoryLoad load = file.load(platform::dateFromSeconds1970(1'800'000'000));
    EXPECT_EQ(load.form, HistoryFileForm::Undecodable);
    EXPECT_FALSE(fs::exists(path()));
    fs::path aside = path();
    aside += ".corrupt-1800000000";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(*platform::files::readFile(aside), "{\"level\":[{\"at\":1,\"perc");
    EXPECT_TRUE(log.contains("[BatteryService] history file unreadable"));
    EXPECT_TRUE(file.save(HistorySeries{}).ok());
}

}  // namespace
