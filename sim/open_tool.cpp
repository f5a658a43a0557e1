// The `open` stand-in: what the system was asked to open goes to the machine's "opened" list
// (`ctl state`, under "ui"). `-a APP` with a bundle folder starts the bundle's
// CFBundleExecutable detached, as a new instance, and records the bundle; `-R PATH` reveals the
// path in the file viewer, recorded the same way. Other options that choose how or with what
// to open (-b BUNDLE_ID, -g, -j, -n, -F, -W) are taken and ignored.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/plist.h"
#include "sim/tool_standins.h"

extern char** environ;

namespace sim {

namespace {

namespace fs = std::filesystem;

// Starts the executable in a session of its own through a shell that exits at once, so the
// program is nobody's child here. Its path is the shell's $0, never part of a command.
platform::Status launchBundle(const fs::path& bundle) {
    auto info = platform::plist::readFile(bundle / "Contents/Info.plist");
    if (!info) return platform::makeError("cannot read " + bundle.string() + "/Contents/Info.plist");
    const auto name = (*info)["CFBundleExecutable"].asString();
    if (!name || name->empty() || name->find('/') != std::string::npos)
        return platform::makeError(bundle.string() + " names no executable");
    std::string executable = (bundle / "Contents/MacOS" / *name).string();
    std::string sh = "/bin/sh", flag = "-c", command = "\"$0\" </dev/null >/dev/null 2>&1 &";
    char* argv[] = {sh.data(), flag.data(), command.data(), executable.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return platform::makeError("cannot start " + executable);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return platform::success();
}

}  // namespace

CommandResult runOpen(Machine& machine, const std::vector<std::string>& args) {
    std::vector<std::string> targets;
    std::optional<std::string> application;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-a" || a == "-b") {
            if (i + 1 >= args.size()) return {1, {}, "open: option " + a + " needs an argument\n"};
            ++i;
            if (a == "-a") application = args[i];
        } else if (a == "-g" || a == "-j" || a == "-n" || a == "-F" || a == "-W" || a == "-R") {
        } else if (!a.empty() && a[0] == '-') {
            return {1, {}, "open: unknown option " + a + "\n"};
        } else if (!a.empty()) {
            targets.push_back(a);
        }
    }
    if (targets.empty() && !application) return {1, {}, "Usage: open [-a APPLICATION] [-b BUNDLE_ID] FILE_OR_URL...\n"};
    if (application && targets.empty()) {
        std::error_code ec;
        if (!fs::is_directory(*application, ec))
            return {1, {}, "Unable to find application named '" + *application + "'\n"};
        if (auto s = launchBundle(*application); !s) return {1, {}, "open: " + s.errorMessage() + "\n"};
        machine.recordOpenedURL(*application);
        return {0, {}, {}};
    }
    for (const auto& t : targets) machine.recordOpenedURL(t);
    return {0, {}, {}};
}

}  // namespace sim
