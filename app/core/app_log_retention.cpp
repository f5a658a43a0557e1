/*
 * Works on the listing it is handed and touches no file itself: it drops the current file, sorts
 * the rest by age, then takes from the front.
 */
#include "app/core/app_log_retention.h"

#include <algorithm>

namespace voltaro::core::AppLogRetention {

std::vector<std::filesystem::path> filesToPrune(std::vector<FileInfo> files, const std::filesystem::path& current,
                                                std::int64_t reservedBytes) {
    std::erase_if(files, [&](const FileInfo& f) { return f.url == current; });
    auto dateOf = [](const FileInfo& f) { return f.modified.value_or(platform::Date::min()); };
    std::stable_sort(files.begin(), files.end(), [&](const FileInfo& a, const FileInfo& b) {
        // Equal dates fall back to the name, so the result doesn't depend on listing order.
        if (dateOf(a) != dateOf(b)) return dateOf(a) < dateOf(b);
        return a.url.filename().string() < b.url.filename().string();
    });
    std::int64_t total = reservedBytes;
    for (const auto& f : files) total += f.size;
    std::size_t remaining = files.size();
    std::vector<std::filesystem::path> out;
    for (const auto& f : files) {
        // Both limits must hold to stop: 42 small archives lose two, leaving 40.
        if (total <= kMaxTotalBytes && remaining <= kMaxArchives) break;
        out.push_back(f.url);
        total -= f.size;
        --remaining;
    }
    return out;
}

}  // namespace voltaro::core::AppLogRetention
