#pragma once
// Text rules of the updater for outside strings: trimming by the platform's Unicode
// white-space-and-newlines set, character counts and lower-casing by Unicode code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace voltaro::updater {

// Without leading and trailing Unicode white space and line breaks (every Zs space, U+0009 to
// U+000D, U+0085, U+2028, U+2029). Text that is not UTF-8 is returned unchanged at its ends.
std::string trimmed(std::string_view text);
// Characters, not bytes.
std::size_t characterCount(std::string_view text);
std::string lowercased(std::string_view text);
// The text with every control character (C0, DEL, C1) shown as U+FFFD, for a line of the log
// or a message that quotes outside text.
std::string printableText(std::string_view text);
bool containsControlCharacter(std::string_view text);

}  // namespace voltaro::updater
