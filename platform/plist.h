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
#include <filesystem>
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
// Fails for text that parse would refuse. Dates keep their fraction in the binary form and
// whole seconds in XML, whatever their year.
Result<std::string> serialize(const Value& value, Format format = Format::Xml);

// Reads and parses a file of at most `maxBytes`; a larger file fails before it is read.
Result<Value> readFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxFileBytes);

}  // namespace platform::plist
