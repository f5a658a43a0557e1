// voltaro-shortcuts: runs the running application's automation actions from a shell.
//   voltaro-shortcuts list
//   voltaro-shortcuts run <action> [limit=N] [mode=RAW] [--value]
// Exit status: 0 performed, 2 usage error (nothing sent), 3 refused, 4 no application answered.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/intents_server.h"
#include "app/automation/shortcut_actions.h"
#include "platform/clock.h"
#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"
#include "platform/peer_credentials.h"

namespace automation = voltaro::automation;
namespace ipc = platform::ipc;

namespace {

constexpr int kPerformed = 0;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
constexpr int kNoApplication = 4;
// One allowance for sending the request and receiving the reply together; connecting happens
// before it starts to run.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// Returns the status so that callers can report and leave in one statement. The reason goes to
// stderr, which keeps stdout for results.
int usage(const std::string& reason) {
    std::cerr << reason << "\n";
    return kUsage;
}

// Prints the built-in tables without contacting the application, so it also works when none is
// running. Fields are separated by tabs, and optional ones are left out rather than printed empty.
int list() {
    std::cout << "操作:\n";
    for (const auto& a : automation::allActions()) {
        std::cout << a.typeName << "\t" << a.title;
        if (a.parameter) {
            const auto& p = *a.parameter;
            std::cout << "\t" << p.name << "=" << p.title;
            // An empty description is recognised by its first character, so it must point at a
            // string, whereas defaultRaw and entity may be null.
            if (*p.description) std::cout << "\t" << p.description;
            if (p.defaultRaw) std::cout << "\t默认 " << p.defaultRaw;
            if (p.entity) {
                std::cout << "\t" << p.entity->typeName << ":";
                for (const auto& c : p.entity->cases) std::cout << " " << c.rawValue << "=" << c.title;
            }
        }
        std::cout << "\n";
    }
    std::cout << "App Shortcuts:\n";
    for (const auto& s : automation::appShortcuts()) {
        std::cout << s.typeName << "\t" << automation::phrase(s, 0) << "\t" << automation::phrase(s, 1) << "\t"
                  << s.symbol << "\n";
    }
    return kPerformed;
}

// Accepts the text only if all of it is one decimal number: "80" gives 80 and "-5" gives -5, while
// "80%", "+80", " 80", an empty text and a number too large for 64 bits give nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The reply to one request, or why no application of this user answered in time.
platform::Result<ipc::Json> ask(const automation::ActionRequest& request) {
    const platform::Error noAnswer{"Voltaro 未响应"};
    auto path = automation::intentsSocketPath();
    if (!path) return platform::makeError("Voltaro 未响应：" + path.errorMessage());
    auto fd = ipc::connectUnixSocket(*path);
    if (!fd) return noAnswer;
    // Closes the descriptor on every return below, including the early ones.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};
    // Nothing goes to a stand-in that answers in the application's place.
    if (auto same = platform::requirePeerOfThisUser(*fd); !same)
        return platform::makeError("拒绝连接：" + path->string() + " 不是本用户的 Voltaro（" + same.errorMessage() +
                                   "），未发送请求");
    // The request has four fixed places: type name, whether a limit is given, the limit, and the
    // mode. A limit of 80 travels as true, 80 and an empty mode; with no limit it is false, 0. The
    // flag is what tells a missing limit from a real 0.
    auto frame = ipc::encodeRequestFrame(1, automation::kPerformSelector,
                                         ipc::Json::array({request.typeName, request.limit.has_value(),
                                                           request.limit.value_or(0), request.mode.value_or("")}));
    if (!frame) return noAnswer;
    const auto& clock = platform::SystemClock::instance();
    // Fixed once for both loops, so a peer that sends its reply in small pieces can't extend the
    // wait.
    const auto deadline = clock.now() + kAnswerTimeout;
    // After 1200 ms this gives 3800. Past the deadline it gives 0, because a negative timeout
    // would make poll() wait without end.
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
        return static_cast<int>(left > 0 ? left : 0);
    };
    std::string_view out = *frame;
    // A send may take only part of the frame: if 60 of 100 bytes go out, the remaining 40 are sent
    // on the next pass.
    while (!out.empty()) {
        pollfd p{*fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs()) <= 0) return noAnswer;
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // process before it prints a reason.
        ssize_t n = ::send(*fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return noAnswer;
        out.remove_prefix(static_cast<std::size_t>(n));
    }
    ipc::FrameReader reader;
    char buffer[4096];
    for (;;) {
        // Buffered bytes are tried before the socket is read again, since a frame may be spread
        // over several reads. The first complete frame decides the outcome, and anything but a
        // reply counts as no answer.
        if (auto body = reader.next()) {
            auto message = ipc::decodeMessage(*body);
            if (!message || message->kind != ipc::Message::Kind::Reply) return noAnswer;
            return message->values;
        }
        pollfd p{*fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs()) <= 0) return noAnswer;
        ssize_t n = ::recv(*fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed the connection before a whole frame had arrived.
        if (n <= 0) return noAnswer;
        if (!reader.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return noAnswer;
    }
}

// Checks every argument before ask() is called, so a usage error never sends a request.
int run(const std::vector<std::string>& args) {
    if (args.empty()) return usage("用法: voltaro-shortcuts run <操作> [limit=N] [mode=值] [--value]");
    const auto* action = automation::findAction(args[0]);
    if (!action) return usage("未知的操作: " + args[0]);
    automation::ActionRequest request;
    request.typeName = action->typeName;
    bool printValue = false;
    // Empty for an action without a parameter, so neither limit= nor mode= matches below and both
    // are refused as surplus arguments.
    const std::string_view parameter = action->parameter ? action->parameter->name : "";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--value") {
            printValue = true;
        } else if (a.rfind("limit=", 0) == 0 && parameter == "limit") {
            // Skips the six characters of "limit=", so "limit=80" parses "80". If the argument is
            // repeated, the last one counts.
            request.limit = parseInteger(std::string_view(a).substr(6));
            if (!request.limit) return usage("limit 须为整数: " + a.substr(6));
        } else if (a.rfind("mode=", 0) == 0 && parameter == "mode") {
            const auto raw = a.substr(5);
            if (auto refusal = automation::modeRefusal(*action, raw)) return usage(*refusal);
            request.mode = raw;
        } else {
            return usage(std::string("多余的参数: ") + a);
        }
    }
    // A limit is required where the action takes one; a missing mode is let through and sent as an
    // empty string.
    if (parameter == "limit" && !request.limit) return usage(automation::kLimitRequestText);

    auto reply = ask(request);
    if (!reply) {
        std::cerr << reply.errorMessage() << "\n";
        return kNoApplication;
    }
    // The shape is checked before the values are taken out, because get() throws on a wrong type.
    // The array and size tests come first so that the indexing stays in range.
    if (!reply->is_array() || reply->size() != 4 || !(*reply)[0].is_boolean() || !(*reply)[1].is_string() ||
        !(*reply)[2].is_boolean() || !(*reply)[3].is_string()) {
        std::cerr << "Voltaro 未响应\n";
        return kNoApplication;
    }
    const bool performed = (*reply)[0].get<bool>();
    const auto value = (*reply)[1].get<std::string>();
    const bool hasDialog = (*reply)[2].get<bool>();
    const auto dialog = (*reply)[3].get<std::string>();
    // The dialog is printed when the reply has one, unless --value asks for the raw value. A
    // refusal prints the same way and differs only in the exit status.
    std::cout << (printValue || !hasDialog ? value : dialog) << "\n";
    return performed ? kPerformed : kRefused;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("用法: voltaro-shortcuts list | run <操作> [limit=N] [mode=值] [--value]");
    const std::string command = args[0];
    args.erase(args.begin());
    // Takes no arguments: with anything after it, the command falls through to the usage error at
    // the end.
    if (command == "list" && args.empty()) return list();
    if (command == "run") return run(args);
    return usage("未知的命令: " + command);
}
