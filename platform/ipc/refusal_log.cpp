#include "platform/ipc/refusal_log.h"

#include <chrono>
#include <optional>
#include <vector>

#include "platform/system_log.h"

namespace platform::ipc {

namespace {

constexpr const char* kLog = "XPC";
// The shared entry of the peers beyond the limit; no real key starts with a NUL.
const std::string kOtherPeers("\0others", 7);

}  // namespace

RefusalLog::RefusalLog(Executor& executor, Limits limits) : m_executor(executor), m_limits(limits) {}

RefusalLog::~RefusalLog() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& [key, peer] : m_state->peers) {
            if (peer.suppressed > 0) lines.push_back(summaryLine(peer, m_limits.window));
        }
        // A summary task that already holds the state then finds no entry, so nothing is summed up
        // twice.
        m_state->peers.clear();
    }
    for (const auto& line : lines) systemLog(kLog, line, LogLevel::Warning);
}

void RefusalLog::refused(uid_t uid, std::string_view path, std::string_view message) {
    const MonoTime now = m_executor.clock().now();
    // The uid is all digits, so the first newline ends it and two different peers cannot share a
    // key.
    std::string key = std::to_string(uid) + '\n' + std::string(path);
    std::optional<std::string> endedWindow;
    bool logLine = false;
    std::optional<Duration> summaryIn;
    {
        std::lock_guard lock(m_state->mutex);
        auto& peers = m_state->peers;
        auto it = peers.find(key);
        if (it == peers.end()) {
            if (peers.size() >= m_limits.peers) {
                // Makes room by dropping ended windows, but keeps entries whose summary is still
                // due, or their counts would be lost.
                std::erase_if(peers, [&](const auto& entry) {
                    return !entry.second.summaryDue && now - entry.second.windowStart >= m_limits.window;
                });
            }
            std::string description =
                "uid " + std::to_string(uid) + " path " + (path.empty() ? std::string("unknown") : escapeForLog(path));
            if (peers.size() >= m_limits.peers) {
                key = kOtherPeers;
                description = "other peers";
            }
            // Finds the shared entry if it already exists. That entry comes on top of the limit:
            // with 64 peers the map can hold 65.
            it = peers.try_emplace(key, Peer{now, 0, 0, false, std::move(description)}).first;
        }
        Peer& peer = it->second;
        // The window may end before its summary task has run; the total is then written here, and
        // clearing summaryDue makes the late task pass over the entry.
        if (now - peer.windowStart >= m_limits.window) {
            if (peer.suppressed > 0) endedWindow = summaryLine(peer, m_limits.window);
            peer.windowStart = now;
            peer.logged = peer.suppressed = 0;
            peer.summaryDue = false;
        }
        if (peer.logged < m_limits.linesPerWindow) {
            ++peer.logged;
            logLine = true;
        } else {
            ++peer.suppressed;
            if (!peer.summaryDue) {
                peer.summaryDue = true;
                // With 3 lines per 60 s window, a fourth refusal at 20 s schedules the summary 40
                // s ahead; later ones only raise the count.
                summaryIn = peer.windowStart + m_limits.window - now;
            }
        }
    }
    if (endedWindow) systemLog(kLog, *endedWindow, LogLevel::Warning);
    if (logLine) systemLog(kLog, message, LogLevel::Warning);
    if (summaryIn) {
        // The weak pointer lets the log be destroyed while the task waits; the task then does
        // nothing.
        m_executor.postAfter(*summaryIn, [weak = std::weak_ptr<State>(m_state), key, window = m_limits.window,
                                          &clock = m_executor.clock()] {
            if (auto state = weak.lock()) summarise(*state, key, clock.now(), window);
        });
    }
}

void RefusalLog::summarise(State& state, const std::string& key, MonoTime now, Duration window) {
    std::string line;
    {
        std::lock_guard lock(state.mutex);
        auto it = state.peers.find(key);
        if (it == state.peers.end() || !it->second.summaryDue || now - it->second.windowStart < window) return;
        line = summaryLine(it->second, window);
        state.peers.erase(it);  // the next refusal opens a new window
    }
    systemLog(kLog, line, LogLevel::Warning);
}

std::string RefusalLog::summaryLine(const Peer& peer, Duration window) {
    const auto seconds = static_cast<long long>(std::chrono::round<std::chrono::seconds>(window).count());
    return "refused connection: … and " + std::to_string(peer.suppressed) + " more of " + peer.description +
           " in the last " + std::to_string(seconds) + " s";
}

}  // namespace platform::ipc
