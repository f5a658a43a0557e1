#include "platform/plist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace platform::plist {

namespace {

struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Value fromNode(plist_t node, int depth);

Value fromDictionary(plist_t node, int depth) {
    Dictionary dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    while (it) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        dict.emplace(key ? key : "", fromNode(item, depth + 1));
        std::free(key);
    }
    std::free(it);
    return Value(std::move(dict));
}

Value fromNode(plist_t node, int depth) {
    if (!node || depth > 512) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        Value v(std::string(s ? s : ""));
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
        std::free(bytes);
        return Value(std::move(data));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(dateFromReferenceSeconds(static_cast<double>(sec) + usec / 1e6));
    }
    case PLIST_ARRAY: {
        Array array;
        std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) array.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
        return Value(std::move(array));
    }
    case PLIST_DICT: return fromDictionary(node, depth);
    default: return {};
    }
}

plist_t toNode(const Value& value) {
    switch (value.type()) {
    case Value::Type::None: return plist_new_string("");
    case Value::Type::Bool: return plist_new_bool(*value.asBool() ? 1 : 0);
    case Value::Type::Int: return plist_new_uint(static_cast<std::uint64_t>(*value.asInt()));
    case Value::Type::Double: return plist_new_real(*value.asDouble());
    case Value::Type::String: return plist_new_string(value.stringPtr()->c_str());
    case Value::Type::Data: {
        const Data& d = *value.dataPtr();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
        double s = secondsSinceReferenceDate(*value.datePtr());
        double whole = std::floor(s);
        return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>((s - whole) * 1e6));
    }
    case Value::Type::Array: {
        plist_t array = plist_new_array();
        for (const auto& item : *value.arrayPtr()) plist_array_append_item(array, toNode(item));
        return array;
    }
    case Value::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [k, v] : *value.dictionaryPtr()) plist_dict_set_item(dict, k.c_str(), toNode(v));
        return dict;
    }
    }
    return plist_new_string("");
}

}  // namespace

Result<Value> parse(std::string_view bytes) {
    if (bytes.empty()) return makeError("property list is empty");
    if (bytes.size() > 0xFFFFFFFFu) return makeError("property list is too large");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return makeError("property list does not parse");
    PlistPtr guard(root);
    return fromNode(root, 0);
}

Result<std::string> serialize(const Value& value, Format format) {
    PlistPtr root(toNode(value));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Xml) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    if (!out) return makeError("property list does not serialize");
    std::string bytes(out, length);
    std::free(out);
    return bytes;
}

}  // namespace platform::plist
