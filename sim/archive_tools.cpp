// The archive stand-ins, local tools on files (libarchive, secure extraction flags throughout):
//   ditto -xk ARCHIVE DEST      unpacks a ZIP archive, Unix modes kept, "__MACOSX/" skipped
//   ditto SOURCE DEST           copies a tree with its links, modes and times
//   hdiutil attach IMAGE -mountpoint DIR -nobrowse -readonly
//                               a disk image here is a tar archive (plain, gzip or xz): it is
//                               unpacked into DIR (made when missing), whose top is then closed
//                               (0555); anything else exits 1
// Unpacking stops with status 1 past kMaxUnpackedBytes or kMaxUnpackedEntries.
//   hdiutil detach DIR [-force] removes what attach put there
//   xattr -dr NAME PATH         succeeds and changes nothing (no extended attributes here)
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/files.h"
#include "sim/tool_standins.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

CommandResult fail(const std::string& tool, const std::string& message) {
    return {1, {}, tool + ": " + message + "\n"};
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

enum class Kind { Zip, Tar };

// A few times the largest bundle we make (about 540 MB and 15 items with the sanitizers, a
// tenth of that without): an archive that unpacks to more is a bomb, not an application.
constexpr std::int64_t kMaxUnpackedBytes = std::int64_t{1} << 30;
constexpr std::size_t kMaxUnpackedEntries = 20000;

// What an extraction has written so far, against the bounds. A sparse entry counts with its
// whole extent, since the file takes that size on disk once it is read back.
struct UnpackBudget {
    std::int64_t bytes = 0;
    std::size_t entries = 0;
    platform::Status takeEntry(archive_entry* entry) {
        if (++entries > kMaxUnpackedEntries) return platform::makeError("more than the bound of entries");
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxUnpackedBytes - bytes)
            return platform::makeError("the entries announce more than the bound of bytes");
        return platform::success();
    }
    platform::Status takeExtent(std::int64_t& entryExtent, la_int64_t offset, std::size_t size) {
        const std::int64_t end = offset + static_cast<std::int64_t>(size);
        if (end > entryExtent) {
            bytes += end - entryExtent;
            entryExtent = end;
        }
        if (bytes > kMaxUnpackedBytes) return platform::makeError("more than the bound of bytes");
        return platform::success();
    }
};

inline void ignoreResult(int) {}

// Unpacks every entry under dest; nothing may land outside it. The secure flags refuse absolute
// names, so the names stay relative and the extraction runs inside dest (a tool is one thread).
platform::Status extractHere(const fs::path& archivePath, Kind kind) {
    std::unique_ptr<archive, ArchiveFree> in(archive_read_new());
    if (kind == Kind::Zip) {
        archive_read_support_format_zip(in.get());
    } else {
        archive_read_support_format_tar(in.get());
        archive_read_support_filter_gzip(in.get());
        archive_read_support_filter_xz(in.get());
        archive_read_support_filter_none(in.get());
    }
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        return platform::makeError(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open");
    std::unique_ptr<archive, WriterFree> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_TIME);
    bool any = false;
    UnpackBudget budget;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
            return platform::makeError(archive_error_string(in.get()) ? archive_error_string(in.get()) : "bad entry");
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (kind == Kind::Zip && (name == "__MACOSX" || name.starts_with("__MACOSX/"))) continue;
        if (name.empty() || name.front() == '/') return platform::makeError("refused entry " + name);
        // A device node or socket has no place in an application; as root it would be made.
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFBLK || type == AE_IFCHR || type == AE_IFSOCK)
            return platform::makeError("refused special entry " + name);
        if (auto within = budget.takeEntry(entry); !within) return within;
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return platform::makeError(std::string("refused entry ") + name + ": " + archive_error_string(out.get()));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int dr;
        std::int64_t extent = 0;
        while ((dr = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (auto within = budget.takeExtent(extent, offset, size); !within) return within;
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                return platform::makeError(std::string("write failed: ") + archive_error_string(out.get()));
        }
        if (dr != ARCHIVE_EOF)
            return platform::makeError(std::string("read failed: ") + archive_error_string(in.get()));
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return platform::makeError(std::string("finish failed: ") + archive_error_string(out.get()));
        any = true;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return platform::makeError(std::string("close failed: ") + archive_error_string(out.get()));
    if (!any) return platform::makeError("empty archive");
    return platform::success();
}

platform::Status extract(const fs::path& archivePath, const fs::path& dest, Kind kind) {
    std::error_code ec;
    const fs::path source = fs::absolute(archivePath, ec);
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ec || home < 0 || ::chdir(dest.c_str()) != 0) {
        if (home >= 0) ::close(home);
        return platform::makeError("cannot enter " + dest.string());
    }
    auto status = extractHere(source, kind);
    ignoreResult(::fchdir(home));
    ::close(home);
    return status;
}

// Empties the mount folder (left in place: it is the caller's).
void emptyFolder(const fs::path& folder) {
    ::chmod(folder.c_str(), 0700);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        platform::ignoreError(platform::files::removeTree(it->path()), "detach is forced");
}

platform::Status copyItem(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return platform::makeError(from.string() + ": " + std::strerror(errno));
    std::error_code ec;
    if (S_ISLNK(st.st_mode)) {
        auto target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
    } else if (S_ISDIR(st.st_mode)) {
        fs::create_directory(to, ec);
        if (!ec)
            for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
                if (auto s = copyItem(it->path(), to / it->path().filename()); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    } else {
        return platform::makeError("special file " + from.string());
    }
    if (ec) return platform::makeError(to.string() + ": " + ec.message());
    if (!S_ISLNK(st.st_mode) && ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return platform::makeError(to.string() + ": " + std::strerror(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return platform::success();
}

}  // namespace

CommandResult runDitto(const std::vector<std::string>& a) {
    if (a.size() == 3 && a[0] == "-xk") {
        std::error_code ec;
        fs::create_directories(a[2], ec);
        if (ec) return fail("ditto", a[2] + ": " + ec.message());
        if (auto s = extract(a[1], a[2], Kind::Zip); !s) return fail("ditto", a[1] + ": " + s.errorMessage());
        return {};
    }
    if (a.size() == 2 && !a[0].starts_with("-")) {
        if (auto s = copyItem(a[0], a[1]); !s) return fail("ditto", s.errorMessage());
        return {};
    }
    return {64, {}, "usage: ditto -xk ARCHIVE DEST | ditto SOURCE DEST\n"};
}

CommandResult runHdiutil(const std::vector<std::string>& a) {
    if (a.size() == 6 && a[0] == "attach" && a[2] == "-mountpoint" && a[4] == "-nobrowse" && a[5] == "-readonly") {
        const fs::path mountPoint = a[3];
        std::error_code ec;
        // As the real tool does, a missing mount point is made; anything else there is refused.
        if (!fs::exists(fs::symlink_status(mountPoint, ec)) && ::mkdir(mountPoint.c_str(), 0700) != 0)
            return fail("hdiutil", "attach failed - cannot make the mount point " + a[3]);
        if (!fs::is_directory(fs::symlink_status(mountPoint, ec)))
            return fail("hdiutil", "attach failed - no mount point " + a[3]);
        if (auto s = extract(a[1], mountPoint, Kind::Tar); !s) {
            emptyFolder(mountPoint);
            return fail("hdiutil", "attach failed - image not recognized: " + s.errorMessage());
        }
        // The entries keep their modes, as a mounted image shows them; the volume's top is
        // closed, so nothing can be added to or taken from it until detach.
        ::chmod(mountPoint.c_str(), 0555);
        return {0, "/dev/disk9s1\tApple_HFS\t" + a[3] + "\n", {}};
    }
    if ((a.size() == 2 || (a.size() == 3 && a[2] == "-force")) && a[0] == "detach") {
        const fs::path mountPoint = a[1];
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(mountPoint, ec)))
            return fail("hdiutil", "detach failed - no such volume");
        emptyFolder(mountPoint);
        return {0, "\"" + a[1] + "\" ejected.\n", {}};
    }
    return {64, {}, "usage: hdiutil attach IMAGE -mountpoint DIR -nobrowse -readonly | hdiutil detach DIR [-force]\n"};
}

CommandResult runXattr(const std::vector<std::string>& a) {
    if (a.size() == 3 && a[0] == "-dr") return {};
    return {64, {}, "usage: xattr -dr NAME PATH\n"};
}

}  // namespace sim
