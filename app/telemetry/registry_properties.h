#pragma once
// Reads of one key of a registry entry's property dictionary, shared by the telemetry readers
// (battery, USB-C ports, USB devices): none for a missing key, else the strict conversion of
// platform::Value (asString, asInt), so a property of another type reads as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace voltaro::telemetry {

inline const platform::Value* propertyAt(const platform::Dictionary& properties, std::string_view key) {
    auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
}

inline const platform::Dictionary* dictionaryAt(const platform::Dictionary& properties, std::string_view key) {
    const platform::Value* value = propertyAt(properties, key);
    return value ? value->dictionaryPtr() : nullptr;
}

inline std::optional<std::string> stringAt(const platform::Dictionary& properties, std::string_view key) {
    const platform::Value* value = propertyAt(properties, key);
    return value ? value->asString() : std::nullopt;
}

inline std::optional<std::int64_t> integerAt(const platform::Dictionary& properties, std::string_view key) {
    const platform::Value* value = propertyAt(properties, key);
    return value ? value->asInt() : std::nullopt;
}

}  // namespace voltaro::telemetry
