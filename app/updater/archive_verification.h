#pragma once
// Archive verification and bundle staging: a downloaded release archive becomes a proven copy
// of the new bundle in the release's version folder of the staging area, or a numbered error
// of the updater's domain (-2 to -11). The same bundle checks prove a copy staged earlier.
// Everything here is free of shared state and blocks on tool runs and hashing: callers run it
// on a utility queue, except the team read of the running bundle (one short tool run).
//
// Downloaded code is never run: the bundle is unpacked by the ditto/hdiutil tools, proven by
// codesign, and only then handed back. Names from a manifest never become paths unchecked.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/updater/update_release.h"
#include "platform/http.h"
#include "platform/result.h"

namespace voltaro::updater {

namespace fs = std::filesystem;

inline constexpr const char* kStagedBundleName = "Voltaro.app";
// Every tool run is bounded; the team read on the main thread more tightly.
inline constexpr std::chrono::seconds kToolTimeout{600};
inline constexpr std::chrono::seconds kTeamReadTimeout{5};

template <class T>
using Checked = std::variant<T, platform::NetworkError>;
// None when every check passed.
using Refusal = std::optional<platform::NetworkError>;

// The staging root: the user's application support + "PendingUpdate". Creates nothing.
fs::path stagingRootDirectory();
// Non-empty, no "/", no control character, neither "." nor "..": fit to be one folder of the
// staging area.
bool isUsableVersionDirectoryName(const std::string& version);

// <temporary dir>/voltaro-<uid>: created 0700 when missing; refused when it is a link, not
// the user's, or open to others.
platform::Result<fs::path> privateTemporaryDirectory();
// A fresh random v4 UUID in its canonical upper-case form.
std::string makeUUID();

Checked<fs::path> verifyAndStageArchive(const fs::path& tempArchive, const std::string& fileExtension,
                                        const UpdateReleaseInfo& info, const fs::path& stagingVersionDir,
                                        const std::optional<std::string>& expectedTeamID,
                                        const std::string& expectedBundleID);
Refusal verifyStagedApp(const fs::path& bundle, const std::string& expectedVersion,
                        const std::optional<std::string>& expectedTeamID, const std::string& expectedBundleID);
std::optional<fs::path> existingStagedApp(const UpdateReleaseInfo& release,
                                          const std::optional<std::string>& expectedTeamID,
                                          const std::string& expectedBundleID);
// The team of a verified signature, from codesign -dvv; none otherwise.
std::optional<std::string> readTeamID(const fs::path& bundle, std::chrono::milliseconds timeout = kToolTimeout);
// The team in the output of codesign -dvv: a whole line "TeamIdentifier=<letters and digits>"
// after the first (the bundle's path); none for "not set", a malformed team or two teams.
std::optional<std::string> teamFromDisplay(std::string_view output);
// The exit status; a tool that was killed (time-out, signal) counts as a non-zero exit.
platform::Result<int> runTool(const std::string& executable, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout = kToolTimeout);
platform::Result<std::string> computeSHA256(const fs::path& file);
std::optional<fs::path> findAppBundle(const fs::path& folder);

}  // namespace voltaro::updater
