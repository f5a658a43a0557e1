#pragma once
// The updater's small value types and pure rules: one offered release, the updater's visible
// phase, the parsed version with its ordering, and the retry rule for network operations.
// Nothing here does input or output or keeps state; any thread may call it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http.h"
#include "platform/value.h"

namespace voltaro::updater {

inline constexpr const char* kUpdaterErrorDomain = "UpdateChecker";

struct UpdateReleaseInfo {
    std::string version;
    std::optional<std::int64_t> build;
    std::optional<std::string> title;
    std::optional<std::string> releaseNotes;
    std::optional<std::string> downloadURL;  // a valid URL
    std::optional<std::string> sha256;
    std::optional<std::int64_t> fileSize;
    std::optional<platform::Date> publicationDate;
    bool isPrerelease = false;
    // The download address is the release's web page, not an archive: it is opened, never
    // downloaded.
    bool isWebPage = false;

    bool operator==(const UpdateReleaseInfo&) const = default;
    // The trimmed notes, else the trimmed title, when not empty.
    std::optional<std::string> displayNotes() const;
};

namespace phase {
struct Available {
    UpdateReleaseInfo release;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    UpdateReleaseInfo release;
    double progress = 0;
    bool operator==(const Downloading&) const = default;
};
struct Verifying {
    UpdateReleaseInfo release;
    bool operator==(const Verifying&) const = default;
};
struct ReadyToInstall {
    UpdateReleaseInfo release;
    std::string stagedAppPath;
    bool operator==(const ReadyToInstall&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
}  // namespace phase

using UpdatePhase = std::variant<phase::Available, phase::Downloading, phase::Verifying, phase::ReadyToInstall,
                                 phase::Failed, phase::Idle, phase::Checking, phase::UpToDate>;

struct SemanticVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    bool isPrerelease = false;

    static std::optional<SemanticVersion> parse(std::string_view text);
    bool operator==(const SemanticVersion&) const = default;
    friend bool operator<(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator<=(const SemanticVersion& a, const SemanticVersion& b) { return !(b < a); }
};

namespace UpdateRetryPolicy {
inline constexpr std::array<double, 3> checkDelays{0.8, 2.0, 5.0};
inline constexpr std::array<double, 3> downloadDelays{1.0, 2.5, 5.0};
bool shouldRetry(std::optional<std::int64_t> statusCode, const std::optional<platform::NetworkError>& error);
}  // namespace UpdateRetryPolicy

// The version rules of the manifest parser (its parsing is update_manifest_parser.h).
namespace UpdateManifestParser {
std::string normalizeVersion(std::string_view version);
std::optional<std::string> normalizeSHA256(const std::optional<std::string>& digest);
bool isNewer(const UpdateReleaseInfo& candidate, std::string_view thanVersion,
             std::optional<std::int64_t> currentBuild);
}  // namespace UpdateManifestParser

// An error of the updater's own domain.
platform::NetworkError updaterError(std::int64_t code, std::string description);

}  // namespace voltaro::updater
