/*
 * Implements the conversions of Value and the arithmetic between dates and seconds. Strict
 * accessors give a result only when type and number fit exactly, while loose ones always give
 * something, leaning on the helpers at the top to clamp doubles and read text. Lookups that miss
 * return one shared empty value, so they can be chained without checks. The switches on type()
 * rely on the Type enumerators standing in the same order as the variant's alternatives, because
 * type() is just the variant's index.
 */
#include "platform/value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/format.h"

namespace platform {

namespace {

// Returned by reference from operator[] and at(), so it needs static lifetime. A lookup such as
// v["a"]["b"] passes through it when "a" is missing and ends in None.
const Value kNone;

std::optional<std::int64_t> exactInteger(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // The upper bound is excluded because 9223372036854775808.0 is 2^63, one above the largest
    // int64; the lower bound, -2^63, fits. The test must precede the cast, which is undefined out
    // of range.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Never fails: NaN gives 0, values beyond the range and infinities clamp to the nearest limit, and
// the rest drop their fraction, so -2.9 gives -2.
std::int64_t truncatedInteger(double d) {
    if (std::isnan(d)) return 0;
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d);
}

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A string's leading number, as a string's numeric accessors read it ("12abc" is 12).
double leadingDouble(const std::string& s) {
    std::string t = trimmed(s);
    if (t.empty()) return 0;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    // An end pointer still at the start means no number was read. Exponents count, so "1e3x" gives
    // 1000.
    return end == t.c_str() ? 0 : d;
}

// Reads decimal digits only and stops at the first other character: "3.9" gives 3, and "1e3" gives
// 1 where leadingDouble gives 1000. Numbers too large for the type come back from strtoll as its
// nearest limit.
std::int64_t leadingInteger(const std::string& s) {
    std::string t = trimmed(s);
    if (t.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str()) return 0;
    return v;
}

// "YES", "true", "t", "y" in any case, or a leading non-zero digit.
bool stringTruth(const std::string& s) {
    std::string t = trimmed(s);
    if (t.empty()) return false;
    // Skips one sign and the leading zeros to find the first significant digit. "-007" is true,
    // while "000" and "0.5" are false, the latter although its doubleValue() is 0.5.
    std::size_t i = 0;
    if (t[0] == '+' || t[0] == '-') i = 1;
    while (i < t.size() && t[i] == '0') ++i;
    if (i < t.size() && t[i] >= '1' && t[i] <= '9') return true;
    // Setting bit 0x20 lowercases an ASCII letter. Only the first character is looked at, so
    // "Yellow" is true and "on" is false.
    char c = static_cast<char>(t[0] | 0x20);
    return c == 'y' || c == 't';
}

}  // namespace

namespace {

// Whole seconds and the fraction apart: a double cannot hold today's nanosecond count exactly, so
// converting it whole would move 725760000.25 to 725760000.2499998.
double secondsOf(Date::duration sinceOrigin) {
    // Floor rounds toward the past, which keeps the remainder from 0 up to but not including 1
    // even before the origin: -0.25 s splits into -1 and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceOrigin);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(sinceOrigin - whole).count();
}

Date::duration durationOf(double seconds) {
    // The same split in reverse: -1.5 becomes -2 whole seconds plus 0.5. Only the small fraction
    // is rounded to the clock's tick, so the size of the whole part costs it no further precision.
    const double whole = std::floor(seconds);
    return std::chrono::seconds(static_cast<std::int64_t>(whole)) +
           std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds - whole));
}

constexpr std::chrono::seconds kReferenceOffset{static_cast<std::int64_t>(kReferenceDateOffset)};

}  // namespace

double secondsSince1970(Date date) { return secondsOf(date.time_since_epoch()); }

Date dateFromSeconds1970(double seconds) { return Date(durationOf(seconds)); }

// The offset is subtracted in clock ticks before anything becomes a double, so the subtraction
// itself is exact: 978307200.25 s after 1970 gives 0.25.
double secondsSinceReferenceDate(Date date) { return secondsOf(date.time_since_epoch() - kReferenceOffset); }

Date dateFromReferenceSeconds(double seconds) { return Date(kReferenceOffset + durationOf(seconds)); }

// Forwarded so that both unsigned widths pass the same range test, whatever size long has on the
// platform.
Value::Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}

// Values above the int64 maximum are kept as the nearest double, which preserves magnitude but not
// every digit. For such a value asInt() gives nothing and intValue() clamps.
Value::Value(unsigned long long v) {
    if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        m_v = static_cast<std::int64_t>(v);
    else
        m_v = static_cast<double>(v);
}

std::optional<bool> Value::asBool() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v);
    case Type::Int: {
        auto i = std::get<std::int64_t>(m_v);
        // Only 0 and 1 count as exact booleans; 2 gives nothing here, although boolValue() calls
        // it true.
        if (i == 0 || i == 1) return i == 1;
        return std::nullopt;
    }
    case Type::Double: {
        double d = std::get<double>(m_v);
        if (d == 0.0 || d == 1.0) return d == 1.0;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> Value::asInt() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? 1 : 0;
    case Type::Int: return std::get<std::int64_t>(m_v);
    case Type::Double: return exactInteger(std::get<double>(m_v));
    default: return std::nullopt;
    }
}

std::optional<double> Value::asDouble() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? 1.0 : 0.0;
    case Type::Int: {
        auto i = std::get<std::int64_t>(m_v);
        double d = static_cast<double>(i);
        // Casting back reveals lost digits: 9007199254740993 (2^53 + 1) turns into
        // 9007199254740992 and is refused. The range test comes first because the largest int64
        // rounds up to 2^63, which cannot be cast back.
        if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != i) return std::nullopt;
        return d;
    }
    case Type::Double: return std::get<double>(m_v);
    default: return std::nullopt;
    }
}

std::optional<std::string> Value::asString() const {
    if (auto s = stringPtr()) return *s;
    return std::nullopt;
}

bool Value::boolValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v);
    case Type::Int: return std::get<std::int64_t>(m_v) != 0;
    // NaN differs from 0.0 and so is true, while intValue() turns it into 0.
    case Type::Double: return std::get<double>(m_v) != 0.0;
    case Type::String: return stringTruth(std::get<std::string>(m_v));
    default: return false;
    }
}

std::int64_t Value::intValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? 1 : 0;
    case Type::Int: return std::get<std::int64_t>(m_v);
    case Type::Double: return truncatedInteger(std::get<double>(m_v));
    case Type::String: return leadingInteger(std::get<std::string>(m_v));
    default: return 0;
    }
}

double Value::doubleValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? 1.0 : 0.0;
    // Rounds integers that a double cannot hold, where asDouble() would give nothing.
    case Type::Int: return static_cast<double>(std::get<std::int64_t>(m_v));
    case Type::Double: return std::get<double>(m_v);
    case Type::String: return leadingDouble(std::get<std::string>(m_v));
    default: return 0.0;
    }
}

// Booleans read as "1" and "0", unlike in debugDescription(). None, data, dates and containers
// give an empty string.
std::string Value::stringValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? "1" : "0";
    case Type::Int: return std::to_string(std::get<std::int64_t>(m_v));
    case Type::Double: return formatShortestDouble(std::get<double>(m_v));
    case Type::String: return std::get<std::string>(m_v);
    default: return {};
    }
}

const Value& Value::operator[](std::string_view key) const {
    if (auto d = dictionaryPtr()) {
        // The map's transparent comparator lets the view be searched for without building a
        // string. A key stored with a None value looks the same as a missing one here; contains()
        // tells them apart.
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return kNone;
}

bool Value::contains(std::string_view key) const {
    auto d = dictionaryPtr();
    return d && d->find(key) != d->end();
}

const Value& Value::at(std::size_t index) const {
    if (auto a = arrayPtr(); a && index < a->size()) return (*a)[index];
    return kNone;
}

// Counts elements for containers and bytes for text and data, so "é" in UTF-8 has size 2. Numbers,
// dates and None give 0.
std::size_t Value::size() const {
    if (auto a = arrayPtr()) return a->size();
    if (auto d = dictionaryPtr()) return d->size();
    if (auto s = stringPtr()) return s->size();
    if (auto b = dataPtr()) return b->size();
    return 0;
}

// Recurses into containers and lists dictionaries in key order. Text is quoted but not escaped,
// and data shows only its length, so the output cannot be parsed back.
std::string Value::debugDescription() const {
    switch (type()) {
    case Type::None: return "none";
    case Type::Bool: return std::get<bool>(m_v) ? "true" : "false";
    case Type::Int: return std::to_string(std::get<std::int64_t>(m_v));
    case Type::Double: return formatShortestDouble(std::get<double>(m_v));
    case Type::String: return "\"" + std::get<std::string>(m_v) + "\"";
    case Type::Data: return "<" + std::to_string(std::get<Data>(m_v).size()) + " bytes>";
    case Type::Date: return "@" + formatShortestDouble(secondsSince1970(std::get<Date>(m_v)));
    case Type::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < size(); ++i) out += (i ? ", " : "") + at(i).debugDescription();
        return out + "]";
    }
    case Type::Dictionary: {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, v] : *dictionaryPtr()) {
            out += (first ? "" : ", ") + k + ": " + v.debugDescription();
            first = false;
        }
        return out + "}";
    }
    }
    return {};
}

const char* typeName(Value::Type type) {
    switch (type) {
    case Value::Type::None: return "none";
    case Value::Type::Bool: return "bool";
    case Value::Type::Int: return "int";
    case Value::Type::Double: return "double";
    case Value::Type::String: return "string";
    case Value::Type::Data: return "data";
    case Value::Type::Date: return "date";
    case Value::Type::Array: return "array";
    case Value::Type::Dictionary: return "dictionary";
    }
    // Reached only by a number cast to Type that matches no enumerator.
    return "?";
}

}  // namespace platform
