// A program for the admission tests, built twice: once as the executable a test authorises and
// once as an unauthorised one, so the attacks are made by a process the helper must not serve.
//   admission_peer sleep
//       waits (at most 60 s) until it is killed: the authorised program an attacker executes
//   admission_peer handoff <socket> <authorised executable> <inherit|close-on-exec>
//       connects, forks a child that keeps the connection, and executes the authorised program
//       ("sleep"), handing it the connection too when asked; the child waits until its parent
//       runs that program, sends a ping and prints "admitted" or "refused"
//   admission_peer inflight <socket> <authorised executable>
//       connects, passes the connection in a socket message (SCM_RIGHTS) to a child that leaves
//       it unread, so no descriptor table but its own shows it, and executes the authorised
//       program with the connection; the child takes it out 0.5 s after its parent runs that
//       program, sends a ping and prints "admitted" or "refused"
//   admission_peer flood <socket> <count> <parallel>
//       makes <count> connections, <parallel> at a time, each until the helper closes it, and
//       prints "closed <n>"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"

using namespace platform;

namespace {

using namespace std::chrono_literals;

int sleepUntilKilled() {
    std::this_thread::sleep_for(60s);
    return 0;
}

// Blocking, so the listener's backlog paces the connections instead of refusing them.
int connectBlocking(const std::string& socket) {
    auto fd = ipc::connectUnixSocket(socket);
    if (!fd) return -1;
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    return *fd;
}

// "admitted" when the helper answers the ping with a reply, "refused" for its error frame or
// the end of the connection.
const char* pingOutcome(int fd) {
    auto frame = ipc::encodeFrame(ipc::requestDocument(1, "pingWithReply:", ipc::Json::array()));
    if (!frame || ::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame->size())) {
        return "refused";
    }
    ipc::FrameReader reader;
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) return "timeout";
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "refused";
        if (!reader.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return "refused";
        if (auto body = reader.next()) {
            auto message = ipc::decodeMessage(*body);
            return message && message->kind == ipc::Message::Kind::Reply ? "admitted" : "refused";
        }
    }
}

bool runs(pid_t pid, const std::string& executable) {
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == executable;
}

int handoff(const std::string& socket, const std::string& authorised, bool inherit) {
    int fd = connectBlocking(socket);
    if (fd < 0) return 1;
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!runs(parent, authorised) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::printf("%s\n", pingOutcome(fd));
        std::fflush(stdout);
        ::_exit(0);
    }
    if (inherit) ::fcntl(fd, F_SETFD, 0);
    ::execl(authorised.c_str(), authorised.c_str(), "sleep", static_cast<char*>(nullptr));
    return 127;
}

int receiveDescriptor(int channel) {
    char byte;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(channel, &message, 0) <= 0) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

bool sendDescriptor(int channel, int fd) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(channel, &message, 0) == 1;
}

int inflight(const std::string& socket, const std::string& authorised) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return 1;
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(channel[0]);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!runs(parent, authorised) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(500ms);
        int fd = receiveDescriptor(channel[1]);
        std::printf("%s\n", fd < 0 ? "no descriptor" : pingOutcome(fd));
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(channel[1]);
    int fd = connectBlocking(socket);
    if (fd < 0 || !sendDescriptor(channel[0], fd)) return 1;
    ::close(channel[0]);
    ::fcntl(fd, F_SETFD, 0);
    ::execl(authorised.c_str(), authorised.c_str(), "sleep", static_cast<char*>(nullptr));
    return 127;
}

int flood(const std::string& socket, int count, int parallel) {
    std::vector<int> open;
    int made = 0, closed = 0;
    while (made < count || !open.empty()) {
        while (made < count && static_cast<int>(open.size()) < parallel) {
            int fd = connectBlocking(socket);
            if (fd < 0) return 1;
            ++made;
            open.push_back(fd);
        }
        std::vector<pollfd> polls;
        for (int fd : open) polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 10'000) <= 0) break;
        std::vector<int> still;
        for (const auto& p : polls) {
            char buffer[512];
            if (p.revents && ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                ::close(p.fd);
                ++closed;
            } else {
                still.push_back(p.fd);
            }
        }
        open.swap(still);
    }
    std::printf("closed %d\n", closed);
    return closed == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep" && argc == 2) return sleepUntilKilled();
    if (mode == "handoff" && argc == 5) return handoff(argv[2], argv[3], std::strcmp(argv[4], "inherit") == 0);
    if (mode == "inflight" && argc == 4) return inflight(argv[2], argv[3]);
    if (mode == "flood" && argc == 5) return flood(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: admission_peer sleep | handoff <socket> <authorised> <inherit|close-on-exec> | "
                 "inflight <socket> <authorised> | "
                 "flood <socket> <count> <parallel>\n");
    return 2;
}
