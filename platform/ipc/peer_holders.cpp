#include "platform/ipc/peer_holders.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::ipc {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The fixed head of a getdents64 record; the name follows it.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
constexpr std::size_t kNameOffset = offsetof(LinuxDirent64, d_type) + 1;

// Calls `entry(name)` for every entry of the open directory but "." and ".."; getdents64 on a
// stack buffer, since this runs for every process on the machine.
template <class F>
void forEachEntry(int directory, F&& entry) {
    alignas(LinuxDirent64) char buffer[16 * 1024];
    while (true) {
        long n = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (n <= 0) return;
        for (long offset = 0; offset < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            const char* name = buffer + offset + kNameOffset;
            offset += d->d_reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (!entry(name)) return;
        }
    }
}

bool isProcessId(const char* name) {
    if (*name == 0) return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

}  // namespace

Result<ino_t> peerSocketInode(int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISSOCK(own.st_mode)) return makeError("not a socket");
    FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) return makeError(std::string("socket diagnostics unavailable: ") + std::strerror(errno));
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_ino = static_cast<__u32>(own.st_ino);
    message.request.udiag_show = UDIAG_SHOW_PEER;
    message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0u;  // any socket of this inode
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return makeError(std::string("socket diagnostics unavailable: ") + std::strerror(errno));
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n;
    do {
        n = ::recv(diag.get(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return makeError(std::string("socket diagnostics unanswered: ") + std::strerror(errno));
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const int error = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
            return makeError(std::string("socket diagnostics refused: ") + std::strerror(error));
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        const auto* found = reinterpret_cast<const unix_diag_msg*>(NLMSG_DATA(h));
        if (found->udiag_ino != own.st_ino) continue;
        int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *found));
        for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(found) + 1); RTA_OK(a, attributes);
             a = RTA_NEXT(a, attributes)) {
            if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(__u32)) {
                __u32 peer;
                std::memcpy(&peer, RTA_DATA(a), sizeof peer);
                if (peer == 0) break;
                return static_cast<ino_t>(peer);
            }
        }
        return makeError("the peer's socket is gone");
    }
    return makeError("socket diagnostics gave no answer for this socket");
}

Result<SocketHolders> findSocketHolders(ino_t socketInode, Duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char wanted[40];
    const int wantedLength =
        std::snprintf(wanted, sizeof wanted, "socket:[%llu]", static_cast<unsigned long long>(socketInode));
    FileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) return makeError("/proc cannot be read");
    SocketHolders holders;
    bool late = false;
    forEachEntry(proc.get(), [&](const char* name) {
        if (!isProcessId(name)) return true;
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            return false;
        }
        char path[48];
        std::snprintf(path, sizeof path, "%s/fd", name);
        FileDescriptor table(::openat(proc.get(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ++holders.processes;
        if (table.get() < 0) {
            if (errno != ENOENT) ++holders.unreadable;  // ENOENT: it ended meanwhile
            return true;
        }
        bool holds = false, denied = false;
        std::size_t seen = 0;
        forEachEntry(table.get(), [&](const char* fd) {
            // A process with a huge table must not stretch the search past its bound either.
            if ((++seen & 255) == 0 && std::chrono::steady_clock::now() > deadline) {
                late = true;
                return false;
            }
            char target[64];
            ssize_t n = ::readlinkat(table.get(), fd, target, sizeof target);
            if (n < 0 && errno == EACCES) denied = true;
            if (n == wantedLength && std::memcmp(target, wanted, static_cast<std::size_t>(n)) == 0) holds = true;
            return !holds && !denied;
        });
        if (holds) holders.pids.push_back(static_cast<pid_t>(std::stol(name)));
        if (denied) ++holders.unreadable;
        return !late;
    });
    if (late) {
        return makeError("the search for the socket's holders took longer than " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()) + " ms");
    }
    return holders;
}

}  // namespace platform::ipc
