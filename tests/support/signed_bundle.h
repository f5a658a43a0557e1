#pragma once
// Signed fixture bundles for the verifier and the updater: a test root and a signing
// certificate made at test time (never stored), bundles with a chosen version and identifier,
// trusted through the sandbox's TrustedRoots folder, and packed as ZIP or tar images with
// libarchive, hostile entries included.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codesign.h"

namespace voltaro::testing {

namespace fs = std::filesystem;

class SigningFixture {
public:
    explicit SigningFixture(std::string team = "TESTTEAM01");

    const std::string& rootPublicPem() const { return m_root.publicPem; }
    const platform::codesign::Certificate& certificate() const { return m_certificate; }
    // Puts the root into the TrustedRoots folder of the current VOLTARO_SYSTEM_ROOT.
    void trustRoot() const;

    // folder/name with Contents/Info.plist, MacOS/Voltaro (a shell script), a resource and a
    // link, signed.
    fs::path makeBundle(const fs::path& folder, const std::string& version,
                        const std::string& identifier = "com.voltaro.Voltaro",
                        const std::string& name = "Voltaro.app") const;
    void sign(const fs::path& bundle) const;

private:
    platform::codesign::KeyPair m_root;
    platform::codesign::KeyPair m_signer;
    platform::codesign::Certificate m_certificate;
};

enum class ArchiveFormat { Zip, Tar, TarGzip, TarXz };

// One raw entry of a hand-made archive: a file (content), a folder, a link (target), a fifo
// or a character device (/dev/null's numbers).
struct ArchiveEntry {
    std::string name;
    enum class Type { File, Folder, Link, Fifo, CharacterDevice } type = Type::File;
    std::string content;  // a file's bytes, a link's target
    unsigned mode = 0644;
};

// Packs the tree at `item` under its own name, then the extra entries.
void writeArchive(const fs::path& archive, ArchiveFormat format, const fs::path& item,
                  const std::vector<ArchiveEntry>& extra = {});
void writeArchive(const fs::path& archive, ArchiveFormat format, const std::vector<ArchiveEntry>& entries);
// One file `name` of `bytes` zeros, its size announced in the entry's header or (ZIP only)
// streamed without one, as a bomb may be written.
void writeZeroArchive(const fs::path& archive, ArchiveFormat format, const std::string& name, std::int64_t bytes,
                      bool announceSize);

}  // namespace voltaro::testing
