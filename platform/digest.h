#pragma once
// SHA-256 digests (OpenSSL libcrypto, opened on the first one), as lower-case hexadecimal text:
// of bytes in memory and of a file read in chunks. For checking that an executable or a download
// is the one recorded.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::digest {

std::string sha256Hex(std::string_view bytes);
Result<std::string> sha256HexOfFile(const std::filesystem::path& path);

}  // namespace platform::digest
