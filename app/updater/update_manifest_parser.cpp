/*
 * Reads a manifest in one of three formats into a common release type and ranks the result.
 * parseReleases goes by the first character after trimming: a brace or bracket leads to one JSON
 * parse, whose value is tried as the server format and then as a releases list, and other text
 * goes to the appcast parser. In the JSON readers a field is absent, a value or bad, and a bad one
 * makes the whole format return none. Drafts, unreadable tags and unwanted prereleases are dropped
 * without failing it. pickLatestRelease filters prereleases again, because the server format keeps
 * its main release whatever its kind.
 */
#include "app/updater/update_manifest_parser.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/updater/appcast_parser.h"
#include "app/updater/update_text.h"
#include "platform/checked_date.h"
#include "platform/utf8.h"

namespace voltaro::updater::UpdateManifestParser {

namespace {

using nlohmann::json;

// A manifest is a flat record or a list of flat records; nothing sane nests deeper than this.
constexpr int kMaxNestingDepth = 64;

// nlohmann's own document builder behind a depth count: the reading stops at the first array
// or object past the bound, so a hostile document costs neither call frames nor time, and
// every later walk of the value stays shallow.
class BoundedDocument {
public:
    // The false argument turns the builder's exceptions off, so a syntax error shows as a false
    // return and in is_errored.
    explicit BoundedDocument(json& result) : m_builder(result, false) {}
    bool failed() const { return m_failed || m_builder.is_errored(); }

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return m_builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return m_builder.string(value); }
    bool binary(json::binary_t& value) { return m_builder.binary(value); }
    bool key(json::string_t& name) { return m_builder.key(name); }
    // The depth test runs first, so a container past the bound is never created in the result, and
    // the false return ends the parse at once.
    bool start_object(std::size_t size) { return deeper() && m_builder.start_object(size); }
    bool end_object() { return shallower() && m_builder.end_object(); }
    bool start_array(std::size_t size) { return deeper() && m_builder.start_array(size); }
    bool end_array() { return shallower() && m_builder.end_array(); }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return m_builder.parse_error(position, token, error);
    }

private:
    // The outermost container has depth 1: the 64th level is accepted and the 65th sets the
    // failure flag. Closing a container gives its level back, so siblings do not add up.
    bool deeper() {
        if (++m_depth <= kMaxNestingDepth) return true;
        m_failed = true;
        return false;
    }
    bool shallower() {
        --m_depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> m_builder;
    int m_depth = 0;
    bool m_failed = false;
};

// The document, or a discarded value when it is malformed or nests deeper than the bound.
json parseBounded(std::string_view data) {
    json document;
    BoundedDocument builder(document);
    // The parser also expects the input to end after the value, so trailing text gives false. A
    // partly filled document is dropped with the rest.
    const bool read = json::sax_parse(data, &builder);
    if (!read || builder.failed()) return json(json::value_t::discarded);
    return document;
}

// A field read under the decoder's rules: absent (missing or null), a value, or a type error.
template <class T>
struct Field {
    std::optional<T> value;
    // True for a wrong type or an integer out of range, with value left empty. An absent field
    // keeps it false, which lets callers accept a missing optional field and still reject a broken
    // one.
    bool bad = false;
};

Field<std::string> stringField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) return {std::nullopt, true};
    return {it->get<std::string>()};
}

Field<std::int64_t> integerField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    // The parser stores literals without a minus sign as unsigned, and is_number_integer is true
    // for those too, so the second test leaves only signed values to this branch.
    if (it->is_number_integer() && !it->is_number_unsigned()) return {it->get<std::int64_t>()};
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // 9223372036854775807 is accepted and 9223372036854775808 is bad, since it has no int64
        // value. A literal such as 1.0 is stored as a float and is bad as well.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return {static_cast<std::int64_t>(u)};
    }
    return {std::nullopt, true};
}

Field<bool> boolField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_boolean()) return {std::nullopt, true};
    return {it->get<bool>()};
}

// Text that is no valid address becomes absent, not bad, so the release survives without the link.
// asDate treats an unreadable date the same way.
std::optional<std::string> asURL(const std::optional<std::string>& text) {
    if (!text || !isValidURL(*text)) return std::nullopt;
    return text;
}

std::optional<platform::Date> asDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parseInternetDate(*text);
}

bool versionIsPrerelease(const std::string& version) {
    auto parsed = SemanticVersion::parse(version);
    return parsed && parsed->isPrerelease;
}

// One release of the server manifest (the main one or its beta); none on a decoding failure.
std::optional<UpdateReleaseInfo> serverRelease(const json& object, bool isBeta) {
    if (!object.is_object()) return std::nullopt;
    auto version = stringField(object, "version");
    auto build = integerField(object, "build");
    auto title = stringField(object, "title");
    auto date = stringField(object, "pub_date");
    auto notes = stringField(object, "notes");
    auto url = stringField(object, "url");
    auto sha = stringField(object, "sha256");
    auto size = integerField(object, "size");
    // A prerelease field inside the beta is not read, so even a wrong type there cannot fail it;
    // the beta is marked as a prerelease below in any case.
    Field<bool> prerelease = isBeta ? Field<bool>{} : boolField(object, "prerelease");
    // Only version and url are required. The url has to be a string here, but asURL may still
    // leave the release without a download address.
    if (version.bad || build.bad || title.bad || date.bad || notes.bad || url.bad || sha.bad || size.bad ||
        prerelease.bad || !version.value || !url.value)
        return std::nullopt;
    UpdateReleaseInfo release;
    release.version = normalizeVersion(*version.value);
    release.build = build.value;
    release.title = title.value;
    release.releaseNotes = notes.value;
    release.downloadURL = asURL(url.value);
    release.sha256 = normalizeSHA256(sha.value);
    release.fileSize = size.value;
    release.publicationDate = asDate(date.value);
    // An explicit flag wins over the version text: 2.0.0-rc1 with prerelease false counts as
    // stable, and without the field it counts as a prerelease.
    release.isPrerelease = isBeta || prerelease.value.value_or(versionIsPrerelease(release.version));
    return release;
}

struct Asset {
    std::string name;
    std::optional<std::int64_t> size;
    std::string downloadURL;
    std::optional<std::string> digest;
};

std::optional<Asset> asset(const json& object) {
    if (!object.is_object()) return std::nullopt;
    auto name = stringField(object, "name");
    auto size = integerField(object, "size");
    auto url = stringField(object, "browser_download_url");
    auto digest = stringField(object, "digest");
    if (name.bad || size.bad || url.bad || digest.bad || !name.value || !url.value) return std::nullopt;
    return Asset{*name.value, size.value, *url.value, digest.value};
}

// The extension is the outer loop, so a disk image wins wherever it stands: from a.zip, b.dmg the
// choice is b.dmg. Within one extension the first asset wins. The result points into the caller's
// vector and is null when neither extension occurs.
const Asset* chooseAsset(const std::vector<Asset>& assets) {
    for (const char* extension : {".dmg", ".zip"})
        for (const auto& a : assets)
            if (lowercased(a.name).ends_with(extension)) return &a;
    return nullptr;
}

// One element of the releases list: a release, a skip (none inside), or a decoding failure.
struct GitHubOutcome {
    bool bad = false;
    std::optional<UpdateReleaseInfo> release;
};

GitHubOutcome gitHubRelease(const json& object, bool includePrerelease) {
    if (!object.is_object()) return {true};
    auto tag = stringField(object, "tag_name");
    auto name = stringField(object, "name");
    auto body = stringField(object, "body");
    auto draft = boolField(object, "draft");
    auto prerelease = boolField(object, "prerelease");
    auto published = stringField(object, "published_at");
    auto page = stringField(object, "html_url");
    if (tag.bad || name.bad || body.bad || draft.bad || prerelease.bad || published.bad || page.bad || !tag.value)
        return {true};
    std::vector<Asset> assets;
    if (auto it = object.find("assets"); it != object.end() && !it->is_null()) {
        if (!it->is_array()) return {true};
        for (const auto& element : *it) {
            auto decoded = asset(element);
            if (!decoded) return {true};
            assets.push_back(std::move(*decoded));
        }
    }
    const bool isPrerelease = prerelease.value.value_or(false);
    // The skips come after the decoding, so a draft with a field of the wrong type still fails the
    // list instead of being passed over.
    if (draft.value.value_or(false) || (isPrerelease && !includePrerelease)) return {};
    UpdateReleaseInfo release;
    release.version = normalizeVersion(*tag.value);
    // A tag without any number, such as nightly, is skipped and leaves the other releases usable.
    if (!SemanticVersion::parse(release.version)) return {};
    const Asset* chosen = chooseAsset(assets);
    if (chosen) release.downloadURL = asURL(chosen->downloadURL);
    // Reached without a suitable asset or when its address is invalid. The release page then
    // stands in, and isWebPage tells the download step to open it in place of fetching an archive.
    if (!release.downloadURL) {
        release.downloadURL = asURL(page.value);
        release.isWebPage = release.downloadURL.has_value();
    }
    if (chosen) {
        release.sha256 = normalizeSHA256(chosen->digest);
        release.fileSize = chosen->size;
    }
    release.title = name.value;
    release.releaseNotes = body.value;
    release.publicationDate = asDate(published.value);
    release.isPrerelease = isPrerelease;
    return {false, std::move(release)};
}

std::vector<UpdateReleaseInfo> appcastReleases(std::string_view data, bool includePrerelease) {
    std::vector<UpdateReleaseInfo> releases;
    for (auto& item : AppcastParser::parse(data)) {
        UpdateReleaseInfo release;
        // The version has to be examined before it is moved out of the item below.
        release.isPrerelease = versionIsPrerelease(item.version);
        if (release.isPrerelease && !includePrerelease) continue;
        release.version = std::move(item.version);
        release.title = std::move(item.title);
        release.releaseNotes = std::move(item.releaseNotes);
        release.downloadURL = std::move(item.downloadURL);
        release.publicationDate = item.publicationDate;
        releases.push_back(std::move(release));
    }
    return releases;
}

// Reads exactly count digits from position at, or none when the text is too short or another
// character occurs. For 2024-02-29, position 5 and count 2 give 2.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// The month must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A date the calendar has, read as written: timegm would carry 31 February into March.
std::optional<platform::Date> internetDate(std::string_view s, bool withFraction) {
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // The digit tests have to come first: a seconds value proves that the text has at least 19
    // characters, which keeps the separator indexes in range.
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    // The month is tested before daysInMonth uses it. A second of 60 is let through for leap
    // seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (withFraction) {
        if (at >= s.size() || s[at] != '.') return std::nullopt;
        std::size_t start = ++at;
        double scale = 0.1;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += (s[at++] - '0') * scale, scale /= 10;
        // A point needs at least one digit after it. For .25 the loop adds 2 * 0.1 and 5 * 0.01.
        if (at == start) return std::nullopt;
    }
    if (at >= s.size()) return std::nullopt;
    int offsetMinutes = 0;
    // Z must be the last character and leaves the offset at zero.
    if (s[at] == 'Z' && at + 1 == s.size()) {
    } else if ((s[at] == '+' || s[at] == '-') && at + 6 == s.size() && s[at + 3] == ':') {
        auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // +02:30 gives 150 and -05:00 gives -300; the sign covers hours and minutes together.
        offsetMinutes = (*oh * 60 + *om) * (s[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, so the offset is subtracted: 12:00 at -05:00 becomes 17:00
    // UTC. It also carries a second of 60 into the next minute.
    const std::time_t utc = timegm(&tm) - offsetMinutes * 60;
    // A year the clock cannot hold (it counts nanoseconds in 64 bits) is no date.
    if (!platform::checkedDateFromReferenceSeconds(static_cast<double>(utc) - platform::kReferenceDateOffset))
        return std::nullopt;
    return platform::Date(std::chrono::seconds(utc)) +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(fraction));
}

std::optional<std::vector<UpdateReleaseInfo>> serverReleases(const json& document, bool includePrerelease) {
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto main = serverRelease(document, false);
    if (!main) return std::nullopt;
    std::optional<UpdateReleaseInfo> beta;
    if (auto it = document.find("beta"); it != document.end() && !it->is_null()) {
        // The beta is decoded even when prereleases are not wanted, so a broken one fails the
        // format for every caller.
        beta = serverRelease(*it, true);
        if (!beta) return std::nullopt;
    }
    std::vector<UpdateReleaseInfo> releases{std::move(*main)};
    if (includePrerelease && beta) releases.push_back(std::move(*beta));
    return releases;
}

std::optional<std::vector<UpdateReleaseInfo>> gitHubReleases(const json& document, bool includePrerelease) {
    if (document.is_discarded()) return std::nullopt;
    std::vector<UpdateReleaseInfo> releases;
    // Stores a release if there is one and returns false only for a decoding failure; a skipped
    // element returns true and the loop goes on.
    auto take = [&](const json& element) {
        auto outcome = gitHubRelease(element, includePrerelease);
        if (outcome.release) releases.push_back(std::move(*outcome.release));
        return !outcome.bad;
    };
    // A single release object is accepted like a list of one. An empty array gives an empty
    // vector, which differs from none.
    if (!document.is_array()) {
        if (!take(document)) return std::nullopt;
        return releases;
    }
    for (const auto& element : document)
        if (!take(element)) return std::nullopt;
    return releases;
}

}  // namespace

std::optional<platform::Date> parseInternetDate(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The fractional form insists on a point after the seconds, so a text without one fails here
    // and is read by the second call.
    if (auto d = internetDate(text, true)) return d;
    return internetDate(text, false);
}

std::optional<std::vector<UpdateReleaseInfo>> parseServerJSON(std::string_view data, bool includePrerelease) {
    return serverReleases(parseBounded(data), includePrerelease);
}

std::optional<std::vector<UpdateReleaseInfo>> parseGitHubReleasesJSON(std::string_view data, bool includePrerelease) {
    return gitHubReleases(parseBounded(data), includePrerelease);
}

std::vector<UpdateReleaseInfo> parseReleases(std::string_view data, bool includePrerelease) {
    // Invalid UTF-8 is treated as empty text and yields no releases.
    const std::string text = platform::isValidUtf8(data) ? trimmed(data) : std::string();
    if (text.starts_with('{') || text.starts_with('[')) {
        const json document = parseBounded(text);
        // The order decides for objects: one with version and url is a server manifest, while one
        // with only tag_name fails that reading and is tried as a release.
        if (auto server = serverReleases(document, includePrerelease); server && !server->empty()) return *server;
        if (auto list = gitHubReleases(document, includePrerelease); list && !list->empty()) return *list;
        // Text that starts like JSON but fits neither format ends here and is not tried as an
        // appcast.
        return {};
    }
    if (text.empty()) return {};
    return appcastReleases(data, includePrerelease);
}

std::optional<UpdateReleaseInfo> pickLatestRelease(const std::vector<UpdateReleaseInfo>& releases,
                                                   bool includePrerelease) {
    std::vector<const UpdateReleaseInfo*> kept;
    for (const auto& r : releases)
        if (includePrerelease || !r.isPrerelease) kept.push_back(&r);
    auto version = [](const UpdateReleaseInfo* r) {
        return SemanticVersion::parse(r->version).value_or(SemanticVersion{});
    };
    // Sorts newest first. Equal versions are ordered by build, a missing build counting as 0, and
    // full ties keep the manifest's order. A version that cannot be parsed ranks as the default
    // one.
    std::stable_sort(kept.begin(), kept.end(), [&](const UpdateReleaseInfo* a, const UpdateReleaseInfo* b) {
        auto va = version(a), vb = version(b);
        if (va != vb) return vb < va;
        return b->build.value_or(0) < a->build.value_or(0);
    });
    if (kept.empty()) return std::nullopt;
    return *kept.front();
}

}  // namespace voltaro::updater::UpdateManifestParser
