/*
 * Trims outside text, counts its characters, lower-cases it and replaces its control characters.
 * The functions share no state; two private classifiers decide what is white space and what is a
 * control character. Trimming and the control-character scan walk the UTF-8 bytes directly, while
 * counting and non-ASCII lower-casing go through an ICU string. Sizes are cast to int32_t for ICU,
 * so those paths expect text under 2 GiB.
 */
#include "app/updater/update_text.h"

#include <unicode/locid.h>

#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <algorithm>

namespace voltaro::updater {

namespace {

// The zero width space U+200B lies just past the last range, so trimming keeps it.
bool isWhiteSpaceOrNewline(UChar32 c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x2028:
        case 0x2029:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The bytes of the control character at `at` (C0 and DEL one, C1 two in UTF-8); 0 for none.
std::size_t controlCharacterLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7f) return 1;
    // U+0085 is the bytes C2 85 and gives 2; U+00A0 is C2 A0 and gives 0. The size test comes
    // first so that a C2 at the very end reads nothing beyond the text.
    if (c == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0) return 2;
    return 0;
}

}  // namespace

std::string trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isWhiteSpaceOrNewline(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Text of white space alone has begin == length here, so this loop is skipped and the result
    // is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !isWhiteSpaceOrNewline(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t characterCount(std::string_view text) {
    // Counts code points, not UTF-16 units: an emoji outside the BMP is one, a letter with a
    // separate combining accent two.
    return static_cast<std::size_t>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).countChar32());
}

std::string lowercased(std::string_view text) {
    // Element names and digests are ASCII; ICU only for the rest.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    // The root locale keeps the result independent of the user's language settings.
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const auto length = controlCharacterLength(text, i)) {
            out += "\uFFFD";
            // The loop adds the last step itself, so a two-byte control character becomes one
            // U+FFFD, not two.
            i += length - 1;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool containsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (controlCharacterLength(text, i)) return true;
    return false;
}

}  // namespace voltaro::updater
