#pragma once
// A forked child that keeps a copy of every descriptor this process has until it is released:
// what an attacker's child does with a connection it means to use after its parent was admitted.
// The child only waits on a pipe, so forking a process with other threads is safe.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voltaro::testing {

class DescriptorHolder {
public:
    DescriptorHolder() {
        int release[2];
        if (::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            char byte;
            ::close(release[1]);
            while (::read(release[0], &byte, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(release[0]);
        m_release = release[1];
    }
    ~DescriptorHolder() { release(); }
    DescriptorHolder(const DescriptorHolder&) = delete;
    DescriptorHolder& operator=(const DescriptorHolder&) = delete;

    pid_t pid() const { return m_pid; }
    // The child lets go of everything and is waited for.
    void release() {
        if (m_pid <= 0) return;
        ::close(m_release);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

}  // namespace voltaro::testing
