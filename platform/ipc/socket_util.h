#pragma once
// Unix-domain socket plumbing of the link: connecting, and creating a listening socket whose
// directory and file have a daemon's permissions, replacing a stale socket without a window in
// which the path is missing or has the wrong mode.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace platform::ipc {

// A connected, non-blocking, close-on-exec stream socket.
Result<int> connectUnixSocket(const std::filesystem::path& path);

// Creates the socket's directory if needed (0755; as root, an existing one must be a root-owned
// directory and loses group and other write), refuses when a listener already answers at
// `path`, binds under a temporary name, sets mode 0666 (who may talk is decided by admission,
// not by the file mode) and renames it over the path. Returns the listening socket.
Result<int> listenUnixSocket(const std::filesystem::path& path, int backlog);

}  // namespace platform::ipc
