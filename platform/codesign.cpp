/*
 * Turns a bundle's tree into one sorted text list, signs that text with Ed25519, and later
 * rebuilds the list from disk to compare it byte for byte with the signed one. Signing and
 * verifying both go through canonicalResources, so a change to the format of its lines makes
 * existing signatures fail. Trust runs as a chain: a root key vouches for a team and its key, that
 * key vouches for the list, and the list vouches for the tree. verify follows this order and
 * interprets the list only after its signature holds. The signature folder cannot appear in the
 * list it stores, so checkSignatureFolder covers it separately.
 */
#include "platform/codesign.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>

#include "platform/digest.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace platform::codesign {

namespace {

// The resource and certificate headers are part of the signed bytes, so a root's signature over a
// certificate cannot pass for one over a list. Altering either text invalidates what was signed
// with it.
constexpr const char* kResourcesHeader = "voltaro-code-resources 1";
constexpr const char* kSignatureHeader = "voltaro-code-signature 1";
constexpr const char* kCertificateHeader = "voltaro-certificate 1";
// A bundle of a few thousand files lists in well under a megabyte.
constexpr std::size_t kMaxResourcesBytes = 64u << 20;
constexpr std::size_t kMaxSmallFileBytes = 64u << 10;
// What signing leaves, and all that a verified signature folder may show.
constexpr mode_t kSignatureFolderMode = 0755;
// Compared for equality under the mask 07777, so a tighter 0600 fails just as a looser 0664 does.
constexpr mode_t kSignatureFileMode = 0644;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// High nibble first, in lowercase: 0xa7 gives "a7". sign compares keys as hex text and fromHex
// refuses capitals, so the case must stay.
std::string toHex(const unsigned char* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Strict inverse of toHex: "3f" gives 3 * 16 + 15 = 63, while an odd length or a capital gives
// nullopt. Empty input succeeds with an empty string, so callers check the length themselves.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Null stands for malformed PEM and for a key of another kind alike, so callers test just the
// pointer. The BIO reads the text of pem in place and is gone before the call returns.
Pkey readPrivate(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Other key types stop here because signBytes and verifyBytes rely on 64-byte signatures and
    // pass no digest, as Ed25519 has it.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

Pkey readPublic(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

// Expects 64 lowercase hex digits, the form rawPublicHex writes; any other length or character
// gives null, which verifyBytes and verify treat as a failure.
Pkey fromRawPublic(const std::string& hex) {
    auto raw = fromHex(hex);
    if (!raw || raw->size() != 32) return nullptr;
    return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(raw->data()), raw->size()));
}

// Works on a private key too, since an Ed25519 private key object carries its public half. sign
// uses that to match the key with the certificate.
std::optional<std::string> rawPublicHex(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &n) != 1 || n != sizeof raw) return std::nullopt;
    return toHex(raw, n);
}

// Ed25519 hashes inside and takes the message in one piece, hence the null digest and the single
// call without update steps. The result is 128 hex digits.
Result<std::string> signBytes(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return makeError("Ed25519 signing failed");
    return toHex(sig, n);
}

// Bad hex, a wrong length, a null key and an OpenSSL error all count as a failed check. The
// results are compared with 1 because OpenSSL may report errors as negative numbers, which would
// otherwise read as true.
bool verifyBytes(EVP_PKEY* key, std::string_view message, const std::string& signatureHex) {
    auto sig = fromHex(signatureHex);
    if (!key || !sig || sig->size() != 64) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The exact bytes a root signs, rebuilt by verify, so issuing and verifying must share this
// function. Team and key are signed together, which keeps a certified key from being moved to
// another team.
std::string certificateMessage(const std::string& team, const std::string& keyHex) {
    return std::string(kCertificateHeader) + "\nteam " + team + "\nkey " + keyHex + "\n";
}

// With no space or line break possible, a team cannot add a line of its own to a certificate or a
// list. The unsigned char matters: isalnum is undefined for negative values.
bool validTeam(const std::string& team) {
    return !team.empty() && team.size() <= 64 &&
           std::all_of(team.begin(), team.end(), [](unsigned char c) { return std::isalnum(c); });
}

// "key value" lines after a fixed header; every key once.
Result<std::map<std::string, std::string>> parseFields(const std::string& text, const char* header) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != header) return makeError(std::string("not a ") + header + " file");
    std::map<std::string, std::string> fields;
    while (std::getline(in, line)) {
        // Only the first space separates, so "name a b" gives the value "a b". Unknown keys are
        // kept, and callers see a missing key as an empty string through operator[].
        auto space = line.find(' ');
        if (space == std::string::npos) return makeError("malformed line in " + std::string(header));
        // emplace leaves an existing key alone and reports false. Refusing the repeat gives a text
        // one reading, whichever line a reader would prefer.
        if (!fields.emplace(line.substr(0, space), line.substr(space + 1)).second)
            return makeError("repeated field " + line.substr(0, space));
    }
    return fields;
}

// Tab separates the columns of a list line and a line break ends it, so neither may appear raw.
// Escaping '%' keeps the result unambiguous: a tab between a and b gives "a%09b", while a file
// really named "a%09b" gives "a%2509b". Bytes from 0x80 pass unchanged, so UTF-8 names stay
// readable.
std::string escape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '%' || c == 0x7f) {
            // Room for '%', two digits and the terminator; c is unsigned, so it needs no more than
            // two digits.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Drops empty pieces but keeps "." and "..": "a//b/./" gives a, b and ".". The last piece ends at
// path.size(), which moves at one past the end and stops the loop.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const auto slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Whether the link leads out of the bundle when followed as the system follows it: component
// by component from the link's folder, every link met on the way replaced by its own target,
// never above the bundle's top. Judging the text alone lets "s -> ." carry "s/s/../.." out.
bool linkEscapes(const fs::path& bundle, const fs::path& relativeLink, const std::string& target) {
    // The system's own limit of links followed in one resolution.
    constexpr int kMaxLinks = 40;
    // An absolute target is refused even if it points into the bundle, since its meaning depends
    // on where the bundle lies.
    if (target.empty() || target.front() == '/') return true;
    // Resolved so far, from the top; no component of it is a link.
    std::vector<std::string> where = components(relativeLink.parent_path().generic_string());
    // Components still to walk. With "s" linking to "." and a top-level link to "s/s/../..", each
    // s is replaced by "." and leaves where empty, so the first ".." already leads out. Read as
    // plain text, the same target would end at the top.
    std::deque<std::string> pending;
    for (auto& part : components(target)) pending.push_back(std::move(part));
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // An empty where is the bundle's top, so one more step up leaves it.
            if (where.empty()) return true;
            where.pop_back();
            continue;
        }
        where.push_back(part);
        fs::path here = bundle;
        for (const auto& w : where) here /= w;
        struct stat st {};
        // A name that does not exist stays in where like a plain folder, so a dangling link whose
        // path remains inside the bundle is accepted.
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        std::error_code ec;
        const std::string next = fs::read_symlink(here, ec).string();
        // The count ends loops such as "a" linking to "a", which would put itself back without
        // end. The 40th link is still followed, the 41st counts as an escape.
        if (ec || next.empty() || next.front() == '/' || ++links > kMaxLinks) return true;
        where.pop_back();
        // The link's name has just left where, because its target is relative to the folder
        // holding it. The target's parts go in front of the rest: with "x/y" pending and a target
        // "p/q", the walk continues with p, q, x, y.
        auto parts = components(next);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return false;
}

// The signature folder lies outside the list, so it may hold the two files of the signature
// and nothing else, each with the modes that signing gives it.
Status checkSignatureFolder(const fs::path& bundle) {
    const fs::path folder = bundle / kSignatureFolder;
    struct stat st {};
    // lstat makes a link to a folder fail here, and the mask includes the sticky bit, so 01755 is
    // refused too.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != kSignatureFolderMode)
        return makeError("the signature folder is not sealed");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // This catches extra items only. A missing file passes here and is reported by verify when
        // readRegular fails.
        if (name != "CodeResources" && name != "CodeSignature")
            return makeError("unsealed item in the signature folder: " + escape(name));
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != kSignatureFileMode)
            return makeError("the signature file " + name + " is not sealed");
    }
    // A failing increment also ends the loop, so without this test a partly read folder would
    // pass.
    if (ec) return makeError("cannot list the signature folder: " + ec.message());
    return success();
}

// The raw path serves for sorting; the line holds the escaped path and goes into the list as it
// is.
struct Entry {
    std::string path;  // relative, '/'-separated
    std::string line;
};

// Walks depth first and appends in whatever order the directory gives, which listBundle then
// sorts. On failure out may hold part of the tree, so callers must drop it.
Status listTree(const fs::path& bundle, const fs::path& relative, std::vector<Entry>& out) {
    std::error_code ec;
    fs::directory_iterator it(bundle / relative, ec), end;
    if (ec) return makeError("cannot list " + (bundle / relative).string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        const fs::path rel = relative / it->path().filename();
        const std::string relText = rel.generic_string();
        // The list cannot contain its own digest. The whole relative path is compared, so a
        // _CodeSignature folder inside a nested bundle is listed like any other.
        if (relText == kSignatureFolder) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            return makeError("cannot read " + relText + ": " + std::strerror(errno));
        // Tested before the kind, so it applies to folders too: on Linux a folder created inside a
        // set-gid one inherits the bit and is refused.
        if (st.st_mode & (S_ISUID | S_ISGID)) return makeError("set-uid or set-gid bit on " + relText);
        char mode[8];
        // Permissions are part of the line, so a chmod from 0644 to 0755 alone breaks the
        // signature.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        std::string line = escape(relText) + '\t';
        if (S_ISREG(st.st_mode)) {
            auto digest = digest::sha256HexOfFile(it->path());
            if (!digest) return digest.error();
            line += "file\t" + std::string(mode) + '\t' + std::to_string(st.st_size) + '\t' + *digest;
            out.push_back({relText, std::move(line)});
        } else if (S_ISDIR(st.st_mode)) {
            // A folder's own size depends on the file system and may change when the signature
            // folder is added, so fixed values fill the columns. Having a line of its own makes an
            // empty folder count as well.
            line += "folder\t" + std::string(mode) + "\t0\t-";
            out.push_back({relText, std::move(line)});
            if (auto s = listTree(bundle, rel, out); !s) return s;
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code lec;
            const std::string target = fs::read_symlink(it->path(), lec).string();
            if (lec) return makeError("cannot read link " + relText + ": " + lec.message());
            if (linkEscapes(bundle, rel, target))
                return makeError("link " + relText + " leaves the bundle: " + escape(target));
            // The size is that of the raw target: "a%b" counts 3 although it is written as
            // "a%25b".
            line += "link\t" + std::string(mode) + '\t' + std::to_string(target.size()) + '\t' + escape(target);
            out.push_back({relText, std::move(line)});
        } else {
            return makeError("special file " + relText);
        }
    }
    // Catches an increment that failed and ended the loop; otherwise a shortened list would be
    // taken for the whole tree.
    if (ec) return makeError("cannot list " + (bundle / relative).string() + ": " + ec.message());
    return success();
}

Result<std::vector<Entry>> listBundle(const fs::path& bundle) {
    std::vector<Entry> entries;
    if (auto s = listTree(bundle, {}, entries); !s) return s.error();
    // Directory order varies between file systems, and the text must not. Paths compare by byte,
    // so "a.b" sorts before "a/c" and a folder's contents need not follow it directly.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

// The header takes exactly three lines. verify reads those three and firstDifference skips them,
// so a further header line means changing all three functions.
std::string resourcesText(const std::vector<Entry>& entries, const std::string& identifier, const std::string& team) {
    std::string text = std::string(kResourcesHeader) + "\nidentifier " + escape(identifier) + "\nteam " + team + "\n";
    for (const auto& e : entries) text += e.line + '\n';
    return text;
}

// Judges the item itself and not what a link points to. A missing path is false too, so callers
// cannot tell absent from wrong kind.
bool isRealKind(const fs::path& path, mode_t kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

Result<std::string> readRegular(const fs::path& path, std::size_t maxBytes) {
    if (!isRealKind(path, S_IFREG)) return makeError("missing or not a plain file: " + path.filename().string());
    return files::readFile(path, maxBytes);
}

// sign and verify both take the identifier from here, not from their caller. Info.plist is also an
// item in the list, so editing it later breaks the seal in any case.
Result<std::string> bundleIdentifier(const fs::path& bundle) {
    const fs::path info = bundle / "Contents/Info.plist";
    if (!isRealKind(info, S_IFREG)) return makeError("no Contents/Info.plist");
    auto value = plist::readFile(info);
    if (!value) return makeError("unreadable Info.plist: " + value.errorMessage());
    const Value id = (*value)["CFBundleIdentifier"];
    auto text = id.isString() ? id.asString() : std::nullopt;
    if (!text || text->empty()) return makeError("Info.plist has no CFBundleIdentifier");
    return *text;
}

// The first line where the signed list and the disk differ, as a reason.
std::string firstDifference(const std::string& signedText, const std::string& diskText) {
    // Keys each item line by its escaped path. The disk's items are walked first, so with "a"
    // missing and "b" changed the answer is "changed item b"; missing items are named only when
    // everything found on disk matches.
    auto split = [](const std::string& text) {
        std::map<std::string, std::string> byPath;
        std::istringstream in(text);
        std::string line;
        for (int n = 0; std::getline(in, line); ++n) {
            if (n < 3) continue;
            byPath[line.substr(0, line.find('\t'))] = line;
        }
        return byPath;
    };
    auto listed = split(signedText), found = split(diskText);
    for (const auto& [path, line] : found) {
        auto it = listed.find(path);
        if (it == listed.end()) return "unlisted item " + path;
        if (it->second != line) return "changed item " + path;
    }
    for (const auto& [path, line] : listed)
        if (!found.count(path)) return "missing item " + path;
    return "the list's header differs";
}

}  // namespace

std::string escapeText(std::string_view text) {
    return escape(text);
}

Result<KeyPair> generateKeyPair() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return makeError("Ed25519 key generation failed");
    auto write = [&](bool priv) -> std::optional<std::string> {
        std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
        // No cipher and no passphrase are given, so the private PEM is unencrypted and protecting
        // it is up to the caller.
        const int ok = priv ? PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PUBKEY(bio.get(), key.get());
        if (!ok) return std::nullopt;
        char* data = nullptr;
        // The pointer refers to memory the BIO owns, so the text is copied out before the BIO is
        // freed on return.
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(n));
    };
    auto priv = write(true), pub = write(false);
    if (!priv || !pub) return makeError("cannot write the key as PEM");
    return KeyPair{*priv, *pub};
}

Result<Certificate> issueCertificate(const std::string& team, const std::string& subjectKeyPem,
                                     const std::string& rootPrivatePem) {
    if (!validTeam(team)) return makeError("a team is letters and digits");
    Pkey root = readPrivate(rootPrivatePem);
    if (!root) return makeError("the root key is no Ed25519 private key");
    Pkey subject = readPrivate(subjectKeyPem);
    // A private PEM is tried first, then a public one. Either way just the public half enters the
    // certificate.
    if (!subject) subject = readPublic(subjectKeyPem);
    if (!subject) return makeError("the subject key is no Ed25519 key");
    auto keyHex = rawPublicHex(subject.get());
    if (!keyHex) return makeError("cannot read the subject's public key");
    auto sig = signBytes(root.get(), certificateMessage(team, *keyHex));
    if (!sig) return sig.error();
    return Certificate{team, *keyHex, *sig};
}

// Writes the signed message unchanged and adds the signature line, so the fields that are read
// back rebuild the same message.
std::string formatCertificate(const Certificate& c) {
    return certificateMessage(c.team, c.publicKeyHex) + "signature " + c.signatureHex + "\n";
}

Result<Certificate> parseCertificate(const std::string& text) {
    auto fields = parseFields(text, kCertificateHeader);
    if (!fields) return fields.error();
    // Missing fields become empty strings and fail the checks below: 64 digits for the 32-byte
    // key, 128 for the 64-byte signature. Success means well formed, not trusted; the root's
    // signature is not checked here.
    Certificate c{(*fields)["team"], (*fields)["key"], (*fields)["signature"]};
    if (!validTeam(c.team) || c.publicKeyHex.size() != 64 || c.signatureHex.size() != 128)
        return makeError("malformed certificate");
    return c;
}

Result<std::string> canonicalResources(const fs::path& bundle, const std::string& identifier, const std::string& team) {
    if (!isRealKind(bundle, S_IFDIR)) return makeError("not a bundle folder: " + bundle.string());
    auto entries = listBundle(bundle);
    if (!entries) return entries.error();
    return resourcesText(*entries, identifier, team);
}

Status sign(const fs::path& bundle, const Certificate& certificate, const std::string& privatePem) {
    Pkey key = readPrivate(privatePem);
    if (!key) return makeError("the signing key is no Ed25519 private key");
    // An unreadable public key is nullopt, which differs from every string and so ends in the same
    // error.
    if (rawPublicHex(key.get()) != certificate.publicKeyHex) return makeError("the key does not match the certificate");
    auto identifier = bundleIdentifier(bundle);
    if (!identifier) return identifier.error();
    // The list is built and signed before anything is written, so a refused bundle keeps the
    // signature it had. The old signature folder is left out of the list, which allows signing
    // again in place.
    auto text = canonicalResources(bundle, *identifier, certificate.team);
    if (!text) return text.error();
    auto sig = signBytes(key.get(), *text);
    if (!sig) return sig.error();
    const std::string signature = std::string(kSignatureHeader) + "\nteam " + certificate.team + "\nkey " +
                                  certificate.publicKeyHex + "\ncertificate " + certificate.signatureHex +
                                  "\nsignature " + *sig + "\n";
    // Each write is atomic but the pair is not. If the second fails, a new list may lie beside an
    // old signature, which verify refuses unless the list is unchanged.
    if (auto s = files::writeAtomically(bundle / kResourcesFile, *text, kSignatureFileMode); !s) return s;
    if (auto s = files::writeAtomically(bundle / kSignatureFile, signature, kSignatureFileMode); !s) return s;
    // Whatever the umask made of them, the folder and its files get the sealed modes.
    const std::pair<const char*, mode_t> sealed[] = {{kSignatureFolder, kSignatureFolderMode},
                                                     {kResourcesFile, kSignatureFileMode},
                                                     {kSignatureFile, kSignatureFileMode}};
    for (const auto& [item, mode] : sealed)
        if (::chmod((bundle / item).c_str(), mode) != 0)
            return makeError(std::string("cannot seal ") + item + ": " + std::strerror(errno));
    return success();
}

fs::path trustedRootsFolder() {
    return paths::systemApplicationSupport() / "TrustedRoots";
}

fs::path releaseRootFile() {
    return paths::executablePath().parent_path() / "release-root.pem";
}

std::vector<std::string> trustedRootKeys(const std::optional<fs::path>& releaseRootFile,
                                         std::vector<std::string>* skipped) {
    std::vector<std::string> keys;
    auto skip = [&](std::string why) {
        if (skipped) skipped->push_back(std::move(why));
    };
    if (releaseRootFile) {
        // A release root that is missing or holds no Ed25519 key is dropped without an entry in
        // skipped.
        if (auto pem = readRegular(*releaseRootFile, kMaxSmallFileBytes); pem && readPublic(*pem)) keys.push_back(*pem);
    }
    const uid_t owner = paths::systemRootOverridden() ? ::getuid() : 0;
    // Applied to the folder as well as its files, because whoever can write to a folder can
    // replace what lies in it. With the right owner, 0644 passes and 0664 does not.
    auto trustworthy = [&](const fs::path& path, mode_t kind) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind && st.st_uid == owner &&
               !(st.st_mode & (S_IWGRP | S_IWOTH));
    };
    const fs::path folder = trustedRootsFolder();
    if (!trustworthy(folder, S_IFDIR)) {
        // An absent folder is an ordinary state and gives no reason. symlink_status does not
        // follow links, so a dangling link at this path is still reported.
        if (fs::exists(fs::symlink_status(folder))) skip(folder.string() + ": not a protected folder");
        return keys;
    }
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    // Keeps the keys and the skip reasons in the same order from run to run; verify accepts any
    // matching root, so the order does not affect its verdict.
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        if (!trustworthy(path, S_IFREG)) {
            skip(path.string() + ": not a protected plain file");
            continue;
        }
        auto pem = files::readFile(path, kMaxSmallFileBytes);
        if (!pem || !readPublic(*pem)) {
            skip(path.string() + ": no Ed25519 public key");
            continue;
        }
        keys.push_back(*pem);
    }
    return keys;
}

Result<VerifiedSignature> verify(const fs::path& bundle, const std::vector<std::string>& rootPublicPems) {
    if (!isRealKind(bundle, S_IFDIR)) return makeError("not a bundle folder: " + bundle.string());
    // lstat judges only the last component of a path. Contents needs its own test, or a link in
    // its place would be followed on the way to the signature files.
    if (!isRealKind(bundle / "Contents", S_IFDIR) || !isRealKind(bundle / kSignatureFolder, S_IFDIR))
        return makeError("code object is not signed at all");
    if (auto sealed = checkSignatureFolder(bundle); !sealed) return sealed.error();
    auto resources = readRegular(bundle / kResourcesFile, kMaxResourcesBytes);
    if (!resources) return makeError("code object is not signed at all");
    auto signatureText = readRegular(bundle / kSignatureFile, kMaxSmallFileBytes);
    if (!signatureText) return makeError("code object is not signed at all");
    auto fields = parseFields(*signatureText, kSignatureHeader);
    if (!fields) return fields.error();
    // The "certificate" field is the root's signature over team and key, while "signature", used
    // further down, is the signer's over the list.
    const Certificate certificate{(*fields)["team"], (*fields)["key"], (*fields)["certificate"]};
    if (!validTeam(certificate.team)) return makeError("malformed signature");
    const std::string message = certificateMessage(certificate.team, certificate.publicKeyHex);
    // One matching root is enough. With no roots at all any_of is false, so the bundle is refused.
    const bool rooted = std::any_of(rootPublicPems.begin(), rootPublicPems.end(), [&](const std::string& pem) {
        Pkey root = readPublic(pem);
        return root && verifyBytes(root.get(), message, certificate.signatureHex);
    });
    if (!rooted) return makeError("the signing certificate is not trusted");
    Pkey signer = fromRawPublic(certificate.publicKeyHex);
    // The check covers the bytes already in memory, and the later comparisons use the same string,
    // so a change to the file in between has no effect.
    if (!signer || !verifyBytes(signer.get(), *resources, (*fields)["signature"]))
        return makeError("the signature does not match the resource list");
    // The list is now known to be the signer's; its header names identifier and team.
    std::istringstream in(*resources);
    // A list with fewer than three lines leaves the later strings empty, and they fail the tests
    // below.
    std::string header, idLine, teamLine;
    std::getline(in, header);
    std::getline(in, idLine);
    std::getline(in, teamLine);
    // The team line ties the list to the certificate: with one key certified for two teams, a list
    // signed for the first is refused under the second's certificate.
    if (header != kResourcesHeader || !idLine.starts_with("identifier ") || teamLine != "team " + certificate.team)
        return makeError("malformed resource list");
    auto identifier = bundleIdentifier(bundle);
    if (!identifier) return identifier.error();
    // The list holds the escaped form, so the bundle's identifier is escaped before comparing. A
    // mismatch ends here, before the files are hashed.
    if (idLine != "identifier " + escape(*identifier))
        return makeError("the signed identifier is not the bundle's " + *identifier);
    auto disk = canonicalResources(bundle, *identifier, certificate.team);
    if (!disk) return disk.error();
    // This comparison alone decides, covering added, removed and changed items and their modes;
    // firstDifference just words the reason.
    if (*disk != *resources)
        return makeError("a sealed resource is missing or invalid: " + firstDifference(*resources, *disk));
    return VerifiedSignature{*identifier, certificate.team};
}

}  // namespace platform::codesign
