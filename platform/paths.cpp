/*
 * Turns environment variables into the folders, sockets and tool paths the programs use. No path
 * is cached: the variables are read again on every call, so a change takes effect at the next one.
 * ensurePrivateFolder() is the function that creates or changes folders on disk, and
 * privateUserRuntimeDir() runs it on the preferred folder and, if that is refused, on a fallback.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/system_log.h"

namespace platform::paths {

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate getenv's pointer.
    return std::string(v);
}
std::optional<std::string> updateFeedOverride() { return environment("VOLTARO_UPDATE_FEED"); }


namespace {

fs::path xdg(const char* variable, const char* fallbackUnderHome) {
    if (auto v = environment(variable)) return fs::path(*v);
    // With neither the variable nor HOME set, ".config" becomes /tmp/.config.
    return fs::path(environment("HOME").value_or("/tmp")) / fallbackUnderHome;
}

// A macOS-style Library folder under VOLTARO_HOME, else the XDG location given.
fs::path homeLocation(const char* libraryRelative, fs::path xdgLocation) {
    // With VOLTARO_HOME=/t, logsDir() gives /t/Library/Logs/Voltaro; the XDG path passed in is
    // then ignored.
    if (auto h = environment("VOLTARO_HOME")) return fs::path(*h) / libraryRelative;
    return xdgLocation;
}

}  // namespace

bool homeOverridden() { return environment("VOLTARO_HOME").has_value(); }

fs::path home() {
    if (auto h = environment("VOLTARO_HOME")) return fs::path(*h);
    return fs::path(environment("HOME").value_or("/tmp"));
}

fs::path preferencesDir() {
    return homeLocation("Library/Preferences", xdg("XDG_CONFIG_HOME", ".config") / "Voltaro" / "Preferences");
}

fs::path preferencesFile(std::string_view domain) { return preferencesDir() / (std::string(domain) + ".plist"); }

fs::path applicationSupport() {
    return homeLocation("Library/Application Support/Voltaro", xdg("XDG_DATA_HOME", ".local/share") / "Voltaro");
}

fs::path logsDir() {
    return homeLocation("Library/Logs/Voltaro", xdg("XDG_STATE_HOME", ".local/state") / "Voltaro" / "Logs");
}

fs::path launchAgentsDir() {
    return homeLocation("Library/LaunchAgents", xdg("XDG_CONFIG_HOME", ".config") / "autostart");
}

// Without VOLTARO_HOME this is the same folder as launchAgentsDir(); with it the two part, into
// H/.config/autostart and H/Library/LaunchAgents.
fs::path autostartDir() {
    if (auto h = environment("VOLTARO_HOME")) return fs::path(*h) / ".config/autostart";
    return xdg("XDG_CONFIG_HOME", ".config") / "autostart";
}

fs::path downloadsDir() {
    // Tested before XDG_DOWNLOAD_DIR, so a redirected home is not led back to the user's real
    // folder.
    if (auto h = environment("VOLTARO_HOME")) return fs::path(*h) / "Downloads";
    if (auto d = environment("XDG_DOWNLOAD_DIR")) return fs::path(*d);
    return home() / "Downloads";
}

fs::path desktopDir() {
    if (auto h = environment("VOLTARO_HOME")) return fs::path(*h) / "Desktop";
    if (auto d = environment("XDG_DESKTOP_DIR")) return fs::path(*d);
    return home() / "Desktop";
}

fs::path temporaryDir() {
    if (auto t = environment("TMPDIR")) return fs::path(*t);
    return fs::path("/tmp");
}

fs::path systemRoot() {
    if (auto r = environment("VOLTARO_SYSTEM_ROOT")) return fs::path(*r);
    return fs::path("/");
}

bool systemRootOverridden() { return environment("VOLTARO_SYSTEM_ROOT").has_value(); }

fs::path systemApplicationSupport() {
    if (systemRootOverridden()) return systemRoot() / "Library/Application Support/Voltaro";
    return "/var/lib/voltaro";
}

fs::path privilegedHelperToolsDir() {
    if (systemRootOverridden()) return systemRoot() / "Library/PrivilegedHelperTools";
    return "/usr/libexec/voltaro";
}

fs::path launchDaemonsDir() {
    if (systemRootOverridden()) return systemRoot() / "Library/LaunchDaemons";
    return "/etc/systemd/system";
}

fs::path systemPreferencesDir() {
    if (systemRootOverridden()) return systemRoot() / "Library/Preferences";
    return "/var/lib/voltaro/Preferences";
}

fs::path systemPath(std::string_view macPath) {
    fs::path p(macPath);
    // relative_path() drops the leading slash; joining an absolute path would discard the root.
    // With the root /r, "/Library/x" gives /r/Library/x. With no override it stays /Library/x,
    // unlike the folder functions above, which switch to Linux locations.
    return systemRoot() / p.relative_path();
}

fs::path runtimeDir() {
    if (auto r = environment("VOLTARO_RUNTIME_DIR")) return fs::path(*r);
    return "/run/voltaro";
}

fs::path userRuntimeDir() {
    if (auto r = environment("VOLTARO_RUNTIME_DIR")) return fs::path(*r);
    if (auto x = environment("XDG_RUNTIME_DIR")) return fs::path(*x) / "voltaro";
    // The uid in the name keeps users apart in the shared /tmp.
    return fs::path("/tmp") / ("voltaro-" + std::to_string(::getuid()));
}

Status ensurePrivateFolder(const fs::path& folder) {
    // mkdir, not create_directories: the last step must be made by us with our mode, or be found.
    std::error_code ec;
    // The error is not examined here: if the parent is still missing, mkdir fails and its errno is
    // reported.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    // An existing entry is accepted for now and judged by the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return makeError("cannot create " + folder.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat describes a link itself, so a link to a directory fails the next test; stat would
    // follow it.
    if (::lstat(folder.c_str(), &st) != 0)
        return makeError("cannot read " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return makeError(folder.string() + " is not a directory");
    if (st.st_uid != ::geteuid())
        return makeError(folder.string() + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user");
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Refused rather than tightened, since chmod would not undo what others may already have put
    // inside. Mode 0775 stops here; 0755 passes and becomes 0700 below.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return makeError(folder.string() + " may be written by others (mode " + mode + ")");
    // All twelve bits are compared, so 02700 or an owner-restricted 0500 is reset too.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return makeError("cannot make " + folder.string() + " private (mode " + mode + "): " + std::strerror(errno));
    return success();
}

fs::path privateRuntimeFallbackDir() { return applicationSupport() / "Run"; }

Result<fs::path> privateUserRuntimeDir() {
    const fs::path preferred = userRuntimeDir();
    auto checked = ensurePrivateFolder(preferred);
    if (checked) return preferred;
    const fs::path fallback = privateRuntimeFallbackDir();
    // The fallback must pass the same checks. If both fail, the error carries both reasons.
    if (auto made = ensurePrivateFolder(fallback); !made)
        return makeError("no private runtime folder: " + checked.errorMessage() + "; " + made.errorMessage());
    // Only the message is limited to once per process. The checks run on every call, so the
    // preferred folder is returned again once it passes.
    static std::once_flag said;
    std::call_once(said, [&] {
        systemLog(
            "Paths",
            "refused the runtime folder: " + checked.errorMessage() + "; using the private folder " + fallback.string(),
            LogLevel::Warning);
    });
    return fallback;
}

fs::path machServiceSocket(std::string_view serviceName) { return runtimeDir() / (std::string(serviceName) + ".sock"); }

fs::path helperSocket() { return machServiceSocket("com.voltaro.VoltaroHelper"); }

fs::path simulatorSocket() {
    if (auto s = environment("VOLTARO_SIM_SOCKET")) return fs::path(*s);
    return runtimeDir() / "voltaro-sim.sock";
}

std::vector<fs::path> helperAuthorizedClientsOverride() {
    std::vector<fs::path> out;
    auto list = environment("VOLTARO_HELPER_AUTHORIZED_CLIENTS");
    if (!list) return out;
    // A view into list, which must outlive the loop.
    std::string_view rest = *list;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        // Without a colon, substr takes the whole rest. "/a::b:/c" splits into "/a", "", "b" and
        // "/c", of which "/a" and "/c" are kept.
        fs::path entry(rest.substr(0, colon));
        if (entry.is_absolute()) out.push_back(entry);
        // Needed to end the loop: npos + 1 wraps to 0, and the same entry would be read forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::optional<fs::path> installedToolsDir(const fs::path& executable) {
    // The program sits in X.app/Contents/MacOS or X.app/Contents/Library/LaunchDaemons.
    for (fs::path p = executable.parent_path(); p.has_relative_path(); p = p.parent_path()) {
        // For /o/X.app/Contents/MacOS/x the relative path starts with Contents, giving
        // /o/sim-tools. An .app folder without that layout is passed over and the walk goes on
        // upward, ending at the root.
        if (p.extension() == ".app" && executable.lexically_relative(p).begin()->native() == "Contents")
            return p.parent_path() / "sim-tools";
    }
    return std::nullopt;
}

fs::path tool(std::string_view macPath) {
    fs::path p(macPath);
    // Returned without looking for the file, so a tool absent from this folder does not fall back
    // to the real one.
    if (auto dir = environment("VOLTARO_TOOLS_DIR")) return fs::path(*dir) / p.filename();
    if (auto dir = installedToolsDir(executablePath())) {
        fs::path standIn = *dir / p.filename();
        if (::access(standIn.c_str(), X_OK) == 0) return standIn;
    }
    return p;
}

fs::path executablePath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // On failure the empty path makes installedToolsDir() find nothing, so tool() falls through to
    // the path it was given.
    return ec ? fs::path() : p;
}

}  // namespace platform::paths
