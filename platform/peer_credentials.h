#pragma once
// Who is at the other end of a connected Unix-domain socket (SO_PEERCRED). A client of a socket
// under the user's runtime folder checks the server with requirePeerOfThisUser() before it sends
// a byte: a folder someone else could write may hold a stand-in's socket.
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {

inline std::optional<ucred> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials;
}

inline Status requirePeerOfThisUser(int fd) {
    auto credentials = peerCredentials(fd);
    if (!credentials) return makeError("the peer's credentials cannot be read");
    if (credentials->uid != ::geteuid())
        return makeError("the peer runs as uid " + std::to_string(credentials->uid) + ", not as this user");
    return success();
}

}  // namespace platform
