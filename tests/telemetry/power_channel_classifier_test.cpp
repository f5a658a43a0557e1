/*
 * Checks how energy channel evidence becomes readings: the name is normalised and split from its
 * die, a category is chosen, and selection decides which channels count so that overlapping ones
 * are not added twice. Whether a reading has watts is a separate question, settled by the delta
 * state, the value and the uniqueness of its id. PowerChannelClassifier::watts then sums the
 * included readings of the requested categories, so a selected channel without watts adds 0. The
 * tests pass evidence in directly and need no machine or clock. The last one also covers the order
 * of the output and its JSON form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/telemetry/power_channel_classifier.h"

using namespace voltaro::telemetry;
using Category = PowerChannelCategory;
using State = PowerChannelState;

namespace {

// Builds evidence in the order id, name, unit, watts, delta state. The state used here is the one
// that lets watts through, so these tests see selection alone. The id follows from the name, so
// using a name twice makes a duplicate id.
PowerChannelEvidence fresh(const std::string& name, double watts) {
    return {"Energy Model/" + name, name, "mJ", watts, "advancedUnvalidated"};
}

// The reference points into the caller's vector, which must outlive it. With duplicate names the
// first match wins. A missing name records a failure and returns a static empty reading, so the
// reference stays valid.
const PowerChannelReading& byName(const std::vector<PowerChannelReading>& readings, const std::string& name) {
    for (const auto& r : readings)
        if (r.name == name) return r;
    ADD_FAILURE() << "no reading named " << name;
    static PowerChannelReading none;
    return none;
}

struct CategoryCase {
    const char* name;
    Category category;
};

// GoogleTest finds this overload through the argument's namespace and prints the channel name in
// place of the raw bytes of the struct.
void PrintTo(const CategoryCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelCategory : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(ChannelCategory, FromTheNormalisedName) {
    EXPECT_EQ(PowerChannelClassifier::categoryFor(GetParam().name), GetParam().category) << GetParam().name;
}

// Some rows mark edges of the matching. ISP is media but ISP0 is unknown, so a trailing digit is
// not accepted everywhere, although GPU0 is still gpu. A die prefix is removed only before a
// separator: D2_GPU is gpu and D2GPU is unknown. Mixed case, as in PCIe Port0, does not matter.
const CategoryCase kCategoryCases[] = {
    {"CPU Energy", Category::cpu},
    {"ECPU", Category::cpu},
    {"PACC0_CPU", Category::cpu},
    {"GPU0", Category::gpu},
    {"ANE", Category::ane},
    {"DRAM", Category::memory},
    {"DCS", Category::memory},
    {"AMCC0", Category::memory},
    {"DISP", Category::display},
    {"DISPEXT", Category::display},
    {"PCIe Port0", Category::peripheral},
    {"APCIEC0", Category::peripheral},
    {"ISP", Category::media},
    {"ISP0", Category::unknown},
    {"AVE", Category::media},
    {"SOC_AON", Category::system},
    {"WiFi", Category::network},
    {"Bluetooth", Category::network},
    {"Audio", Category::audio},
    {"ANS2", Category::storage},
    {"NAND", Category::storage},
    {"die1pcpu", Category::unknown},
    {"D2_GPU", Category::gpu},
    {"D2GPU", Category::unknown},
    {"DIE0:DRAM", Category::memory},
    {"", Category::unknown},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// hence the index: "PCIe Port0" becomes c10_PCIe_Port0, and the empty name still gives c25_. The
// cast matters because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Table, ChannelCategory, ::testing::ValuesIn(kCategoryCases), [](const auto& info) {
    std::string n;
    for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return "c" + std::to_string(info.index) + "_" + n;
});

TEST(ChannelClassifier, NoEvidenceGivesNothing) {
    auto readings = PowerChannelClassifier::classify({});
    EXPECT_TRUE(readings.empty());
    EXPECT_EQ(PowerChannelClassifier::watts(readings, {Category::cpu, Category::gpu}), 0);
}

TEST(ChannelClassifier, CpuRootWinsOverClusters) {
    auto readings = PowerChannelClassifier::classify({fresh("CPU Energy", 4), fresh("ECPU", 1), fresh("PCPU", 3)});
    EXPECT_TRUE(byName(readings, "CPU Energy").included);
    EXPECT_EQ(byName(readings, "CPU Energy").selectionNote, SelectionNote::RootChannel);
    EXPECT_FALSE(byName(readings, "ECPU").included);
    EXPECT_EQ(byName(readings, "ECPU").selectionNote, SelectionNote::ChildOrOverlap);
    EXPECT_EQ(byName(readings, "PCPU").selectionNote, SelectionNote::ChildOrOverlap);
    // The root's 4 W already contains the clusters' 1 W and 3 W, and adding all three would give
    // 8.
    EXPECT_DOUBLE_EQ(PowerChannelClassifier::watts(readings, {Category::cpu}), 4);
}

TEST(ChannelClassifier, ClustersAddUpWithoutRoot) {
    auto readings = PowerChannelClassifier::classify({fresh("ECPU", 1), fresh("PCPU", 3)});
    EXPECT_TRUE(byName(readings, "ECPU").included);
    EXPECT_TRUE(byName(readings, "PCPU").included);
    EXPECT_DOUBLE_EQ(PowerChannelClassifier::watts(readings, {Category::cpu}), 4);
    auto none = PowerChannelClassifier::classify({fresh("PACC0", 2)});
    // Not each CPU channel may stand in for a missing root: ECPU and PCPU do, while PACC0 alone
    // leaves the CPU sum at 0.
    EXPECT_FALSE(none[0].included);
    EXPECT_EQ(PowerChannelClassifier::watts(none, {Category::cpu}), 0);
}

TEST(ChannelClassifier, GpuRootAndUnnamedGpu) {
    auto readings = PowerChannelClassifier::classify({fresh("GPU Energy", 2), fresh("GPU", 5)});
    EXPECT_TRUE(byName(readings, "GPU Energy").included);
    EXPECT_FALSE(byName(readings, "GPU").included);
    EXPECT_DOUBLE_EQ(PowerChannelClassifier::watts(readings, {Category::gpu}), 2);
    auto only = PowerChannelClassifier::classify({fresh("GPU0", 3)});
    EXPECT_EQ(only[0].category, Category::gpu);
    // The category and the selection are independent: GPU0 is recognised as gpu, yet its 3 W are
    // not counted even when no GPU Energy root exists.
    EXPECT_FALSE(only[0].included);
    EXPECT_EQ(PowerChannelClassifier::watts(only, {Category::gpu}), 0);
}

TEST(ChannelClassifier, DiesAreSelectedOnTheirOwn) {
    auto readings = PowerChannelClassifier::classify({fresh("die0_cpu energy", 2), fresh("D1:CPU ENERGY", 3)});
    const auto& a = byName(readings, "die0_cpu energy");
    const auto& b = byName(readings, "D1:CPU ENERGY");
    EXPECT_EQ(a.die, "DIE0");
    EXPECT_EQ(b.die, "D1");
    EXPECT_EQ(a.normalized, "CPU ENERGY");
    EXPECT_EQ(b.normalized, "CPU ENERGY");
    EXPECT_TRUE(a.included && b.included);
    // Each die has its own root, so the sum is 2 + 3. Choosing one root for the whole machine
    // would lose one of them.
    EXPECT_DOUBLE_EQ(PowerChannelClassifier::watts(readings, {Category::cpu}), 5);
    auto noDie = PowerChannelClassifier::classify({fresh("die1pcpu", 1)});
    // Without a separator the prefix is not taken as a die, and the whole name is kept, in upper
    // case.
    EXPECT_EQ(noDie[0].die, "");
    EXPECT_EQ(noDie[0].normalized, "DIE1PCPU");
}

TEST(ChannelClassifier, DisplayControllerOnly) {
    auto readings = PowerChannelClassifier::classify({fresh("DISPEXT", 1), fresh("DISP0", 2), fresh("DISP", 0.5)});
    EXPECT_TRUE(byName(readings, "DISPEXT").included);
    EXPECT_EQ(byName(readings, "DISPEXT").selectionNote, SelectionNote::DisplayController);
    EXPECT_FALSE(byName(readings, "DISP0").included);
    EXPECT_EQ(byName(readings, "DISP0").selectionNote, SelectionNote::ClassifiedOnly);
    // 1 + 0.5 from DISPEXT and DISP. DISP0 has the display category but its 2 W stay out.
    EXPECT_DOUBLE_EQ(PowerChannelClassifier::watts(readings, {Category::display}), 1.5);
}

TEST(ChannelClassifier, PeripheralPortsOverRootControllers) {
    auto readings = PowerChannelClassifier::classify({fresh("PCIe Port0", 1), fresh("APCIEC0", 2)});
    EXPECT_TRUE(byName(readings, "PCIe Port0").included);
    EXPECT_EQ(byName(readings, "PCIe Port0").selectionNote, SelectionNote::PeripheralIncluded);
    EXPECT_FALSE(byName(readings, "APCIEC0").included);
    EXPECT_EQ(byName(readings, "APCIEC0").selectionNote, SelectionNote::PeripheralExcluded);
    auto alone = PowerChannelClassifier::classify({fresh("APCIEC0", 2), fresh("D1 PCIE PORT3", 1)});
    EXPECT_TRUE(byName(alone, "APCIEC0").included);  // the port channel sits on another die
    // Both count, 2 + 1, because a port only displaces the controller of its own die. In the first
    // half neither name has a die prefix, so they compete and the port wins.
    EXPECT_DOUBLE_EQ(PowerChannelClassifier::watts(alone, {Category::peripheral}), 3);
}

TEST(ChannelClassifier, OtherCategoriesNeverCount) {
    auto readings =
        PowerChannelClassifier::classify({fresh("ISP", 1), fresh("SOC_AON", 1), fresh("WIFI", 1), fresh("ANS", 1)});
    for (const auto& r : readings) EXPECT_FALSE(r.included) << r.name;
    // Asking for these categories by name changes nothing: the sum takes only included readings.
    EXPECT_EQ(PowerChannelClassifier::watts(readings,
                                            {Category::media, Category::system, Category::network, Category::storage}),
              0);
}

TEST(ChannelClassifier, DuplicateIdsAreInvalidAndNeverSummed) {
    // The fillers put the two equal ids at positions 3 and 7 of the input, and those positions
    // become the suffixes that make the ids distinct again.
    std::vector<PowerChannelEvidence> evidence{fresh("A", 1), fresh("B", 1), fresh("C", 1), fresh("CPU Energy", 4),
                                               fresh("E", 1), fresh("F", 1), fresh("G", 1), fresh("CPU Energy", 5)};
    auto readings = PowerChannelClassifier::classify(evidence);
    ASSERT_EQ(readings.size(), 8u);
    std::vector<std::string> ids;
    for (const auto& r : readings)
        if (r.name == "CPU Energy") {
            ids.push_back(r.id);
            // Neither duplicate is preferred. Both stay in the list and keep their selection as a
            // root, but both lose their watts, so the CPU sum is 0 and not 4, 5 or 9.
            EXPECT_EQ(r.state, State::invalid);
            EXPECT_FALSE(r.watts);
            EXPECT_TRUE(r.included);
        }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"Energy Model/CPU Energy|duplicate3", "Energy Model/CPU Energy|duplicate7"}));
    EXPECT_EQ(PowerChannelClassifier::watts(readings, {Category::cpu}), 0);
}

TEST(ChannelClassifier, StatesFromTheDeltaStep) {
    struct Case {
        const char* delta;
        std::optional<double> watts;
        State state;
    };
    // The first rows test the value under the one state that can be fresh: 1000 W is still
    // accepted, while 1000.5, infinity, no value and zero are invalid. The others carry a
    // plausible 1 W to show that the delta state alone decides and that the value is then dropped.
    const Case cases[] = {{"advancedUnvalidated", 1000.0, State::fresh},
                          {"advancedUnvalidated", 1000.5, State::invalid},
                          {"advancedUnvalidated", std::numeric_limits<double>::infinity(), State::invalid},
                          {"advancedUnvalidated", std::nullopt, State::invalid},
                          {"advancedUnvalidated", 0.0, State::invalid},
                          {"noChangeUnvalidated", 1.0, State::noChange},
                          {"counterReset", 1.0, State::reset},
                          {"clockOrGapReset", 1.0, State::reset},
                          {"unsupportedFormat", 1.0, State::unsupported},
                          {"unknownUnit", 1.0, State::unsupported},
                          {"baseline", 1.0, State::baseline},
                          {"identityAmbiguous", 1.0, State::invalid},
                          {"invalidCounter", 1.0, State::invalid}};
    for (const auto& c : cases) {
        auto readings = PowerChannelClassifier::classify({{"id", "CPU Energy", "mJ", c.watts, c.delta}});
        EXPECT_EQ(readings[0].state, c.state) << c.delta;
        EXPECT_EQ(readings[0].watts.has_value(), c.state == State::fresh) << c.delta;
    }
}

TEST(ChannelClassifier, BaselineRootIsIncludedWithoutWatts) {
    auto readings = PowerChannelClassifier::classify({{"a", "CPU Energy", "mJ", 3.0, "baseline"}});
    // Inclusion says which channel represents the category, not that it has a value. The 3 W
    // passed in are discarded because a baseline has no interval behind it.
    EXPECT_TRUE(readings[0].included);
    EXPECT_FALSE(readings[0].watts);
    EXPECT_EQ(PowerChannelClassifier::watts(readings, {Category::cpu}), 0);
}

TEST(ChannelClassifier, SortedByIdAndCodedByFieldNames) {
    auto readings = PowerChannelClassifier::classify(
        {{"b", "GPU", "mJ", 1.0, "advancedUnvalidated"}, {"a", "DISP", "mJ", std::nullopt, "baseline"}});
    ASSERT_EQ(readings.size(), 2u);
    // The input lists b first, so finding a at the front shows the sorting.
    EXPECT_EQ(readings[0].id, "a");
    auto json = toJson(readings[0]);
    // Missing watts leave the key out instead of writing a null or a zero.
    EXPECT_FALSE(json.contains("watts"));
    EXPECT_EQ(json["category"], "display");
    EXPECT_EQ(json["state"], "baseline");
    auto back = powerChannelReadingFromJson(toJson(readings[1]));
    ASSERT_TRUE(back.ok()) << back.errorMessage();
    EXPECT_EQ(*back, readings[1]);
    auto bad = toJson(readings[1]);
    // An unknown state name makes decoding fail and is not mapped to some default state.
    bad["state"] = "stale";
    EXPECT_FALSE(powerChannelReadingFromJson(bad).ok());
    EXPECT_EQ(allPowerChannelCategories().size(), 12u);
    EXPECT_EQ(rawValue(allPowerChannelCategories().back()), "unknown");
}

}  // namespace
