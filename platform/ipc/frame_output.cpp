/*
 * Queued frames wait under a mutex, and the first thread to call flush becomes the sender until
 * the queue is empty or the socket takes no more. The lock is released during the system call, so
 * push and clear can run meanwhile, with m_sending marking the queue as in use. After WouldBlock
 * the unsent frames stay, and a later flush resumes at m_offset.
 */
#include "platform/ipc/frame_output.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace platform::ipc {

namespace {

// Frames per sendmsg: enough to gather a full window of replies in one call.
constexpr std::size_t kMaxGather = 128;

}  // namespace

LinkSocket::~LinkSocket() {
    ::close(m_fd);
}

void LinkSocket::shutdown() const {
    ::shutdown(m_fd, SHUT_RDWR);
}

void FrameOutput::push(std::string frame) {
    std::lock_guard lock(m_mutex);
    m_unsent += frame.size();
    m_frames.push_back(std::move(frame));
}

FrameOutput::Outcome FrameOutput::flush(const LinkSocket& socket) {
    std::unique_lock lock(m_mutex);
    if (m_sending) return Outcome::Busy;
    m_sending = true;
    iovec parts[kMaxGather];
    while (!m_frames.empty()) {
        std::size_t count = 0;
        for (auto it = m_frames.begin(); it != m_frames.end() && count < kMaxGather; ++it, ++count) {
            std::size_t skip = count == 0 ? m_offset : 0;
            parts[count] = {it->data() + skip, it->size() - skip};
        }
        // Only this thread removes frames, so the parts stay valid while the lock is released.
        lock.unlock();
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(socket.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Saved before locking, which may change errno.
        int error = errno;
        lock.lock();
        // Checked before the send's result: even after a successful send, the whole queue goes,
        // including frames pushed since clear().
        if (m_discard) {
            m_frames.clear();
            m_offset = 0;
            m_unsent = 0;
            m_discard = m_sending = false;
            // The send itself may have succeeded, so Failed needs an errno of its own.
            errno = EPIPE;
            return Outcome::Failed;
        }
        if (n < 0) {
            if (error == EINTR) continue;
            m_sending = false;
            errno = error;
            if (error == EAGAIN || error == EWOULDBLOCK) return Outcome::WouldBlock;
            m_frames.clear();
            m_offset = 0;
            m_unsent = 0;
            return Outcome::Failed;
        }
        auto sent = static_cast<std::size_t>(n);
        m_unsent -= sent;
        // With frames of 10 and 20 bytes and m_offset 4, sending 16 uses up the first frame's 6
        // and leaves m_offset at 10 in the second.
        while (sent > 0) {
            std::size_t rest = m_frames.front().size() - m_offset;
            if (sent < rest) {
                m_offset += sent;
                break;
            }
            sent -= rest;
            m_frames.pop_front();
            m_offset = 0;
        }
    }
    m_sending = false;
    return Outcome::Sent;
}

void FrameOutput::clear() {
    std::lock_guard lock(m_mutex);
    if (m_sending) {
        // The sender's iovecs still point into these frames, so freeing them here would leave
        // sendmsg reading freed memory.
        m_discard = true;
        return;
    }
    m_frames.clear();
    m_offset = 0;
    m_unsent = 0;
}

std::size_t FrameOutput::unsentBytes() const {
    return m_unsent.load();
}

}  // namespace platform::ipc
