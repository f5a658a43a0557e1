/*
 * Builds the read and write function pairs with which Setting loads its value at creation and
 * stores it on each set. A read that gives nullopt, for a missing key or an unsuitable object,
 * makes Setting take its default. The lambdas capture nothing, because SettingCodec holds plain
 * function pointers.
 */
#include "app/core/setting.h"

namespace voltaro::core::codec {

using platform::UserDefaults;
using platform::Value;

namespace {

// One item that is not text rejects the whole list: "a" followed by a date gives nullopt, not a
// list of one.
std::optional<std::vector<std::string>> readStringList(const UserDefaults& d, std::string_view key) {
    auto list = d.array(key);
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        auto text = item.asString();
        if (!text) return std::nullopt;
        out.push_back(std::move(*text));
    }
    return out;
}

Value writeStringList(const std::vector<std::string>& list) {
    platform::Array out;
    out.reserve(list.size());
    for (const auto& item : list) out.emplace_back(item);
    return Value(std::move(out));
}

}  // namespace

SettingCodec<bool> boolean() {
    return {[](const UserDefaults& d, std::string_view key) -> std::optional<bool> {
                auto v = d.object(key);
                return v ? v->asBool() : std::nullopt;
            },
            [](const bool& value) { return Value(value); }};
}

// The cast in the writer gives Value the same integer type on platforms where std::int64_t is long
// rather than long long.
SettingCodec<std::int64_t> integer() {
    return {[](const UserDefaults& d, std::string_view key) -> std::optional<std::int64_t> {
                auto v = d.object(key);
                return v ? v->asInt() : std::nullopt;
            },
            [](const std::int64_t& value) { return Value(static_cast<long long>(value)); }};
}

SettingCodec<double> real() {
    return {[](const UserDefaults& d, std::string_view key) -> std::optional<double> {
                auto v = d.object(key);
                return v ? v->asDouble() : std::nullopt;
            },
            [](const double& value) { return Value(value); }};
}

SettingCodec<std::vector<std::string>> stringList() {
    return {readStringList, writeStringList};
}

// Only reading differs from stringList. An empty list can still be set and written; it holds for
// the running process, and the default replaces it at the next load.
SettingCodec<std::vector<std::string>> nonEmptyStringList() {
    return {[](const UserDefaults& d, std::string_view key) -> std::optional<std::vector<std::string>> {
                auto list = readStringList(d, key);
                if (list && list->empty()) return std::nullopt;
                return list;
            },
            writeStringList};
}

SettingCodec<std::string> text() {
    return {[](const UserDefaults& d, std::string_view key) -> std::optional<std::string> {
                auto v = d.object(key);
                return v ? v->asString() : std::nullopt;
            },
            [](const std::string& value) { return Value(value); }};
}

// Writing produces text in every case, so a value first stored as a number becomes text after the
// first set.
SettingCodec<std::string> textOrNumber() {
    return {[](const UserDefaults& d, std::string_view key) { return d.string(key); },
            [](const std::string& value) { return Value(value); }};
}

// The outer optional says whether a date could be read, the inner one is the setting's value. The
// reader never returns an empty inner value: a missing key gives nullopt and so the default.
SettingCodec<std::optional<platform::Date>> date() {
    return {[](const UserDefaults& d, std::string_view key) -> std::optional<std::optional<platform::Date>> {
                auto v = d.object(key);
                // The type is tested first because datePtr is dereferenced right after.
                if (!v || !v->isDate()) return std::nullopt;
                return std::optional<platform::Date>(*v->datePtr());
            },
            [](const std::optional<platform::Date>& value) { return value ? Value(*value) : Value(); }};
}

}  // namespace voltaro::core::codec
