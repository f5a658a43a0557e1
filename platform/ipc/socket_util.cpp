/*
 * Opens either end of a Unix-domain stream link and returns a raw, non-blocking, close-on-exec
 * descriptor that the caller must close. The listening side vets the directory, probes an existing
 * socket with a real connect to tell a live listener from a stale one, and only then binds under a
 * temporary name and renames it into place. Failures come back as error results, with a descriptor
 * opened on the way already closed.
 */
#include "platform/ipc/socket_util.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::ipc {

namespace fs = std::filesystem;

namespace {

Result<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must leave room for its terminating zero: with the 108-byte sun_path of Linux, 107
    // bytes is the longest accepted.
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return makeError("socket path " + text + " is empty or too long");
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string lastError(const std::string& step) {
    return step + ": " + std::strerror(errno);
}

Status prepareDirectory(const fs::path& dir) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is turned
    // down by the S_ISDIR test below.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        fs::create_directories(dir, ec);
        if (ec) return makeError("cannot create " + dir.string() + ": " + ec.message());
        // The umask narrows what create_directories sets, so the mode is set again; parents
        // created on the way keep theirs.
        if (::chmod(dir.c_str(), 0755) != 0) return makeError(lastError("chmod " + dir.string()));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return makeError(lastError("stat " + dir.string()));
    if (!S_ISDIR(st.st_mode)) return makeError(dir.string() + " is not a directory");
    if (::geteuid() == 0) {
        // Anyone who can write here could swap the socket for their own.
        if (st.st_uid != 0) return makeError(dir.string() + " is not owned by root");
        // Refuse rather than tighten: changing the mode of a shared folder such as /tmp would
        // break every other user of it.
        if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            return makeError(dir.string() + " is writable by group or others");
        }
    }
    return success();
}

// Whether something accepts connections at `path` right now.
bool isAnswering(const fs::path& path) {
    auto fd = connectUnixSocket(path);
    if (!fd) return false;
    ::close(*fd);
    return true;
}

}  // namespace

Result<int> connectUnixSocket(const fs::path& path) {
    auto address = socketAddress(path);
    if (!address) return address.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return makeError(lastError("socket"));
    // A listener whose backlog is full makes connect wait; do not wait for ever.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Taken before close, which may change errno.
        std::string error = std::strerror(errno);
        ::close(fd);
        return makeError(error);
    }
    // Non-blocking mode comes only after connect, which has to block for the send timeout to bound
    // its wait.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

Result<int> listenUnixSocket(const fs::path& path, int backlog) {
    if (auto dir = prepareDirectory(path.parent_path()); !dir) return dir.error();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return makeError(path.string() + " exists and is not a socket");
        if (isAnswering(path)) return makeError("another listener is serving " + path.string());
    }
    // The name stays in the same directory because rename cannot cross file systems. For link.sock
    // and process 42 it is .link.sock.42, and these extra characters count toward the address
    // limit.
    fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()));
    auto address = socketAddress(temporary);
    if (!address) return address.error();
    ::unlink(temporary.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return makeError(lastError("socket"));
    auto fail = [&](const std::string& step) -> Result<int> {
        std::string error = lastError(step);
        ::close(fd);
        ::unlink(temporary.c_str());
        return makeError(error);
    };
    // Bind, mode and listen all come before the rename, so whoever finds the final path meets a
    // socket that already accepts connections.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return fail("bind");
    if (::chmod(temporary.c_str(), 0666) != 0) return fail("chmod");
    if (::listen(fd, backlog) != 0) return fail("listen");
    // rename() replaces a stale socket atomically: the path always names a socket.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename to " + path.string());
    return fd;
}

}  // namespace platform::ipc
