// The osascript stand-in, for the one form the programs use:
//   osascript -e 'do shell script "<command>" with administrator privileges'
// The command runs through /bin/sh as the current user (there is no root in the sandbox);
// while not root, chown is answered by a shim that records the owner asked for and succeeds,
// so scripts written for root run unchanged. `voltaro-sim ctl admin-prompt cancel|refuse|accept`
// decides how the password prompt ends (file <runtime>/osascript/prompt).
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sim/control_commands.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

fs::path stateDir() { return platform::paths::runtimeDir() / "osascript"; }

CommandResult failure(int code, const std::string& message) { return {code, {}, message + "\n"}; }

// The AppleScript string literal starting at `text[start]` (after the quote), unescaped.
std::optional<std::string> stringLiteral(const std::string& text, std::size_t& position) {
    std::string out;
    for (; position < text.size(); ++position) {
        char c = text[position];
        if (c == '\\' && position + 1 < text.size()) {
            out += text[++position];
        } else if (c == '"') {
            ++position;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

std::string promptAnswer() {
    auto text = platform::files::readFile(stateDir() / "prompt");
    if (!text) return "accept";
    std::string answer = *text;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
    return answer;
}

fs::path chownShimDir() {
    fs::path dir = stateDir() / "shims";
    std::string shim = "#!/bin/sh\n"
                       "printf '%s\\n' \"$*\" >> " + (stateDir() / "chown.log").string() + "\n"
                       "exit 0\n";
    platform::ignoreError(platform::files::writeAtomically(dir / "chown", shim, 0755), "shim");
    return dir;
}

}  // namespace

CommandResult setAdminPrompt(const std::string& answer) {
    if (answer != "accept" && answer != "cancel" && answer != "refuse") {
        return failure(2, "voltaro-sim: admin-prompt accept|cancel|refuse");
    }
    auto s = platform::files::writeAtomically(stateDir() / "prompt", answer + "\n");
    if (!s) return failure(1, "voltaro-sim: " + s.errorMessage());
    return {0, {}, {}};
}

CommandResult runOsascript(const std::vector<std::string>& a) {
    if (a.size() != 2 || a[0] != "-e") return failure(1, "usage: osascript -e statement");
    const std::string& statement = a[1];
    const std::string head = "do shell script \"";
    const std::string tail = " with administrator privileges";
    if (statement.rfind(head, 0) != 0) return failure(1, "0:0: execution error: unsupported statement (-2741)");
    std::size_t position = head.size();
    auto command = stringLiteral(statement, position);
    if (!command || statement.substr(position) != tail) {
        return failure(1, "0:0: syntax error: Expected end of line but found unknown token. (-2741)");
    }
    std::string answer = promptAnswer();
    if (answer == "cancel") return failure(1, "0:" + std::to_string(statement.size()) + ": execution error: User canceled. (-128)");
    if (answer == "refuse") {
        return failure(1, "0:" + std::to_string(statement.size()) +
                              ": execution error: The administrator user name or password was incorrect. (-60007)");
    }
    platform::ProcessRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", *command};
    request.mapToolPath = false;
    request.timeout = std::chrono::milliseconds(120'000);
    if (::geteuid() != 0) {
        std::string path = platform::paths::environment("PATH").value_or("/usr/bin:/bin");
        request.extraEnvironment["PATH"] = chownShimDir().string() + ":" + path;
    }
    auto result = platform::runProcess(request);
    if (!result) return failure(1, "0:0: execution error: " + result.errorMessage() + " (-10004)");
    if (!result->succeeded()) {
        std::string text = result->standardError.empty() ? result->standardOutput : result->standardError;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return failure(1, "0:" + std::to_string(statement.size()) + ": execution error: " + text + " (" +
                              std::to_string(result->exitCode) + ")");
    }
    // do shell script returns the output with its last line break removed, and the script's
    // standard error does not reach the result.
    std::string out = result->standardOutput;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {0, out + "\n", {}};
}

}  // namespace sim
