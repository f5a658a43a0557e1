#pragma once
// platform::Value: the one dynamic value of the system. User defaults, property lists,
// registry properties, JSON bridges and the helper link all carry it, so a registry entry in
// the simulator, a defaults file and a plist on disk are the same thing in memory.
//
// Conversions follow the bridging rules the system relies on (see docs/value-conversions.md):
//   asBool / asInt / asDouble / asString  -- strict, like a checked cast: exact or nothing.
//   boolValue / intValue / doubleValue / stringValue -- loose, like a number object's
//   accessors: anything numeric converts (doubles truncate toward zero), numeric strings parse,
//   everything else gives the neutral value.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;
using Date = std::chrono::system_clock::time_point;

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// Seconds between 1970-01-01 and the reference date 2001-01-01T00:00:00Z.
inline constexpr double kReferenceDateOffset = 978307200.0;
double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);
double secondsSince1970(Date date);
Date dateFromSeconds1970(double seconds);

class Value {
public:
    enum class Type { None, Bool, Int, Double, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_v(v) {}
    Value(int v) : m_v(static_cast<std::int64_t>(v)) {}
    Value(long v) : m_v(static_cast<std::int64_t>(v)) {}
    Value(long long v) : m_v(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : m_v(static_cast<std::int64_t>(v)) {}
    Value(unsigned long v);
    Value(unsigned long long v);
    Value(double v) : m_v(v) {}
    Value(const char* v) : m_v(std::string(v)) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(std::string_view v) : m_v(std::string(v)) {}
    Value(Data v) : m_v(std::move(v)) {}
    Value(Date v) : m_v(v) {}
    Value(Array v) : m_v(std::move(v)) {}
    Value(Dictionary v) : m_v(std::move(v)) {}

    Type type() const { return static_cast<Type>(m_v.index()); }
    bool isNone() const { return type() == Type::None; }
    bool isNumber() const { return type() == Type::Int || type() == Type::Double || type() == Type::Bool; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Strict conversions.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt() const;
    std::optional<double> asDouble() const;
    std::optional<std::string> asString() const;
    const std::string* stringPtr() const { return std::get_if<std::string>(&m_v); }
    const Data* dataPtr() const { return std::get_if<Data>(&m_v); }
    const Date* datePtr() const { return std::get_if<Date>(&m_v); }
    const Array* arrayPtr() const { return std::get_if<Array>(&m_v); }
    const Dictionary* dictionaryPtr() const { return std::get_if<Dictionary>(&m_v); }
    Array* arrayPtr() { return std::get_if<Array>(&m_v); }
    Dictionary* dictionaryPtr() { return std::get_if<Dictionary>(&m_v); }

    // Loose conversions.
    bool boolValue() const;
    std::int64_t intValue() const;
    double doubleValue() const;
    std::string stringValue() const;

    // Dictionary access; a missing key or a non-dictionary gives a None value.
    const Value& operator[](std::string_view key) const;
    bool contains(std::string_view key) const;
    // Array access; out of range or a non-array gives a None value.
    const Value& at(std::size_t index) const;
    std::size_t size() const;

    bool operator==(const Value& other) const = default;

    // A short readable rendering for logs and tests.
    std::string debugDescription() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> m_v;
};

const char* typeName(Value::Type type);

}  // namespace platform
