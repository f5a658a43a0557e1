#pragma once
// The sending half of a link socket, shared by the two ends of the link.
//
// LinkSocket owns a connected descriptor that several threads use at once: shutdown() ends both
// directions from any thread (a blocked poll or a send in progress returns), and the descriptor
// is closed only when the last holder lets go, so no thread ever reads or writes a number that
// was closed and handed to another file meanwhile.
//
// FrameOutput holds the frames waiting to be sent. Any thread may queue frames and flush them;
// one thread sends at a time, and it takes every frame queued meanwhile into the same writev,
// so frames queued together leave together and a reader never waits for a sender.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace platform::ipc {

class LinkSocket {
public:
    explicit LinkSocket(int fd) : m_fd(fd) {}
    ~LinkSocket();
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    int fd() const { return m_fd; }
    void shutdown() const;

private:
    const int m_fd;
};

class FrameOutput {
public:
    enum class Outcome {
        Sent,        // nothing is left to send
        WouldBlock,  // the socket is full; flush again when it is writable
        Busy,        // another thread is sending and takes these frames too
        Failed,      // the socket failed (errno says why); the frames are dropped
    };

    void push(std::string frame);
    // Sends without blocking (and without SIGPIPE) until everything is out or the socket is full.
    Outcome flush(const LinkSocket& socket);
    // Drops what is unsent (the connection closed); a send in progress drops it when it returns.
    void clear();
    std::size_t unsentBytes() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_frames;      // references stay valid while frames are added behind them
    std::size_t m_offset = 0;              // bytes of the first frame already sent
    std::atomic<std::size_t> m_unsent{0};  // changed under the mutex, read without it
    bool m_sending = false;
    bool m_discard = false;
};

}  // namespace platform::ipc
