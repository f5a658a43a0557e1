// A keyed archive opened for its top array is refused from the binary list's outline when the
// array is longer than the caller's bound, before the parse; the refusal must be exactly the one
// arrayMembers() makes after a full parse, never a stricter one.
#include "platform/keyed_archive.h"

#include <gtest/gtest.h>

#include "platform/plist.h"

namespace {

namespace archive = platform::keyed_archive;
namespace plist = platform::plist;
using platform::Array;
using platform::Dictionary;
using platform::Value;

Value uid(std::int64_t n) {
    return Value(Dictionary{{"CF$UID", Value(n)}});
}

// Objects: 0 "$null", 1 the root object with `members` under `membersKey`, 2 its class, 3 a
// member.
Value archiveOf(std::size_t members, const char* className = "NSArray", const char* membersKey = "NS.objects",
                Value top = uid(1)) {
    Array refs(members, uid(3));
    return Value(Dictionary{
        {"$archiver", Value("NSKeyedArchiver")},
        {"$top", Value(Dictionary{{"root", std::move(top)}})},
        {"$objects",
         Value(Array{Value("$null"), Value(Dictionary{{membersKey, Value(std::move(refs))}, {"$class", uid(2)}}),
                     Value(Dictionary{{"$classname", Value(className)}}), Value(Dictionary{{"$class", uid(2)}})})}});
}

std::string bytesOf(const Value& archive, plist::Format format = plist::Format::Binary) {
    auto bytes = plist::serialize(archive, format);
    EXPECT_TRUE(bytes) << bytes.errorMessage();
    return bytes ? *bytes : std::string();
}

// Whether the reader takes the root's members, within the bound, after a full parse.
bool membersRead(const platform::Result<archive::Reader>& reader, std::size_t bound) {
    if (!reader) return false;
    archive::Path path;
    auto root = reader->topObject("root", path);
    return root && reader->arrayMembers(*root, bound).ok();
}

TEST(KeyedArchiveTest, TheTopArrayBoundRefusesWhatReadingTheMembersWouldRefuseAndNothingElse) {
    constexpr std::size_t kBound = 4;
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
    };
    const Case cases[] = {
        {"at the bound", bytesOf(archiveOf(kBound)), true},
        {"one past the bound", bytesOf(archiveOf(kBound + 1)), false},
        {"far past the bound", bytesOf(archiveOf(5000)), false},
        {"an empty array", bytesOf(archiveOf(0)), true},
        {"a mutable array past the bound", bytesOf(archiveOf(kBound + 1, "NSMutableArray")), false},
        {"not an array, long members", bytesOf(archiveOf(kBound + 1, "ChargeCtrlPolicy")), false},
        {"long members under another key", bytesOf(archiveOf(kBound + 1, "NSArray", "NS.keys")), false},
        {"the root past the objects", bytesOf(archiveOf(kBound + 1, "NSArray", "NS.objects", uid(99))), false},
        {"the root not a reference", bytesOf(archiveOf(kBound + 1, "NSArray", "NS.objects", Value(1))), false},
        {"XML past the bound", bytesOf(archiveOf(kBound + 1), plist::Format::Xml), false},
        {"XML at the bound", bytesOf(archiveOf(kBound), plist::Format::Xml), true},
    };
    for (const auto& c : cases) {
        const bool parsedThenRead = membersRead(archive::Reader::open(std::string_view(c.bytes)), kBound);
        EXPECT_EQ(parsedThenRead, c.read) << c.name;
        EXPECT_EQ(membersRead(archive::Reader::openForTopArray(c.bytes, "root", kBound), kBound), parsedThenRead)
            << c.name;
    }
}

TEST(KeyedArchiveTest, AnArrayPastTheBoundIsRefusedFromTheOutlineAlone) {
    // The outline holds: a refusal that needs no parse is made even where the objects beyond
    // the root would not parse (a text that is not UTF-8 in the member).
    std::string bytes = bytesOf(archiveOf(8));
    const std::string name = "NSArray";
    const auto at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '\xff';
    EXPECT_FALSE(archive::Reader::open(std::string_view(bytes)).ok()) << "the damaged list does not parse";
    auto refused = archive::Reader::openForTopArray(bytes, "root", 4);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), "keyed archive: too many members");
    EXPECT_FALSE(archive::Reader::openForTopArray(bytes, "root", 8).ok()) << "within the bound the parse judges";
}

TEST(KeyedArchiveTest, TheOutlineAnswersWhatTheParseReads) {
    const Value list(Dictionary{{"ascii", Value(Array{Value(1), uid(7), Value("x")})}, {"ключ", Value(2)}});
    const std::string bytes = bytesOf(list);
    auto outline = plist::BinaryOutline::of(bytes);
    ASSERT_TRUE(outline);
    auto array = outline->valueForKey(outline->top(), "ascii");
    ASSERT_TRUE(array);
    EXPECT_EQ(outline->arrayCount(*array), 3u);
    auto reference = outline->arrayItem(*array, 1);
    ASSERT_TRUE(reference);
    EXPECT_EQ(outline->uid(*reference), 7u);
    EXPECT_EQ(outline->uid(*outline->arrayItem(*array, 0)), std::nullopt) << "a plain integer is no reference";
    EXPECT_EQ(outline->arrayItem(*array, 3), std::nullopt);
    EXPECT_EQ(outline->arrayCount(outline->top()), std::nullopt) << "a dictionary is no array";
    EXPECT_EQ(outline->valueForKey(outline->top(), "missing"), std::nullopt);
    EXPECT_EQ(outline->valueForKey(*array, "ascii"), std::nullopt) << "an array has no keys";
    EXPECT_FALSE(plist::BinaryOutline::of(bytesOf(list, plist::Format::Xml))) << "text lists are not looked into";
    EXPECT_FALSE(plist::BinaryOutline::of(bytes.substr(0, bytes.size() - 1))) << "a cut trailer";
}

}  // namespace
