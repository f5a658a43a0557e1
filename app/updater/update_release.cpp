/*
 * Holds the rules by which releases are compared, described and fetched again. Version text goes
 * through SemanticVersion::parse, and isNewer compares the parsed numbers before it looks at
 * builds. The normalizing functions bring manifest values into one form before they are stored in
 * a release. The functions keep no state, and input they cannot read gives none or a default
 * version instead of an exception.
 */
#include "app/updater/update_release.h"

#include <charconv>
#include <vector>

#include "app/updater/update_text.h"

namespace voltaro::updater {

namespace {

// A whole run of ASCII digits, optionally after one plus sign, within int64.
std::optional<std::int64_t> versionNumber(std::string_view piece) {
    // from_chars does not accept a plus sign, so it is removed here: +5 gives 5 and a lone + gives
    // none. The digit test below also rules out a minus.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::string_view withoutLeadingV(std::string_view s) {
    if (s.starts_with('v') || s.starts_with('V')) s.remove_prefix(1);
    return s;
}

}  // namespace

std::optional<std::string> UpdateReleaseInfo::displayNotes() const {
    if (releaseNotes) {
        // Notes of nothing but white space count as missing, so the title is used.
        auto notes = trimmed(*releaseNotes);
        if (!notes.empty()) return notes;
    }
    if (title) {
        auto t = trimmed(*title);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    // The views below point into this string, so it has to stay a named local until the parse
    // ends.
    const std::string trimmedText = trimmed(text);
    std::string_view rest = withoutLeadingV(trimmedText);
    if (rest.empty()) return std::nullopt;
    SemanticVersion version;
    std::string_view core = rest;
    if (auto hyphen = rest.find('-'); hyphen != std::string_view::npos) {
        core = rest.substr(0, hyphen);
        // v1.4-beta gives 1.4.0 as a prerelease. A hyphen with nothing after it does not make one.
        version.isPrerelease = hyphen + 1 < rest.size();
    }
    std::vector<std::int64_t> numbers;
    while (!core.empty()) {
        auto dot = core.find('.');
        auto piece = core.substr(0, dot);
        if (auto n = versionNumber(piece)) numbers.push_back(*n);
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    if (numbers.empty()) return std::nullopt;
    version.major = numbers[0];
    version.minor = numbers.size() > 1 ? numbers[1] : 0;
    version.patch = numbers.size() > 2 ? numbers[2] : 0;
    return version;
}

bool operator<(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.patch != b.patch) return a.patch < b.patch;
    // With equal numbers the prerelease comes first: 1.4.0-beta is below 1.4.0. Two prereleases of
    // the same number are not below each other.
    return a.isPrerelease && !b.isPrerelease;
}

bool UpdateRetryPolicy::shouldRetry(std::optional<std::int64_t> statusCode,
                                    const std::optional<platform::NetworkError>& error) {
    if (statusCode) {
        const auto code = *statusCode;
        // The status outranks the error: 503, 408 and 429 are retried and 404 is not, whatever
        // error came with it. A status below 400 leaves the decision to the error.
        if (code >= 500 || code == 408 || code == 429) return true;
        if (code >= 400) return false;
    }
    if (!error) return false;
    if (error->domain != platform::kURLErrorDomain) return false;
    using namespace platform::URLErrorCode;
    switch (error->code) {
        case TimedOut:
        case CannotFindHost:
        case CannotConnectToHost:
        case NetworkConnectionLost:
        case DNSLookupFailed:
        case NotConnectedToInternet:
        case SecureConnectionFailed:
            return true;
        default:
            return false;
    }
}

std::string UpdateManifestParser::normalizeVersion(std::string_view version) {
    // The view refers to the trimmed temporary, which lives until the end of this expression, so
    // the copy has to be made here.
    return std::string(withoutLeadingV(trimmed(version)));
}

std::optional<std::string> UpdateManifestParser::normalizeSHA256(const std::optional<std::string>& digest) {
    if (!digest) return std::nullopt;
    // Lowercasing comes before the prefix test, so SHA256: is removed as well, and digests come
    // out in one letter case.
    std::string value = lowercased(trimmed(*digest));
    if (value.empty()) return std::nullopt;
    if (value.starts_with("sha256:")) value.erase(0, 7);
    if (characterCount(value) != 64) return std::nullopt;
    return value;
}

bool UpdateManifestParser::isNewer(const UpdateReleaseInfo& candidate, std::string_view thanVersion,
                                   std::optional<std::int64_t> currentBuild) {
    const auto candidateVersion = SemanticVersion::parse(candidate.version).value_or(SemanticVersion{});
    const auto runningVersion = SemanticVersion::parse(thanVersion).value_or(SemanticVersion{});
    if (candidateVersion != runningVersion) return runningVersion < candidateVersion;
    // The build only breaks a tie and needs both sides: at the same version, candidate build 120
    // is newer than running build 118, and without either number nothing is newer.
    if (!currentBuild || !candidate.build) return false;
    return *currentBuild < *candidate.build;
}

platform::NetworkError updaterError(std::int64_t code, std::string description) {
    return {kUpdaterErrorDomain, code, std::move(description)};
}

}  // namespace voltaro::updater
