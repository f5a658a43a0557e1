/*
 * Computes SHA-256 through libcrypto functions looked up at run time. Both public functions take
 * one path: begin() gets the shared function table, loading it on first use, and returns an
 * initialised context; the input is fed to that context; finish() ends the digest and turns it
 * into hex text. A load failure stays in the table as text, which begin() reports as an error.
 */
#include "platform/digest.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

namespace platform::digest {

namespace {

// libcrypto is opened on the first digest, not linked: a program that never hashes (the
// application between an update and the next helper installation) keeps none of it mapped.
// The system's dynamic loader finds it as it would find a linked library.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";
constexpr unsigned kMaxDigestBytes = 64;  // EVP_MAX_MD_SIZE

// Declared by name only: the code just passes pointers to them, so no OpenSSL header is needed.
struct EVP_MD_CTX;
struct EVP_MD;

// The pointers may be called only while failure is empty; begin() checks this before it makes a
// context.
struct Crypto {
    EVP_MD_CTX* (*newContext)() = nullptr;
    void (*freeContext)(EVP_MD_CTX*) = nullptr;
    const EVP_MD* (*sha256)() = nullptr;
    int (*init)(EVP_MD_CTX*, const EVP_MD*, void*) = nullptr;
    int (*update)(EVP_MD_CTX*, const void*, std::size_t) = nullptr;
    int (*finalize)(EVP_MD_CTX*, unsigned char*, unsigned*) = nullptr;
    std::string failure;
};

template <class F>
void bind(void* library, const char* name, F& function, std::string& failure) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    // Keeps the first missing name; later lookups still run but leave the message alone.
    if (!function && failure.empty()) failure = std::string(kCryptoLibrary) + " has no " + name;
}

const Crypto& crypto() {
    static Crypto loaded;
    static std::once_flag once;
    // A failed load also counts as done, so it is not tried again in this process.
    std::call_once(once, [] {
        // Never closed: the functions stay bound for the life of the process.
        void* library = ::dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* reason = ::dlerror();
            loaded.failure = reason ? reason : kCryptoLibrary;
            return;
        }
        bind(library, "EVP_MD_CTX_new", loaded.newContext, loaded.failure);
        bind(library, "EVP_MD_CTX_free", loaded.freeContext, loaded.failure);
        bind(library, "EVP_sha256", loaded.sha256, loaded.failure);
        bind(library, "EVP_DigestInit_ex", loaded.init, loaded.failure);
        bind(library, "EVP_DigestUpdate", loaded.update, loaded.failure);
        bind(library, "EVP_DigestFinal_ex", loaded.finalize, loaded.failure);
    });
    return loaded;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { crypto().freeContext(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: 0xAF gives digits[10], 'a', then digits[15], 'f'.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

Result<Context> begin() {
    const auto& evp = crypto();
    if (!evp.failure.empty()) return makeError("SHA-256 unavailable: " + evp.failure);
    Context context(evp.newContext());
    if (!context || evp.init(context.get(), evp.sha256(), nullptr) != 1) return makeError("SHA-256 unavailable");
    return context;
}

Result<std::string> finish(EVP_MD_CTX* context) {
    unsigned char out[kMaxDigestBytes];
    unsigned length = 0;
    if (crypto().finalize(context, out, &length) != 1 || length > sizeof out) return makeError("SHA-256 failed");
    return hex(out, length);
}

}  // namespace

// Gives an empty string on failure; a digest, even of empty input, has 64 characters.
std::string sha256Hex(std::string_view bytes) {
    auto context = begin();
    if (!context) return {};
    crypto().update(context->get(), bytes.data(), bytes.size());
    return finish(context->get()).valueOr({});
}

Result<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return makeError("cannot open " + path.string() + ": " + std::strerror(errno));
    auto context = begin();
    if (!context) return context.error();
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and ends the loop, but its bytes still count: 70000
        // bytes arrive as 65536, then 4464.
        if (in.gcount() > 0) crypto().update(context->get(), buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eof and fail, not bad, so only a real read error stops here.
    if (in.bad()) return makeError("cannot read " + path.string());
    return finish(context->get());
}

}  // namespace platform::digest
