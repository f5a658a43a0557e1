#pragma once
// Number formatting in the C locale. Documented texts such as "%.1f" or "%d%%" must never pick
// up the user's decimal comma, so every printf-style format of the system goes through here.
#include <string>

namespace platform {

// printf-style formatting, always in the C locale.
std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The shortest text that reads back as the same double ("0.1", "1e+20", "3").
std::string formatShortestDouble(double value);

}  // namespace platform
