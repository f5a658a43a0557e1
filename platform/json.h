#pragma once
// JSON (and MessagePack) through nlohmann-json, with bridges to and from Value. Integers stay
// exact; Data travels as binary (MessagePack bin, JSON byte array); a Date becomes its seconds
// since the reference date 2001-01-01.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::json {

using Json = nlohmann::ordered_json;

Json toJson(const Value& value);
Value fromJson(const Json& json);

Result<Json> parse(std::string_view text);
Result<Value> parseValue(std::string_view text);
std::string dump(const Json& json, int indent = -1);

Result<Json> fromMessagePack(std::string_view bytes);
std::string toMessagePack(const Json& json);

}  // namespace platform::json
