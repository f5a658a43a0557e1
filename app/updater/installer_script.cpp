/*
 * Decides whether the running bundle can be replaced where it lies, and starts the shell script
 * that replaces it. The paths are normalised first, because the script builds its working names by
 * adding suffixes to the target path. The script is handed to /bin/sh as an argument, so no script
 * file is written. It then waits on a pipe whose write end goes back to the caller, and that
 * descriptor has to stay open until the process ends, since its closing is the signal to begin the
 * swap.
 */
#include "app/updater/installer_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/paths.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace voltaro::updater {

namespace {

// A tool path as one single-quoted shell word. The system's own programs (/bin/rm, ...) have
// no stand-in and stay as they are.
std::string quotedTool(std::string_view macPath) {
    // The mapped path is used only when it exists; otherwise the path given is kept. The
    // error_code overload turns a failed lookup into "does not exist" instead of an exception.
    const fs::path mapped = platform::paths::tool(macPath);
    std::error_code ec;
    const std::string path = fs::exists(mapped, ec) ? mapped.string() : std::string(macPath);
    // Nothing is special to the shell between single quotes except the quote itself, which is
    // written by closing the word, adding an escaped quote and opening it again: it's becomes
    // 'it'\''s'.
    std::string word = "'";
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// /Applications/V.app/ becomes /Applications/V.app, while a lone / is kept. With the slash left
// on, the path would have no extension to test, and TARGET.updating-new would name something
// inside the bundle instead of beside it.
std::string withoutTrailingSlash(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Ties both spawn objects to a scope, so that they are destroyed on the failure return as well as
// on success.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

std::optional<std::string> checkDirectInstallRestriction(const fs::path& targetBundle) {
    const std::string path = withoutTrailingSlash(targetBundle);
    // Lower-cased before the comparison, so V.APP passes as well as V.app.
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (extension != ".app") return "当前并非从 .app 包启动，无法自动替换";
    if (path.find("/AppTranslocation/") != std::string::npos || path.starts_with("/private/var/folders/"))
        return "应用正处于系统临时路径（App Translocation），请将其拖入「应用程序」后重启";
    if (path.find("/DerivedData/") != std::string::npos) return "调试构建目录不支持原地覆盖更新";
    // The folder is tested, not the bundle, because the script creates, renames and removes
    // entries beside the target, and those are changes to the folder.
    const std::string folder = fs::path(path).parent_path().string();
    if (::access(folder.c_str(), W_OK) != 0) return "当前用户对「" + folder + "」无写入权限，请手动打开安装包更新";
    return std::nullopt;
}

// The swap is two renames in the target's own folder: TARGET to .updating-backup, then
// .updating-new to TARGET. If the second fails and TARGET is absent, the backup is moved back.
// Each failure exits with 1 before the staging root is removed or the relaunch line is reached, so
// the staged copy remains for another try.
std::string installerScriptText(bool relaunchAfterInstall) {
    const std::string mv = quotedTool("/bin/mv"), ditto = quotedTool("/usr/bin/ditto");
    // Ends in a newline, so it closes the command it is appended to; whatever follows starts a new
    // line of the script.
    const std::string quiet = " >/dev/null 2>&1 || true\n";
    std::string text =
        "STAGED=\"$1\"\n"
        "TARGET=\"$2\"\n"
        "STAGING_ROOT=\"$3\"\n"
        "# Folders get their owner's write bits back first, so a read-only one goes too; a link is\n"
        "# removed as a link.\n"
        "remove_tree() {\n  if [ -d \"$1\" ] && [ ! -L \"$1\" ]; then " +
        quotedTool("/bin/chmod") + " -R u+rwX \"$1\" >/dev/null 2>&1; fi\n  " + quotedTool("/bin/rm") +
        " -rf \"$1\"\n}\n"
        "# The end of input comes when the old process has exited.\n"
        "while IFS= read -r _line; do :; done\n" +
        quotedTool("/bin/sleep") +
        " 0.2\n"
        "if [ ! -d \"$STAGED\" ] || [ -z \"$TARGET\" ]; then exit 1; fi\n" +
        quotedTool("/usr/bin/xattr") + " -dr com.apple.quarantine \"$STAGED\"" + quiet +
        "BACKUP=\"${TARGET}.updating-backup\"\n"
        "NEW=\"${TARGET}.updating-new\"\n"
        "remove_tree \"$NEW\"" +
        quiet +
        "# The copy lands beside TARGET first, so a failed copy leaves the installed bundle as it was.\n"
        "if ! " +
        ditto + " \"$STAGED\" \"$NEW\" >/dev/null 2>&1; then\n  remove_tree \"$NEW\"" + quiet + "  exit 1\nfi\n" +
        "remove_tree \"$BACKUP\"" + quiet + "if [ -e \"$TARGET\" ]; then\n  if ! " + mv +
        " \"$TARGET\" \"$BACKUP\" >/dev/null 2>&1; then\n    remove_tree \"$NEW\"" + quiet +
        "    exit 1\n  fi\nfi\n"
        "if ! " +
        mv + " \"$NEW\" \"$TARGET\" >/dev/null 2>&1; then\n  if [ -e \"$BACKUP\" ] && [ ! -e \"$TARGET\" ]; then " +
        mv + " \"$BACKUP\" \"$TARGET\"" + quiet + "  fi\n  remove_tree \"$NEW\"" + quiet + "  exit 1\nfi\n" +
        "remove_tree \"$BACKUP\"" + quiet + "if [ -n \"$STAGING_ROOT\" ] && [ -d \"$STAGING_ROOT\" ]; then " +
        "remove_tree \"$STAGING_ROOT\"" + quiet + "fi\n";
    if (relaunchAfterInstall) text += quotedTool("/usr/bin/open") + " -n -a \"$TARGET\"" + quiet;
    return text + "exit 0\n";
}

platform::Result<int> spawnInstallerScript(const fs::path& stagedApp, const fs::path& targetBundle,
                                           bool relaunchAfterInstall) {
    const std::string staged = withoutTrailingSlash(stagedApp), target = withoutTrailingSlash(targetBundle);
    // Two levels above the bundle: /s/1.5.0/x/V.app gives /s/1.5.0. The script deletes this folder
    // after a successful swap, so a change in the depth of the staging layout has to be matched
    // here.
    const std::string stagingRoot = withoutTrailingSlash(stagedApp.parent_path().parent_path());
    // An absolute path does not depend on the shell's working directory, and its leading / keeps
    // the tools from reading it as an option. The test comes before the pipe is made, so this
    // return has no descriptors to close.
    if (!fs::path(staged).is_absolute() || !fs::path(target).is_absolute())
        return platform::makeError("the installer takes absolute paths only");
    int pipeFds[2];
    // The shell must not inherit the write end either: holding it, the script would wait for an
    // end of input that it was itself preventing.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return platform::makeError(std::string("pipe: ") + std::strerror(errno));
    const std::string script = installerScriptText(relaunchAfterInstall);
    // With sh -c, the word after the script becomes $0, so the staged path is $1, the target $2
    // and the staging root $3.
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "voltaro-updater", staged, target, stagingRoot};
    std::vector<char*> args;
    // These pointers lead into the strings of argv, which must not be changed or resized until
    // posix_spawn has returned.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // These two variables belong to the running instance; they are left out so that the shell,
        // and the application it may open, do not inherit them.
        if (entry.starts_with("__CFBundleIdentifier=") || entry.starts_with("XPC_SERVICE_NAME=")) continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    SpawnActions spawn;
    // The duplicate on standard input does not carry close-on-exec, so it is the one pipe
    // descriptor that the shell keeps.
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own: the script survives the application's process group being ended.
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, "/bin/sh", &spawn.actions, &spawn.attributes, args.data(), env.data());
    ::close(pipeFds[0]);
    if (failed != 0) {
        ::close(pipeFds[1]);
        // posix_spawn returns the error number instead of setting errno, hence strerror on its
        // result.
        return platform::makeError(std::string("/bin/sh: ") + std::strerror(failed));
    }
    return pipeFds[1];
}

}  // namespace voltaro::updater
