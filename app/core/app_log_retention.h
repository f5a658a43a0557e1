#pragma once
// AppLogRetention: which old log files to delete. At most 40 archives beside the current file,
// and at most 100 MiB for the archives and the current file together; the oldest go first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/value.h"

namespace voltaro::core::AppLogRetention {

inline constexpr std::int64_t kMaxTotalBytes = 104'857'600;
inline constexpr std::size_t kMaxArchives = 40;

struct FileInfo {
    std::filesystem::path url;
    std::int64_t size = 0;
    std::optional<platform::Date> modified;  // none counts as the distant past
};

// The locations to delete, oldest first. reservedBytes is the current file's size.
std::vector<std::filesystem::path> filesToPrune(std::vector<FileInfo> files, const std::filesystem::path& current,
                                                std::int64_t reservedBytes);

}  // namespace voltaro::core::AppLogRetention
