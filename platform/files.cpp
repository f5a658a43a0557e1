/*
 * Reads whole files, replaces files atomically, and creates, removes or renames paths, reporting
 * failures as error values that name the step or the path. Both readers open a descriptor and hand
 * it to one shared loop, which closes it on every way out. A write goes to a new temporary file
 * beside the target, is synced, and only then renamed over it; a failure after the temporary file
 * is created removes it again.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "platform/format.h"

namespace platform::files {

namespace {

std::string errnoText(const char* step, const fs::path& path) {
    return std::string(step) + " " + path.string() + ": " + std::strerror(errno);
}

std::string tooLargeText(const fs::path& path, std::size_t maxBytes) {
    return "read " + path.string() + ": larger than " + std::to_string(maxBytes) + " bytes";
}

void (*g_beforeRename)() = nullptr;

// Reads to the end and closes `fd`. A file that grows past `maxBytes` while it is read fails.
Result<std::string> readOpenFile(int fd, const fs::path& path, std::size_t maxBytes, std::size_t expected = 0) {
    std::string out;
    // Only a size hint; the loop still reads to the end, whatever the file's size was at first.
    out.reserve(expected);
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The text is built before close(), which may overwrite errno.
            std::string e = errnoText("read", path);
            ::close(fd);
            return makeError(e);
        }
        if (n == 0) break;
        // The subtraction cannot wrap, because out never grows past maxBytes. With a limit of 100
        // and 90 bytes held, a read of 10 is kept and one of 11 fails.
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) {
            ::close(fd);
            return makeError(tooLargeText(path, maxBytes));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string randomSuffix() {
    // One generator per thread, so concurrent writers need no lock.
    static thread_local std::mt19937_64 rng(std::random_device{}());
    return formatC("%016llx", static_cast<unsigned long long>(rng()));
}

}  // namespace

Result<std::string> readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return makeError(errnoText("open", path));
    return readOpenFile(fd, path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
    // Non-blocking, so a FIFO planted at the path cannot stall the reader at open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return makeError(errnoText("open", path));
    struct stat info {};
    // The check is made on the open descriptor, so it describes the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return makeError("read " + path.string() + ": not a regular file");
    }
    // Refuses an oversized file before reading anything; readOpenFile() applies the limit again
    // because the file can still grow.
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return makeError(tooLargeText(path, maxBytes));
    }
    return readOpenFile(fd, path, maxBytes, static_cast<std::size_t>(info.st_size));
}

Status removeTree(const fs::path& path) {
    struct stat st {};
    // lstat() looks at a link itself, so a link to a folder is removed as a link and its target
    // keeps its mode.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? success() : makeError(path.string() + ": " + std::strerror(errno));
    // Each folder gets its owner's bits back before it is listed, so a read-only folder (an
    // unpacked image, a 0555 folder from an archive) goes too; links are never followed.
    auto open = [](const fs::path& folder, mode_t mode) { ::chmod(folder.c_str(), (mode & 07777) | S_IRWXU); };
    if (S_ISDIR(st.st_mode)) {
        open(path, st.st_mode);
        std::error_code ec;
        // The iterator enters a folder on increment, after the loop body has opened it up; the
        // root was opened before the iterator was constructed.
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) open(it->path(), st.st_mode);
    }
    // A walk that stopped early is not reported by itself: remove_all() decides the outcome.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return makeError("remove " + path.string() + ": " + ec.message());
    return success();
}

// An existing folder keeps its mode. When folders are created, only the last one is given the
// requested mode explicitly; its new parents get the default under the umask.
Status ensureDirectory(const fs::path& path, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return success();
    fs::create_directories(path, ec);
    if (ec) return makeError("create folder " + path.string() + ": " + ec.message());
    ::chmod(path.c_str(), mode);
    return success();
}

Status writeAtomically(const fs::path& path, std::string_view contents, unsigned mode, ParentFolders parents) {
    fs::path dir = path.parent_path();
    // A bare file name has no parent path and lands in the current folder.
    if (dir.empty()) dir = ".";
    if (parents == ParentFolders::create) {
        if (auto s = ensureDirectory(dir); !s) return s;
    } else if (std::error_code ec; !fs::is_directory(dir, ec)) {
        return makeError("no folder " + dir.string());
    }
    // A crashed writer can leave its temporary file behind; never reuse one.
    fs::path temp;
    int fd = -1;
    // Only a name that already exists is worth another try, with a new random suffix; other errors
    // end the loop at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + randomSuffix());
        // The umask can strip bits from the mode here; fchmod() sets the exact mode once the
        // contents are written.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return makeError(errnoText("create", temp));
    std::size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string e = errnoText("write", temp);
            ::close(fd);
            ::unlink(temp.c_str());
            return makeError(e);
        }
        // write() may accept only part of the data, so the next round continues from there.
        written += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fdatasync(fd) != 0) {
        std::string e = errnoText("sync", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return makeError(e);
    }
    ::close(fd);
    if (g_beforeRename) g_beforeRename();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string e = errnoText("rename", temp);
        ::unlink(temp.c_str());
        return makeError(e);
    }
    // The folder is not synced: a crash may lose the rename, but never leaves half a file.
    return success();
}

Result<fs::path> moveAside(const fs::path& path, std::string_view suffix, Date when) {
    auto seconds = static_cast<long long>(secondsSince1970(when));
    fs::path target = path;
    // With suffix ".corrupt-" and second 1700000000, "a.json" becomes "a.json.corrupt-1700000000",
    // and if that is taken, the same name with "-1" added.
    target += std::string(suffix) + std::to_string(seconds);
    std::error_code ec;
    for (int i = 1; fs::exists(target, ec) && i < 100; ++i) {
        target = path;
        target += std::string(suffix) + std::to_string(seconds) + "-" + std::to_string(i);
    }
    fs::rename(path, target, ec);
    if (ec) return makeError("move aside " + path.string() + ": " + ec.message());
    return target;
}

namespace testing {
void setBeforeRenameHook(void (*hook)()) {
    g_beforeRename = hook;
}
}  // namespace testing

}  // namespace platform::files
