/*
 * Formats text independently of the user's locale. The printf-style function switches the calling
 * thread to a shared C locale, formats, and restores the previous locale before returning; doubles
 * go through to_chars, which ignores locales.
 */
#include "platform/format.h"

#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace platform {

namespace {

// One C locale object per process; uselocale() makes it current for this thread only.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

}  // namespace

std::string formatC(const char* format, ...) {
    locale_t previous = uselocale(cLocale());
    char buffer[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf() consumes args, so a second pass needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        out.assign(buffer, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // A text of 300 characters needs 301 bytes for the terminator, which is then cut off. A
        // negative n, a formatting error, yields an empty string.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, copy);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(copy);
    uselocale(previous);
    return out;
}

std::string formatShortestDouble(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return formatC("%g", value);
    return std::string(buffer, end);
}

}  // namespace platform
