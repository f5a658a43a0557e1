/*
 * Builds signed test bundles and packs trees or hand-made entries into archives. A SigningFixture
 * makes its keys and certificate once, and each bundle it makes is signed with them; trustRoot()
 * is a separate step, so a test can also leave the root untrusted. Packing a tree first turns it
 * into a list of ArchiveEntry values, and the same writer then handles that list and one given by
 * hand. Failed key, certificate and signing steps throw, as does an archive that can't be opened,
 * so a broken setup ends the test early.
 */
#include "tests/support/signed_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/files.h"

namespace voltaro::testing {

namespace {

// Unwraps a result or throws with the name of the step in front of the error text, so the
// constructor can chain steps without checking each one.
template <class T>
T must(platform::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.errorMessage());
    return std::move(*r);
}

void must(const platform::Status& s, const char* what) {
    if (!s) throw std::runtime_error(std::string(what) + ": " + s.errorMessage());
}

// The temporary stream is closed at the end of its statement, before the mode is set. Setting the
// mode outright makes it independent of the umask.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// Lists a tree depth first, each folder ahead of its contents, with names relative to base: for
// base /t and item /t/A.app the names run A.app, A.app/Contents and so on.
void collect(const fs::path& base, const fs::path& item, std::vector<ArchiveEntry>& out) {
    const std::string name = item.lexically_relative(base).generic_string();
    // lstat looks at the link itself; stat would follow it, and the link would be packed as a copy
    // of its target.
    struct stat st {};
    ::lstat(item.c_str(), &st);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100755
    // becomes 0755.
    const unsigned mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        out.push_back({name, ArchiveEntry::Type::Link, fs::read_symlink(item).string(), mode});
    } else if (S_ISDIR(st.st_mode)) {
        out.push_back({name, ArchiveEntry::Type::Folder, {}, mode});
        std::vector<fs::path> children;
        for (const auto& e : fs::directory_iterator(item)) children.push_back(e.path());
        // Directory iteration has no defined order; sorting gives the same entry order on every
        // run.
        std::sort(children.begin(), children.end());
        for (const auto& c : children) collect(base, c, out);
    } else {
        auto bytes = platform::files::readFile(item);
        out.push_back({name, ArchiveEntry::Type::File, bytes ? *bytes : std::string(), mode});
    }
}

}  // namespace

// The root key signs a certificate that joins the team to the signer's public key. Bundles are
// signed with the signer's private key, not the root's.
SigningFixture::SigningFixture(std::string team) {
    m_root = must(platform::codesign::generateKeyPair(), "root key");
    m_signer = must(platform::codesign::generateKeyPair(), "signing key");
    m_certificate =
        must(platform::codesign::issueCertificate(team, m_signer.publicPem, m_root.privatePem), "certificate");
}

void SigningFixture::trustRoot() const {
    const fs::path folder = platform::codesign::trustedRootsFolder();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    writeFile(folder / "test-root.pem", m_root.publicPem);
}

fs::path SigningFixture::makeBundle(const fs::path& folder, const std::string& version, const std::string& identifier,
                                    const std::string& name) const {
    const fs::path bundle = folder / name;
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    writeFile(bundle / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>" +
                  identifier + "</string><key>CFBundleShortVersionString</key><string>" + version +
                  "</string><key>CFBundleExecutable</key><string>Voltaro</string></dict></plist>\n");
    writeFile(bundle / "Contents/MacOS/Voltaro", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    writeFile(bundle / "Contents/Resources/notes.txt", "version " + version + "\n");
    // create_symlink fails when the name exists, so an earlier link is removed first and a bundle
    // can be made again in the same place. On the first run there is nothing to remove, which is
    // no error.
    std::error_code ec;
    fs::remove(bundle / "Contents/Resources/current", ec);
    fs::create_symlink("notes.txt", bundle / "Contents/Resources/current");
    // Signing comes last, so that the signature is made over the finished contents. A test that
    // changes the bundle afterwards can call sign() again.
    sign(bundle);
    return bundle;
}

void SigningFixture::sign(const fs::path& bundle) const {
    must(platform::codesign::sign(bundle, m_certificate, m_signer.privatePem), "sign");
}

void writeArchive(const fs::path& archivePath, ArchiveFormat format, const fs::path& item,
                  const std::vector<ArchiveEntry>& extra) {
    std::vector<ArchiveEntry> entries;
    collect(item.parent_path(), item, entries);
    // Extra entries follow the tree and their names are taken as they are, so one may repeat a
    // name from the tree or hold a path such as ../x.
    entries.insert(entries.end(), extra.begin(), extra.end());
    writeArchive(archivePath, format, entries);
}

namespace {

// The caller owns the returned writer and must close and free it; when opening fails it is freed
// here before the throw. Options are set after the format and filter, because they are addressed
// to those modules by name.
archive* openArchiveWriter(const fs::path& archivePath, ArchiveFormat format, const char* options = nullptr) {
    archive* a = archive_write_new();
    if (format == ArchiveFormat::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        if (format == ArchiveFormat::TarGzip) archive_write_add_filter_gzip(a);
        if (format == ArchiveFormat::TarXz) archive_write_add_filter_xz(a);
    }
    if (options) archive_write_set_options(a, options);
    if (archive_write_open_filename(a, archivePath.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("cannot write " + archivePath.string());
    }
    return a;
}

}  // namespace

void writeArchive(const fs::path& archivePath, ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    archive* a = openArchiveWriter(archivePath, format);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // A fixed time keeps the entries' timestamps the same from run to run.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        if (e.type == ArchiveEntry::Type::Folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
        } else if (e.type == ArchiveEntry::Type::CharacterDevice) {
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdevmajor(entry, 1);
            archive_entry_set_rdevminor(entry, 3);
        } else if (e.type == ArchiveEntry::Type::Fifo) {
            archive_entry_set_filetype(entry, AE_IFIFO);
        } else if (e.type == ArchiveEntry::Type::Link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be known before the header is written, and libarchive takes no more
            // data for the entry than it declares. Only regular files have a body; a link's
            // content went into its header as the target.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_entry_set_perm(entry, e.mode);
        archive_write_header(a, entry);
        if (e.type == ArchiveEntry::Type::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

void writeZeroArchive(const fs::path& archivePath, ArchiveFormat format, const std::string& name, std::int64_t bytes,
                      bool announceSize) {
    // Zeros compress as well at the fastest level, and a gigabyte is made in a second or two.
    archive* a = openArchiveWriter(
        archivePath, format, format == ArchiveFormat::Zip ? "zip:compression-level=1" : "gzip:compression-level=1");
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // A tar header stands before the data and must hold the size, so announceSize matters for ZIP
    // alone, which can record sizes after the data.
    if (announceSize || format != ArchiveFormat::Zip) archive_entry_set_size(entry, bytes);
    archive_write_header(a, entry);
    const std::string block(1 << 20, '\0');
    // One block of 1 MiB is written again and again, so memory use does not grow with the size.
    // For 2.5 MiB it writes two full blocks and then half a block, which takes left below zero and
    // ends the loop; for 0 bytes it writes nothing.
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(block.size()))
        archive_write_data(a, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, block.size())));
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace voltaro::testing
