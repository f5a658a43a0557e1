// Admission of one peer, on a machine with at least 500 processes (sleeping children are started
// to make up the number, and killed at the end).
//   BM_IdentifyPeer/holders:1: identifyPeer with the search of every process's descriptors for the
//     client's end, then checkAdmission (aim: under 2 ms with 500 processes).
//   BM_IdentifyPeer/holders:0: the same without the search, as admission was before it.
//   BM_AdmissionWithAndWithoutHolderCheck: both, alternating in one run; reports the mean of
//     each in microseconds and their ratio, with the number of processes searched.
//   BM_SocketHolderSearch: the search alone.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/ipc/admission.h"
#include "platform/ipc/peer_holders.h"
#include "platform/paths.h"

namespace {

using namespace platform;
using namespace platform::ipc;

constexpr std::size_t kProcesses = 500;

std::size_t processCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
    }
    return count;
}

// Sleeping children until the machine has kProcesses processes; killed when the program ends.
class SleepingProcesses {
public:
    SleepingProcesses() {
        for (std::size_t have = processCount(); have < kProcesses; ++have) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
                while (true) ::pause();
            }
            if (pid < 0) break;
            m_pids.push_back(pid);
        }
    }
    ~SleepingProcesses() {
        for (pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};

SleepingProcesses& machine() {
    static SleepingProcesses processes;
    return processes;
}

struct SocketPair {
    SocketPair() { (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

bool admit(int fd, const AdmissionPolicy& policy, HolderCheck holders) {
    IdentifyOptions options;
    options.holders = holders;
    auto peer = identifyPeer(fd, options);
    return peer && checkAdmission(policy, *peer);
}

void BM_IdentifyPeer(benchmark::State& state) {
    machine();
    const auto holders = state.range(0) ? HolderCheck::PeerAlone : HolderCheck::Skipped;
    const AdmissionPolicy policy{{paths::executablePath()}, OwnershipCheck::None};
    SocketPair pair;
    for (auto _ : state) {
        if (!admit(pair.fds[0], policy, holders)) state.SkipWithError("the peer was refused");
    }
    state.counters["processes"] = static_cast<double>(processCount());
}
BENCHMARK(BM_IdentifyPeer)->ArgName("holders")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_AdmissionWithAndWithoutHolderCheck(benchmark::State& state) {
    machine();
    const AdmissionPolicy policy{{paths::executablePath()}, OwnershipCheck::None};
    SocketPair pair;
    using Clock = std::chrono::steady_clock;
    Clock::duration with{}, without{};
    std::size_t rounds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        bool checked = admit(pair.fds[0], policy, HolderCheck::PeerAlone);
        auto middle = Clock::now();
        bool unchecked = admit(pair.fds[0], policy, HolderCheck::Skipped);
        auto end = Clock::now();
        if (!checked || !unchecked) state.SkipWithError("the peer was refused");
        with += middle - start;
        without += end - middle;
        ++rounds;
    }
    const auto micros = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(rounds);
    };
    state.counters["with_us"] = micros(with);
    state.counters["without_us"] = micros(without);
    state.counters["ratio"] = micros(with) / micros(without);
    state.counters["processes"] = static_cast<double>(processCount());
}
BENCHMARK(BM_AdmissionWithAndWithoutHolderCheck)->Unit(benchmark::kMicrosecond);

void BM_SocketHolderSearch(benchmark::State& state) {
    machine();
    SocketPair pair;
    struct stat clientEnd {};
    ::fstat(pair.fds[1], &clientEnd);
    std::size_t searched = 0;
    for (auto _ : state) {
        auto holders = findSocketHolders(clientEnd.st_ino, kHolderSearchBound);
        if (!holders)
            state.SkipWithError(holders.errorMessage().c_str());
        else
            searched = holders->processes;
    }
    state.counters["processes"] = static_cast<double>(searched);
}
BENCHMARK(BM_SocketHolderSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
