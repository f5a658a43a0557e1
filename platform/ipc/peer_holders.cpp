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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor.h"

namespace platform::ipc {

namespace {

// The fixed head of a getdents64 record; the name follows it.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
// The name starts straight after d_type, at byte 8 + 8 + 2 + 1 = 19. sizeof would give 24, because
// the struct is padded to its alignment, and would cut off the first five characters.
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
            // Advanced before the entry is looked at, so that the `continue` below still moves on
            // to the next record.
            offset += d->d_reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // A false return from the callback ends the whole walk, not just the current buffer.
            if (!entry(name)) return;
        }
    }
}

bool isProcessId(const char* name) {
    // Without this test an empty name would pass, since the loop would find no character to object
    // to.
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
    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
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

namespace {

// What one thread of the search found in its share of the processes.
struct SearchShare {
    std::vector<pid_t> pids;
    std::size_t unreadable = 0;
    std::size_t processes = 0;
};

class HolderSearch {
public:
    HolderSearch(int proc, ino_t inode, std::vector<pid_t> candidates, std::chrono::steady_clock::time_point deadline)
        : m_proc(proc), m_candidates(std::move(candidates)), m_deadline(deadline) {
        // Inode 12345 gives "socket:[12345]", length 14. The longest 64-bit number has 20 digits
        // and gives 29, so the text always fits the 40 bytes.
        m_wantedLength =
            std::snprintf(m_wanted, sizeof m_wanted, "socket:[%llu]", static_cast<unsigned long long>(inode));
    }

    // Takes processes off the shared list until it is done or the deadline passed.
    SearchShare run() {
        SearchShare share;
        while (!m_late.load(std::memory_order_relaxed)) {
            // Hands each index to exactly one thread. Relaxed order is enough because the list was
            // complete before the helpers started; the index may run past the end, which the next
            // line catches.
            const std::size_t next = m_next.fetch_add(1, std::memory_order_relaxed);
            if (next >= m_candidates.size()) break;
            if (std::chrono::steady_clock::now() > m_deadline) {
                m_late = true;
                break;
            }
            // Counts every process taken from the list, including one that has ended or cannot be
            // read.
            ++share.processes;
            searchProcess(m_candidates[next], share);
        }
        return share;
    }
    bool late() const { return m_late.load(); }

private:
    void searchProcess(pid_t pid, SearchShare& share) {
        char path[32];
        std::snprintf(path, sizeof path, "%d/fd", static_cast<int>(pid));
        Descriptor table(::openat(m_proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (table.get() < 0) {
            if (errno != ENOENT) ++share.unreadable;  // ENOENT: it ended meanwhile
            return;
        }
        bool holds = false, denied = false;
        std::size_t seen = 0;
        forEachEntry(table.get(), [&](const char* fd) {
            // A process with a huge table must not stretch the search past its bound either.
            if ((++seen & 255) == 0 && std::chrono::steady_clock::now() > m_deadline) {
                m_late = true;
                return false;
            }
            char target[64];
            ssize_t n = ::readlinkat(table.get(), fd, target, sizeof target);
            if (n < 0 && errno == EACCES) denied = true;
            if (n == m_wantedLength && std::memcmp(target, m_wanted, static_cast<std::size_t>(n)) == 0) holds = true;
            return !holds && !denied && !m_late.load(std::memory_order_relaxed);
        });
        if (holds) share.pids.push_back(pid);
        if (denied) ++share.unreadable;
    }

    const int m_proc;
    const std::vector<pid_t> m_candidates;
    const std::chrono::steady_clock::time_point m_deadline;
    char m_wanted[40];
    int m_wantedLength = 0;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_late{false};
};

// Reading a descriptor table costs microseconds per process and entry, so a machine's few hundred
// processes are shared among a few threads to keep an admission's latency down.
constexpr std::size_t kProcessesPerThread = 64;
constexpr unsigned kMaxSearchThreads = 8;

}  // namespace

Result<SocketHolders> findSocketHolders(ino_t socketInode, Duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Descriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) return makeError("/proc cannot be read");
    std::vector<pid_t> candidates;
    candidates.reserve(1024);
    forEachEntry(proc.get(), [&](const char* name) {
        if (isProcessId(name)) candidates.push_back(static_cast<pid_t>(std::strtol(name, nullptr, 10)));
        return true;
    });
    const std::size_t count = candidates.size();
    HolderSearch search(proc.get(), socketInode, std::move(candidates), deadline);
    const unsigned threads = static_cast<unsigned>(
        std::clamp<std::size_t>(count / kProcessesPerThread, 1,
                                std::min(kMaxSearchThreads, std::max(1u, std::thread::hardware_concurrency()))));
    std::vector<SearchShare> shares(threads);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&, i] { shares[i] = search.run(); });
    shares[0] = search.run();
    for (auto& helper : helpers) helper.join();
    if (search.late()) {
        return makeError("the search for the socket's holders took longer than " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()) + " ms");
    }
    SocketHolders holders;
    for (const auto& share : shares) {
        holders.pids.insert(holders.pids.end(), share.pids.begin(), share.pids.end());
        holders.unreadable += share.unreadable;
        holders.processes += share.processes;
    }
    std::sort(holders.pids.begin(), holders.pids.end());
    return holders;
}

}  // namespace platform::ipc
