#pragma once
// Admission: who may talk to a listener. In place of a code-signing requirement the listener
// identifies the process at the other end of the socket (SO_PEERCRED), makes sure that process
// alone holds the client end (peer_holders.h: a process that connected, forked and executed an
// authorised program would otherwise hand its child a served connection), then resolves its
// executable through /proc/<pid>/exe, and reads the process start time before and after, so a
// peer that exited and whose pid was reused while it was examined is caught. Only an executable on the
// authorised list is served; when the listener runs as root the executable must also be owned by
// root and not writable by group or others, and so must every directory above it, so no
// unprivileged user can put another program at the authorised path. A same-user policy admits
// any program of the user the listener runs as instead, and refuses everyone else in silence.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "platform/value.h"

namespace platform::ipc {

struct PeerInfo {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path executable;  // empty when it could not be resolved
    dev_t device = 0;                  // the running image's file, to compare with the path's
    ino_t inode = 0;
    unsigned long long startTicks = 0;  // when the process started, as /proc gives it
};

// Whether the identified process still runs at its pid (not exited, the pid not reused).
bool peerStillRuns(const PeerInfo& peer);

enum class OwnershipCheck { None, RootOwned };
// Listed: only the authorised executables. Any: whatever program the peer runs.
enum class ExecutableCheck { Listed, Any };
// Explained: a refused peer reads an error frame before its connection closes. Silent: it
// reads nothing.
enum class RefusalNotice { Explained, Silent };

struct AdmissionPolicy {
    std::vector<std::filesystem::path> authorizedExecutables;
    OwnershipCheck ownership = OwnershipCheck::RootOwned;
    // When set, a peer running as any other user is refused before anything else is checked.
    std::optional<uid_t> requiredUid;
    ExecutableCheck executables = ExecutableCheck::Listed;
    RefusalNotice refusalNotice = RefusalNotice::Explained;

    // The helper's policy: the paths under "VoltaroAuthorizedClients" of its embedded property
    // list; when not running as root also VOLTARO_HELPER_AUTHORIZED_CLIENTS. Root ownership is
    // required exactly when running as root.
    static AdmissionPolicy forHelper(const Dictionary& info);
    static AdmissionPolicy forHelper(const Dictionary& info, bool runningAsRoot);
    // Any program of the user this process runs as (its effective uid); others are refused in
    // silence.
    static AdmissionPolicy sameUser();
};

inline constexpr const char* kAuthorizedClientsKey = "VoltaroAuthorizedClients";

// The search of every process's descriptors gives up (and the peer is refused) after this long;
// it takes a few milliseconds on a machine with hundreds of processes.
inline constexpr Duration kHolderSearchBound = std::chrono::milliseconds(250);

enum class HolderCheck { PeerAlone, Skipped };

struct IdentifyOptions {
    // When the connection was accepted, in clock ticks since boot as /proc gives start times: a
    // process at the peer's pid that started later is not the one that connected. None: now.
    std::optional<unsigned long long> acceptedAtTicks;
    // Skipped only to measure what the check costs.
    HolderCheck holders = HolderCheck::PeerAlone;
    Duration holderSearchBound = kHolderSearchBound;
};

// Now, in the ticks of IdentifyOptions::acceptedAtTicks.
unsigned long long ticksSinceBoot();

// The credentials and executable of the process connected to `socketFd`. Fails when the
// process is gone or started after the connection was accepted, when any other process also
// holds the client end of the connection or the peer itself holds none, when its executable is
// deleted, or when its start time changed while it was read.
Result<PeerInfo> identifyPeer(int socketFd, const IdentifyOptions& options = {});

// Whether the identified peer may be served under the policy; the error says why not.
Status checkAdmission(const AdmissionPolicy& policy, const PeerInfo& peer);

// Root owns the file and every directory above it, and none is writable by group or others.
Status checkRootOwnedPath(const std::filesystem::path& path);

}  // namespace platform::ipc
