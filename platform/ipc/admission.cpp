/*
 * Decides whether the process behind a connected socket may be served, in two stages. identifyPeer
 * gathers facts from the kernel and /proc into a PeerInfo, and checkAdmission then judges that
 * record against a policy built by forHelper or sameUser. The order matters, because the second
 * stage compares the path's file with the device and inode the first one recorded. Nothing is kept
 * between calls, and a refusal travels back as error text. The recorded start ticks let
 * peerStillRuns recognise the same process later.
 */
#include "platform/ipc/admission.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/ipc/peer_holders.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform::ipc {

namespace fs = std::filesystem;

namespace {

// A pid alone can be reused, so pid and start ticks together stand for one process. None means its
// stat could not be read.
std::optional<unsigned long long> processStartTicks(pid_t pid) {
    auto stat = processStat(pid);
    if (!stat) return std::nullopt;
    return stat->startTicks;
}

// Closed at the other end. A peer that only shut its sending side (a client that sent its one
// request and waits for the answer) is still there.
bool peerHungUp(int fd) {
    // The zero timeout makes this a glance that never blocks. poll reports POLLHUP and POLLERR
    // even when they are not requested.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

std::string describeMode(const fs::path& path, const struct stat& st) {
    char text[64];
    // The mask keeps the set-id and sticky bits, so a set-uid file owned by root reads "(owner 0,
    // mode 4755)" and a plain one "(owner 0, mode 755)".
    std::snprintf(text, sizeof text, " (owner %u, mode %03o)", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return path.string() + text;
}

// A client that starts a program holds every descriptor in the child between its fork and its
// exec, so a holder seen once is looked for again a moment later before the peer is refused.
constexpr int kHolderSearches = 3;
constexpr auto kHolderSearchPause = std::chrono::milliseconds(5);

// Success when the peer process, and no other, holds the client end of the connection.
Status checkSoleHolder(int socketFd, pid_t peer, Duration bound) {
    auto inode = peerSocketInode(socketFd);
    if (!inode) return inode.error();
    for (int search = 1;; ++search) {
        auto holders = findSocketHolders(*inode, bound);
        if (!holders) return holders.error();
        std::string others;
        bool peerHolds = false;
        for (pid_t pid : holders->pids) {
            if (pid == peer)
                peerHolds = true;
            else
                others += (others.empty() ? "" : ", ") + std::to_string(pid);
        }
        // Only extra holders lead to another search; a peer missing from the list is refused at
        // once. With peer 50 and holders 50 and 61, `others` is "61" and the search repeats; if 61
        // has gone by then, the peer passes.
        if (others.empty()) {
            if (!peerHolds) return makeError("the process does not hold its end of the connection");
            return success();
        }
        // The third search is final, so at most two pauses are spent here. The bound is handed
        // anew to each search.
        if (search == kHolderSearches) return makeError("its end of the connection is also held by pid " + others);
        std::this_thread::sleep_for(kHolderSearchPause);
    }
}

}  // namespace

unsigned long long ticksSinceBoot() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    long hz = sysconf(_SC_CLK_TCK);
    // Boot time includes suspend, as the start times in /proc do, so the two compare directly. At
    // 100 ticks a second, 12 s and 345,000,000 ns give 1200 + 34 = 1234.
    return static_cast<unsigned long long>(ts.tv_sec) * hz +
           static_cast<unsigned long long>(ts.tv_nsec) / (1'000'000'000 / hz);
}

AdmissionPolicy AdmissionPolicy::forHelper(const Dictionary& info) {
    return forHelper(info, ::geteuid() == 0);
}

// The key may hold an array or a single string; values of other types and empty strings are
// skipped. If nothing is listed the policy refuses every peer, since the executable check stays at
// Listed.
AdmissionPolicy AdmissionPolicy::forHelper(const Dictionary& info, bool root) {
    AdmissionPolicy policy;
    auto it = info.find(kAuthorizedClientsKey);
    if (it != info.end()) {
        if (const auto* list = it->second.arrayPtr()) {
            for (const auto& entry : *list) {
                if (const auto* text = entry.stringPtr(); text && !text->empty())
                    policy.authorizedExecutables.emplace_back(*text);
            }
        } else if (const auto* text = it->second.stringPtr(); text && !text->empty()) {
            policy.authorizedExecutables.emplace_back(*text);
        }
    }
    policy.ownership = root ? OwnershipCheck::RootOwned : OwnershipCheck::None;
    if (!root) {
        for (auto& extra : paths::helperAuthorizedClientsOverride())
            policy.authorizedExecutables.push_back(std::move(extra));
    }
    return policy;
}

// The uid takes the place of the executable list, which stays empty and is not consulted under
// ExecutableCheck::Any.
AdmissionPolicy AdmissionPolicy::sameUser() {
    AdmissionPolicy policy;
    policy.ownership = OwnershipCheck::None;
    policy.requiredUid = ::geteuid();
    policy.executables = ExecutableCheck::Any;
    policy.refusalNotice = RefusalNotice::Silent;
    return policy;
}

Result<PeerInfo> identifyPeer(int socketFd, const IdentifyOptions& options) {
    // The pid of a process that connects cannot have started after the connection existed.
    auto acceptedAt = options.acceptedAtTicks.value_or(ticksSinceBoot());
    ucred cred{};
    socklen_t length = sizeof cred;
    // The kernel recorded these credentials when the connection was made, so the pid may since
    // have ended. A pid of 0 means the peer is not visible in this pid namespace.
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) {
        return makeError("peer credentials unavailable");
    }
    PeerInfo peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    auto describe = [&](const std::string& why) {
        return makeError("pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) + ": " + why);
    };
    auto before = processStartTicks(peer.pid);
    if (!before) return describe("process is gone");
    // Equal ticks pass, because a client can start and connect within one tick: accepted at 5000,
    // a start at 5000 is kept and 5001 is refused.
    if (*before > acceptedAt) return describe("process started after it connected (pid reused)");
    // Before the executable is looked at: once the peer alone holds its end, what runs at the pid
    // later is what the connection serves.
    if (options.holders == HolderCheck::PeerAlone) {
        // An end closed by everyone is held by no one: say so rather than name a missing holder.
        if (peerHungUp(socketFd)) return describe("peer hung up before it was admitted");
        if (auto alone = checkSoleHolder(socketFd, peer.pid, options.holderSearchBound); !alone) {
            return describe(alone.errorMessage());
        }
    }

    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(peer.pid) + "/exe", ec);
    if (ec) return describe("executable cannot be resolved");
    struct stat image {};
    // Following the /proc link reaches the running image itself, even if its old path now names
    // another file. checkAdmission compares these numbers with the file at the path.
    if (::stat(("/proc/" + std::to_string(peer.pid) + "/exe").c_str(), &image) != 0) {
        return describe("executable cannot be examined");
    }
    peer.device = image.st_dev;
    peer.inode = image.st_ino;

    // Equal start ticks before and after show that the link and image read in between belonged to
    // one process.
    auto after = processStartTicks(peer.pid);
    if (!after || *after != *before) return describe("process changed while it was checked (pid reused)");
    if (peerHungUp(socketFd)) return describe("peer hung up before it was admitted");
    // A running program whose file was replaced or removed is not the file at its old path.
    const std::string deleted = " (deleted)";
    // The kernel appends this suffix to the link text once the file is unlinked.
    const std::string text = exe.string();
    if (text.size() >= deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
        peer.executable = exe;
        return describe("executable " + text);
    }
    peer.executable = exe;
    peer.startTicks = *before;
    return peer;
}

bool peerStillRuns(const PeerInfo& peer) {
    auto now = processStartTicks(peer.pid);
    return now && *now == peer.startTicks;
}

// lstat does not follow links, so a symbolic link as the file or as any directory above it is
// refused. Mode 755 passes, while 775 fails on the group write bit.
Status checkRootOwnedPath(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return makeError(path.string() + " cannot be examined");
    if (!S_ISREG(st.st_mode)) return makeError(path.string() + " is not a regular file");
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return makeError("executable " + describeMode(path, st) + " is not owned by root or is writable by others");
    }
    for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (::lstat(dir.c_str(), &st) != 0) return makeError(dir.string() + " cannot be examined");
        if (!S_ISDIR(st.st_mode)) return makeError(dir.string() + " is not a directory");
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            return makeError("directory " + describeMode(dir, st) + " is not owned by root or is writable by others");
        }
        // The parent of "/" is "/" again, so without this break an absolute path would loop
        // forever. For /opt/app/tool the walk checks /opt/app, /opt and then /.
        if (dir == dir.root_path()) break;
    }
    return success();
}

Status checkAdmission(const AdmissionPolicy& policy, const PeerInfo& peer) {
    if (policy.requiredUid && peer.uid != *policy.requiredUid) return makeError("peer of another user");
    // The list and the file comparison are skipped here, but a required root ownership still
    // applies.
    if (policy.executables == ExecutableCheck::Any) {
        return policy.ownership == OwnershipCheck::RootOwned ? checkRootOwnedPath(peer.executable) : success();
    }
    if (peer.executable.empty()) return makeError("executable unknown");
    bool listed = false;
    for (const auto& authorized : policy.authorizedExecutables) {
        std::error_code ec;
        // The /proc link is already resolved, so listed paths are resolved too: if /bin links to
        // /usr/bin, an entry /bin/tool matches a peer at /usr/bin/tool. An entry that cannot be
        // resolved is passed over.
        auto canonical = fs::weakly_canonical(authorized, ec);
        if (!ec && canonical == peer.executable) {
            listed = true;
            break;
        }
    }
    if (!listed) return makeError("executable is not an authorised client");
    struct stat st {};
    // A matching name is not enough: the file now at the path must be the image that runs, or the
    // ownership check below would judge a different file.
    if (::stat(peer.executable.c_str(), &st) != 0 || st.st_dev != peer.device || st.st_ino != peer.inode) {
        return makeError("the running program is not the file at its path");
    }
    if (policy.ownership == OwnershipCheck::RootOwned) {
        if (auto owned = checkRootOwnedPath(peer.executable); !owned) return owned;
    }
    return success();
}

}  // namespace platform::ipc
