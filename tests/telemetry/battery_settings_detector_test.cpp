// The system charging settings detector on files in a sandbox's system root and the PowerUI
// stand-in in process: the policies that count, every malformed or hostile archive refused
// whole, the XML form read like the binary one, and the PowerUI answer before the file.
#include "app/telemetry/battery_settings_detector.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/keyed_archive.h"
#include "platform/plist.h"
#include "platform/sim/power_ui_stand_in.h"
#include "sim/charging_preferences.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using File = sim::ChargingPreferencesSetting::File;
using Policies = std::vector<sim::ChargePolicyRecord>;

// The dictionary form of an archive's UID, an index into the object list. Nothing is checked here,
// so a case can pass a negative index or one past the end.
Value uid(std::int64_t n) {
    return Value(Dictionary{{"CF$UID", Value(n)}});
}

// A keyed archive describes a class by its name and its chain of ancestors, which here is the
// class itself and NSObject.
Value classObject(const std::string& name) {
    return Value(Dictionary{{"$classname", Value(name)}, {"$classes", Value(Array{Value(name), Value("NSObject")})}});
}

// An archive built by hand: objects 0 "$null", 1 the root array, 2 the policy class, 3 the
// array class, then what the case adds.
Value archiveOf(Array members, Array extra, Value top = uid(1)) {
    // The position in this list is the UID, so the order must stay: uid(2) and uid(3) rely on it,
    // and the first of `extra` becomes object 4, the next object 5. Through `top` a case can point
    // the root at another object or give no reference.
    Array objects{Value("$null"), Value(Dictionary{{"NS.objects", Value(std::move(members))}, {"$class", uid(3)}}),
                  classObject("ChargeCtrlPolicy"), classObject("NSArray")};
    for (auto& e : extra) objects.push_back(std::move(e));
    return Value(Dictionary{{"$archiver", Value("NSKeyedArchiver")},
                            {"$version", Value(100000)},
                            {"$top", Value(Dictionary{{"root", std::move(top)}})},
                            {"$objects", Value(std::move(objects))}});
}

// Builds two plists, one inside the other: the archive is serialized first, and its bytes become
// the data under "policies" in the outer one. Both use the same format.
std::string fileWith(const Value& archive, platform::plist::Format format = platform::plist::Format::Binary) {
    auto bytes = platform::plist::serialize(archive, format);
    EXPECT_TRUE(bytes) << bytes.errorMessage();
    platform::Data data(bytes->begin(), bytes->end());
    return *platform::plist::serialize(Value(Dictionary{{"policies", Value(std::move(data))}}), format);
}

// The reason is a UID because a keyed archive stores strings as objects of their own, and the
// caller has to add the string at that index. The limit and the flag stand inline and take any
// value, so a case can pass text for either.
Value policy(std::int64_t reasonUid, Value soc = Value(80), Value terminated = Value(false)) {
    return Value(
        Dictionary{{"reason", uid(reasonUid)}, {"soclimit", soc}, {"terminated", terminated}, {"$class", uid(2)}});
}

class BatterySettingsDetectorTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::shared_ptr<platform::sim::MemoryChargingStore> store = std::make_shared<platform::sim::MemoryChargingStore>();

    void SetUp() override { platform::sim::PowerUIStandIn::install(store); }
    void TearDown() override { platform::sim::PowerUIStandIn::uninstall(); }

    // If the write fails, the assertion leaves this helper but not the calling test, which is
    // marked as failed and runs on. An empty optional stands for no file.
    void write(const std::optional<std::string>& bytes) {
        ASSERT_TRUE(sim::writeChargingPreferences(BatterySettingsDetector::preferencesFile(), bytes));
    }
    void writePolicies(const Policies& policies, File kind = File::Normal) {
        write(sim::chargingPreferencesFile(policies, kind));
    }
    // Changes two facts and leaves the others in the store as they are. The state decides the
    // result when the answer is "follow".
    void answer(const std::string& statusAnswer, bool optimized = false) {
        auto facts = store->facts();
        facts.statusAnswer = statusAnswer;
        facts.smartChargingState = optimized ? 1 : 0;
        store->setFacts(facts);
    }
};

TEST_F(BatterySettingsDetectorTest, TheLastActiveManualLimitCounts) {
    const std::string source = "powerd.charging.plist (unarchiver)";
    struct Case {
        const char* name;
        Policies policies;
        std::optional<ChargeLimitDetectionResult> expected;
    };
    // `off` is a definite answer, that no limit is in force, while an empty optional means that
    // the file does not settle the question. Limits of 0 and 100 fall in the second group, so the
    // accepted range is 1 to 99.
    const ChargeLimitDetectionResult off{false, std::nullopt, std::nullopt, source};
    auto on = [&](int n) { return ChargeLimitDetectionResult{true, n, "manualChargeLimit", source}; };
    // Order decides between active limits: 80 then 70 gives 70, but once the 70 is terminated the
    // 80 counts. The reason must match letter for letter, so one that differs in case is treated
    // like any other reason.
    const Case cases[] = {
        {"the last one wins", {{"manualChargeLimit", 80, false}, {"manualChargeLimit", 70, false}}, on(70)},
        {"a terminated one is skipped", {{"manualChargeLimit", 80, false}, {"manualChargeLimit", 70, true}}, on(80)},
        {"limit 1", {{"manualChargeLimit", 1, false}}, on(1)},
        {"limit 99", {{"manualChargeLimit", 99, false}}, on(99)},
        {"limit 100 is undetermined", {{"manualChargeLimit", 100, false}}, std::nullopt},
        {"limit 0 is undetermined", {{"manualChargeLimit", 0, false}}, std::nullopt},
        {"only terminated", {{"manualChargeLimit", 80, true}}, off},
        {"an empty list", {}, off},
        {"letter case differs", {{"ManualChargeLimit", 80, false}}, off},
        {"other reasons only", {{"smartChargingLearning", 80, false}}, off},
    };
    for (const auto& c : cases) {
        writePolicies(c.policies);
        EXPECT_EQ(BatterySettingsDetector::detectViaPowerdPlist(), c.expected) << c.name;
    }
}

TEST_F(BatterySettingsDetectorTest, AnXmlFileReadsLikeTheBinaryOne) {
    const Policies policies{{"manualChargeLimit", 75, false}, {"smartChargingLearning", 80, true}};
    auto binary = sim::chargingPreferencesFile(policies, File::Normal);
    auto xml = sim::chargingPreferencesFile(policies, File::Xml);
    // Guards the comparison: if this file were binary too, the equality below would prove nothing
    // about XML.
    ASSERT_NE(xml->find("<?xml"), std::string::npos);
    auto fromBinary = BatterySettingsDetector::decodePolicies(*binary);
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(BatterySettingsDetector::decodePolicies(*xml), fromBinary);
    // Decoding keeps the terminated policy together with its flag; skipping it is left to the
    // detection that uses the list.
    EXPECT_EQ(*fromBinary,
              (std::vector<PowerdChargePolicy>{{"manualChargeLimit", 75, false}, {"smartChargingLearning", 80, true}}));
}

// A refused file gives no result at all, not the part that could be read: one case has a good
// policy beside the number 3, and the good one is not returned either.
TEST_F(BatterySettingsDetectorTest, EveryMalformedOrHostileFileIsUndetermined) {
    // Makes 1025 policies, one more than is accepted. Object 4 is the reason they share, so the
    // policies start at object 5 and the members run from uid(5) to uid(1029).
    Array many;
    Array manyExtra{Value("manualChargeLimit")};
    for (int i = 0; i <= 1024; ++i) many.push_back(uid(5 + i));
    for (int i = 0; i <= 1024; ++i) manyExtra.push_back(policy(4));
    // Wraps a number in 600 arrays, each holding the one before.
    Value deep = Value(std::int64_t{1});
    for (int i = 0; i < 600; ++i) deep = Value(Array{deep});
    struct Case {
        const char* name;
        std::optional<std::string> file;
    };
    // In the hand-built archives uid(4) is the first extra object and uid(5) the second. So
    // policy(4) in first place names itself as its reason, policy(1) names the root array, and
    // policy(40) points past the end.
    const Case cases[] = {
        {"missing", sim::chargingPreferencesFile({}, File::Missing)},
        {"garbage", sim::chargingPreferencesFile({}, File::Garbage)},
        {"no policies", sim::chargingPreferencesFile({}, File::NoPolicies)},
        {"another class", sim::chargingPreferencesFile({{"manualChargeLimit", 80, false}}, File::OtherClass)},
        {"a UID past the objects",
         sim::chargingPreferencesFile({{"manualChargeLimit", 80, false}}, File::UidOutOfRange)},
        {"the array holds itself", sim::chargingPreferencesFile({{"manualChargeLimit", 80, false}}, File::Cycle)},
        {"an empty file", std::string()},
        {"policies is not data", *platform::plist::serialize(Value(Dictionary{{"policies", Value("x")}}))},
        {"the top level is an array", *platform::plist::serialize(Value(Array{Value(1)}))},
        {"not an archiver's archive",
         fileWith(Value(Dictionary{{"$top", Value(Dictionary{})}, {"$objects", Value(Array{})}}))},
        {"no root", fileWith(archiveOf({}, {}, Value()))},
        {"the root is not an array", fileWith(archiveOf({}, {}, uid(2)))},
        {"the root UID past the objects", fileWith(archiveOf({}, {}, uid(99)))},
        {"a negative UID", fileWith(archiveOf({uid(-1)}, {}))},
        {"a policy refers to itself", fileWith(archiveOf({uid(4)}, {policy(4)}))},
        {"a policy's reason is the array", fileWith(archiveOf({uid(4)}, {policy(1)}))},
        {"a policy whose class is itself",
         fileWith(archiveOf({uid(4)}, {Value(Dictionary{{"soclimit", Value(80)}, {"$class", uid(4)}})}))},
        {"a reason past the objects", fileWith(archiveOf({uid(4)}, {policy(40)}))},
        {"soclimit is text", fileWith(archiveOf({uid(4)}, {policy(5, Value("80")), Value("manualChargeLimit")}))},
        {"terminated is text",
         fileWith(archiveOf({uid(4)}, {policy(5, Value(80), Value("no")), Value("manualChargeLimit")}))},
        {"one good policy beside a bad one",
         fileWith(archiveOf({uid(4), uid(6)}, {policy(5), Value("manualChargeLimit"), Value(3)}))},
        {"more than 1024 policies", fileWith(archiveOf(many, manyExtra))},
        {"nested too deeply", fileWith(archiveOf({uid(4)}, {policy(5), deep}))},
        {"above 1 MiB", std::string(platform::keyed_archive::kMaxFileBytes + 1, ' ')},
    };
    // Each file goes through the limit detection, then through the decoder if there are bytes to
    // give it, and last through the optimized charging detection. For that one PowerUI has to be
    // silent, or its answer would come before the file's.
    for (const auto& c : cases) {
        write(c.file);
        EXPECT_EQ(BatterySettingsDetector::detectViaPowerdPlist(), std::nullopt) << c.name;
        if (c.file) {
            EXPECT_EQ(BatterySettingsDetector::decodePolicies(*c.file), std::nullopt) << c.name;
        }
        answer("none");
        EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging(), std::nullopt) << c.name;
    }
}

TEST_F(BatterySettingsDetectorTest, ExactlyTheBoundsAreAccepted) {
    Array members;
    Array extra{Value("manualChargeLimit")};
    // The members run from uid(5) to uid(1028), which is 1024 policies. They share the reason at
    // object 4, and their limits run from 60 to 89.
    for (int i = 0; i < 1024; ++i) members.push_back(uid(5 + i));
    for (int i = 0; i < 1024; ++i) extra.push_back(policy(4, Value(60 + i % 30)));
    auto policies = BatterySettingsDetector::decodePolicies(fileWith(archiveOf(members, extra)));
    ASSERT_TRUE(policies);
    EXPECT_EQ(policies->size(), 1024u);
    // A "$null" reason and missing keys take the defaults.
    auto defaults = BatterySettingsDetector::decodePolicies(
        fileWith(archiveOf({uid(4)}, {Value(Dictionary{{"reason", uid(0)}, {"$class", uid(2)}})})));
    // A missing key is accepted, whereas a key of the wrong type makes the whole file
    // undetermined.
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, std::vector<PowerdChargePolicy>{PowerdChargePolicy{}});
}

TEST_F(BatterySettingsDetectorTest, PowerUIAnswersBeforeTheFile) {
    // The file says on, so a result of off must have come from PowerUI.
    writePolicies({{"smartChargingLearning", 80, false}});
    const std::string fromFile = "powerd.charging.plist (reason=smartChargingLearning)";
    const std::string fromPowerUI = "PowerUI SmartChargeClient.status.Enabled";
    struct Case {
        const char* name;
        std::string answer;
        bool optimized;
        OptimizedChargingDetectionResult expected;
    };
    // A number counts as on when it is 1; 2 is off even though the state is on. With "follow" the
    // result is the state itself. The last four answers give no usable number and pass the
    // question to the file.
    const Case cases[] = {
        {"Enabled 1", "1", false, {true, fromPowerUI}},
        {"Enabled 0", "0", true, {false, fromPowerUI}},
        {"Enabled 2", "2", true, {false, fromPowerUI}},
        {"following on", "follow", true, {true, fromPowerUI}},
        {"following off", "follow", false, {false, fromPowerUI}},
        {"no key: the file decides", "no-key", false, {true, fromFile}},
        {"empty: the file decides", "empty", false, {true, fromFile}},
        {"no answer: the file decides", "none", false, {true, fromFile}},
        {"text: the file decides", "text", false, {true, fromFile}},
    };
    for (const auto& c : cases) {
        answer(c.answer, c.optimized);
        EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging(), c.expected) << c.name;
    }
}

TEST_F(BatterySettingsDetectorTest, TheFileFallbackMatchesWordsAndNeverSaysOff) {
    answer("none");
    struct Case {
        const char* name;
        Policies policies;
        std::optional<OptimizedChargingDetectionResult> expected;
    };
    // The words match in any letter case, yet the source repeats the reason as written. Here the
    // first match counts, whereas the manual limit takes the last. Without a match the result is
    // empty rather than off, so a caller must not read it as a statement that the feature is
    // disabled.
    const Case cases[] = {
        {"learning in mixed case keeps its case",
         {{"manualChargeLimit", 80, false}, {"BatteryLEARNING", 80, false}},
         OptimizedChargingDetectionResult{true, "powerd.charging.plist (reason=BatteryLEARNING)"}},
        {"the first match wins",
         {{"optimizedHold", 80, false}, {"smartCharge", 80, false}},
         OptimizedChargingDetectionResult{true, "powerd.charging.plist (reason=optimizedHold)"}},
        {"a terminated match is skipped", {{"smartChargingLearning", 80, true}}, std::nullopt},
        {"no match", {{"manualChargeLimit", 80, false}}, std::nullopt},
        {"an empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        writePolicies(c.policies);
        EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging(), c.expected) << c.name;
    }
}

TEST_F(BatterySettingsDetectorTest, AFailedClientCreationIsTriedAgain) {
    writePolicies({{"smartChargingLearning", 80, false}});
    // PowerUI would say off and the file says on, so the result shows which of the two answered.
    answer("0");
    platform::sim::PowerUIFaults refused;
    refused.refusals = {"initWithClientName:"};
    platform::sim::PowerUIStandIn::setFaults(refused);
    EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging()->source,
              "powerd.charging.plist (reason=smartChargingLearning)");
    // The counts are cleared so that the refused attempt is left out. Of the two detections below
    // the first makes the client and the second reuses it, and each asks for the status anew.
    platform::sim::PowerUIStandIn::setFaults({});
    platform::sim::PowerUIStandIn::resetCallCounts();
    EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging(),
              (OptimizedChargingDetectionResult{false, "PowerUI SmartChargeClient.status.Enabled"}));
    EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging()->enabled, false);
    EXPECT_EQ(platform::sim::PowerUIStandIn::callCount("initWithClientName:"), 1) << "made once, then kept";
    EXPECT_EQ(platform::sim::PowerUIStandIn::callCount("status"), 2);

    // The client made above must not answer once the framework is gone. The store still says 0, so
    // a result of on shows that the file was used.
    platform::sim::PowerUIFaults noClass;
    noClass.frameworkMissing = true;
    platform::sim::PowerUIStandIn::uninstall();
    platform::sim::PowerUIStandIn::install(store, noClass);
    EXPECT_TRUE(BatterySettingsDetector::detectOptimizedCharging()->enabled) << "the file decides";
}

}  // namespace
}  // namespace voltaro::telemetry
