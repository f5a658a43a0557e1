/*
 * Exercises the settings storage from raw bytes up to the settings store: property list and JSON
 * conversion, whole-file reads and writes, the defaults domains with their retries, and the paths
 * they live at. Damaged or unusual binary lists are assembled byte by byte by small helpers, and
 * the parser must either refuse them with a telling message or read them exactly. The defaults
 * tests run in a sandboxed home and write through a store, drop the stores held in memory with
 * resetAll(), then reopen the domain to see what really reached the disk. Failed writes are
 * provoked by blocking the file's place or filling its file system, while a virtual clock drives
 * the retries.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/defaults_write_retry.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "tests/support/sandbox.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// One value of each kind, with both 64-bit extremes and text outside ASCII. The numbers are picked
// so that equality can be exact after a round trip: -0.125 is a power of two, and the date has
// whole seconds because the XML form drops fractions. A fractional date here would break the round
// trips that go through XML.
Value everyType() {
    return Value(Dictionary{
        {"bool", Value(true)},
        {"negative", Value(std::int64_t{-42})},
        {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
        {"double", Value(-0.125)},
        {"text", Value("充电上限 80%")},
        {"data", Value(Data{0, 1, 254, 255})},
        {"date", Value(dateFromReferenceSeconds(789012345.0))},
        {"array", Value(Array{Value(1), Value("two"), Value(Array{})})},
        {"dictionary", Value(Dictionary{{"nested", Value(false)}})},
    });
}

// Fills the text from its last byte backwards, taking the low eight bits of `v` each time:
// bigEndian(258, 4) gives 00 00 01 02. Bytes that do not fit in `width` are dropped silently, so
// callers choose a width that holds their largest value.
std::string bigEndian(std::uint64_t v, int width) {
    std::string out(static_cast<std::size_t>(width), '\0');
    for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return out;
}

// A binary property list of the given encoded objects, object 0 the root, with one-byte
// offsets and references (so at most 255 bytes of objects).
std::string binaryPlist(const std::vector<std::string>& objects) {
    // The eight header bytes count towards the offsets, so the first object sits at offset 8. For
    // dictionaryOf(kAsciiKey, "\x09") the objects take 3, 2 and 1 bytes: the offsets are 8, 11 and
    // 13, and the table starts at 14.
    std::string out = "bplist00";
    std::string table;
    for (const auto& object : objects) {
        table += static_cast<char>(out.size());
        out += object;
    }
    // Taken before the table is appended, because the trailer has to point at the table's first
    // byte.
    const std::size_t tableOffset = out.size();
    out += table;
    // The trailer is always 32 bytes: six unused, the width of an offset, the width of a
    // reference, then the object count, the root's index and the table's position in eight bytes
    // each.
    out +=
        std::string(6, '\0') + "\x01\x01" + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(tableOffset, 8);
    return out;
}

// Marker 0x33 announces a date, stored as the eight bytes of a double, highest byte first. Copying
// the bits with memcpy keeps values such as NaN and 1e300 unchanged, which the hostile cases
// depend on.
std::string dateObject(double referenceSeconds) {
    std::uint64_t bits;
    std::memcpy(&bits, &referenceSeconds, sizeof bits);
    return "\x33" + bigEndian(bits, 8);
}

// A one-entry dictionary: key object 1, value object 2.
std::string dictionaryOf(const std::string& key, const std::string& value) {
    // 0xD1 is a dictionary with one entry. The two bytes after it are references, first to the key
    // and then to the value, so the order of the objects in this list matters.
    return binaryPlist({"\xD1\x01\x02", key, value});
}

// 0x51 marks ASCII text of length one. The escape ends by itself before "k", which is not a
// hexadecimal digit.
const std::string kAsciiKey = "\x51k";

std::string repeated(std::string_view text, int times) {
    std::string out;
    // Reserving first avoids repeated growth: 200000 times "<array>" is already 1.4 MB.
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Arrays each holding the next, `depth` deep (1.6 MB for 200000: libplist's recursive reader
// overflowed the stack on it).
std::string deepBinaryList(std::uint64_t depth) {
    // Offsets take four bytes and references three, because 200000 objects fit neither width in
    // two bytes. Every array but the innermost is 0xA1 plus a reference, four bytes in all, so
    // object i starts at 8 + 4i. `depth` must be at least 1, or there would be no root object.
    std::string out = "bplist00", table;
    for (std::uint64_t i = 0; i < depth; ++i) {
        table += bigEndian(out.size(), 4);
        // The last array is 0xA0, an empty one, which ends the chain; each earlier one refers to
        // the object right after it.
        out += i + 1 < depth ? "\xA1" + bigEndian(i + 1, 3) : std::string("\xA0");
    }
    const std::size_t tableOffset = out.size();
    return out + table + std::string(6, '\0') + "\x04\x03" + bigEndian(depth, 8) + bigEndian(0, 8) +
           bigEndian(tableOffset, 8);
}

fs::path fuzzRegressions() {
    return VOLTARO_FUZZ_REGRESSIONS;
}

}  // namespace

// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `error` is matched as a substring, which leaves the rest of the message free to change but still
// proves that the input was refused for the expected reason.
struct HostileListCase {
    const char* name;
    std::string bytes;
    const char* error;  // a part of the error text
};

// gtest finds this through the argument's type, so it has to stay in the same namespace as
// HostileListCase. Printing the name alone keeps inputs of more than a megabyte out of the test
// output.
void PrintTo(const HostileListCase& c, std::ostream* os) {
    *os << c.name;
}

class PlistHostile : public ::testing::TestWithParam<HostileListCase> {};

// Each of these aborted the program inside libplist, converted out of range, or lost data
// silently; each must now be an error that the caller can act on (move the file aside).
TEST_P(PlistHostile, IsAnErrorNotAnAbort) {
    auto parsed = plist::parse(GetParam().bytes);
    ASSERT_FALSE(parsed) << parsed->debugDescription();
    EXPECT_NE(parsed.errorMessage().find(GetParam().error), std::string::npos) << parsed.errorMessage();
}

// Bytes holding a NUL are built with an explicit length, since a plain literal would end at the
// first zero. The literals are also split after an escape when the next letter is a hexadecimal
// digit: "\x00a" in one piece would be a single escape. In LongUtf16TextWithNul, 0x6F 0x10 0x10
// declares 16 UTF-16 units, and 30 letters plus two zero bytes are exactly 32 bytes, so the length
// is right and only the NUL is wrong. TextLengthPastTheObjects declares 127 bytes and supplies
// four.
INSTANTIATE_TEST_SUITE_P(
    Table, PlistHostile,
    ::testing::Values(
        HostileListCase{"CraftedUtf16StringWithNul",
                        *files::readFile(fuzzRegressions() / "plist/crafted-utf16-nul-string.bplist"), "NUL"},
        HostileListCase{"Utf16KeyWithNul",
                        dictionaryOf(std::string("\x62\x00"
                                                 "a"
                                                 "\x00\x00",
                                                 5),
                                     "\x09"),
                        "NUL"},
        HostileListCase{"AsciiKeyCutAtNul",
                        dictionaryOf(std::string("\x53"
                                                 "a"
                                                 "\x00"
                                                 "b",
                                                 4),
                                     "\x09"),
                        "NUL"},
        HostileListCase{"LongUtf16TextWithNul",
                        binaryPlist({"\x6F\x10\x10" + std::string(30, 'a') + std::string("\x00\x00", 2)}), "NUL"},
        HostileListCase{"XmlWithNulByte",
                        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a\0b</key><true/>"
                                    "</dict></plist>",
                                    83),
                        "NUL"},
        HostileListCase{"AsciiTextNotUtf8", *files::readFile(fuzzRegressions() / "plist/ascii-text-not-utf8.bplist"),
                        "UTF-8"},
        HostileListCase{"DateFarOutsideTheClock", dictionaryOf(kAsciiKey, dateObject(1e300)), "date"},
        HostileListCase{"DateJustOutsideTheClock", dictionaryOf(kAsciiKey, dateObject(8.1e9)), "date"},
        HostileListCase{"DateNaN", dictionaryOf(kAsciiKey, dateObject(std::nan(""))), "date"},
        HostileListCase{"TextLengthPastTheObjects", binaryPlist({"\x5F\x10\x7F" + std::string(4, 'a')}), "text"},
        HostileListCase{"OffsetTablePastTheEnd",
                        std::string("bplist00\x09", 9) + std::string(6, '\0') + "\x01\x01" + bigEndian(1, 8) +
                            bigEndian(0, 8) + bigEndian(4096, 8),
                        "offset table"},
        HostileListCase{"SharedArraysExpandingToATrillionNodes",
                        *files::readFile(fuzzRegressions() / "plist/shared-arrays-expand-to-a-trillion.bplist"),
                        "shares its objects"},
        HostileListCase{"ArrayHoldingItself", binaryPlist({std::string("\xA1\x00", 2)}), "refers to itself"},
        HostileListCase{"BinaryNestedTwoHundredThousandDeep", deepBinaryList(200000), "nested too deeply"},
        HostileListCase{"XmlNestedTwoHundredThousandDeep",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\">" + repeated("<array>", 200000) +
                            repeated("</array>", 200000) + "</plist>",
                        "nested too deeply"},
        HostileListCase{"NestedDeeperThanTheLimit",
                        [] {
                            std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
                            // The depth comes from the parser's own constant, so this case stays
                            // just past the limit if the limit changes. The two cases before it
                            // are far deeper and guard the stack rather than the exact bound.
                            for (int i = 0; i < plist::kMaxNestingDepth + 2; ++i) xml += "<array>";
                            for (int i = 0; i < plist::kMaxNestingDepth + 2; ++i) xml += "</array>";
                            return xml + "</plist>";
                        }(),
                        "nested"}),
    [](const auto& info) { return std::string(info.param.name); });

// The edges here pair with the hostile table: 7.99e9 seconds after the reference date must be
// read, while 8.1e9 must be refused.
TEST(PlistTest, DatesReadAsStoredWhereTheOldGetterTruncated) {
    struct Case {
        const char* name;
        double referenceSeconds;
    };
    // Before 2001 with a fraction (the getter dropped the sign), after 2069 (past 32 bits), and
    // the edges of what a Date holds.
    for (const Case& c : {Case{"quarter second before 2001", -0.25}, Case{"1990 and a half", -346723199.5},
                          Case{"2100", 3124137600.0}, Case{"earliest", -7.99e9}, Case{"latest", 7.99e9}}) {
        // The date goes in as raw bits and not through plist::serialize(), so a mistake shared by
        // writer and reader cannot cancel itself out.
        auto parsed = plist::parse(dictionaryOf(kAsciiKey, dateObject(c.referenceSeconds)));
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.errorMessage();
        ASSERT_TRUE((*parsed)["k"].isDate()) << c.name;
        EXPECT_EQ(*(*parsed)["k"].datePtr(), dateFromReferenceSeconds(c.referenceSeconds)) << c.name;
    }
}

TEST(PlistTest, LongTextsSharedObjectsAndUidsPassTheChecks) {
    // Both texts are longer than 14 characters, the most that a binary marker byte can count.
    // Their lengths are therefore stored as a separate integer, and 300 needs two bytes for it.
    // The Chinese text is stored as UTF-16, where the length counts units and not bytes.
    const std::string ascii(300, 'x');
    const std::string chinese = "充电上限已设置为百分之八十，放电到限制后直通供电，睡眠前停止充电";  // 31 characters
    const Value list(Dictionary{{ascii, Value(ascii)}, {chinese, Value(chinese)}});
    for (auto format : {plist::Format::Binary, plist::Format::Xml}) {
        auto bytes = plist::serialize(list, format);
        ASSERT_TRUE(bytes);
        auto back = plist::parse(*bytes);
        ASSERT_TRUE(back) << back.errorMessage();
        EXPECT_EQ(*back, list);
    }
    // libplist writes equal keys and values once and refers to them from every dictionary.
    Array records;
    // There are 2000 records but only seven different ones, as `index` runs from 0 to 6. The check
    // that refuses shared arrays growing to a trillion nodes must let this ordinary amount of
    // sharing through.
    for (int i = 0; i < 2000; ++i)
        records.push_back(Value(Dictionary{{"name", Value("CH0B")}, {"value", Value(2)}, {"index", Value(i % 7)}}));
    auto shared = plist::serialize(Value(records), plist::Format::Binary);
    ASSERT_TRUE(shared);
    auto sharedBack = plist::parse(*shared);
    ASSERT_TRUE(sharedBack) << sharedBack.errorMessage();
    EXPECT_EQ(*sharedBack, Value(records));
    // 0x80 marks a UID one byte long, and 0x2A is 42.
    auto uid = plist::parse(dictionaryOf(kAsciiKey, "\x80\x2A"));
    ASSERT_TRUE(uid) << uid.errorMessage();
    EXPECT_EQ((*uid)["k"], Value(Dictionary{{"CF$UID", Value(42)}})) << "the form XML archives write";
}

// A UID reads as a dictionary, one level more than the binary list shows: a UID innermost in
// 512 nested arrays would parse and then be refused when written back and read again.
TEST(PlistTest, AUidCountsTheLevelItReadsAsSoWhatParsesReadsBackInBothFormats) {
    // Builds `arrays` nested arrays around one UID, with two-byte offsets and references. For two
    // arrays the objects start at 8, 11 and 14, the UID takes two bytes, and the offset table
    // follows at 16.
    auto nestedAroundUid = [](int arrays) {
        std::string objects, offsets;
        for (int i = 0; i <= arrays; ++i) {
            offsets += bigEndian(8 + objects.size(), 2);
            objects += i < arrays ? "\xA1" + bigEndian(static_cast<std::uint64_t>(i + 1), 2) : std::string("\x80\x2A");
        }
        return "bplist00" + objects + offsets + std::string(6, '\0') + "\x02\x02" +
               bigEndian(static_cast<std::uint64_t>(arrays + 1), 8) + bigEndian(0, 8) +
               bigEndian(8 + objects.size(), 8);
    };
    for (int arrays : {plist::kMaxNestingDepth - 1, plist::kMaxNestingDepth}) {
        SCOPED_TRACE(std::to_string(arrays) + " arrays");
        auto parsed = plist::parse(nestedAroundUid(arrays));
        // Only the deeper of the two lists may be refused, and only for its depth. Whatever does
        // parse has to survive the round trip below in both formats.
        if (!parsed) {
            EXPECT_EQ(arrays, plist::kMaxNestingDepth) << parsed.errorMessage();
            EXPECT_NE(parsed.errorMessage().find("nested too deeply"), std::string::npos) << parsed.errorMessage();
            continue;
        }
        for (auto format : {plist::Format::Binary, plist::Format::Xml}) {
            auto bytes = plist::serialize(*parsed, format);
            ASSERT_TRUE(bytes) << bytes.errorMessage();
            auto back = plist::parse(*bytes);
            ASSERT_TRUE(back) << back.errorMessage();
            EXPECT_EQ(*back, *parsed);
        }
    }
    // The loop accepts either outcome at the limit, so this saved input pins down the refusal
    // itself.
    EXPECT_FALSE(plist::parse(*files::readFile(fuzzRegressions() / "plist/uid-innermost-of-512-arrays.bplist")));
}

TEST(PlistTest, WhatAListCannotCarryIsASerializeError) {
    struct Case {
        const char* name;
        Value value;
    };
    // Keys and values are both covered. 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot
    // continue one; ED A0 80 has the shape of a three-byte sequence but encodes a surrogate, which
    // UTF-8 forbids.
    const Case cases[] = {
        {"text with NUL", Value(Dictionary{{"k", Value(std::string("a\0b", 3))}})},
        {"key with NUL", Value(Dictionary{{std::string("a\0b", 3), Value(1)}})},
        {"text not UTF-8", Value(Array{Value(std::string("\xC3\x28"))})},
        {"key not UTF-8", Value(Dictionary{{std::string("\xED\xA0\x80"), Value(1)}})},  // a surrogate
    };
    for (const auto& c : cases) {
        for (auto format : {plist::Format::Xml, plist::Format::Binary})
            EXPECT_FALSE(plist::serialize(c.value, format)) << c.name;
    }
}

// The two values around 2147483648 lie just past either end of a signed 32-bit count. The
// fractions test that the binary format keeps the whole double.
TEST(PlistTest, DatesOfAnyYearAClockHoldsRoundTrip) {
    // libplist's own date constructor takes 32-bit whole seconds: 1933 to 2069 only.
    for (double seconds : {-0.25, 2147483648.5, -2147483649.75, 7.99e9, -7.99e9, 0.000001}) {
        const Value date(dateFromReferenceSeconds(seconds));
        auto binary = plist::serialize(Value(Array{date}), plist::Format::Binary);
        ASSERT_TRUE(binary) << seconds;
        EXPECT_EQ(plist::parse(*binary)->at(0), date) << seconds;
        // XML keeps whole seconds, cut toward 2001.
        auto xml = plist::serialize(Value(Array{date}), plist::Format::Xml);
        ASSERT_TRUE(xml) << seconds;
        // Truncation goes towards zero, which differs from rounding down before 2001:
        // -2147483649.75 becomes -2147483649, not -2147483650.
        EXPECT_EQ(plist::parse(*xml)->at(0), Value(dateFromReferenceSeconds(std::trunc(seconds)))) << *xml;
    }
}

TEST(PlistTest, EveryTypeRoundTripsInBothFormats) {
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto bytes = plist::serialize(everyType(), format);
        ASSERT_TRUE(bytes);
        auto back = plist::parse(*bytes);
        ASSERT_TRUE(back) << back.errorMessage();
        EXPECT_EQ(*back, everyType()) << back->debugDescription();
    }
}

TEST(PlistTest, GarbageIsAnErrorNotACrash) {
    // Each input fails at a different stage: nothing at all, no known format, XML that ends inside
    // a dictionary, and a binary header with too few bytes left for a trailer.
    for (std::string_view bad :
         {"", "not a plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "bplist00\x01\x02"}) {
        EXPECT_FALSE(plist::parse(bad)) << bad;
    }
}

TEST(JsonTest, ValueBridgeKeepsIntegersExactAndDataBinary) {
    Value v = everyType();
    auto j = json::toJson(v);
    EXPECT_TRUE(j["int64 max"].is_number_integer());
    // Every key, in the dictionary's order, nested ones too.
    ASSERT_EQ(j.size(), v.dictionaryPtr()->size());
    // The two containers are walked side by side, so a key missing from the JSON or in another
    // place fails at its own position.
    auto key = j.begin();
    for (const auto& [k, item] : *v.dictionaryPtr()) EXPECT_EQ((key++).key(), k);
    const Value nested(Dictionary{{"b", Dictionary{{"z", 1}, {"a", Array{Value(2), Value("x")}}}}, {"a", -3}});
    // "b" is put in before "a" above, yet "a" is expected first, and inside "b" the same holds for
    // "z". Keys therefore come out sorted at every level, not in the order they were added.
    EXPECT_EQ(json::dump(json::toJson(nested)), R"({"a":-3,"b":{"a":[2,"x"],"z":1}})");
    EXPECT_EQ(json::fromJson(json::toJson(nested)), nested);
    auto back = json::fromJson(j);
    // A double represents every integer only up to 2^53, so the largest 64-bit value would change
    // if the bridge went through floating point.
    EXPECT_EQ(back["int64 max"], v["int64 max"]);
    EXPECT_EQ(back["data"], v["data"]);
    auto packed = json::fromMessagePack(json::toMessagePack(j));
    ASSERT_TRUE(packed);
    EXPECT_EQ(json::fromJson(*packed)["text"].stringValue(), "充电上限 80%");
    EXPECT_FALSE(json::parse("{oops"));
    // 0xC1 is the one leading byte that MessagePack never assigns, so it cannot start a valid
    // message.
    EXPECT_FALSE(json::fromMessagePack("\xc1"));
}

class DefaultsTest : public ::testing::Test {
protected:
    // Kept in the base fixture so that it is built before the members of any derived fixture.
    // DefaultsRetryTest works out its file path in a member initializer, and that path must
    // already lie inside the sandbox.
    voltaro::testing::Sandbox sandbox;
};

TEST_F(DefaultsTest, EveryTypeRoundTripsThroughTheFile) {
    auto& d = UserDefaults::standard();
    const Value all = everyType();
    for (const auto& [key, value] : *all.dictionaryPtr()) ASSERT_TRUE(d.set(key, value));
    ASSERT_TRUE(fs::exists(paths::preferencesFile("com.voltaro.Voltaro")));
    // Without this the values would be compared with the store still in memory, and the file would
    // not be tested. After a reset the store is fetched again through standard() or domain() and
    // not through the earlier reference.
    UserDefaults::resetAll();
    auto& reloaded = UserDefaults::standard();
    EXPECT_EQ(Value(reloaded.snapshot()), everyType());
    EXPECT_EQ(reloaded.integer("int64 min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(reloaded.string("text"), "充电上限 80%");
}

TEST_F(DefaultsTest, TypedGettersBridgeLikeThePlatform) {
    auto& d = UserDefaults::domain("com.apple.menuextra.battery");
    ASSERT_TRUE(d.set("n", Value(3.9)));
    ASSERT_TRUE(d.set("s", Value("YES")));
    ASSERT_TRUE(d.set("num", Value("55")));
    // Reading converts without changing what is stored: 3.9 is cut to 3 as an integer and still
    // reads "3.9" as text. A missing key gives 0, false or no value, and text is not handed out as
    // data.
    EXPECT_EQ(d.integer("n"), 3);
    EXPECT_TRUE(d.boolean("s"));
    EXPECT_EQ(d.integer("num"), 55);
    EXPECT_EQ(d.string("n"), "3.9");
    EXPECT_EQ(d.integer("missing"), 0);
    EXPECT_FALSE(d.boolean("missing"));
    EXPECT_FALSE(d.string("missing"));
    EXPECT_FALSE(d.data("s"));
    ASSERT_TRUE(d.remove("n"));
    EXPECT_FALSE(d.contains("n"));
    EXPECT_TRUE(fs::exists(paths::preferencesFile("com.apple.menuextra.battery")));
}

TEST_F(DefaultsTest, OneStorePerDomainSoSingleKeyWritersNeverClobberEachOther) {
    auto& a = UserDefaults::standard();
    auto& b = UserDefaults::domain("com.voltaro.Voltaro");
    // Both names must lead to the same object. Two stores with their own copies would each write
    // the whole domain, and the second write would drop the key saved by the first.
    EXPECT_EQ(&a, &b);
    ASSERT_TRUE(a.set("chargeLimit", Value(80)));
    ASSERT_TRUE(b.set("overheatThreshold", Value(40)));
    UserDefaults::resetAll();
    EXPECT_EQ(UserDefaults::standard().integer("chargeLimit"), 80);
    EXPECT_EQ(UserDefaults::standard().integer("overheatThreshold"), 40);
}

TEST_F(DefaultsTest, CorruptFileIsMovedAsideAndTheDomainStartsEmpty) {
    fs::path file = paths::preferencesFile("com.voltaro.Voltaro");
    fs::create_directories(file.parent_path());
    // The text ends in the middle of a number, so a reader that salvaged the beginning could come
    // up with a limit of 8. The domain has to start empty instead.
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>chargeLimit</key><integer>8";
    std::ofstream(file) << garbage;
    // Capturing starts before the domain is opened, because the message is logged while the file
    // is being loaded.
    LogCapture log;
    auto& d = UserDefaults::standard();
    EXPECT_TRUE(d.snapshot().empty());
    EXPECT_TRUE(log.contains("[UserDefaults] domain com.voltaro.Voltaro unreadable"));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(e.path());
    // Exactly one copy is set aside, with its bytes unchanged, so the user's damaged settings can
    // still be recovered by hand.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*files::readFile(aside[0]), garbage);
    ASSERT_TRUE(d.set("chargeLimit", Value(75)));
    UserDefaults::resetAll();
    EXPECT_EQ(UserDefaults::standard().integer("chargeLimit"), 75);
}

// A write that cannot land (the file's place taken by a folder, or a full disk) keeps the value
// in memory and is tried again, backing off, until it lands; the failure is logged once.
class DefaultsRetryTest : public DefaultsTest {
protected:
    VirtualRuntime runtime;
    // Declared after `runtime`, because it is built on that runtime's main queue and has to be
    // destroyed before it. Retries run on virtual time, so waiting a minute costs the test
    // nothing.
    DefaultsWriteRetry retry{runtime.main()};
    const fs::path file = paths::preferencesFile("com.voltaro.Voltaro");

    // Reads the file directly and not through the store, which would answer with the unsaved
    // value. A missing or unreadable file, a wrong top level and an absent key all give -1, which
    // no test here uses as a limit.
    std::int64_t limitOnDisk() const {
        auto bytes = files::readFile(file);
        if (!bytes) return -1;
        auto root = plist::parse(*bytes);
        if (!root || !root->isDictionary()) return -1;
        auto it = root->dictionaryPtr()->find("chargeLimit");
        return it == root->dictionaryPtr()->end() ? -1 : it->second.intValue();
    }

    // Sets the limit while writes fail, lets `failingFor` pass, lets writes succeed again, and
    // returns how long after that the limit was on disk.
    Duration landsAfter(const std::function<void()>& block, const std::function<void()>& unblock,
                        Duration failingFor) {
        LogCapture log;
        block();
        auto& store = UserDefaults::standard();
        // This helper returns a value, so it can only use EXPECT: a failing ASSERT returns without
        // one and would not compile here.
        EXPECT_FALSE(store.set("chargeLimit", Value(85)));
        EXPECT_EQ(store.integer("chargeLimit"), 85) << "the value is kept while unsaved";
        EXPECT_TRUE(store.hasUnsavedChanges());
        // Time passes while writing is still impossible, so retries fail repeatedly and their
        // delays can grow. The single log line expected next shows that those further failures
        // stay quiet.
        runtime.advance(failingFor);
        EXPECT_EQ(log.count("saving the domain com.voltaro.Voltaro failed"), 1u) << "one line per streak";
        unblock();
        // Measured from the moment writing works again, so the result is the wait for the next
        // retry and leaves out `failingFor`. The 30 seconds below are virtual too and only bound a
        // retry that never comes.
        const MonoTime cameBack = runtime.now();
        EXPECT_TRUE(runtime.runUntil([&] { return limitOnDisk() == 85; }, std::chrono::seconds(30)))
            << "the limit never reached the disk";
        EXPECT_FALSE(store.hasUnsavedChanges());
        EXPECT_TRUE(log.contains("the domain com.voltaro.Voltaro is saved again"));
        EXPECT_FALSE(retry.retryPending()) << "retries stop once the domain is on disk";
        return runtime.now() - cameBack;
    }
};

TEST_F(DefaultsRetryTest, AWriteThatFailedLandsWithinEightSecondsOfTheDiskComingBack) {
    ASSERT_TRUE(UserDefaults::standard().set("chargeLimit", Value(80)));
    // rename() cannot replace a folder that holds something, even for root.
    auto block = [&] {
        // The file has to go first, since a folder cannot be created at a path that a regular file
        // occupies. The entry inside keeps the folder from being empty, which is also why
        // unblocking needs remove_all().
        fs::remove(file);
        fs::create_directories(file / "taken");
    };
    auto unblock = [&] { fs::remove_all(file); };
    // After the last failure the next try is at most one delay away, so the longest delay is also
    // the longest wait once the disk works.
    EXPECT_LE(landsAfter(block, unblock, std::chrono::seconds(65)), DefaultsWriteRetry::kLongestDelay);
}

// Every kind of write takes the same path: a change that cannot land is an error, stays in
// memory as unsaved and reaches the failure handler once; one that changes nothing writes nothing.
TEST_F(DefaultsTest, EachWriteThatCannotLandIsKeptUnsavedAndReportedOnce) {
    struct Case {
        const char* name;
        std::function<Status(UserDefaults&)> write;
        bool changes;
        // Empty means that the key is gone from memory, as after a removal or after setting an
        // empty Value.
        std::optional<std::int64_t> limitAfter;  // in memory
    };
    const Case cases[] = {
        {"set a new value", [](UserDefaults& d) { return d.set("chargeLimit", Value(90)); }, true, 90},
        {"set the same value", [](UserDefaults& d) { return d.set("chargeLimit", Value(80)); }, false, 80},
        {"set none", [](UserDefaults& d) { return d.set("chargeLimit", Value()); }, true, std::nullopt},
        {"remove a key", [](UserDefaults& d) { return d.remove("chargeLimit"); }, true, std::nullopt},
        {"remove a missing key", [](UserDefaults& d) { return d.remove("missing"); }, false, 80},
        {"remove all", [](UserDefaults& d) { return d.removeAll(); }, true, std::nullopt},
    };
    const fs::path file = paths::preferencesFile("com.voltaro.Voltaro");
    int failures = 0;
    UserDefaults::setWriteFailureHandler([&] { ++failures; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no store in memory and no file, so an unsaved change from one case
        // cannot leak into the next.
        UserDefaults::resetAll();
        fs::remove_all(file);
        auto& store = UserDefaults::standard();
        ASSERT_TRUE(store.set("chargeLimit", Value(80)));
        // rename() cannot replace a folder that holds something, even for root.
        fs::remove(file);
        fs::create_directories(file / "taken");
        // Reset after the setup so that only the write under test is counted.
        failures = 0;
        const Status status = c.write(store);
        // The file's place is blocked for every case, so a write that succeeds proves that nothing
        // was attempted. Setting 80 over 80 and removing a missing key succeed for that reason.
        EXPECT_EQ(status.ok(), !c.changes);
        EXPECT_EQ(failures, c.changes ? 1 : 0);
        EXPECT_EQ(store.hasUnsavedChanges(), c.changes);
        const auto limit = store.object("chargeLimit");
        EXPECT_EQ(limit ? std::optional(limit->intValue()) : std::nullopt, c.limitAfter);
        fs::remove_all(file);
        // With the place free again, a flush succeeds whether or not there is anything to save. In
        // the unchanged cases it has nothing to write, so a file is expected only after a real
        // change.
        EXPECT_TRUE(store.flush());
        EXPECT_FALSE(store.hasUnsavedChanges());
        EXPECT_EQ(failures, c.changes ? 1 : 0) << "a flush that lands reports nothing";
        if (c.changes) {
            EXPECT_TRUE(fs::is_regular_file(file)) << "the flush wrote the change";
        }
    }
    // The handler holds a reference to the local counter, so it is taken off before the counter
    // goes out of scope.
    UserDefaults::setWriteFailureHandler(nullptr);
    UserDefaults::resetAll();
}

TEST_F(DefaultsRetryTest, TheLastTryAtQuitWritesWhatAFullDiskKept) {
    ASSERT_TRUE(UserDefaults::standard().set("chargeLimit", Value(80)));
    fs::remove(file);
    fs::create_directories(file / "taken");
    EXPECT_FALSE(UserDefaults::standard().set("chargeLimit", Value(90)));
    EXPECT_FALSE(retry.flushNow());
    fs::remove_all(file);
    // The virtual clock has not moved since the failed write, so no timed retry can have saved the
    // value: it lands through this call alone.
    EXPECT_TRUE(retry.flushNow());
    EXPECT_EQ(limitOnDisk(), 90);
}

// Making all mounts private, recursively, stops the mount below from spreading to the rest of the
// system. Without root or a separate mount namespace the test is skipped, as it would otherwise
// mount over a folder for every process.
TEST_F(DefaultsRetryTest, OnAFullTmpfsHomeTheLimitLandsOnceSpaceComesBack) {
    // A private mount namespace, so the small file system never outlives this test's process.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "needs root and a mount namespace of its own for a full tmpfs";
    }
    const fs::path folder = file.parent_path();
    fs::create_directories(folder);
    // Mounted before the first save, so the file holding 80 is inside the small file system and
    // competes with the filler for its 64 KiB.
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    ASSERT_TRUE(UserDefaults::standard().set("chargeLimit", Value(80)));
    const fs::path filler = folder / "filler";
    auto block = [&] {
        std::ofstream out(filler, std::ios::binary);
        const std::string chunk(4096, 'x');
        // Runs until a write is refused, which leaves no room for a new copy of the settings. The
        // file with 80 stays in place meanwhile, so landsAfter() has to wait for 85 and not merely
        // for a readable file.
        while (out.write(chunk.data(), chunk.size())) {
        }
    };
    auto unblock = [&] { fs::remove(filler); };
    EXPECT_LE(landsAfter(block, unblock, std::chrono::seconds(65)), std::chrono::seconds(10));
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST_F(DefaultsTest, ADateNoClockHoldsIsIgnoredLikeAWrongTypeAndTheFileStays) {
    const fs::path file = paths::preferencesFile("com.voltaro.Voltaro");
    fs::create_directories(file.parent_path());
    // Year 1 lies about 63 billion seconds before 2001, far beyond the roughly 8 billion that a
    // date can hold. The dates sit at the top level, in a dictionary inside a list and in a nested
    // dictionary, to show that the search goes all the way down.
    std::ofstream(file) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>chargeLimit</key><integer>77</integer>
<key>lastUpdateCheck</key><date>0001-01-01T00:00:00Z</date>
<key>tasks</key><array><dict><key>at</key><date>0001-06-01T00:00:00Z</date></dict></array>
<key>nested</key><dict><key>when</key><date>0001-01-01T00:00:00Z</date><key>kept</key><true/></dict>
</dict></plist>)";
    LogCapture log;
    auto& d = UserDefaults::standard();
    EXPECT_EQ(d.integer("chargeLimit"), 77);
    EXPECT_FALSE(d.contains("lastUpdateCheck"));
    EXPECT_EQ(d.object("tasks"), Value(Array{Value(Dictionary{})})) << "the entry holding the date goes, not the list";
    EXPECT_EQ(d.dictionary("nested"), (Dictionary{{"kept", Value(true)}}));
    // The three are `lastUpdateCheck`, `at` inside the list and `when` in the nested dictionary.
    // Everything beside them is kept.
    EXPECT_TRUE(log.contains("ignored 3 entries holding a date out of range"));
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << "nothing moved aside";
    EXPECT_FALSE(plist::parse(*files::readFile(file))) << "other readers still refuse the date";
}

TEST_F(DefaultsTest, AWriteIntoAMissingFolderFailsWhenTheFolderMustExist) {
    const fs::path dir = paths::home() / "Downloads";
    ASSERT_FALSE(fs::exists(dir));
    EXPECT_FALSE(files::writeAtomically(dir / "a.json", "{}", 0644, files::ParentFolders::mustExist));
    EXPECT_FALSE(fs::exists(dir)) << "no folder is made up";
    // By default missing parent folders are created, so this call makes the folder that the
    // stricter mode needs. The next write then succeeds and replaces "one".
    ASSERT_TRUE(files::writeAtomically(dir / "a.json", "one"));
    ASSERT_TRUE(files::writeAtomically(dir / "a.json", "two", 0644, files::ParentFolders::mustExist));
    EXPECT_EQ(*files::readFile(dir / "a.json"), "two");
}

TEST_F(DefaultsTest, NonDictionaryTopLevelCountsAsCorrupt) {
    fs::path file = paths::preferencesFile("com.voltaro.Voltaro");
    // A perfectly valid list, but with an array at the top where a domain needs a dictionary. It
    // is treated like a damaged file and removed from its place.
    ASSERT_TRUE(files::writeAtomically(file, *plist::serialize(Value(Array{Value(1)}))));
    LogCapture log;
    EXPECT_TRUE(UserDefaults::standard().snapshot().empty());
    EXPECT_FALSE(fs::exists(file));
}

// Valid property lists padded with white space to either side of the limit: the larger one is
// taken as damaged by its size alone.
TEST_F(DefaultsTest, FilesAboveFourMebibytesAreMovedAsideUnread) {
    fs::path file = paths::preferencesFile("com.voltaro.Voltaro");
    const std::string head =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>chargeLimit</key>"
        "<integer>75</integer></dict></plist>";
    // `size` must not be below the length of `head`, as the subtraction is unsigned and would
    // wrap. White space after the closing tag leaves the list valid, so only its size can decide
    // the outcome.
    auto padded = [&](std::uintmax_t size) { return head + std::string(size - head.size(), '\n'); };
    ASSERT_TRUE(files::writeAtomically(file, padded(UserDefaults::kMaximumFileBytes)));
    EXPECT_EQ(UserDefaults::standard().integer("chargeLimit"), 75) << "4 MiB exactly is read";
    // The next file is noticed only when the domain is opened again.
    UserDefaults::resetAll();

    ASSERT_TRUE(files::writeAtomically(file, padded(UserDefaults::kMaximumFileBytes + 1)));
    LogCapture log;
    EXPECT_TRUE(UserDefaults::standard().snapshot().empty());
    EXPECT_TRUE(log.contains("[UserDefaults] domain com.voltaro.Voltaro unreadable (larger than 4 MiB)"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DefaultsTest, SparseFileOfThreeHundredMebibytesIsMovedAsideWhole) {
    fs::path file = paths::preferencesFile("com.voltaro.Voltaro");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\"?>";
    // Extending a file this way adds a hole that reads as zeros, so file systems with sparse files
    // need almost no space for 300 MiB.
    fs::resize_file(file, std::uintmax_t{300} << 20);
    LogCapture log;
    EXPECT_TRUE(UserDefaults::standard().snapshot().empty());
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // The full size shows that the file was set aside as it was, neither shortened nor rewritten.
    EXPECT_EQ(fs::file_size(aside[0]), std::uintmax_t{300} << 20);
    ASSERT_TRUE(UserDefaults::standard().set("chargeLimit", Value(70)));
    EXPECT_LT(fs::file_size(file), 4096u) << "a fresh domain";
}

// The command line's "-KEY VALUE" pairs as macOS keeps them: text, bridged by the typed getters,
// in front of the stored domain and never written to it.
TEST_F(DefaultsTest, ArgumentDomainIsReadFirstAndNeverStored) {
    auto& d = UserDefaults::standard();
    ASSERT_TRUE(d.set("chargeLimit", Value(75)));
    ASSERT_TRUE(d.set("overheatThreshold", Value(40)));
    // A key with a single dash takes the next word as its value, even one that starts with a dash,
    // such as -1.5. "--version" is no key and does not swallow "-showDockIcon", which still gets
    // NO. "stray" belongs to no key and is passed over, and "-dangling" has no word left to take.
    UserDefaults::setArguments({"-AUTO_INSTALL_HELPER", "YES", "-chargeLimit", "90", "--version", "-showDockIcon", "NO",
                                "-NSDocumentRevisionsDebugMode", "-1.5", "stray", "-appearance", "dark", "-dangling"});
    struct Case {
        const char* key;
        std::optional<std::string> text;
        std::int64_t integer;
        double number;
        bool boolean;
    };
    // Each row reads one key through all the getters. "-1.5" gives -1 as an integer, cut towards
    // zero, and counts as true because it is not zero; "YES" is true yet 0 as a number. The stored
    // integer 40 also reads as the text "40".
    const Case cases[] = {
        {"AUTO_INSTALL_HELPER", "YES", 0, 0.0, true},
        {"chargeLimit", "90", 90, 90.0, true},
        {"showDockIcon", "NO", 0, 0.0, false},
        {"NSDocumentRevisionsDebugMode", "-1.5", -1, -1.5, true},
        {"appearance", "dark", 0, 0.0, false},
        {"overheatThreshold", "40", 40, 40.0, true},  // stored, no argument
        {"dangling", std::nullopt, 0, 0.0, false},    // a key without a value is no pair
        {"-version", std::nullopt, 0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.string(c.key), c.text);
        EXPECT_EQ(d.contains(c.key), c.text.has_value());
        EXPECT_EQ(d.integer(c.key), c.integer);
        EXPECT_DOUBLE_EQ(d.doubleValue(c.key), c.number);
        EXPECT_EQ(d.boolean(c.key), c.boolean);
    }
    EXPECT_EQ(d.object("chargeLimit"), Value("90")) << "text, as macOS keeps it";

    ASSERT_TRUE(d.set("chargeLimit", Value(85)));
    ASSERT_TRUE(d.remove("AUTO_INSTALL_HELPER"));
    EXPECT_EQ(d.integer("chargeLimit"), 90) << "the argument stays in front";
    EXPECT_TRUE(d.boolean("AUTO_INSTALL_HELPER")) << "removing touches the stored domain only";
    // Parsing the file directly gets round the arguments, which would hide the stored 85 behind
    // 90. The snapshot must agree with the file, so it leaves the arguments out as well.
    auto onDisk = plist::parse(*files::readFile(paths::preferencesFile("com.voltaro.Voltaro")));
    ASSERT_TRUE(onDisk.ok());
    EXPECT_EQ(*onDisk, Value(Dictionary{{"chargeLimit", Value(85)}, {"overheatThreshold", Value(40)}}));
    EXPECT_EQ(Value(d.snapshot()), *onDisk);

    // An empty list clears the arguments, and the stored values show through again without a
    // reload.
    UserDefaults::setArguments({});
    EXPECT_EQ(d.integer("chargeLimit"), 85);
    EXPECT_FALSE(d.contains("AUTO_INSTALL_HELPER"));
}

TEST_F(DefaultsTest, BoundedReadRefusesLargeFilesAndPipesUnread) {
    const fs::path file = sandbox.root() / "bounded.bin";
    ASSERT_TRUE(files::writeAtomically(file, std::string(1000, 'a')));
    // The limit is inclusive: 1000 bytes pass with a limit of 1000 and are refused at 999.
    EXPECT_EQ(files::readFile(file, 1000)->size(), 1000u);
    auto refused = files::readFile(file, 999);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.errorMessage().find("larger than 999 bytes"), std::string::npos) << refused.errorMessage();

    const fs::path pipe = sandbox.root() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto fromPipe = files::readFile(pipe, 1000);  // no writer: a blocking open would never return
    ASSERT_FALSE(fromPipe);
    EXPECT_NE(fromPipe.errorMessage().find("not a regular file"), std::string::npos);

    const fs::path large = sandbox.root() / "large.plist";
    std::ofstream(large) << "<?xml";
    fs::resize_file(large, plist::kMaxFileBytes + 1);
    EXPECT_FALSE(plist::readFile(large));
    // The message has to begin with "open", so a missing file can be told from one that was read
    // and refused.
    EXPECT_TRUE(plist::readFile(paths::preferencesFile("missing")).errorMessage().find("open") == 0);
}

TEST_F(DefaultsTest, KilledBetweenWriteAndRenameLeavesTheOldFileIntact) {
    fs::path file = sandbox.root() / "atomic" / "state.plist";
    ASSERT_TRUE(files::writeAtomically(file, "old contents"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The hook is set only in the child, so the parent's later writes are unaffected. SIGKILL
    // cannot be caught, so no cleanup runs between the finished temporary file and the rename.
    // Leaving through _exit() would skip the destructors, which could otherwise remove the sandbox
    // that the parent still uses.
    if (child == 0) {
        files::testing::setBeforeRenameHook([] { ::raise(SIGKILL); });
        (void)files::writeAtomically(file, std::string(1 << 20, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal proves that the hook was reached; a child that completed its write would
    // have exited normally.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(*files::readFile(file), "old contents");
    // Whatever the killed write left behind must not get in the way of the next one.
    ASSERT_TRUE(files::writeAtomically(file, "new contents"));
    EXPECT_EQ(*files::readFile(file), "new contents");
}

TEST_F(DefaultsTest, SandboxPathsFollowTheOverrides) {
    EXPECT_EQ(paths::preferencesFile("x"), sandbox.home() / "Library/Preferences/x.plist");
    EXPECT_EQ(paths::applicationSupport(), sandbox.home() / "Library/Application Support/Voltaro");
    EXPECT_EQ(paths::logsDir(), sandbox.home() / "Library/Logs/Voltaro");
    EXPECT_EQ(paths::launchAgentsDir(), sandbox.home() / "Library/LaunchAgents");
    EXPECT_EQ(paths::downloadsDir(), sandbox.home() / "Downloads");
    EXPECT_EQ(paths::desktopDir(), sandbox.home() / "Desktop");
    // Places shared by all users hang from the separate system root, while the ones above follow
    // the home folder.
    EXPECT_EQ(paths::systemApplicationSupport(), sandbox.systemRoot() / "Library/Application Support/Voltaro");
    EXPECT_EQ(paths::privilegedHelperToolsDir(), sandbox.systemRoot() / "Library/PrivilegedHelperTools");
    EXPECT_EQ(paths::launchDaemonsDir(), sandbox.systemRoot() / "Library/LaunchDaemons");
    // The leading slash has to be dropped before joining: with std::filesystem, an absolute
    // right-hand side replaces the left one, and the path would point at the real system.
    EXPECT_EQ(paths::systemPath("/Library/Preferences/com.apple.powerd.charging.plist"),
              sandbox.systemRoot() / "Library/Preferences/com.apple.powerd.charging.plist");
    EXPECT_EQ(paths::helperSocket(), sandbox.runtimeDir() / "com.voltaro.VoltaroHelper.sock");
    // With the override set, only the tool's file name is kept and looked up in that folder.
    sandbox.env().set("VOLTARO_TOOLS_DIR", "/opt/tools");
    EXPECT_EQ(paths::tool("/usr/bin/pmset"), fs::path("/opt/tools/pmset"));
    sandbox.env().unset("VOLTARO_TOOLS_DIR");
    EXPECT_EQ(paths::tool("/usr/bin/pmset"), fs::path("/usr/bin/pmset")) << "this test program is in no bundle";
}

TEST(PathsTest, ToolStandInsAreFoundBesideTheBundleOfTheProgram) {
    struct Case {
        const char* executable;
        std::optional<fs::path> tools;
    };
    // The tools folder lies beside the .app folder, however deep the program sits under Contents:
    // both programs in /work/build/Voltaro.app lead to /work/build/sim-tools. A program outside a
    // bundle, or directly in the .app folder without Contents, has none.
    const Case cases[] = {
        {"/work/build/Voltaro.app/Contents/MacOS/Voltaro", "/work/build/sim-tools"},
        {"/work/build/Voltaro.app/Contents/Library/LaunchDaemons/VoltaroHelper", "/work/build/sim-tools"},
        {"/opt/Voltaro.app/Contents/MacOS/Voltaro", "/opt/sim-tools"},
        {"/work/build/tests/test_platform", std::nullopt},
        {"/work/build/Voltaro.app/Voltaro", std::nullopt},
        {"/Library/PrivilegedHelperTools/com.voltaro.VoltaroHelper", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::installedToolsDir(c.executable), c.tools) << c.executable;
}
