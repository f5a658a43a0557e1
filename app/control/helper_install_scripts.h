#pragma once
// The texts of the helper's administrator install and removal: the launchd property list, the
// two root shell scripts and the AppleScript command that runs one of them with administrator
// privileges. Pure functions, so every text can be checked without running anything.
//
// The scripts take their folders from an InstallLayout built from the paths layer, so the same
// text installs into /Library on a Mac and into VOLTARO_SYSTEM_ROOT in a sandbox. They run with
// the BSD and the GNU tools alike (no `sed -i ''`, owner 0:0 rather than root:wheel).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voltaro {

struct InstallLayout {
    std::filesystem::path privilegedHelperToolsDir;  // /Library/PrivilegedHelperTools
    std::filesystem::path launchDaemonsDir;          // /Library/LaunchDaemons
    std::filesystem::path logsDir;                   // /Library/Logs
    std::filesystem::path launchctl;                 // /bin/launchctl

    // The layout of this machine, from the paths layer.
    static InstallLayout current();

    std::filesystem::path installedHelper(std::string_view label) const;
    std::filesystem::path installedPlist(std::string_view label) const;
    std::filesystem::path standardOutLog() const { return logsDir / "VoltaroHelper.log"; }
    std::filesystem::path standardErrorLog() const { return logsDir / "VoltaroHelper.error.log"; }
};

namespace install_scripts {

inline constexpr const char* kLabelPlaceholder = "LABEL_PLACEHOLDER";
inline constexpr const char* kProgramPlaceholder = "DST_PLACEHOLDER";

// A text that a POSIX shell reads back literally: single-quoted, each ' written as '\''.
std::string shellQuote(std::string_view text);

// A text that an AppleScript string literal reads back literally (\ and " escaped).
std::string appleScriptEscape(std::string_view text);

// Nothing in a label or path that could break the sed replacement or the XML of the property
// list; the install refuses such a layout rather than write a damaged file.
bool isSafeForTemplate(std::string_view text);

// The launchd property list: Label, Program, MachServices, StandardOutPath, StandardErrorPath.
// With placeholders for the label and the program (as the install script writes it), or filled.
std::string launchdPlistTemplate(const InstallLayout& layout);
std::string launchdPlist(const InstallLayout& layout, std::string_view label);

// The install script. It copies the source into the root-owned tools folder, checks the copy's
// SHA-256 against the expected digest before it is put in place, writes the property list,
// bootstraps and kickstarts the service and prints "installed".
std::string installScript(const InstallLayout& layout, std::string_view label, const std::filesystem::path& source,
                          std::string_view expectedSha256);

// The removal script: bootout, the two installed files and the two daemon logs, "cleaned". It
// exits non-zero when the installed files are still there afterwards.
std::string removalScript(const InstallLayout& layout, std::string_view label);

// The osascript argument: do shell script "/bin/bash -c '<script>'" with administrator
// privileges. The script text itself travels in the command, never a path another process of
// the user could rewrite while the password prompt is open.
std::string administratorCommand(std::string_view scriptText);

}  // namespace install_scripts
}  // namespace voltaro
