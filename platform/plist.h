#pragma once
// Property lists (XML and binary) through libplist, to and from Value. Integers stay exact in
// 64 bits: libplist 2.2 keeps every integer as unsigned, so signed values are cast both ways.
//
// Parsing never trusts the bytes: whatever a file holds, the result is a Value or an error,
// never an abort inside libplist and never an out-of-range conversion. Text holding a NUL
// character or not UTF-8, dates outside the span a Date can hold, and lists nested deeper than
// kMaxNestingDepth are errors. Whatever parses serializes in both formats and reads back. A
// caller that gets an error for a file should move the file aside (files::moveAside) so it
// cannot fail every later start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::plist {

enum class Format { Xml, Binary };

// The system's property-list files are a few kilobytes; a larger one is treated as damaged
// without being read.
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
inline constexpr int kMaxNestingDepth = 512;

Result<Value> parse(std::string_view bytes);

// A store of settings keeps what it can read: a dictionary entry whose value holds a date no
// Date can hold is left out (counted in `dropped`) instead of failing the whole list.
struct DroppingUnreadableDates {
    std::size_t* dropped = nullptr;
};
Result<Value> parse(std::string_view bytes, DroppingUnreadableDates options);
// Fails for text that parse would refuse. Dates keep their fraction in the binary form and
// whole seconds in XML, whatever their year.
Result<std::string> serialize(const Value& value, Format format = Format::Xml);

// Reads and parses a file of at most `maxBytes`; a larger file fails before it is read.
Result<Value> readFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxFileBytes);

// A binary list's objects as its offset table places them, looked at without parsing the list:
// for a reader that can refuse a list by its shape before paying for the parse (half a million
// references take libplist tens of milliseconds). An object is its index in the table. Every
// question answers nullopt when the object is not of the kind asked about or its bytes do not
// read, and a dictionary holding the key twice answers nullopt, since parse keeps one of them.
// It checks nothing else: what it answers is only as good as the list, which parse still judges.
class BinaryOutline {
public:
    using Object = std::uint64_t;

    // Nullopt for a text list or a binary one whose trailer does not read.
    static std::optional<BinaryOutline> of(std::string_view bytes);

    Object top() const { return m_top; }
    // The value a dictionary holds under the key (ASCII or UTF-16 text in the list).
    std::optional<Object> valueForKey(Object dictionary, std::string_view key) const;
    std::optional<std::uint64_t> arrayCount(Object array) const;
    std::optional<Object> arrayItem(Object array, std::uint64_t index) const;
    // The number of a UID (the keyed archiver's object reference), or of {"CF$UID": n}, the
    // form parse() reads a UID as.
    std::optional<std::uint64_t> uid(Object object) const;

private:
    BinaryOutline() = default;
    std::optional<std::size_t> offset(Object object) const;
    std::optional<Object> reference(std::size_t at, std::uint64_t index) const;
    bool keyEquals(Object text, std::string_view key) const;

    std::string_view m_bytes;
    std::size_t m_table = 0;
    unsigned m_offsetWidth = 0;
    unsigned m_refWidth = 0;
    std::uint64_t m_objects = 0;
    Object m_top = 0;
};

}  // namespace platform::plist
