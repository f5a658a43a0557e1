/*
 * Answers process queries from one cached table that all callers share under a mutex. Listing the
 * identifiers replaces the table, and the per-process calls read the cached one, fetching a table
 * only when none has been stored yet. A caller that wants fresh figures therefore lists first and
 * then asks about each pid.
 */
#include "platform/libproc.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/backends.h"

namespace platform {

namespace {

struct Newest {
    std::mutex mutex;
    std::optional<ProcessTable> table;
};

Newest& newest() {
    static Newest n;
    return n;
}

// A fresh table from the backend, kept for the per-process calls that follow.
std::optional<ProcessTable> takeTable() {
    // The backend is asked before the lock is taken, so a slow request does not hold up readers of
    // the cached table. When it fails, the earlier table stays in place.
    auto table = processAccounting().table();
    std::lock_guard lock(newest().mutex);
    if (table) newest().table = table;
    return table;
}

std::optional<ProcessRecord> record(int pid) {
    {
        std::lock_guard lock(newest().mutex);
        if (newest().table) {
            const auto& list = newest().table->processes;
            auto it = std::find_if(list.begin(), list.end(), [&](const ProcessRecord& r) { return r.pid == pid; });
            // A pid absent from the cached table is reported as unknown without asking the backend
            // again, so a process started since then appears only after the next listing.
            if (it == list.end()) return std::nullopt;
            return *it;
        }
    }
    // Runs after the lock's scope has ended, because takeTable() locks the same mutex. Once it
    // succeeds a table is stored and never cleared, so the recursive call below finds one and goes
    // no deeper.
    if (!takeTable()) return std::nullopt;
    return record(pid);
}

std::optional<ProcessTable> currentTable() {
    {
        std::lock_guard lock(newest().mutex);
        if (newest().table) return newest().table;
    }
    return takeTable();
}

int copyText(const std::string& text, char* buffer, std::uint32_t size) {
    if (!buffer || size == 0 || text.empty()) return 0;
    // Leaves one byte for the terminator: a text of 10 characters in a buffer of 8 is cut to 7,
    // and 7 is returned. The zero-size check above keeps size - 1 from wrapping around.
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

int proc_listallpids(int* buffer, int bufferSize) {
    auto table = takeTable();
    if (!table) return 0;
    int count = static_cast<int>(table->processes.size());
    if (!buffer) return count;
    // A negative size counts as no room, and a partial slot is dropped: 10 bytes with 4-byte ints
    // hold 2 identifiers.
    int room = std::max(bufferSize, 0) / static_cast<int>(sizeof(int));
    int n = std::min(count, room);
    for (int i = 0; i < n; ++i) buffer[i] = table->processes[static_cast<std::size_t>(i)].pid;
    return n;
}

int proc_pid_rusage(int pid, int flavor, void* buffer) {
    if (!buffer || (flavor != RUSAGE_INFO_V4 && flavor != RUSAGE_INFO_V6)) return -1;
    auto table = currentTable();
    if (!table) return -1;
    if (flavor == RUSAGE_INFO_V6 && !table->hasRusageV6) return -1;
    std::optional<ProcessRecord> r;
    // The own pid succeeds even when the table does not list it, with all figures zero.
    if (pid == table->selfPid)
        r = ProcessRecord{pid};  // this process: its own figures are of no interest here
    else
        r = record(pid);
    if (!r) return -1;
    rusage_info_v4 v4;
    v4.ri_user_time = r->userTimeNanoseconds;
    v4.ri_system_time = r->systemTimeNanoseconds;
    v4.ri_billed_energy = r->billedEnergyMicrojoules;
    v4.ri_proc_start_abstime = r->startAbstime;
    if (flavor == RUSAGE_INFO_V4) {
        *static_cast<rusage_info_v4*>(buffer) = v4;
    } else {
        rusage_info_v6 v6;
        // Assigns only the base part, so both flavours share the fields filled above. The caller's
        // buffer must be of the type that matches the flavour.
        static_cast<rusage_info_v4&>(v6) = v4;
        v6.ri_energy_nj = r->energyNanojoules;
        *static_cast<rusage_info_v6*>(buffer) = v6;
    }
    return 0;
}

int proc_pidpath(int pid, char* buffer, std::uint32_t bufferSize) {
    auto r = record(pid);
    return r ? copyText(r->path, buffer, bufferSize) : 0;
}

int proc_name(int pid, char* buffer, std::uint32_t bufferSize) {
    auto r = record(pid);
    return r ? copyText(r->name, buffer, bufferSize) : 0;
}

int responsiblePidFor(int pid) {
    auto r = record(pid);
    return r && r->responsiblePid > 0 ? r->responsiblePid : -1;
}

int processIdentifier() {
    auto table = currentTable();
    return table && table->selfPid > 0 ? table->selfPid : static_cast<int>(::getpid());
}

}  // namespace platform
