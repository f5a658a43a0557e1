#pragma once
// The installer: whether the running bundle can be replaced where it lies, and the /bin/sh
// script that swaps it once this process has gone. The script outlives the application; its
// one link to it is a pipe on its standard input, whose end tells it that the application has
// exited. The three paths travel as the script's arguments and appear in it only as "$1" "$2"
// "$3"; the tool paths are single-quoted words fixed when the text is made.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace voltaro::updater {

namespace fs = std::filesystem;

// The reason text why the bundle cannot be replaced in place, or none. A pure test of the
// path, then whether the user can write the folder that holds it.
std::optional<std::string> checkDirectInstallRestriction(const fs::path& targetBundle);

// The script's text: part one, the relaunch line when asked, part two.
std::string installerScriptText(bool relaunchAfterInstall);

// Starts the script detached in a session of its own (posix_spawn + setsid) and returns the
// write end of its standard-input pipe, which the caller keeps open until it exits. Both ends
// are close-on-exec, so no later child keeps the script waiting.
platform::Result<int> spawnInstallerScript(const fs::path& stagedApp, const fs::path& targetBundle,
                                           bool relaunchAfterInstall);

}  // namespace voltaro::updater
