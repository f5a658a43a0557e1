// The batched reads of the simulated Mac through the platform interfaces: the first service of a
// class with its properties, and several SMC struct calls of one connection, each in one request.
// What a batch gives equals what the same reads give one by one, with each item's own result and
// the machine's counters moved as by those reads; the default forms read one by one for a backend
// without batches.
#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/smc.h"
#include "sim/in_process_machine.h"

namespace {

using namespace platform;
namespace smcio = platform::smc;
using namespace std::chrono_literals;

// Builds one request. The value bytes go to the front of the record's value area, so they must fit
// in it. A key-info call passes just key and command, leaving the size at 0; a read names the size
// it expects, such as 4 for PDTR.
smcio::CallRecord record(const char* key, std::uint8_t command, std::uint32_t size = 0,
                         std::vector<std::uint8_t> value = {}) {
    smcio::CallRecord r;
    r.setKey(smcio::fourCharCode(key));
    r.setCommand(command);
    r.setDataSize(size);
    std::copy(value.begin(), value.end(), r.value().begin());
    return r;
}

// Member order matters: mac holds on to runtime and so is declared after it, and connection comes
// last so that it is destroyed first, while the machine it talks to still exists. GoogleTest makes
// a new fixture for each test, so faults and counters start afresh.
struct SimBatchedReads : ::testing::Test {
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    std::unique_ptr<iokit::UserClient> connection;

    // The machine must be installed before iokit::registry() is asked for a connection, as that is
    // how the registry comes to answer from the simulation. Virtual time then runs for five
    // seconds after the unplugging, before any test takes a reading.
    void SetUp() override {
        mac.install();
        ctl({"unplug"});
        runtime.advance(5s);
        auto opened = smcio::openConnection(iokit::registry());
        ASSERT_TRUE(opened) << opened.errorMessage();
        connection = std::move(*opened);
    }
    // A failed assertion here ends this helper and marks the test as failed, but the caller goes
    // on with its next line.
    void ctl(const std::vector<std::string>& args) {
        const auto result = mac.ctl(args);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }
    // Each call takes a new snapshot. Tests subtract request counts with snapshots taken in
    // between, which works because asking for the state does not itself count as a request.
    json::Json state() { return json::Json::parse(mac.ctl({"state"}).standardOutput); }
    // Every process's requests so far (this process's links are the only clients).
    std::int64_t requests() {
        // The value is copied out of the temporary that state() returns, so the loop below walks
        // an object that is still alive.
        const auto byProcess = state()["requests"]["byProcess"];
        std::int64_t total = 0;
        for (const auto& [pid, count] : byProcess.items()) total += count.get<std::int64_t>();
        return total;
    }
    // Both groups come from one snapshot, so they describe the same moment.
    json::Json counters() {
        const auto s = state();
        return {{"smcCalls", s["smcCalls"]}, {"registryReads", s["registryReads"]}};
    }
};

// A table of calls mixing successes, unknown keys, a refused write and a wrong size.
std::vector<smcio::CallRecord> mixedCalls() {
    // Positions matter: the test below looks up index 2 (the unknown key), 4 (the write) and 5
    // (CH0B) by number, so a new call belongs at the end. The key "BC0 " keeps its trailing space
    // because a key is four characters long.
    return {record("PDTR", smcio::kCommandKeyInfo),
            record("PDTR", smcio::kCommandReadKey, 4),
            record("ZZZZ", smcio::kCommandKeyInfo),
            record("B0AC", smcio::kCommandReadKey, 2),
            record("PDTR", smcio::kCommandWriteKey, 4, {0, 0, 0, 0}),
            record("CH0B", smcio::kCommandReadKey, 1),
            record("BC0 ", smcio::kCommandReadKey, 1)};
}

TEST_F(SimBatchedReads, StructCallsInOneRequestEqualTheCallsOneByOne) {
    const auto calls = mixedCalls();
    // The snapshots bracket two runs of the same seven calls, first singly and then batched, so
    // each run's cost is a plain difference. Virtual time is not advanced between the runs, so
    // readings get no simulated time to change before the replies are compared.
    const auto before = counters();
    const auto requestsBefore = requests();
    std::vector<Result<smcio::CallRecord>> single;
    for (const auto& c : calls) single.push_back(smcio::call(*connection, c));
    const auto afterSingle = counters();
    const auto requestsSingle = requests();
    const auto batched = smcio::callAll(*connection, calls);
    const auto afterBatch = counters();
    EXPECT_EQ(requestsSingle - requestsBefore, static_cast<std::int64_t>(calls.size()));
    EXPECT_EQ(requests() - requestsSingle, 1) << "the whole run is one request";
    ASSERT_EQ(batched.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(smcio::fourCharString(calls[i].key()) + " command " + std::to_string(calls[i].command()));
        // Two levels of failure are kept apart. The Result says whether the call itself went
        // through, which holds even for the unknown key; what the machine thought of the key is in
        // the reply's result byte, checked further down.
        ASSERT_TRUE(single[i]) << single[i].errorMessage();
        ASSERT_TRUE(batched[i]) << batched[i].errorMessage();
        EXPECT_EQ(batched[i]->bytes, single[i]->bytes) << "the same reply record, result byte included";
    }
    EXPECT_EQ(batched[2]->result(), smcio::kResultKeyNotFound) << "an unknown key fails alone";
    // Any code other than success will do here; the exact code is already tied to the single
    // call's by the byte comparison above.
    EXPECT_NE(batched[4]->result(), smcio::kResultSuccess) << "a refused write fails alone";
    EXPECT_EQ(batched[5]->result(), smcio::kResultSuccess);
    // Each call counted by the machine as the one-by-one calls were.
    for (const char* command : {"keyInfo", "read", "write", "total"}) {
        // The list holds 2 key-info calls, 4 reads and 1 write. The check does not demand those
        // numbers, just that the batch moves each counter by as much as the single calls did.
        const auto once =
            afterSingle["smcCalls"][command].get<std::int64_t>() - before["smcCalls"][command].get<std::int64_t>();
        EXPECT_EQ(
            afterBatch["smcCalls"][command].get<std::int64_t>() - afterSingle["smcCalls"][command].get<std::int64_t>(),
            once)
            << command;
    }
}

TEST_F(SimBatchedReads, FaultsFailTheirKeysAlone) {
    const std::vector<smcio::CallRecord> calls = {record("CH0B", smcio::kCommandKeyInfo),
                                                  record("CH0C", smcio::kCommandKeyInfo),
                                                  record("TB0T", smcio::kCommandReadKey, 2)};
    // The results stand in the order of the calls above. With missing-smc-key, for example, CH0B
    // reports key not found while CH0C and TB0T still succeed. An empty fault list means the
    // machine is left as it is.
    struct Case {
        const char* name;
        std::vector<std::string> fault;
        std::vector<std::optional<std::uint8_t>> results;  // none: the call itself fails
    };
    const std::vector<Case> cases = {
        {"no fault", {}, {smcio::kResultSuccess, smcio::kResultSuccess, smcio::kResultSuccess}},
        {"the charge-control key missing",
         {"missing-smc-key"},
         {smcio::kResultKeyNotFound, smcio::kResultSuccess, smcio::kResultSuccess}},
        {"one key missing",
         {"missing-key:TB0T"},
         {smcio::kResultSuccess, smcio::kResultSuccess, smcio::kResultKeyNotFound}},
        {"every call fails", {"smc-call-fails"}, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault stays on for both the batch and the single calls, so the two are compared
        // under the same conditions. It is switched off at the end of the round, or it would carry
        // over into the next case.
        if (!c.fault.empty()) ctl({"fault", c.fault.front(), "on"});
        const auto batched = smcio::callAll(*connection, calls);
        ASSERT_EQ(batched.size(), calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const auto single = smcio::call(*connection, calls[i]);
            ASSERT_EQ(static_cast<bool>(batched[i]), c.results[i].has_value()) << i;
            ASSERT_EQ(static_cast<bool>(single), c.results[i].has_value()) << i;
            // A failed call has no record to look into, so its error text is compared instead and
            // the round moves on before anything is dereferenced.
            if (!c.results[i]) {
                EXPECT_EQ(batched[i].errorMessage(), single.errorMessage());
                continue;
            }
            EXPECT_EQ(batched[i]->result(), *c.results[i]) << i;
            EXPECT_EQ(batched[i]->bytes, single->bytes) << i;
        }
        if (!c.fault.empty()) ctl({"fault", c.fault.front(), "off"});
    }
}

// This test sends raw link messages, because it has to go on using a connection id after closing
// it.
TEST_F(SimBatchedReads, ACallRunOnAClosedConnectionFailsEveryCall) {
    // Another user client of the same service, closed behind its back by the machine forgetting it.
    auto link = mac.transport(4242);
    auto smc = link->call("registry.match", {{"class", "AppleSMC"}});
    ASSERT_TRUE(smc && smc->size() == 1);
    auto opened = link->call("registry.open", {{"entry", (*smc)[0]}, {"type", 0}});
    ASSERT_TRUE(opened);
    const auto id = (*opened)["connection"];
    ASSERT_TRUE(link->call("connection.close", {{"connection", id}}));
    // One well-formed record is sent twice, so the errors expected below come from the closed
    // connection and not from the input.
    const auto input = record("PDTR", smcio::kCommandReadKey, 4);
    const auto binary = json::Json::binary(std::vector<std::uint8_t>(input.bytes.begin(), input.bytes.end()));
    auto replies = link->call("connection.structs",
                              {{"connection", id}, {"selector", 2}, {"inputs", json::Json::array({binary, binary})}});
    // The run as a whole is answered even though the connection is closed: each of the two items
    // carries its own not-open status.
    ASSERT_TRUE(replies) << replies.errorMessage();
    ASSERT_EQ(replies->size(), 2u);
    for (const auto& r : *replies) EXPECT_EQ(r["status"], iokit::kIOReturnNotOpen);
    // The id is still the closed one, yet here the whole request fails with no status per item, so
    // the shape of the inputs is judged for the run as a unit. In the next check one bad item is
    // enough, although the item before it is well formed.
    EXPECT_FALSE(link->call("connection.structs", {{"connection", id}, {"selector", 2}, {"inputs", 5}}))
        << "a malformed run is refused whole";
    EXPECT_FALSE(link->call("connection.structs",
                            {{"connection", id}, {"selector", 2}, {"inputs", json::Json::array({binary, "text"})}}));
}

TEST_F(SimBatchedReads, TheFirstServiceWithItsPropertiesEqualsAMatchAndItsReads) {
    auto& registry = iokit::registry();
    // NoSuchKey is there on purpose: it has to be counted as a read and yet be absent from the
    // result.
    const std::vector<std::string_view> keys = {"ChargingOverride", "IsCharging", "NoSuchKey"};
    const auto requestsBefore = requests();
    const auto readsBefore = counters()["registryReads"]["AppleSmartBattery"];
    // Both batched reads are made, and the counters taken again, before the single reads further
    // down, which would otherwise add to the same counts.
    auto one = registry.firstServiceProperties(iokit::kSmartBatteryClass, keys);
    auto whole = registry.firstServiceProperties(iokit::kSmartBatteryClass, {});
    EXPECT_EQ(requests() - requestsBefore, 2) << "each is one request";
    ASSERT_TRUE(one) << one.errorMessage();
    ASSERT_TRUE(whole) << whole.errorMessage();
    const auto readsAfter = counters()["registryReads"]["AppleSmartBattery"];
    const auto sum = [](const json::Json& byProcess) {
        std::int64_t total = 0;
        for (const auto& [pid, n] : byProcess.items()) total += n.get<std::int64_t>();
        return total;
    };
    EXPECT_EQ(sum(readsAfter["propertyByProcess"]) - sum(readsBefore["propertyByProcess"]), 3)
        << "each key counted as its own read, the missing one too";
    // The two calls together raise the total by one, for the whole-entry read; the three named
    // keys show up in the per-process property counts instead.
    EXPECT_EQ(readsAfter["total"].get<std::int64_t>() - readsBefore["total"].get<std::int64_t>(), 1);

    const auto entry = registry.firstMatchingService(iokit::kSmartBatteryClass);
    ASSERT_TRUE(entry);
    EXPECT_EQ(one->entry, *entry);
    EXPECT_EQ(whole->entry, *entry);
    auto properties = registry.properties(*entry);
    ASSERT_TRUE(properties);
    EXPECT_EQ(Value(whole->properties), Value(*properties)) << "the whole entry, types kept";
    for (auto key : keys) {
        SCOPED_TRACE(std::string(key));
        const auto single = registry.property(*entry, key);
        const auto it = one->properties.find(key);
        // Presence must agree before either side is dereferenced. For NoSuchKey both are absent
        // and there is no value to compare.
        ASSERT_EQ(it != one->properties.end(), single.has_value());
        if (single) {
            EXPECT_EQ(it->second, *single);
        }
    }
    // Three keys were asked for and two exist, ChargingOverride and IsCharging.
    EXPECT_EQ(one->properties.size(), 2u) << "only the named keys the entry has";
}

TEST_F(SimBatchedReads, TheFirstServiceFailsAsItsOneByOneReadsDo) {
    auto& registry = iokit::registry();
    const std::vector<std::string_view> keys = {"ChargingOverride"};
    ctl({"fault", "unreadable-properties", "on"});
    // The same fault gives two outcomes. Reading the whole entry fails outright, while reading by
    // name still finds the service and returns an empty dictionary.
    EXPECT_FALSE(registry.firstServiceProperties(iokit::kSmartBatteryClass, {})) << "the whole entry cannot be read";
    auto named = registry.firstServiceProperties(iokit::kSmartBatteryClass, keys);
    ASSERT_TRUE(named) << "a key that cannot be read is missing, the service still found";
    EXPECT_TRUE(named->properties.empty());
    // Cleared before the next fault goes on, so that the failures below come from the missing
    // battery alone.
    ctl({"fault", "unreadable-properties", "off"});
    ctl({"fault", "no-battery", "on"});
    EXPECT_FALSE(registry.firstServiceProperties(iokit::kSmartBatteryClass, keys));
    EXPECT_FALSE(registry.firstServiceProperties(iokit::kSmartBatteryClass, {}));
    EXPECT_FALSE(registry.firstServiceProperties("NoSuchClass", keys));
    ctl({"fault", "no-battery", "off"});
    EXPECT_TRUE(registry.firstServiceProperties(iokit::kSmartBatteryClass, keys)) << "matched afresh each time";
}

// The defaults for a backend without batches: a match then reads, each call one by one, so an
// entry that goes between the match and its reads reads as the single calls would.
class VanishingRegistry final : public iokit::Registry {
public:
    int matches = 0, reads = 0;
    bool goneAfterMatch = false;
    bool present = true;

    // The entry is put in the answer before it is marked as gone, so with goneAfterMatch the
    // caller receives id 7 and then finds every later read failing.
    Result<std::vector<iokit::EntryId>> matchingServices(std::string_view) override {
        ++matches;
        std::vector<iokit::EntryId> found;
        if (present) found.push_back(7);
        if (goneAfterMatch) present = false;
        return found;
    }
    // The read is counted before the presence check, so failed reads count too. property() is not
    // overridden, and the expected count of one read per key shows that named reads arrive here as
    // well.
    Result<Dictionary> properties(iokit::EntryId) override {
        ++reads;
        if (!present) return makeError("the entry is gone");
        return Dictionary{{"A", 1}, {"B", "two"}};
    }
    std::optional<iokit::EntryId> parent(iokit::EntryId) override { return std::nullopt; }
    std::vector<iokit::EntryId> children(iokit::EntryId) override { return {}; }
    std::optional<std::string> className(iokit::EntryId) override { return std::nullopt; }
    Result<std::unique_ptr<iokit::UserClient>> open(iokit::EntryId, std::uint32_t) override {
        return makeError("no user client");
    }
};

TEST(RegistryDefaults, TheFirstServiceIsAMatchThenItsReads) {
    const std::vector<std::string_view> keys = {"A", "C", "B"};
    struct Case {
        const char* name;
        bool present;
        bool goneAfterMatch;
        bool wholeFound;
        // Zero and SIZE_MAX differ: zero means the service was found but none of its keys could be
        // read, as when the entry goes after the match.
        std::size_t namedFound;  // keys found; SIZE_MAX: no service
    };
    const Case cases[] = {
        {"present", true, false, true, 2},
        {"none matches", false, false, false, SIZE_MAX},
        {"gone between the match and the reads", true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each form gets its own registry, because a match can change the state: with a shared
        // one, the entry would already be gone when the second form looked for it.
        VanishingRegistry whole, named;
        whole.present = named.present = c.present;
        whole.goneAfterMatch = named.goneAfterMatch = c.goneAfterMatch;
        auto all = whole.firstServiceProperties("Any", {});
        EXPECT_EQ(static_cast<bool>(all), c.wholeFound);
        if (all) {
            EXPECT_EQ(Value(all->properties), Value(Dictionary{{"A", 1}, {"B", "two"}}));
        }
        auto some = named.firstServiceProperties("Any", keys);
        ASSERT_EQ(static_cast<bool>(some), c.namedFound != SIZE_MAX);
        if (some) {
            EXPECT_EQ(some->properties.size(), c.namedFound);
        }
        EXPECT_EQ(named.matches, 1) << "one match";
        // In the vanishing case this is still 3, as a failed read does not stop the keys after it.
        // With no match there is nothing to read, hence 0.
        EXPECT_EQ(named.reads, c.present ? 3 : 0) << "one read per key";
    }
}

class CountingClient final : public iokit::UserClient {
public:
    int calls = 0;
    iokit::IOReturn callStructMethod(std::uint32_t selector, std::span<const std::uint8_t> input,
                                     std::span<std::uint8_t> output) override {
        // Counted before any check, so a call that fails is included in the number.
        ++calls;
        if (selector != smcio::kStructSelector) return iokit::kIOReturnUnsupported;
        if (input[smcio::kOffsetKey] == 'X') return iokit::kIOReturnError;
        std::copy(input.begin(), input.end(), output.begin());
        // The command is echoed as the result, which lets the test tell which request a reply
        // belongs to: command 5 comes back as result 5.
        output[smcio::kOffsetResult] = input[smcio::kOffsetCommand];
        return iokit::kIOReturnSuccess;
    }
    iokit::IOReturn callScalarMethod(std::uint32_t, std::span<const std::uint64_t>, std::vector<std::uint64_t>*,
                                     std::uint32_t) override {
        return iokit::kIOReturnUnsupported;
    }
};

TEST(UserClientDefaults, ARunOfStructCallsIsEachCallInTurn) {
    CountingClient client;
    std::vector<smcio::CallRecord> requests = {record("AAAA", 5), record("BBBB", 9), record("CCCC", 6)};
    // The key becomes the plain number of the character, whose low byte is what the client finds
    // at kOffsetKey and answers with an error.
    requests[1].setKey('X');  // this call fails at the client, the others go on
    const auto replies = smcio::callAll(client, requests);
    EXPECT_EQ(client.calls, 3);
    ASSERT_EQ(replies.size(), 3u);
    ASSERT_TRUE(replies[0]);
    EXPECT_EQ(replies[0]->result(), 5);
    // The failure keeps its place in the list, so replies still line up with requests and the
    // third one is found at index 2.
    EXPECT_FALSE(replies[1]);
    ASSERT_TRUE(replies[2]);
    EXPECT_EQ(replies[2]->result(), 6);
    EXPECT_TRUE(smcio::callAll(client, {}).empty());
    EXPECT_EQ(client.calls, 3) << "no calls, no call";
}

}  // namespace
