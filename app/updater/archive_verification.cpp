/*
 * Turns a downloaded zip or disk image into an app bundle in a version's staging folder and
 * accepts it only after signature, team, bundle ID and version checks. verifyAndStageArchive
 * drives the order: optional digest check, fresh version folder, unpacking, then verifyStagedApp,
 * with the folder removed again when unpacking or a check fails. existingStagedApp puts a copy
 * from an earlier run through the same bundle checks. Temporary items belong to scope guards, and
 * failures travel as values. Nothing is kept in memory between calls; what lasts is the staging
 * folder on disk.
 */
#include "app/updater/archive_verification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "app/updater/update_text.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/process.h"

namespace voltaro::updater {

namespace {

// The negative codes tell the steps apart: -2 is the digest, -3 and -4 the zip, -5 to -7 the disk
// image, and -8 to -11 the bundle checks.
platform::NetworkError refusal(std::int64_t code, std::string message) {
    return updaterError(code, std::move(message));
}

// A file or tool failure of the platform: a Chinese text of its kind for the user, the
// platform's own words (paths included) for the log.
platform::NetworkError platformError(const char* description, std::string detail) {
    return {"NSCocoaErrorDomain", 4, description, std::move(detail)};
}

constexpr const char* kCannotMakeTemporaryFolder = "无法创建临时文件夹";
constexpr const char* kCannotStartTool = "无法启动系统工具";

// Removes a temporary item on every path out of a scope; errors are ignored.
class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path path) : m_path(std::move(path)) {}
    ~RemoveOnExit() { platform::ignoreError(platform::files::removeTree(m_path), "a temporary item"); }
    // Two guards for one path would let the first to die remove the item while the other's scope
    // still uses it.
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    fs::path m_path;
};

std::string lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a signed char gives for bytes from 0x80 up.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// lstat looks at the entry itself, so a link to a folder is no real folder, and neither is a
// missing path.
bool isRealFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir also tests that the name is new: an existing entry, even a link, makes it fail instead of
// being reused. The caller owns the folder and has to remove it.
Checked<fs::path> makeTemporaryFolder(const char* prefix) {
    auto base = privateTemporaryDirectory();
    if (!base) return platformError(kCannotMakeTemporaryFolder, base.errorMessage());
    const fs::path folder = *base / (std::string(prefix) + makeUUID());
    if (::mkdir(folder.c_str(), 0700) != 0)
        return platformError(kCannotMakeTemporaryFolder, folder.string() + ": " + std::strerror(errno));
    return folder;
}

// An unreadable property list and a value that is not a string both give none, so a caller that
// compares with an expected text sees a mismatch either way.
std::optional<std::string> infoText(const fs::path& bundle, const char* key) {
    auto info = platform::plist::readFile(bundle / "Contents/Info.plist");
    if (!info) return std::nullopt;
    const auto value = (*info)[key];
    return value.isString() ? value.asString() : std::nullopt;
}

// The archive is unpacked in a temporary folder and only the bundle is moved on, so other entries
// of the zip never reach the staging area.
Checked<fs::path> unpackZip(const fs::path& archive, const fs::path& staged) {
    auto folder = makeTemporaryFolder("Voltaro-unzip-");
    if (auto* e = std::get_if<platform::NetworkError>(&folder)) return *e;
    const fs::path unpacked = std::get<fs::path>(folder);
    // Set up before the tool runs, so each return below removes the folder. After a successful
    // rename the bundle has already left it and only leftovers go.
    RemoveOnExit cleanup(unpacked);
    auto status = runTool("/usr/bin/ditto", {"-xk", archive.string(), unpacked.string()});
    if (!status) return platformError(kCannotStartTool, status.errorMessage());
    if (*status != 0) return refusal(-3, "解压更新包失败");
    auto found = findAppBundle(unpacked);
    if (!found) return refusal(-4, "更新包内未找到应用程序");
    std::error_code ec;
    fs::rename(*found, staged, ec);
    if (ec) return platformError("无法移动暂存应用", staged.string() + ": " + ec.message());
    return staged;
}

// The bundle is copied, not moved as for a zip, because the image is mounted read-only and the
// copy must outlive the mount.
Checked<fs::path> copyOffImage(const fs::path& image, const fs::path& staged) {
    auto folder = makeTemporaryFolder("Voltaro-mnt-");
    if (auto* e = std::get_if<platform::NetworkError>(&folder)) return *e;
    const fs::path mountPoint = std::get<fs::path>(folder);
    // Runs at the end of the scope and so after detach, which every path past a started attach
    // calls first; removing the tree while the image is mounted would walk into the image.
    RemoveOnExit cleanup(mountPoint);
    auto detach = [&] {
        platform::ignoreError(runTool("/usr/bin/hdiutil", {"detach", mountPoint.string(), "-force"}),
                              "the mount folder is removed after it all the same");
    };
    // Naming the mount point gives a known path, so the tool's output need not be parsed;
    // -nobrowse keeps the volume out of the Finder.
    auto status = runTool("/usr/bin/hdiutil",
                          {"attach", image.string(), "-mountpoint", mountPoint.string(), "-nobrowse", "-readonly"});
    if (!status) return platformError(kCannotStartTool, status.errorMessage());
    if (*status != 0) {
        // A non-zero status can also mean that attach was killed at its time limit, perhaps with
        // the image already mounted, so a detach is tried here too.
        detach();
        return refusal(-5, "挂载 DMG 更新镜像失败");
    }
    auto found = findAppBundle(mountPoint);
    if (!found) {
        detach();
        return refusal(-6, "DMG 镜像内未找到应用程序");
    }
    auto copied = runTool("/usr/bin/ditto", {found->string(), staged.string()});
    // Detaching before the result is looked at covers all three outcomes below: tool not started,
    // copy failed, copy done.
    detach();
    if (!copied) return platformError(kCannotStartTool, copied.errorMessage());
    if (*copied != 0) return refusal(-7, "复制暂存应用失败");
    return staged;
}

}  // namespace

fs::path stagingRootDirectory() {
    return platform::paths::applicationSupport() / "PendingUpdate";
}

// The name is appended to the staging root and the resulting folder is later removed as a tree.
// With ".." that removal would hit the root's parent, and with an empty name the root itself.
bool isUsableVersionDirectoryName(const std::string& version) {
    // No control character: a staged path is printed by tools whose output is read line by
    // line, and no line of it may come from a manifest.
    return !version.empty() && version != "." && version != ".." && version.find('/') == std::string::npos &&
           !containsControlCharacter(version);
}

platform::Result<fs::path> privateTemporaryDirectory() {
    const fs::path folder = platform::paths::temporaryDir() / ("voltaro-" + std::to_string(::getuid()));
    // An existing entry is accepted at this point because all runs of one user share the folder;
    // the checks below decide whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return platform::makeError(folder.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return platform::makeError(folder.string() + ": " + std::strerror(errno));
    // The mask 077 picks the group and other bits: mode 0700 leaves 0 and passes, while 0755
    // leaves 055 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
        return platform::makeError(folder.string() + ": not a private folder of this user");
    return folder;
}

std::string makeUUID() {
    std::random_device device;
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
    // The high half of byte 6 becomes the version digit 4, so 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become the variant 10, so 0xFF turns into 0xBF and the digit
    // printed there is 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

platform::Result<int> runTool(const std::string& executable, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout) {
    platform::ProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.timeout = timeout;
    auto result = platform::runProcess(request);
    if (!result) return result.error();
    // Callers only test for non-zero, so a killed tool must not report 0: an exit code of 0 or -1
    // becomes 1, while 137 stays 137.
    if (result->timedOut || result->signal != 0) return result->exitCode == 0 ? 1 : std::max(result->exitCode, 1);
    return result->exitCode;
}

// Calls the process layer directly, not through runTool, because it needs the text that codesign
// writes to standard error and not just the status.
std::optional<std::string> readTeamID(const fs::path& bundle, std::chrono::milliseconds timeout) {
    platform::ProcessRequest request;
    request.executable = "/usr/bin/codesign";
    request.arguments = {"-dvv", bundle.string()};
    request.timeout = timeout;
    auto result = platform::runProcess(request);
    // Only a verified signature names a team; the verifier says so by its status.
    if (!result || !result->succeeded()) return std::nullopt;
    return teamFromDisplay(result->standardError);
}

std::optional<std::string> teamFromDisplay(std::string_view output) {
    std::optional<std::string> team;
    std::size_t lines = 0;
    // A last line without a newline ends at the output's size. For "a\nb" the first line ends at 1
    // and the next starts at 2; that one ends at 3, which moves the position to 4 and stops the
    // loop. The position advances before any line is skipped, so no skip can stall it.
    for (std::size_t at = 0; at < output.size(); ++lines) {
        const auto end = std::min(output.find('\n', at), output.size());
        const std::string_view line = output.substr(at, end - at);
        at = end + 1;
        // The first line names the bundle's path, which is never the verifier's word.
        if (lines == 0 || !line.starts_with("TeamIdentifier=")) continue;
        std::string_view rest = line.substr(std::strlen("TeamIdentifier="));
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        // Passed over here, since the space in "not set" would otherwise fail the
        // letters-and-digits test and end the search at once.
        if (rest.empty() || rest == "not set") continue;
        const bool wellFormed =
            rest.size() <= 64 && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c); });
        // Two different teams, or one that no certificate can carry: no team at all.
        if (!wellFormed || (team && *team != rest)) return std::nullopt;
        team = std::string(rest);
    }
    return team;
}

platform::Result<std::string> computeSHA256(const fs::path& file) {
    return platform::digest::sha256HexOfFile(file);
}

std::optional<fs::path> findAppBundle(const fs::path& folder) {
    // The expected name wins over any other bundle in the folder. Only direct children are looked
    // at, here and below.
    if (isRealFolder(folder / kStagedBundleName)) return folder / kStagedBundleName;
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Directory order is unspecified, so sorting makes the choice repeatable: with A.app and B.app
    // present, A.app is taken.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& entry : entries)
        if (lower(entry.extension().string()) == ".app" && isRealFolder(entry)) return entry;
    return std::nullopt;
}

// An empty result means accepted, so a result that tests true is a failure. The signature check
// comes first because the Info.plist values read later count only once the bundle's seal over them
// has held.
Refusal verifyStagedApp(const fs::path& bundle, const std::string& expectedVersion,
                        const std::optional<std::string>& expectedTeamID, const std::string& expectedBundleID) {
    auto verified = runTool("/usr/bin/codesign", {"--verify", "--deep", "--strict", bundle.string()});
    if (!verified) return platformError(kCannotStartTool, verified.errorMessage());
    if (*verified != 0) return refusal(-8, "新版应用代码签名校验失败");
    // The missing or empty team is tested separately because two empty optionals compare equal:
    // without it, a bundle with no team would match a running app with no team.
    if (!expectedTeamID || expectedTeamID->empty() || readTeamID(bundle) != expectedTeamID)
        return refusal(-9, "新版应用签名团队不匹配");
    if (infoText(bundle, "CFBundleIdentifier") != expectedBundleID) return refusal(-10, "新版应用 Bundle ID 不匹配");
    const std::string found = infoText(bundle, "CFBundleShortVersionString").value_or("");
    const std::string normalized = UpdateManifestParser::normalizeVersion(found);
    // The empty test comes first, so a bundle without a version cannot match an expected version
    // that also normalizes to nothing.
    if (normalized.empty() || normalized != UpdateManifestParser::normalizeVersion(expectedVersion))
        return refusal(-11, "新版应用版本号不匹配（" + found + "）");
    return std::nullopt;
}

std::optional<fs::path> existingStagedApp(const UpdateReleaseInfo& release,
                                          const std::optional<std::string>& expectedTeamID,
                                          const std::string& expectedBundleID) {
    if (!isUsableVersionDirectoryName(release.version)) return std::nullopt;
    const fs::path staged = stagingRootDirectory() / release.version / kStagedBundleName;
    std::error_code ec;
    // symlink_status does not follow a link, and a status that cannot be read counts as absent.
    if (!fs::exists(fs::symlink_status(staged, ec))) return std::nullopt;
    // A filled result is a refusal. The copy is left in place; the next verifyAndStageArchive for
    // this version replaces the folder.
    if (verifyStagedApp(staged, release.version, expectedTeamID, expectedBundleID)) return std::nullopt;
    return staged;
}

Checked<fs::path> verifyAndStageArchive(const fs::path& tempArchive, const std::string& fileExtension,
                                        const UpdateReleaseInfo& info, const fs::path& stagingVersionDir,
                                        const std::optional<std::string>& expectedTeamID,
                                        const std::string& expectedBundleID) {
    // The function consumes the archive: it is deleted on success and on every failure, so another
    // try needs a new download.
    RemoveOnExit removeArchive(tempArchive);
    if (info.sha256) {
        auto digest = computeSHA256(tempArchive);
        if (!digest) return platformError("无法读取下载的安装包", digest.errorMessage());
        // The digests are compared as text, so both must use the same letter case.
        if (*digest != *info.sha256) return refusal(-2, "安装包 SHA256 校验失败，已拒绝安装");
    }
    // Checked here as well as by callers, since the next step removes this folder with all its
    // contents.
    if (!isUsableVersionDirectoryName(stagingVersionDir.filename().string()))
        return platformError("更新版本号无效", "unusable staging folder " + printableText(stagingVersionDir.string()));
    platform::ignoreError(platform::files::removeTree(stagingVersionDir), "the folder is made anew below");
    std::error_code ec;
    fs::create_directories(stagingVersionDir, ec);
    if (ec) return platformError("无法创建暂存目录", stagingVersionDir.string() + ": " + ec.message());
    const fs::path staged = stagingVersionDir / kStagedBundleName;
    // Only the exact lower-case text "zip" selects the zip route; any other extension, an empty
    // one included, is handled as a disk image.
    auto placed = fileExtension == "zip" ? unpackZip(tempArchive, staged) : copyOffImage(tempArchive, staged);
    // The bundle checks run only when a bundle was placed; otherwise the unpacking error itself
    // becomes the refusal.
    auto refused = std::holds_alternative<platform::NetworkError>(placed)
                       ? Refusal(std::get<platform::NetworkError>(placed))
                       : verifyStagedApp(staged, info.version, expectedTeamID, expectedBundleID);
    if (refused) {
        // What failed is never kept: it could be anything up to the archive bound, and no later
        // run may mistake it for a copy.
        platform::ignoreError(platform::files::removeTree(stagingVersionDir), "the copy is refused in any case");
        return *refused;
    }
    return staged;
}

}  // namespace voltaro::updater
