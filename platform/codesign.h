#pragma once
// Code signing as this platform has it: a bundle carries Contents/_CodeSignature/CodeResources,
// the canonical list of every file, folder and link in it, and CodeSignature, an Ed25519
// signature over that list with the signing certificate (team and public key) that a trusted
// root signed. docs/code-signing.md gives both formats. OpenSSL does the cryptography.
//
// This is the one verifier of the system: the `codesign` stand-in runs it, and nothing else
// decides whether a bundle is trusted. It never follows a link and reads everything with lstat.
// Keys are PEM files (PKCS#8 private, SubjectPublicKeyInfo public) that `openssl genpkey
// -algorithm ed25519` also writes. No key is built in: the trusted roots are files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::codesign {

namespace fs = std::filesystem;

inline constexpr const char* kSignatureFolder = "Contents/_CodeSignature";
inline constexpr const char* kResourcesFile = "Contents/_CodeSignature/CodeResources";
inline constexpr const char* kSignatureFile = "Contents/_CodeSignature/CodeSignature";

struct Certificate {
    std::string team;
    std::string publicKeyHex;  // the raw 32-byte Ed25519 key
    std::string signatureHex;  // the root's signature over the team and the key
};

struct VerifiedSignature {
    std::string identifier;
    std::string team;
};

// A fresh Ed25519 key pair as PEM text.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};
Result<KeyPair> generateKeyPair();

// The certificate of `team` for the subject's key (private or public PEM), signed by the root.
Result<Certificate> issueCertificate(const std::string& team, const std::string& subjectKeyPem,
                                     const std::string& rootPrivatePem);
std::string formatCertificate(const Certificate& certificate);
// A path or a link target as the list writes it: bytes below 0x20, '%' and DEL as "%xx", so
// that no name can forge a line of the list or of a tool's output.
std::string escapeText(std::string_view text);
Result<Certificate> parseCertificate(const std::string& text);

// The canonical list of the bundle as it lies on disk; fails on what no signature may cover
// (set-uid/set-gid bits, special files, absolute or escaping links).
Result<std::string> canonicalResources(const fs::path& bundle, const std::string& identifier, const std::string& team);

// Signs the bundle in place with the certificate and its private key (replacing any signature).
Status sign(const fs::path& bundle, const Certificate& certificate, const std::string& privatePem);

// The roots a verifier trusts: the release root file when it exists, then every file of the
// TrustedRoots folder under the system's application support when the folder and the file are
// owned by root (the running user in a VOLTARO_SYSTEM_ROOT sandbox) and writable by no one else.
// Other files are passed over; the reason of each goes to `skipped` when given.
std::vector<std::string> trustedRootKeys(const std::optional<fs::path>& releaseRootFile,
                                         std::vector<std::string>* skipped = nullptr);
fs::path trustedRootsFolder();
// The release root's public key installed beside the verifier's executable.
fs::path releaseRootFile();

// The strict check: the signature, the certificate under one of the roots, the list against
// the disk and the list's identifier against Info.plist. The error names the first fault.
Result<VerifiedSignature> verify(const fs::path& bundle, const std::vector<std::string>& rootPublicPems);

}  // namespace platform::codesign
