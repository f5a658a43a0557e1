/*
 * Computes SHA-256 through OpenSSL's EVP interface and returns it as 64 lower-case hex characters.
 * Both entry points take a started context from begin(), feed it bytes and pass it to finish(),
 * which ends the digest, so a context serves one digest only. The in-memory form reports a failed
 * start or finish as an empty string, while the file form returns an error.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace platform::digest {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High nibble first: byte 0x3F adds '3', then 'f'.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

Result<Context> begin() {
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return makeError("SHA-256 unavailable");
    }
    return context;
}

Result<std::string> finish(EVP_MD_CTX* context) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, out, &length) != 1) return makeError("SHA-256 failed");
    return hex(out, length);
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    auto context = begin();
    if (!context) return {};
    EVP_DigestUpdate(context->get(), bytes.data(), bytes.size());
    return finish(context->get()).valueOr({});
}

Result<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return makeError("cannot open " + path.string() + ": " + std::strerror(errno));
    auto context = begin();
    if (!context) return context.error();
    char buffer[64 * 1024];
    // A short last read sets the stream's end and fail flags, which stop the loop, but gcount()
    // still tells how many bytes arrived. A file of 70000 bytes is hashed as 65536 and then 4464.
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() > 0) EVP_DigestUpdate(context->get(), buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return makeError("cannot read " + path.string());
    return finish(context->get());
}

}  // namespace platform::digest
