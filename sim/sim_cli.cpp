#include "sim/sim_cli.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/sim/sim_transport.h"
#include "sim/tool_standins.h"

namespace sim {

namespace {

using Json = platform::json::Json;

// An output that is not a string is skipped, while an exit code that is not an integer makes the
// whole answer malformed.
int printResult(const Json& r) {
    if (!r.is_object() || !r["exitCode"].is_number_integer()) {
        std::fputs("voltaro-sim: the simulator sent a malformed answer\n", stderr);
        return 1;
    }
    if (r["stdout"].is_string()) std::fputs(r["stdout"].get<std::string>().c_str(), stdout);
    if (r["stderr"].is_string()) std::fputs(r["stderr"].get<std::string>().c_str(), stderr);
    std::fflush(stdout);
    return r["exitCode"].get<int>();
}

}  // namespace

int runControl(const std::filesystem::path& socket, const std::vector<std::string>& args) {
    // Only the lone word is taken here, because it repeats; watch followed by more words goes to
    // the daemon like other commands.
    if (args.size() == 1 && args[0] == "watch") return runWatch(socket);
    auto link = platform::sim::connectSocket(socket);
    if (!link) {
        std::fprintf(stderr, "voltaro-sim: %s\n", link.errorMessage().c_str());
        return 1;
    }
    auto r = (*link)->call("ctl", Json{{"args", args}});
    if (!r) {
        std::fprintf(stderr, "voltaro-sim: %s\n", r.errorMessage().c_str());
        return 1;
    }
    return printResult(*r);
}

int runWatch(const std::filesystem::path& socket) {
    auto link = platform::sim::connectSocket(socket);
    if (!link) {
        std::fprintf(stderr, "voltaro-sim: %s\n", link.errorMessage().c_str());
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked signals wait in the descriptor instead of ending the process, so the loop can stop
    // and the clean-up after it runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    platform::PollLoop loop;
    int status = 0;
    auto show = [&] {
        auto line = (*link)->call("watch");
        if (!line || !line->is_string()) {
            std::fprintf(stderr, "voltaro-sim: %s\n", line ? "malformed answer" : line.errorMessage().c_str());
            status = 1;
            loop.stop();
            return;
        }
        std::printf("%s\n", line->get<std::string>().c_str());
        std::fflush(stdout);
    };
    if (signalFd >= 0) loop.watch(signalFd, platform::PollLoop::Readable, [&](short) { loop.stop(); });
    show();
    auto timer = loop.scheduleRepeating(std::chrono::seconds(1), show);
    // The first line was shown without waiting for the timer. If that call failed, status is
    // already 1 and the loop is not entered.
    if (status == 0) loop.run();
    timer.cancel();
    if (signalFd >= 0) ::close(signalFd);
    return status;
}

int runToolStandIn(const std::string& tool, const std::vector<std::string>& args) {
    const ToolStandIn* standIn = findToolStandIn(tool);
    if (!standIn) {
        std::fprintf(stderr, "%s: no stand-in for this tool\n", tool.c_str());
        // The status shells give for a command that is not found.
        return 127;
    }
    if (standIn->local) {
        CommandResult r = standIn->local(args);
        std::fputs(r.standardOutput.c_str(), stdout);
        std::fputs(r.standardError.c_str(), stderr);
        return r.exitCode;
    }
    auto link = platform::sim::connectSocket(platform::paths::simulatorSocket());
    if (!link) {
        std::fprintf(stderr, "%s: the simulated Mac is not reachable: %s\n", tool.c_str(), link.errorMessage().c_str());
        return 1;
    }
    auto r = (*link)->call("tool.run", Json{{"tool", tool}, {"args", args}});
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", tool.c_str(), r.errorMessage().c_str());
        return 1;
    }
    return printResult(*r);
}

}  // namespace sim
