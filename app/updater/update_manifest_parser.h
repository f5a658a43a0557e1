#pragma once
// UpdateManifestParser: turns a fetched manifest (the server JSON, a releases list in the
// code-hosting service's JSON form, or an appcast) into releases, and picks the newest.
// Strict: one value of the wrong JSON type, or one bad release or asset, fails that format
// for the whole document. Pure; any thread.
#include <optional>
#include <string_view>
#include <vector>

#include "app/updater/update_release.h"

namespace voltaro::updater::UpdateManifestParser {

std::vector<UpdateReleaseInfo> parseReleases(std::string_view data, bool includePrerelease);
std::optional<UpdateReleaseInfo> pickLatestRelease(const std::vector<UpdateReleaseInfo>& releases,
                                                   bool includePrerelease);

// The two JSON formats: none when the document is not in that format.
std::optional<std::vector<UpdateReleaseInfo>> parseServerJSON(std::string_view data, bool includePrerelease);
std::optional<std::vector<UpdateReleaseInfo>> parseGitHubReleasesJSON(std::string_view data, bool includePrerelease);

// An RFC 3339 internet date-time, with fractional seconds or without.
std::optional<platform::Date> parseInternetDate(std::string_view text);

}  // namespace voltaro::updater::UpdateManifestParser
