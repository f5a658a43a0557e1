#pragma once
// Dates read from outside data (files, frames). A Date counts nanoseconds in 64 bits, about the
// years 1678 to 2262, so converting seconds outside that span, or NaN, is undefined behaviour.
// Every reader of outside seconds converts through here and treats "none" as malformed input.
#include <optional>

#include "platform/value.h"

namespace platform {

// About 253 years either side of 2001: inside the clock's span even after adding the
// 1970-to-2001 offset.
inline constexpr double kMaxReferenceSeconds = 8.0e9;

inline std::optional<Date> checkedDateFromReferenceSeconds(double seconds) {
    if (!(seconds >= -kMaxReferenceSeconds && seconds <= kMaxReferenceSeconds)) return std::nullopt;  // NaN too
    return dateFromReferenceSeconds(seconds);
}

}  // namespace platform
