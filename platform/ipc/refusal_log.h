#pragma once
// The listener's refusal lines, limited per peer so that a flood of refused connections writes a
// few lines instead of one each. A peer is a user and an executable path. In each window the
// first few refusals of a peer are logged as they come; later ones are only counted, and when the
// window ends one line sums them up ("… and N more"). Only so many peers are told apart at once;
// the rest share one entry, so varying the path buys no extra lines either.
//
// Messages are logged as given: the caller escapes the outside text in them (escapeForLog).
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/executor.h"

namespace platform::ipc {

struct RefusalLogLimits {
    Duration window = std::chrono::seconds(60);
    std::size_t linesPerWindow = 3;
    std::size_t peers = 64;
};

class RefusalLog {
public:
    using Limits = RefusalLogLimits;

    // Summaries are written on `executor` at the end of each window, and by the destructor for
    // windows still open.
    explicit RefusalLog(Executor& executor, Limits limits = {});
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // Any thread. `path` is the peer's executable as resolved (empty when unknown).
    void refused(uid_t uid, std::string_view path, std::string_view message);

private:
    struct Peer {
        MonoTime windowStart;
        std::size_t logged = 0;
        std::size_t suppressed = 0;
        bool summaryDue = false;
        std::string description;  // "uid U path P", escaped
    };
    struct State {
        std::mutex mutex;
        std::map<std::string, Peer> peers;
    };
    static void summarise(State& state, const std::string& key, MonoTime now, Duration window);
    static std::string summaryLine(const Peer& peer, Duration window);

    Executor& m_executor;
    Limits m_limits;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace platform::ipc
