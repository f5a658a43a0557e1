/*
 * Turns small update documents into releases and checks what survives. One JSON object with a
 * version and a url, one release object or a list of them keyed by tag_name, and an XML appcast go
 * through parseReleases, and pickLatestRelease then chooses from the result. AppcastParser::parse
 * is also called directly where the raw items matter. A document that cannot be read gives an
 * empty list and no error, so the tables write failure as {} or 0. The tests share only the
 * constants and small helpers defined between them and can run in any order.
 */
#include "app/updater/update_manifest_parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/updater/appcast_parser.h"
#include "tests/updater/hostile_documents.h"

namespace voltaro::updater {
namespace {

using UpdateManifestParser::parseInternetDate;
using UpdateManifestParser::parseReleases;
using UpdateManifestParser::pickLatestRelease;

// Sixty-four lower-case hex characters, the length of a SHA-256 in hex. Tests embed it with a
// prefix, bare, or cut to 63 characters to see which forms are kept.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Reduces releases to their version strings in list order, so that one table cell states both
// which entries survived and how they are ordered.
std::vector<std::string> versions(const std::vector<UpdateReleaseInfo>& releases) {
    std::vector<std::string> out;
    for (const auto& r : releases) out.push_back(r.version);
    return out;
}

// The cast brings the floating-point fraction to the clock's own tick, so that the sum is still a
// platform::Date. The tests pass 0.25, which a double holds exactly, and can therefore compare for
// equality.
platform::Date utc(std::int64_t seconds1970, double fraction = 0) {
    return platform::Date(std::chrono::seconds(seconds1970)) +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(fraction));
}
// Date-only texts are expected at kMay1At8 - 8 * 3600, which is midnight UTC of the same day.
constexpr std::int64_t kMay1At8 = 1714550400;  // 2024-05-01T08:00:00Z

// Some values must change on the way in: "v2.1.0" loses its v, and "SHA256:" followed by kHex
// comes back as kHex alone. The notes keep their markup.
TEST(ServerManifestTest, ReadsEveryField) {
    auto releases = parseReleases(R"(
  {"version": "v2.1.0", "build": 42, "title": "T", "pub_date": "2024-05-01T08:00:00Z", "notes": "<b>n</b>",
   "url": "https://example.com/V.dmg", "sha256": "SHA256:)" +
                                      kHex + R"(", "size": 1234})",
                                  false);
    // ASSERT stops the test here when the count is wrong; with EXPECT the next line would index
    // into a list that may be empty.
    ASSERT_EQ(releases.size(), 1u);
    const auto& r = releases[0];
    EXPECT_EQ(r.version, "2.1.0");
    EXPECT_EQ(r.build, 42);
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.releaseNotes, "<b>n</b>");
    EXPECT_EQ(r.downloadURL, "https://example.com/V.dmg");
    EXPECT_EQ(r.sha256, kHex);
    EXPECT_EQ(r.fileSize, 1234);
    EXPECT_EQ(r.publicationDate, utc(kMay1At8));
    EXPECT_FALSE(r.isPrerelease);
}

// Row type shared by the server manifest and release list tables. An empty versions list does not
// tell a failed document from one whose entries were filtered out, so the row's name has to say
// which is meant.
struct DocumentCase {
    const char* name;
    std::string document;
    bool includePrerelease;
    std::vector<std::string> versions;
};

// A key with the wrong JSON type fails the whole document even when the key is optional: "build":
// "5" loses a release whose version and url are fine. Null counts as missing instead. The size
// 9223372036854775807 still fits and one more does not. An empty url is a string, so the release
// stays listed. With prereleases wanted, a beta that lacks its url takes the main release down
// with it.
TEST(ServerManifestTest, StrictTypingAndBeta) {
    // The rows with leading line breaks and with the byte \xff use ordinary literals, because a
    // raw string would pass the backslashes on as text.
    const DocumentCase cases[] = {
        {"no url, then no list either", R"({"version": "1.0"})", false, {}},
        {"url null counts as missing", R"({"version": "1.0", "url": null})", false, {}},
        {"string where a number belongs", R"({"version": "1.0", "url": "https://a/b", "build": "5"})", false, {}},
        {"number where a Boolean belongs", R"({"version": "1.0", "url": "https://a/b", "prerelease": 1})", false, {}},
        {"fraction where an integer belongs", R"({"version": "1.0", "url": "https://a/b", "size": 1.5})", false, {}},
        {"integer beyond int64", R"({"version": "1.0", "url": "https://a/b", "size": 9223372036854775808})", false, {}},
        {"int64 max", R"({"version": "1.0", "url": "https://a/b", "size": 9223372036854775807})", false, {"1.0"}},
        {"invalid url gives absent, still listed", R"({"version": "1.0", "url": ""})", false, {"1.0"}},
        {"beta ignored without prereleases",
         R"({"version": "1.0", "url": "https://a/b", "beta": {"version": "1.1-b", "url": "https://a/c"}})",
         false,
         {"1.0"}},
        {"beta appended with prereleases",
         R"({"version": "1.0", "url": "https://a/b", "beta": {"version": "1.1-b", "url": "https://a/c"}})",
         true,
         {"1.0", "1.1-b"}},
        {"beta without url fails the manifest",
         R"({"version": "1.0", "url": "https://a/b", "beta": {"version": "1.1"}})",
         true,
         {}},
        {"leading line breaks are still JSON", "\n\r\n  {\"version\": \"3\", \"url\": \"https://a/b\"}", false, {"3"}},
        {"invalid UTF-8 is empty", "{\"version\": \"1\xff\", \"url\": \"https://a/b\"}", false, {}},
        {"JSON of neither format is not tried as XML", R"({"item": "<item><title>x</title></item>"})", false, {}},
    };
    // The row's name is streamed because a failure would otherwise report the same source line for
    // each row.
    for (const auto& c : cases)
        EXPECT_EQ(versions(parseReleases(c.document, c.includePrerelease)), c.versions) << c.name;
}

// An explicit "prerelease" key outranks the version's suffix: 2.1.0-rc.1 is a prerelease by itself
// but not with the key set to false. An entry under "beta" counts as a prerelease even when its
// version is a plain 1.0 and it has no key.
TEST(ServerManifestTest, PrereleaseFlagFromSuffixOrKey) {
    auto rc = parseReleases(R"({"version": "2.1.0-rc.1", "url": "https://a/b"})", false);
    ASSERT_EQ(rc.size(), 1u);
    EXPECT_TRUE(rc[0].isPrerelease);
    // For a server manifest, parseReleases keeps the prerelease in its list although the flag was
    // false, and the pick refuses it. Release lists and appcasts differ: there parseReleases
    // itself drops prereleases.
    EXPECT_EQ(pickLatestRelease(rc, false), std::nullopt);
    auto flagged = parseReleases(R"({"version": "2.1.0-rc.1", "url": "https://a/b", "prerelease": false})", false);
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_FALSE(flagged[0].isPrerelease);
    // kHex.substr(1) has 63 characters. A digest of the wrong length is treated as absent and does
    // not cost the release its place.
    auto withBeta = parseReleases(R"({"version": "1.0", "url": "https://a/b", "sha256": ")" + kHex.substr(1) +
                                      R"(", "beta": {"version": "1.0", "build": 3, "url": "https://a/c"}})",
                                  true);
    ASSERT_EQ(withBeta.size(), 2u);
    EXPECT_EQ(withBeta[0].sha256, std::nullopt);
    EXPECT_TRUE(withBeta[1].isPrerelease);
    EXPECT_EQ(pickLatestRelease(withBeta, true)->build, 3);  // equal versions, greater build
}

// Five entries go in and two come out: the draft, the prerelease and the tag without a version are
// skipped. For 1.5 the DMG is chosen though the ZIP stands first, and the capitals in its
// extension do not matter. For 1.4 there is only a pkg, so the release page becomes the address.
TEST(ReleasesListTest, ChoosesAssetsAndSkips) {
    auto releases = parseReleases(R"([
      {"tag_name": "v3.0", "draft": true},
      {"tag_name": "2.0-beta", "prerelease": true},
      {"tag_name": "nonsense"},
      {"tag_name": "v1.5", "name": "N", "body": "B", "published_at": "2024-05-01T10:00:00.250+02:00",
       "html_url": "https://h/1.5",
       "assets": [{"name": "Setup.ZIP", "browser_download_url": "https://d/zip", "size": 1},
                  {"name": "App.DMG", "browser_download_url": "https://d/dmg", "size": 2,
                   "digest": "sha256:)" +
                                      kHex + R"("}]},
      {"tag_name": "1.4", "html_url": "https://h/1.4", "published_at": "",
       "assets": [{"name": "x.pkg", "browser_download_url": "https://d/pkg", "size": 3, "digest": ")" +
                                      kHex + R"("}]}
    ])",
                                  false);
    ASSERT_EQ(versions(releases), (std::vector<std::string>{"1.5", "1.4"}));
    EXPECT_EQ(releases[0].downloadURL, "https://d/dmg");
    EXPECT_EQ(releases[0].fileSize, 2);
    EXPECT_EQ(releases[0].sha256, kHex);
    // 10:00:00.250 at +02:00 is 08:00:00.250 UTC, so both the offset and the fraction have to be
    // applied.
    EXPECT_EQ(releases[0].publicationDate, utc(kMay1At8, 0.25));
    EXPECT_FALSE(releases[0].isWebPage);
    // When the address is the web page, the size and digest of the passed-over pkg must not come
    // along, since they describe another file. The empty published_at leaves the date absent and
    // the entry listed.
    EXPECT_EQ(releases[1].downloadURL, "https://h/1.4");
    EXPECT_TRUE(releases[1].isWebPage);
    EXPECT_EQ(releases[1].sha256, std::nullopt);
    EXPECT_EQ(releases[1].fileSize, std::nullopt);
    EXPECT_EQ(releases[1].publicationDate, std::nullopt);
}

// Separates malformed from merely unusable. A numeric tag_name, or an asset without its download
// address, empties the list, including the good 1.0 beside it. Tags such as "x" or "v" have the
// right type but hold no version, so just their own entries are skipped.
TEST(ReleasesListTest, WholeListFailsOnOneBadElement) {
    const DocumentCase cases[] = {
        {"single object is a list of one", R"({"tag_name": "1.0"})", false, {"1.0"}},
        {"bad asset fails the list",
         R"([{"tag_name": "1.0"}, {"tag_name": "2.0", "assets": [{"name": "a.dmg"}]}])",
         false,
         {}},
        {"bad element fails the list", R"([{"tag_name": "1.0"}, {"tag_name": 2}])", false, {}},
        {"all drafts", R"([{"tag_name": "1.0", "draft": true}])", false, {}},
        {"no tag parses", R"([{"tag_name": "x"}, {"tag_name": "v"}])", false, {}},
        {"prerelease kept when accepted", R"([{"tag_name": "1.0-b", "prerelease": true}])", true, {"1.0-b"}},
        {"empty array", "[]", false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versions(parseReleases(c.document, c.includePrerelease)), c.versions) << c.name;
}

// Candidates rank by parsed version and then by build, and on a full tie the earlier entry stays.
TEST(PickLatestReleaseTest, StableNewestFirst) {
    // Builds releases by hand so that the pick is tested without the parsers. The title is a label
    // that shows which of two equal versions won.
    auto release = [](std::string v, std::optional<std::int64_t> build, std::string title, bool pre = false) {
        UpdateReleaseInfo r;
        r.version = std::move(v);
        r.build = build;
        r.title = std::move(title);
        r.isPrerelease = pre;
        return r;
    };
    EXPECT_EQ(pickLatestRelease({}, true), std::nullopt);
    // Nothing is returned when the sole candidate is an unwanted prerelease; there is no falling
    // back to it.
    EXPECT_EQ(pickLatestRelease({release("2.0", {}, "a", true)}, false), std::nullopt);
    // 1.2 and 1.2.0 are the same version, so the build decides, and an absent build loses to 7. In
    // the next check both builds are 7 and the first entry wins.
    EXPECT_EQ(pickLatestRelease({release("1.2", {}, "a"), release("1.2.0", 7, "b")}, false)->title, "b");
    EXPECT_EQ(pickLatestRelease({release("1.2", 7, "a"), release("1.2.0", 7, "b")}, false)->title, "a");
    // Pieces compare as numbers, so 10 beats 2, while as text "1.10" would sort before "1.2". The
    // version "x" does not parse, and its build 9 cannot make up for that.
    EXPECT_EQ(
        pickLatestRelease({release("1.2", {}, "a"), release("1.10", {}, "b"), release("x", 9, "c")}, false)->title,
        "b");
    // Accepting prereleases does not prefer them: 2.0 beats 2.0-b even when the beta is listed
    // first.
    EXPECT_EQ(pickLatestRelease({release("2.0-b", {}, "a", true), release("2.0", {}, "b")}, true)->title, "b");
}

// A full date, a time and a zone are needed. An offset is converted, so 10:00+02:00 equals 08:00Z,
// and a time without a zone is refused instead of being taken as UTC or local.
TEST(InternetDateTest, ReadsWithAndWithoutFraction) {
    EXPECT_EQ(parseInternetDate("2024-05-01T08:00:00Z"), utc(kMay1At8));
    EXPECT_EQ(parseInternetDate("2024-05-01T10:00:00+02:00"), utc(kMay1At8));
    EXPECT_EQ(parseInternetDate("2024-05-01T08:00:00.250Z"), utc(kMay1At8, 0.25));
    EXPECT_EQ(parseInternetDate(""), std::nullopt);
    EXPECT_EQ(parseInternetDate("2024-05-01"), std::nullopt);
    EXPECT_EQ(parseInternetDate("2024-05-01T08:00:00"), std::nullopt);
}

// Carrying over would turn 30 February 2024 into 1 March and give a wrong date without any sign of
// it. 2000 is a leap year as a multiple of 400, and 1900 is none as a multiple of 100 alone. The
// days in 3025 and 1600 exist but lie outside the years accepted. The 31 June row has a fraction,
// so that form must obey the same check.
TEST(InternetDateTest, DaysTheCalendarLacksAreRefusedNotCarriedOver) {
    struct Case {
        const char* text;
        bool read;
    } cases[] = {
        {"2024-02-29T08:00:00Z", true},  {"2024-02-30T08:00:00Z", false},   {"2024-02-31T08:00:00Z", false},
        {"2023-02-29T08:00:00Z", false}, {"2000-02-29T08:00:00Z", true},    {"1900-02-29T08:00:00Z", false},
        {"2024-04-31T08:00:00Z", false}, {"3025-05-01T08:00:00Z", false},   {"1600-01-01T00:00:00Z", false},
        {"2024-12-31T23:59:59Z", true},  {"2024-06-31T08:00:00.5Z", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInternetDate(c.text).has_value(), c.read) << c.text;
    // The impossible day is still a JSON string, so strict typing does not object and the release
    // loses nothing but its date.
    auto releases =
        parseReleases(R"({"version": "2.0", "url": "https://a/b.dmg", "pub_date": "2024-02-31T08:00:00Z"})", false);
    ASSERT_EQ(releases.size(), 1u) << "an unreadable date never fails the document";
    EXPECT_EQ(releases[0].publicationDate, std::nullopt);
}

// A reader that calls itself once per level can exhaust the stack on such input, so depth is
// limited. The object around the ignored key counts as a level too: 61 levels pass and 71 fail,
// which puts the bound between them. A value is held to the bound even under a key that nobody
// reads.
TEST(ManifestDepthTest, NestingPastTheBoundIsMalformedNotACrash) {
    using testing::nested;
    // Ends right after a key, so a row that uses it must add a value and the closing brace.
    const std::string good = R"({"version": "2.0", "url": "https://a/b.dmg", "extra": )";
    struct Case {
        const char* name;
        std::string body;
        std::size_t releases;
    } cases[] = {
        {"100 000 nested arrays", nested(100000, "[", "", "]"), 0},
        {"300 000 nested objects", nested(300000, "{\"a\":", "1", "}"), 0},
        {"a release list nested 100 000 deep", nested(100000, "[", R"({"tag_name": "v2.0"})", "]"), 0},
        {"an ignored key nested 60 deep", good + nested(60, "[", "", "]") + "}", 1},
        {"an ignored key nested 70 deep", good + nested(70, "[", "", "]") + "}", 0},
    };
    for (const auto& c : cases) {
        // Both entry points are checked because parseReleases shows a refused document only as an
        // empty list, while parseServerJSON returns an optional without a value.
        EXPECT_EQ(parseReleases(c.body, true).size(), c.releases) << c.name;
        EXPECT_EQ(UpdateManifestParser::parseServerJSON(c.body, true).has_value(), c.releases > 0) << c.name;
    }
}

// The channel has a title and a link of its own, so a row that expects an item without them also
// proves that the channel's do not leak in. The sparkle prefix is bound to a dummy "x", so the
// parser cannot depend on the namespace's usual address.
std::string appcast(const std::string& items) {
    return R"(<?xml version="1.0"?><rss xmlns:sparkle="x"><channel><title>Feed</title><link>https://feed</link>)" +
           items + "</channel></rss>";
}

// For the version, a short version string outranks a plain one. An element read before the
// enclosure is replaced by the enclosure's value, and a plain version element after it is used
// only if none is set: 1.3 and 1.4 give 1.4 in either order. For the address, the enclosure's url
// beats an earlier link. Element names match in any case but attribute names must be exact, so
// URL="..." is ignored and the link is taken.
TEST(AppcastTest, VersionAndAddressPrecedence) {
    struct Case {
        const char* name;
        std::string items;
        // Fields stand in the order version, title, notes, address, date. {} means absent and ""
        // means present but empty; the title and CDATA rows depend on that difference.
        std::vector<AppcastItem> expected;
    } cases[] = {
        {"enclosure attributes, short version wins",
         R"(<item><enclosure url="https://d/1" sparkle:version="12" sparkle:shortVersionString="1.4.0"/></item>)",
         {{"1.4.0", {}, {}, "https://d/1", {}}}},
        {"element before enclosure is replaced",
         R"(<item><sparkle:version>1.3</sparkle:version><enclosure sparkle:shortVersionString="1.4"/></item>)",
         {{"1.4", {}, {}, {}, {}}}},
        {"element after enclosure only fills a gap",
         R"(<item><enclosure sparkle:shortVersionString="1.4"/><sparkle:version>1.3</sparkle:version></item>)",
         {{"1.4", {}, {}, {}, {}}}},
        {"short version element replaces",
         R"(<item><enclosure version="1.0"/><sparkle:shortVersionString> 2.0 </sparkle:shortVersionString></item>)",
         {{"2.0", {}, {}, {}, {}}}},
        {"names in any case, attributes exact",
         R"(<Item><CFBundleVersion>5</CFBundleVersion><Title>t</Title><PubDate>2024-05-01</PubDate>)"
         R"(<enclosure URL="https://d/no"/><LINK>https://d/link</LINK></Item>)",
         {{"5", "t", {}, "https://d/link", utc(kMay1At8 - 8 * 3600)}}},
        {"enclosure url beats an earlier link",
         R"(<item><link>https://d/link</link><enclosure url="https://d/enc" version="1"/></item>)",
         {{"1", {}, {}, "https://d/enc", {}}}},
        {"item without version dropped; empty version kept",
         R"(<item><title>a</title></item><item><enclosure sparkle:version=""/></item>)",
         {{"", {}, {}, {}, {}}}},
        {"CDATA is no text; escaped markup is",
         R"(<item><enclosure version="1"/><description><![CDATA[<b>x</b>]]></description><title>&lt;i&gt;</title></item>)",
         {{"1", "<i>", "", {}, {}}}},
        {"empty title is empty, not absent",
         R"(<item><title></title><enclosure version="1"/></item>)",
         {{"1", "", {}, {}, {}}}},
        {"unreadable date leaves the item",
         R"(<item><enclosure version="1"/><pubDate>05/01/2024</pubDate></item>)",
         {{"1", {}, {}, {}, {}}}},
    };
    // Whole items are compared, so a value that lands in the wrong field fails the row as well.
    for (const auto& c : cases) EXPECT_EQ(AppcastParser::parse(appcast(c.items)), c.expected) << c.name;
}

// The misspelled end tag breaks the third item after its enclosure was read, and that half-read
// item must not appear. The two finished before it stay.
TEST(AppcastTest, MalformedAfterTwoItemsKeepsThem) {
    auto doc = R"(<rss><channel><item><enclosure version="1"/></item><item><enclosure version="2"/></item>)"
               R"(<item><enclosure version="3"/><title>x</titel></item></channel></rss>)";
    auto items = AppcastParser::parse(doc);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].version, "2");
    // Here the text stops before the second item's end tag. An item counts once that tag has been
    // read, so one is left.
    auto cut = R"(<rss><channel><item><enclosure version="1"/></item><item><enclosure version="2"/>)";
    EXPECT_EQ(AppcastParser::parse(cut).size(), 1u);
}

// An item counts only if a real end tag closed it before reading stopped. Text that looks like
// </item> within a comment or CDATA closes nothing, </items> is another name, and white space
// before the final '>' is allowed in XML. A '>' inside a quoted attribute does not end the start
// tag.
TEST(AppcastTest, TheEndOfReadingIsFoundWhateverStandsAfterTheLastNode) {
    struct Case {
        const char* name;
        std::string document;
        std::size_t items;
    } cases[] = {
        {"a comment that looks like an end tag, then garbage",
         R"(<rss><item><enclosure version="1"/></item><item><enclosure version="2"/></item><!-- </rss> --><)", 2},
        {"a quoted '>' in the last start tag", R"(<rss><item><enclosure version="1" note="a>b"/></item>)", 1},
        {"an end tag inside a comment does not close", R"(<rss><item><enclosure version="1"/><!-- </item> -->)", 0},
        {"an end tag inside CDATA does not close",
         R"(<rss><item><enclosure version="1"/><description><![CDATA[</description></item>]]>)", 0},
        {"white space inside the end tag", "<rss><item><enclosure version=\"1\"/></item \n>", 1},
        {"a mismatched end tag", R"(<rss><item><enclosure version="1"/></items>)", 0},
        {"an empty element as the last node", R"(<rss><item><enclosure version="1"/><link/></item>)", 1},
        {"text as the last node", R"(<rss><item><enclosure version="1"/>text</item></rss><)", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(AppcastParser::parse(c.document).size(), c.items) << c.name;
}

// Passing the depth bound stops the reading as a syntax error does: items finished earlier are
// kept and later ones are not seen, even when the document is well formed. In the last row the
// second item closes inside three open <a> elements, and the error comes only afterwards, at
// </channel>.
TEST(AppcastTest, DeepNestingEndsTheReadingLikeAnError) {
    // Leaves rss and channel open, and these two levels count: 58 more elements make the 60 of the
    // third row.
    const std::string first = R"(<rss><channel><item><enclosure url="https://d/1" version="1"/></item>)";
    const auto deep = testing::nestedElements;
    const std::string later = R"(<item><enclosure version="2"/></item></channel></rss>)";
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> versions;
    } cases[] = {
        // 336 KB at depth 48 000, broken at the end: once a freeze of seconds.
        {"48 000 deep and broken at the end", first + deep(48000, false) + "<broken", {"1"}},
        {"100 000 deep and well formed", first + deep(100000, true) + later, {"1"}},
        {"60 deep and well formed", first + deep(58, true) + later, {"1", "2"}},
        {"an item completed before the error counts", first + "<a><a><a>" + later, {"1", "2"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& item : AppcastParser::parse(c.document)) found.push_back(item.version);
        EXPECT_EQ(found, c.versions) << c.name;
    }
}

// A delta patches one particular older version, so its enclosure must supply neither address nor
// version, wherever it stands in the item. In the second row its short version 9.9 would otherwise
// outrank 2.0. In the last row the first item has no version outside its deltas and is dropped,
// while the enclosure of the next item counts again.
TEST(AppcastTest, DeltaEnclosuresNeverReplaceTheItemsDownload) {
    struct Case {
        const char* name;
        std::string items;
        std::vector<AppcastItem> expected;
    } cases[] = {
        {"deltas after the item's enclosure",
         R"(<item><enclosure url="https://d/full.zip" sparkle:version="2.0"/><sparkle:deltas>)"
         R"(<enclosure url="https://d/2.0-1.9.delta" sparkle:version="2.0" sparkle:deltaFrom="1.9"/>)"
         R"(</sparkle:deltas></item>)",
         {{"2.0", {}, {}, "https://d/full.zip", {}}}},
        {"deltas before the item's enclosure",
         R"(<item><sparkle:deltas><enclosure url="https://d/x.delta" sparkle:shortVersionString="9.9"/>)"
         R"(</sparkle:deltas><enclosure url="https://d/full.zip" sparkle:version="2.0"/></item>)",
         {{"2.0", {}, {}, "https://d/full.zip", {}}}},
        {"only deltas: the link is the address and the version the element's",
         R"(<item><sparkle:version>2.0</sparkle:version><sparkle:deltas><enclosure url="https://d/x.delta")"
         R"( sparkle:version="7"/></sparkle:deltas><link>https://d/page</link></item>)",
         {{"2.0", {}, {}, "https://d/page", {}}}},
        {"an unclosed deltas element ends with its item",
         R"(<item><sparkle:Deltas><enclosure url="https://d/x.delta" version="7"/></sparkle:Deltas></item>)"
         R"(<item><enclosure url="https://d/b.zip" version="3"/></item>)",
         {{"3", {}, {}, "https://d/b.zip", {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(AppcastParser::parse(appcast(c.items)), c.expected) << c.name;
}

// A feed written by others: the format's own example feed (see fixtures/README.md).
TEST(AppcastTest, APublicFeedParsesAsBeforeAndItsDeltasAreNoDownload) {
    // Binary mode hands the bytes to the parser unchanged, with no line-end conversion on
    // platforms that do one.
    std::ifstream in(std::string(VOLTARO_UPDATER_FIXTURES) + "/sparkle-test-app-appcast.xml", std::ios::binary);
    ASSERT_TRUE(in) << "the fixture is readable";
    // The empty braces make a default-constructed iterator, which marks the end of the stream.
    const std::string feed((std::istreambuf_iterator<char>(in)), {});
    // Expected dates go through parseDate too, so this test shows that each date reaches its own
    // item. Which moment a text stands for is checked in the date tests.
    const auto date = AppcastParser::parseDate("Sat, 26 Jul 2014 15:20:11 +0000");
    const std::vector<AppcastItem> expected{
        {"2.0", "Version 2.0", {}, "https://sparkle-project.org/files/Sparkle%20Test%20App.zip", date},
        {"1.5",
         "Version 1.5",
         {},
         "https://sparkle-project.org/files/Sparkle%20Test%20App%201.5.zip",
         AppcastParser::parseDate("Wed, 09 Jan 2006 19:20:11 +0000")},
        {"1.4-beta", "Version 1.4 (beta)", "", "https://sparkle-project.org/files/Sparkle%20Test%20App%201.4-beta.zip",
         AppcastParser::parseDate("Wed, 09 Jan 2006 19:20:11 +0000")},
    };
    EXPECT_EQ(AppcastParser::parse(feed), expected);
    auto releases = parseReleases(feed, false);
    EXPECT_EQ(versions(releases), (std::vector<std::string>{"2.0", "1.5"})) << "the beta is dropped";
    // Follows the feed to the end of the path: the address offered for 2.0 is the full archive.
    auto picked = pickLatestRelease(releases, false);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->downloadURL, "https://sparkle-project.org/files/Sparkle%20Test%20App.zip");
}

// The title refers to an entity that names a local file. The document must still be read and the
// title be present, but it may not hold "root", a name found in that file on Unix systems.
TEST(AppcastTest, EntitiesAreNeverResolved) {
    auto doc = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
               R"(<rss><item><title>&x;</title><enclosure version="1"/></item></rss>)";
    auto items = AppcastParser::parse(doc);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].title.has_value());
    EXPECT_EQ(items[0].title->find("root"), std::string::npos);
}

// Appcast versions stay as written, so "v1.0" keeps its v, whereas the JSON formats strip it. Code
// that compares versions has to accept both. The prerelease mark comes from the suffix here.
TEST(AppcastTest, ReleasesFromItemsInDocumentOrder) {
    auto releases = parseReleases(
        appcast(R"(<item><enclosure version="1.0"/></item><item><enclosure version="2.0-beta"/></item>)"), false);
    ASSERT_EQ(versions(releases), std::vector<std::string>{"1.0"});
    auto all = parseReleases(
        appcast(R"(<item><enclosure version="v1.0"/></item><item><enclosure version="2.0-beta"/></item>)"), true);
    ASSERT_EQ(versions(all), (std::vector<std::string>{"v1.0", "2.0-beta"}));  // as written
    EXPECT_TRUE(all[1].isPrerelease);
    EXPECT_EQ(all[1].sha256, std::nullopt);
}

// The accepted forms are the mail style with or without a weekday, the ISO style with an offset
// that has no colon, and a bare date, which means midnight UTC. A slashed date is refused, since
// its day and month could be read either way round.
TEST(AppcastDateTest, FourPatterns) {
    EXPECT_EQ(AppcastParser::parseDate("Wed, 01 May 2024 08:00:00 GMT"), utc(kMay1At8));
    EXPECT_EQ(AppcastParser::parseDate("01 May 2024 08:00:00 GMT"), utc(kMay1At8));
    EXPECT_EQ(AppcastParser::parseDate("2024-05-01T08:00:00+0000"), utc(kMay1At8));
    EXPECT_EQ(AppcastParser::parseDate("2024-05-01"), utc(kMay1At8 - 8 * 3600));
    EXPECT_EQ(AppcastParser::parseDate("05/01/2024"), std::nullopt);
    EXPECT_EQ(AppcastParser::parseDate("Wed, 01 May 30000 08:00:00 GMT"), std::nullopt) << "past the clock's years";
    EXPECT_EQ(AppcastParser::parseDate(""), std::nullopt);
}

TEST(URLTest, ValidPerRFC3986) {
    EXPECT_TRUE(isValidURL("https://example.com/a?b=c#d"));
    EXPECT_TRUE(isValidURL("relative/path%20x"));
    EXPECT_FALSE(isValidURL(""));
    EXPECT_FALSE(isValidURL("https://exa mple.com"));
    EXPECT_FALSE(isValidURL("https://a/%zz"));
    EXPECT_FALSE(isValidURL("1http://a"));
}

}  // namespace
}  // namespace voltaro::updater
