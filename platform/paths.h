#pragma once
// Paths: where the macOS locations of the system live on this machine. This module is the only
// reader of the VOLTARO_* location overrides:
//   VOLTARO_HOME=H         the macOS-style home under H (H/Library/Preferences, ...)
//   VOLTARO_SYSTEM_ROOT=R  the system folders under R (R/Library/Application Support/Voltaro, ...)
//   VOLTARO_RUNTIME_DIR    sockets (default /run/voltaro)
//   VOLTARO_SIM_SOCKET     the simulated Mac's socket
//   VOLTARO_TOOLS_DIR      stand-ins for the macOS command-line tools, by base name (else
//                          the ones installed beside the bundle, see tool())
//   VOLTARO_HELPER_AUTHORIZED_CLIENTS  extra client executables of a helper not running as root
// Without overrides the XDG and FHS defaults apply. Tests and the demo always set them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::paths {

namespace fs = std::filesystem;

// The user's macOS-style home: VOLTARO_HOME, else $HOME.
fs::path home();
bool homeOverridden();

fs::path preferencesDir();                           // ~/Library/Preferences
fs::path preferencesFile(std::string_view domain);   // <domain>.plist
fs::path applicationSupport();                       // ~/Library/Application Support/Voltaro
fs::path logsDir();                                  // ~/Library/Logs/Voltaro
fs::path launchAgentsDir();                          // ~/Library/LaunchAgents
fs::path autostartDir();                             // the desktop's autostart entries (XDG)
fs::path downloadsDir();
fs::path desktopDir();
fs::path temporaryDir();

// The system folders.
fs::path systemRoot();                               // VOLTARO_SYSTEM_ROOT or "/"
bool systemRootOverridden();
fs::path systemApplicationSupport();                 // /Library/Application Support/Voltaro
fs::path privilegedHelperToolsDir();                 // /Library/PrivilegedHelperTools
fs::path launchDaemonsDir();                         // /Library/LaunchDaemons
fs::path systemPreferencesDir();                     // /Library/Preferences
// A macOS absolute system path ("/Library/Preferences/x.plist") under the system root.
fs::path systemPath(std::string_view macPath);

fs::path runtimeDir();
// The user's own runtime folder (per-user sockets and locks): VOLTARO_RUNTIME_DIR when set,
// else $XDG_RUNTIME_DIR/voltaro, else /tmp/voltaro-<uid>.
fs::path userRuntimeDir();
// Makes `folder` private to this user or says why it cannot be: it must be a directory (not a
// link) owned by the effective user that nobody else may write. Created 0700 when missing; an own
// folder that others may only read or enter is tightened to 0700.
Status ensurePrivateFolder(const fs::path& folder);
// Where this user's sockets and locks go: userRuntimeDir() when it is (or can be made) private;
// else, since anyone may have made that folder first (/tmp/voltaro-<uid>), the private fallback
// privateRuntimeFallbackDir(), logged once with the reason the first was refused. Every socket
// and lock the programs make per user lives here, and a client looks for them here.
Result<fs::path> privateUserRuntimeDir();
fs::path privateRuntimeFallbackDir();                // ~/Library/Application Support/Voltaro/Run
fs::path helperSocket();                             // com.voltaro.VoltaroHelper.sock
fs::path machServiceSocket(std::string_view serviceName);
fs::path simulatorSocket();
// VOLTARO_HELPER_AUTHORIZED_CLIENTS split at ':'; relative and empty entries are dropped.
std::vector<fs::path> helperAuthorizedClientsOverride();

// A macOS tool path ("/usr/bin/pmset") as it runs here: the stand-in of the same base name in
// VOLTARO_TOOLS_DIR when set; else the one installed with the programs, in the "sim-tools"
// folder beside the bundle of the running executable (the build tree and an installed layout
// alike) when it is there; else the path itself.
fs::path tool(std::string_view macPath);
// The stand-ins folder installed with the bundle that holds this executable: X.app/../sim-tools.
// None for an executable outside a bundle.
std::optional<fs::path> installedToolsDir(const fs::path& executable);

// The path of the running executable.
fs::path executablePath();

// The update-manifest address that replaces the built-in one (VOLTARO_UPDATE_FEED).
std::optional<std::string> updateFeedOverride();

// Reads an environment variable; empty values count as unset.
std::optional<std::string> environment(const char* name);

}  // namespace platform::paths
