#pragma once
// Property lists (XML and binary) through libplist, to and from Value. Integers stay exact in
// 64 bits: libplist 2.2 keeps every integer as unsigned, so signed values are cast both ways.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::plist {

enum class Format { Xml, Binary };

Result<Value> parse(std::string_view bytes);
Result<std::string> serialize(const Value& value, Format format = Format::Xml);

}  // namespace platform::plist
