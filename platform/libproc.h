#pragma once
// The kernel's per-process information as the system library hands it out (libproc): the list
// of process identifiers, the resource-usage record of a process in flavours 4 and 6, its
// executable path and its short name, and this process's own identifier. The call shapes are
// the system's (a buffer of identifiers, the flavour number, a text buffer); the records carry
// the fields our readers use, not the system's byte layout.
//
// The functions stand on the installed ProcessAccounting backend (platform/backends.h). A
// listing takes one whole table from the backend; the per-process calls that follow answer
// from the newest table, so a pass over every process costs one request to the machine. Until
// a backend is installed there are no processes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr int RUSAGE_INFO_V4 = 4;
inline constexpr int RUSAGE_INFO_V6 = 6;

struct rusage_info_v4 {
    std::uint64_t ri_user_time = 0;      // nanoseconds
    std::uint64_t ri_system_time = 0;    // nanoseconds
    std::uint64_t ri_billed_energy = 0;  // microjoules
    std::uint64_t ri_serviced_energy = 0;
    std::uint64_t ri_proc_start_abstime = 0;
};

struct rusage_info_v6 : rusage_info_v4 {
    std::uint64_t ri_energy_nj = 0;
};

// One process as a backend reports it.
struct ProcessRecord {
    int pid = 0;
    std::string path;  // empty when unknown
    std::string name;  // the kernel's short name; empty when unknown
    std::uint64_t userTimeNanoseconds = 0;
    std::uint64_t systemTimeNanoseconds = 0;
    std::uint64_t energyNanojoules = 0;
    std::uint64_t billedEnergyMicrojoules = 0;
    std::uint64_t startAbstime = 0;
    int responsiblePid = 0;  // 0: unknown
};

struct ProcessTable {
    int selfPid = 0;  // this process, as the machine knows it
    bool hasRusageV6 = true;
    std::vector<ProcessRecord> processes;
};

class ProcessAccounting {
public:
    virtual ~ProcessAccounting() = default;
    // Every process with its accounting; none when the machine cannot be asked.
    virtual std::optional<ProcessTable> table() = 0;
};

// Fills up to bufferSize / sizeof(int) identifiers; with no buffer, the number of processes.
// Returns the number of identifiers (with a buffer, those written), or 0 on failure.
int proc_listallpids(int* buffer, int bufferSize);
// 0 on success, -1 for an unknown process or flavour (4: rusage_info_v4, 6: rusage_info_v6).
int proc_pid_rusage(int pid, int flavor, void* buffer);
// The executable path's length written into buffer (NUL-terminated), or 0.
int proc_pidpath(int pid, char* buffer, std::uint32_t bufferSize);
// The short name's length written into buffer (NUL-terminated), or 0.
int proc_name(int pid, char* buffer, std::uint32_t bufferSize);
// The process responsible for pid (the application an agent works for), or -1 when unknown.
int responsiblePidFor(int pid);
// This process's identifier as the machine knows it (NSProcessInfo.processIdentifier).
int processIdentifier();

}  // namespace platform
