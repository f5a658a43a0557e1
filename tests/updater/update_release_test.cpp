/*
 * Checks the rules that decide whether an offered release is newer than the running one, and the
 * smaller helpers around them. Version text becomes three numbers and a prerelease mark; isNewer
 * compares those and turns to build numbers when they do not settle it. Further tests cover
 * cleaning of versions, digests and notes, the choice to retry a failed request, and white space
 * trimming. Most are tables whose row name is printed on failure, and no test depends on another.
 */
#include "app/updater/update_release.h"

#include <gtest/gtest.h>

#include "app/updater/update_text.h"

namespace voltaro::updater {
namespace {

using UpdateManifestParser::isNewer;
using UpdateManifestParser::normalizeSHA256;
using UpdateManifestParser::normalizeVersion;

// An expected nullopt means that no version was found, which is not the same as 0.0.0: "vv1.0"
// gives the latter.
struct VersionCase {
    const char* name;
    const char* text;
    std::optional<SemanticVersion> expected;
};

// One leading v goes, the text is split at the first hyphen, and pieces that are no number or
// overflow are dropped before the first three are taken. So "1.2.3+build.5" has the pieces 1, 2,
// "3+build" and 5, the third falls out and 5 moves up, giving 1.2.5. Missing pieces become 0. In
// "vv1.0" the piece "v1" is dropped and the 0 remains. A text with no number before the hyphen has
// no version.
TEST(SemanticVersionTest, ParsesAsTheRulesSay) {
    const VersionCase cases[] = {
        {"two pieces", "1.2", SemanticVersion{1, 2, 0, false}},
        {"leading v and spaces", "  v1.2.0 \n", SemanticVersion{1, 2, 0, false}},
        {"leading V", "V1.2.0", SemanticVersion{1, 2, 0, false}},
        {"unicode spaces", "\u3000V1.0\u00A0", SemanticVersion{1, 0, 0, false}},
        {"four pieces", "1.2.3.4", SemanticVersion{1, 2, 3, false}},
        {"bad piece moves later ones up", "1.x.3", SemanticVersion{1, 3, 0, false}},
        {"build suffix spoils its piece", "1.2.3+build.5", SemanticVersion{1, 2, 5, false}},
        {"prerelease", "1.0.0-beta", SemanticVersion{1, 0, 0, true}},
        {"trailing hyphen is a release", "1.2.3-", SemanticVersion{1, 2, 3, false}},
        {"split at first hyphen only", "1.2-rc-1", SemanticVersion{1, 2, 0, true}},
        {"empty pieces dropped", "1..2", SemanticVersion{1, 2, 0, false}},
        {"plus sign accepted", "+1.+2", SemanticVersion{1, 2, 0, false}},
        {"overflowing piece dropped", "1.99999999999999999999.3", SemanticVersion{1, 3, 0, false}},
        {"int64 max fits", "9223372036854775807", SemanticVersion{9223372036854775807, 0, 0, false}},
        {"two leading v", "vv1.0", SemanticVersion{0, 0, 0, false}},
        {"empty", "", std::nullopt},
        {"lone v", "v", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"begins with hyphen", "-1.0", std::nullopt},
        {"only spaces", " \t\u2028", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SemanticVersion::parse(c.text), c.expected) << c.name;
}

// Numbers come first, so 1.0.0 is below 1.0.1-beta; the mark matters only when they tie. The
// suffix itself is not stored, which makes alpha and beta of one version equal.
TEST(SemanticVersionTest, OrdersByNumbersThenPrerelease) {
    // Dereferences without a check, so pass only text that parses.
    auto v = [](const char* s) { return *SemanticVersion::parse(s); };
    EXPECT_EQ(v("1.2"), v("1.2.0"));
    EXPECT_LT(v("1.9.9"), v("1.10.0"));
    EXPECT_LT(v("1.0.0-beta"), v("1.0.0"));
    EXPECT_FALSE(v("1.0.0") < v("1.0.0-beta"));
    EXPECT_EQ(v("1.0.0-alpha"), v("1.0.0-beta"));
    EXPECT_FALSE(v("1.0.0-alpha") < v("1.0.0-beta"));
    EXPECT_LT(v("1.0.0"), v("1.0.1-beta"));
    EXPECT_TRUE(v("1.0.0-alpha") <= v("1.0.0-beta"));
    EXPECT_FALSE(v("1.0.1") <= v("1.0.0"));
}

// Trims and removes one leading v but does not test that a version is left: "v" gives an empty
// string and "vv1" gives "v1". The suffix stays, so a prerelease can still be recognised.
TEST(UpdateManifestParserTest, NormalizesVersions) {
    EXPECT_EQ(normalizeVersion("v"), "");
    EXPECT_EQ(normalizeVersion("  V1.0  "), "1.0");
    EXPECT_EQ(normalizeVersion("v2.0-rc.1"), "2.0-rc.1");
    EXPECT_EQ(normalizeVersion(""), "");
    EXPECT_EQ(normalizeVersion("vv1"), "v1");
}

// After trimming, lower-casing and removal of the prefix, the length alone decides: 64 characters
// pass whether or not they are hex. Characters are counted, not bytes, so 63 letters and one É (65
// bytes in UTF-8) are accepted. A space after "sha256:" is not trimmed and makes 65.
TEST(UpdateManifestParserTest, NormalizesDigests) {
    const std::string hex64 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    std::string lower = hex64;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    struct Case {
        const char* name;
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"prefix in capitals, spaces", " SHA256:" + hex64 + "\n", lower},
        {"bare", hex64, lower},
        {"63 characters", hex64.substr(1), std::nullopt},
        {"65 characters", hex64 + "a", std::nullopt},
        {"space after prefix", "sha256: " + hex64, std::nullopt},
        {"64 arbitrary letters", std::string(64, 'z'), std::string(64, 'z')},
        {"64 characters, not bytes", std::string(63, 'a') + "\u00C9", std::string(63, 'a') + "\u00E9"},
        {"empty", "  ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeSHA256(c.in), c.out) << c.name;
}

TEST(UpdateManifestParserTest, DecidesWhetherNewer) {
    auto release = [](std::string version, std::optional<std::int64_t> build = std::nullopt) {
        UpdateReleaseInfo r;
        r.version = std::move(version);
        r.build = build;
        return r;
    };
    struct Case {
        const char* name;
        UpdateReleaseInfo candidate;
        const char* running;
        // Build of the running app; the candidate carries its own inside the release.
        std::optional<std::int64_t> build;
        bool newer;
    } cases[] = {
        {"unparseable candidate", release("garbage"), "1.0", std::nullopt, false},
        {"unparseable running", release("1.0"), "garbage", std::nullopt, true},
        {"both unparseable, builds 5 and 6", release("x", 6), "y", 5, true},
        {"equal, candidate build absent", release("1.0"), "1.0", 5, false},
        {"equal, running build absent", release("1.0", 6), "1.0", std::nullopt, false},
        {"equal, build higher", release("1.0", 6), "1.0.0", 5, true},
        {"equal, build lower", release("1.0", 4), "1.0.0", 5, false},
        {"release over running prerelease", release("2.0.0"), "2.0.0-beta", std::nullopt, true},
        {"prerelease under running release", release("2.0.0-beta"), "2.0.0", std::nullopt, false},
        {"numbers decide", release("1.10.0"), "1.9.9", std::nullopt, true},
    };
    for (const auto& c : cases) EXPECT_EQ(isNewer(c.candidate, c.running, c.build), c.newer) << c.name;
}

// Notes of nothing but white space count as empty and give way to the trimmed title. Markup in the
// notes is kept, and with both blank there is nothing to show.
TEST(UpdateReleaseInfoTest, DisplayNotesFallsBackToTitle) {
    UpdateReleaseInfo r;
    EXPECT_EQ(r.displayNotes(), std::nullopt);
    r.releaseNotes = " \n\u3000";
    r.title = "  Title ";
    EXPECT_EQ(r.displayNotes(), "Title");
    r.releaseNotes = "\n Notes <b>x</b>\n";
    EXPECT_EQ(r.displayNotes(), "Notes <b>x</b>");
    r.releaseNotes = "";
    r.title = "";
    EXPECT_EQ(r.displayNotes(), std::nullopt);
}

// Either a status or an error can call for a retry, and both may be absent. A failed secure
// connection may succeed next time, while a refused insecure address would be refused again and a
// cancelled request was stopped on purpose. Error codes count only within the URL domain, hence
// the "Other" row.
TEST(UpdateRetryPolicyTest, RetriesTransientFailuresOnly) {
    using platform::urlError;
    namespace code = platform::URLErrorCode;
    struct Case {
        const char* name;
        std::optional<std::int64_t> status;
        std::optional<platform::NetworkError> error;
        bool retry;
    } cases[] = {
        {"503", 503, updaterError(503, "HTTP 503"), true},
        {"408", 408, std::nullopt, true},
        {"429", 429, std::nullopt, true},
        {"404", 404, updaterError(404, "HTTP 404"), false},
        {"200 without error", 200, std::nullopt, false},
        {"timed out", std::nullopt, urlError(code::TimedOut), true},
        {"host not found", std::nullopt, urlError(code::CannotFindHost), true},
        {"cannot connect", std::nullopt, urlError(code::CannotConnectToHost), true},
        {"connection lost", std::nullopt, urlError(code::NetworkConnectionLost), true},
        {"dns", std::nullopt, urlError(code::DNSLookupFailed), true},
        {"offline", std::nullopt, urlError(code::NotConnectedToInternet), true},
        {"secure connection failed", std::nullopt, urlError(code::SecureConnectionFailed), true},
        {"cancelled", std::nullopt, urlError(code::Cancelled), false},
        {"insecure address refused", std::nullopt, urlError(code::SecureConnectionRequired), false},
        {"other domain", std::nullopt, platform::NetworkError{"Other", -1001, "x"}, false},
        {"nothing", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateRetryPolicy::shouldRetry(c.status, c.error), c.retry) << c.name;
    // Exact comparison of doubles works here because nothing is computed from these values.
    EXPECT_EQ(UpdateRetryPolicy::checkDelays, (std::array{0.8, 2.0, 5.0}));
    EXPECT_EQ(UpdateRetryPolicy::downloadDelays, (std::array{1.0, 2.5, 5.0}));
}

// Only the ends are trimmed; the space in "x y" stays.
TEST(UpdateTextTest, TrimsThePlatformWhiteSpaceSet) {
    EXPECT_EQ(trimmed("\u3000\u00A0\t\r\n\u0085\u2028\u2029\u2003x y\u202F\u205F\u1680\v\f"), "x y");
    EXPECT_EQ(trimmed("\u200Bx"), "\u200Bx");  // a zero-width space is no white space
    EXPECT_EQ(trimmed(""), "");
    // Counts characters, not bytes: this text takes 3 + 3 + 1 = 7 bytes in UTF-8.
    EXPECT_EQ(characterCount("中文a"), 3u);
}

}  // namespace
}  // namespace voltaro::updater
