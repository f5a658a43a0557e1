/*
 * Passes signals to the main loop through a non-blocking pipe: installTerminationSignalPipe() sets
 * it up, onSignal() writes the signal's number as one byte, and takeTerminationSignal() empties
 * it.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int g_writeFd = -1;
int g_readFd = -1;

void onSignal(int number) {
    // write() is allowed in a signal handler but may change errno, which the interrupted code
    // could be about to read.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t n = ::write(g_writeFd, &byte, 1);
    (void)n;
    errno = saved;
}

}  // namespace

Result<int> installTerminationSignalPipe() {
    if (g_readFd >= 0) return g_readFd;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return makeError(std::string("pipe: ") + std::strerror(errno));
    // Set before sigaction(), so the handler cannot run with the descriptor still at -1.
    g_readFd = fds[0];
    g_writeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        return makeError(std::string("sigaction: ") + std::strerror(errno));
    return g_readFd;
}

int takeTerminationSignal(int readFd) {
    int last = 0;
    unsigned char buffer[16];
    // readFd must be non-blocking, or the loop would wait in read() instead of ending once the
    // pipe is empty.
    while (true) {
        ssize_t got = ::read(readFd, buffer, sizeof buffer);
        if (got > 0) {
            last = buffer[got - 1];
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return last;
    }
}

}  // namespace platform
