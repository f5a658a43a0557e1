/*
 * Converts between Value trees and JSON trees, and between JSON trees and their text or
 * MessagePack bytes. Both tree conversions recurse into arrays and dictionaries and build a fresh
 * result. The parsers ask the library for a discarded tree instead of an exception and turn it
 * into an error Result, so parseValue() converts only input that parsed.
 */
#include "platform/json.h"

namespace platform::json {

Json toJson(const Value& value) {
    switch (value.type()) {
    case Value::Type::None: return nullptr;
    case Value::Type::Bool: return *value.asBool();
    case Value::Type::Int: return *value.asInt();
    case Value::Type::Double: return *value.asDouble();
    case Value::Type::String: return *value.stringPtr();
    case Value::Type::Data: return Json::binary(*value.dataPtr());
    // The date leaves as a plain number, so fromJson() gives back a Double, not a Date.
    case Value::Type::Date: return secondsSinceReferenceDate(*value.datePtr());
    case Value::Type::Array: {
        Json out = Json::array();
        out.get_ref<Json::array_t&>().reserve(value.arrayPtr()->size());
        for (const auto& item : *value.arrayPtr()) out.push_back(toJson(item));
        return out;
    }
    case Value::Type::Dictionary: {
        // A dictionary's keys are unique already: append them rather than look each up.
        const auto& dictionary = *value.dictionaryPtr();
        Json out = Json::object();
        // The ordered object is a vector of pairs whose own insertion scans the keys already
        // there: 1,000 keys would cost about 500,000 comparisons. Appending to the vector base
        // skips that scan, and with it the check for a repeated key.
        auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        members.reserve(dictionary.size());
        for (const auto& [k, v] : dictionary) members.emplace_back(k, toJson(v));
        return out;
    }
    }
    return nullptr;
}

Value fromJson(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return Value(j.get<std::uint64_t>());
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::binary: {
        const auto& b = j.get_binary();
        return Value(Data(b.begin(), b.end()));
    }
    case Json::value_t::array: {
        Array out;
        out.reserve(j.size());
        for (const auto& item : j) out.push_back(fromJson(item));
        return Value(std::move(out));
    }
    case Json::value_t::object: {
        Dictionary out;
        // Keys often come in order (a dictionary's own JSON): the end is the likely place.
        for (auto it = j.begin(); it != j.end(); ++it) out.emplace_hint(out.end(), it.key(), fromJson(it.value()));
        return Value(std::move(out));
    }
    // A discarded tree would become None here, the same as a JSON null, so parse() has to test for
    // it first.
    default: return {};
    }
}

Result<Json> parse(std::string_view text) {
    Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return makeError("JSON does not parse");
    return j;
}

Result<Value> parseValue(std::string_view text) {
    auto j = parse(text);
    if (!j) return j.error();
    return fromJson(*j);
}

std::string dump(const Json& j, int indent) {
    // Bytes that are not valid UTF-8 become U+FFFD; the library's default handler would throw
    // instead.
    return j.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Result<Json> fromMessagePack(std::string_view bytes) {
    // Strict makes bytes left over after the first document a failure.
    Json j = Json::from_msgpack(bytes.begin(), bytes.end(), /*strict=*/true, /*allow_exceptions=*/false);
    if (j.is_discarded()) return makeError("MessagePack does not decode");
    return j;
}

std::string toMessagePack(const Json& j) {
    std::string out;
    Json::to_msgpack(j, nlohmann::detail::output_adapter<char>(out));
    return out;
}

}  // namespace platform::json
