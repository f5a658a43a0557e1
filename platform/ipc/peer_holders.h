#pragma once
// Who holds the client end of an accepted Unix-domain connection. The pid the kernel reports
// for a peer (SO_PEERCRED) is the process that connected; it may have forked since and executed
// another program while its child kept the socket, so admission also asks which processes hold
// a descriptor on the peer's socket. The kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// unix_diag) name the peer socket's inode; every process's descriptor table under /proc/<pid>/fd
// is then searched for "socket:[inode]", by a few threads at once (a few microseconds per
// process and descriptor add up to milliseconds on a machine with hundreds of processes).
//
// What it cannot see: a descriptor in flight in a socket message (SCM_RIGHTS) or held in a
// thread's private descriptor table or an io_uring file table belongs to no /proc/<pid>/fd
// entry, and a process whose table this process may not read (another user's, when not root)
// is only counted.
#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"

namespace platform::ipc {

// The inode of the socket at the other end of the connected socket `fd`. Fails when the
// kernel offers no socket diagnostics or the peer is gone.
Result<ino_t> peerSocketInode(int fd);

struct SocketHolders {
    std::vector<pid_t> pids;     // processes with a descriptor on the socket, in pid order
    std::size_t unreadable = 0;  // processes whose descriptor table could not be read
    std::size_t processes = 0;   // processes searched
};

// Every process holding a descriptor on the socket with this inode. Fails when the search takes
// longer than `bound`, so that a caller deciding on it refuses rather than guesses.
Result<SocketHolders> findSocketHolders(ino_t socketInode, Duration bound);

}  // namespace platform::ipc
