#include "platform/plist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/checked_date.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace platform::plist {

namespace {

struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct MallocDeleter {
    void operator()(char* p) const { std::free(p); }
};
using MallocPtr = std::unique_ptr<char, MallocDeleter>;

std::uint64_t readBigEndian(const unsigned char* p, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

// The count after an object's marker byte (texts: characters, containers: entries) and where
// the object's content starts.
struct ObjectHeader {
    std::uint64_t count = 0;
    std::size_t start = 0;
};

Result<ObjectHeader> readObjectHeader(const unsigned char* p, std::size_t pos, std::size_t end) {
    ObjectHeader header{static_cast<std::uint64_t>(p[pos] & 0x0F), pos + 1};
    if (header.count != 0x0F) return header;
    // A larger count follows as an integer object.
    if (header.start >= end || (p[header.start] >> 4) != 0x1)
        return makeError("binary property list: bad object length");
    const unsigned width = 1u << (p[header.start] & 0x0F);
    if (width > 8 || width + 1 > end - header.start) return makeError("binary property list: bad object length");
    header.count = readBigEndian(p + header.start + 1, width);
    header.start += 1 + width;
    return header;
}

bool holdsNul(const unsigned char* chars, std::uint64_t count, unsigned unitBytes) {
    if (unitBytes == 1) return std::memchr(chars, 0, count) != nullptr;
    for (std::uint64_t i = 0; i < count; ++i)
        if (chars[2 * i] == 0 && chars[2 * i + 1] == 0) return true;
    return false;
}

// A binary list's object table, as its trailer describes it.
struct BinaryList {
    const unsigned char* bytes = nullptr;
    std::size_t table = 0;  // where the offset table starts; every object lies before it
    unsigned offsetWidth = 0;
    unsigned refWidth = 0;
    std::uint64_t objects = 0;
    std::uint64_t top = 0;

    std::uint64_t offset(std::uint64_t object) const {
        return readBigEndian(bytes + table + object * offsetWidth, offsetWidth);
    }
};

Result<BinaryList> readTrailer(std::string_view bytes) {
    if (bytes.size() < kBinaryMagic.size() + kTrailerBytes) return makeError("binary property list is truncated");
    BinaryList list;
    list.bytes = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t tableEnd = bytes.size() - kTrailerBytes;
    const unsigned char* trailer = list.bytes + tableEnd;
    list.offsetWidth = trailer[6];
    list.refWidth = trailer[7];
    list.objects = readBigEndian(trailer + 8, 8);
    list.top = readBigEndian(trailer + 16, 8);
    const std::uint64_t table = readBigEndian(trailer + 24, 8);
    if (list.offsetWidth < 1 || list.offsetWidth > 8 || list.refWidth < 1 || list.refWidth > 8 ||
        table < kBinaryMagic.size() || table > tableEnd || list.objects > (tableEnd - table) / list.offsetWidth ||
        list.top >= list.objects)
        return makeError("binary property list: damaged offset table");
    list.table = static_cast<std::size_t>(table);
    return list;
}

// libplist 2.2 aborts the process (an assert) when it reads a dictionary key whose UTF-16 text
// holds a NUL, and silently cuts an ASCII text at one; no public call reads a key's length.
Status checkTexts(const BinaryList& list) {
    for (std::uint64_t i = 0; i < list.objects; ++i) {
        const std::uint64_t offset = list.offset(i);
        if (offset < kBinaryMagic.size() || offset >= list.table) return makeError("binary property list: bad offset");
        const unsigned kind = list.bytes[offset] >> 4;
        if (kind != 0x5 && kind != 0x6) continue;  // ASCII and UTF-16 text
        auto text = readObjectHeader(list.bytes, static_cast<std::size_t>(offset), list.table);
        if (!text) return text.error();
        const unsigned unitBytes = kind == 0x6 ? 2 : 1;
        if (text->start > list.table || text->count > (list.table - text->start) / unitBytes)
            return makeError("binary property list: text runs past its object");
        if (holdsNul(list.bytes + text->start, text->count, unitBytes))
            return makeError("property list text holds a NUL character");
    }
    return success();
}

// The references an object holds: none for a value, one per entry of an array or set, two per
// entry of a dictionary (keys and values).
struct References {
    std::size_t at = 0;
    std::uint64_t count = 0;
};

Result<References> referencesOf(const BinaryList& list, std::uint64_t object) {
    const std::uint64_t offset = list.offset(object);
    const unsigned kind = list.bytes[offset] >> 4;
    if (kind < 0xA || kind > 0xD) return References{};
    auto header = readObjectHeader(list.bytes, static_cast<std::size_t>(offset), list.table);
    if (!header) return header.error();
    const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
    if (header->start > list.table || header->count > (list.table - header->start) / (perEntry * list.refWidth))
        return makeError("binary property list: entries run past their object");
    return References{header->start, header->count * perEntry};
}

// libplist 2.2 parses nested objects by recursion (a deep list overflows the stack) and copies
// an object for every reference to it (a short list whose arrays each refer twice to the next
// expands to billions of nodes). So the graph is walked first, without recursion and visiting
// each object once: it must be acyclic, nested at most kMaxNestingDepth deep, and expand to no
// more nodes than the file has bytes, which a list without shared containers never does.
Status checkGraph(const BinaryList& list, std::size_t fileBytes) {
    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(static_cast<std::size_t>(list.objects), kUnseen);
    std::vector<std::uint64_t> expanded(static_cast<std::size_t>(list.objects), 0);
    struct Frame {
        std::uint64_t object;
        References refs;
        std::uint64_t next = 0;
        std::uint64_t nodes = 1;
    };
    std::vector<Frame> path;
    auto open = [&](std::uint64_t object) -> Status {
        if (path.size() > static_cast<std::size_t>(kMaxNestingDepth))
            return makeError("property list is nested too deeply");
        auto refs = referencesOf(list, object);
        if (!refs) return refs.error();
        state[object] = kOpen;
        path.push_back(Frame{object, *refs});
        return success();
    };
    if (auto s = open(list.top); !s) return s;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.refs.count) {
            const std::uint64_t child =
                readBigEndian(list.bytes + frame.refs.at + frame.next++ * list.refWidth, list.refWidth);
            if (child >= list.objects) return makeError("binary property list: bad reference");
            if (state[child] == kOpen) return makeError("property list refers to itself");
            if (state[child] == kUnseen) {
                if (auto s = open(child); !s) return s;
                continue;
            }
            frame.nodes += expanded[child];
        } else {
            const Frame done = frame;
            path.pop_back();
            state[done.object] = kDone;
            expanded[done.object] = done.nodes;
            if (!path.empty()) path.back().nodes += done.nodes;
        }
        if (!path.empty() && path.back().nodes > fileBytes)
            return makeError("property list shares its objects too often");
    }
    return success();
}

Status checkBinaryList(std::string_view bytes) {
    auto list = readTrailer(bytes);
    if (!list) return list.error();
    if (auto texts = checkTexts(*list); !texts) return texts;
    return checkGraph(*list, bytes.size());
}

// libplist's XML reader recurses once per nested element. Counting every opened element (a
// comment or CDATA section holding tags counts too, which can only refuse an odd list early).
Status checkXmlNesting(std::string_view xml) {
    int depth = 0;
    for (std::size_t i = xml.find('<'); i != std::string_view::npos && i + 1 < xml.size(); i = xml.find('<', i + 1)) {
        const char next = xml[i + 1];
        if (next == '/') {
            depth = depth > 0 ? depth - 1 : 0;
            continue;
        }
        if (next == '?' || next == '!') continue;
        const std::size_t close = xml.find('>', i);
        if (close == std::string_view::npos) break;  // libplist refuses it
        if (xml[close - 1] == '/') continue;         // an empty element such as <true/>
        // The <plist> element wraps the root, which may hold kMaxNestingDepth levels.
        if (++depth > kMaxNestingDepth + 2) return makeError("property list is nested too deeply");
    }
    return success();
}

// libplist's date getter truncates the stored double to 32-bit seconds (undefined outside that
// range) and drops the sign of a fraction before 2001; its binary writer keeps the double
// exactly, so the date is read back from its one-object encoding.
Result<double> dateReferenceSeconds(plist_t node) {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &out, &length);
    MallocPtr guard(out);
    constexpr std::size_t kMarker = kBinaryMagic.size();
    if (!out || length < kMarker + 9 || static_cast<unsigned char>(out[kMarker]) != 0x33)
        return makeError("property list date does not read");
    std::uint64_t bits = readBigEndian(reinterpret_cast<const unsigned char*>(out) + kMarker + 1, 8);
    double seconds;
    std::memcpy(&seconds, &bits, sizeof seconds);
    return seconds;
}

// How one parse treats a date out of range: an error, or (when dropping) a mark that the
// nearest enclosing dictionary entry leaves out.
struct ReadContext {
    bool dropUnreadableDates = false;
    bool dateOutOfRange = false;
    std::size_t dropped = 0;
};

Result<Value> fromNode(plist_t node, int depth, ReadContext& context);

Result<Value> fromDictionary(plist_t node, int depth, ReadContext& context) {
    Dictionary dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    MallocPtr iterGuard(static_cast<char*>(it));
    while (it) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        // Safe: no key can hold a NUL here (checked above for binary lists, refused for XML).
        plist_dict_next_item(node, it, &rawKey, &item);
        MallocPtr keyGuard(rawKey);
        if (!item) break;
        std::string key = rawKey ? rawKey : "";
        if (!isValidUtf8(key)) return makeError("property list key is not UTF-8");
        auto value = fromNode(item, depth + 1, context);
        if (!value && context.dropUnreadableDates && context.dateOutOfRange) {
            context.dateOutOfRange = false;
            ++context.dropped;
            continue;
        }
        if (!value) return value;
        dict.emplace(std::move(key), std::move(*value));
    }
    return Value(std::move(dict));
}

Result<Value> fromArray(plist_t node, int depth, ReadContext& context) {
    Array array;
    const std::uint32_t n = plist_array_get_size(node);
    array.reserve(n);
    // An array read from a binary list has no index, so plist_array_get_item walks from the
    // first item each time: a long array would take quadratic time. The iterator steps once.
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    MallocPtr iterGuard(static_cast<char*>(it));
    for (std::uint32_t i = 0; i < n; ++i) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item) return makeError("property list array does not read");
        auto value = fromNode(item, depth + 1, context);
        if (!value) return value;
        array.push_back(std::move(*value));
    }
    return Value(std::move(array));
}

Result<Value> fromString(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text) return makeError("property list text does not read");
    std::string_view view(text, length);
    if (std::memchr(text, 0, length)) return makeError("property list text holds a NUL character");
    if (!isValidUtf8(view)) return makeError("property list text is not UTF-8");
    return Value(std::string(view));
}

Result<Value> fromData(plist_t node) {
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    if (!bytes && length != 0) return makeError("property list data does not read");
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return Value(bytes ? Data(begin, begin + length) : Data{});
}

Result<Value> fromDate(plist_t node, ReadContext& context) {
    auto seconds = dateReferenceSeconds(node);
    if (!seconds) return seconds.error();
    auto date = checkedDateFromReferenceSeconds(*seconds);
    if (!date) {
        context.dateOutOfRange = true;
        return makeError("property list date is out of range");
    }
    return Value(*date);
}

Result<Value> fromNode(plist_t node, int depth, ReadContext& context) {
    if (!node) return makeError("property list node is missing");
    if (depth > kMaxNestingDepth) return makeError("property list is nested too deeply");
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN:
            return Value(plist_bool_val_is_true(node) != 0);
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<std::int64_t>(u));  // libplist stores signed values as unsigned
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING:
            return fromString(node);
        case PLIST_DATA:
            return fromData(node);
        case PLIST_DATE:
            return fromDate(node, context);
        case PLIST_UID: {
            // Value has no UID kind; a binary list's UID reads as {"CF$UID": n}, the form XML
            // archives write, so one keyed-archive decoder reads both.
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            if (uid > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return makeError("property list UID is out of range");
            // It reads as a dictionary around a number: a level deeper than the list shows.
            if (depth + 1 > kMaxNestingDepth) return makeError("property list is nested too deeply");
            return Value(Dictionary{{"CF$UID", Value(static_cast<std::int64_t>(uid))}});
        }
        case PLIST_ARRAY:
            return fromArray(node, depth, context);
        case PLIST_DICT:
            return fromDictionary(node, depth, context);
        default:
            return makeError("property list holds an unknown kind of value");
    }
}

Result<plist_t> toNode(const Value& value);

// What parse refuses is refused here too, so nothing written fails to read back.
Status checkText(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) return makeError(std::string(what) + " holds a NUL character");
    if (!isValidUtf8(text)) return makeError(std::string(what) + " is not UTF-8");
    return success();
}

Result<plist_t> textNode(const std::string& text) {
    if (auto checked = checkText(text, "text"); !checked) return checked.error();
    return plist_new_string(text.c_str());
}

// plist_new_date takes whole seconds in 32 bits (1933 to 2069) and drops the fraction's sign
// before 2001; a one-object binary list carries the exact double, so the node is read from one.
Result<plist_t> dateNode(Date date) {
    double seconds = secondsSinceReferenceDate(date);
    std::uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    std::string list(kBinaryMagic);
    list += '\x33';
    for (int shift = 56; shift >= 0; shift -= 8) list += static_cast<char>((bits >> shift) & 0xFF);
    list += static_cast<char>(kBinaryMagic.size());                           // the offset table: one one-byte offset
    const std::uint64_t trailer[] = {0x0101, 1, 0, kBinaryMagic.size() + 9};  // sizes, objects, top, table
    for (std::uint64_t field : trailer)
        for (int shift = 56; shift >= 0; shift -= 8) list += static_cast<char>((field >> shift) & 0xFF);
    plist_t node = nullptr;
    plist_from_bin(list.data(), static_cast<std::uint32_t>(list.size()), &node);
    if (!node) return makeError("date does not encode");
    return node;
}

Result<plist_t> arrayNode(const Array& items) {
    PlistPtr array(plist_new_array());
    for (const auto& item : items) {
        auto child = toNode(item);
        if (!child) return child;
        plist_array_append_item(array.get(), *child);
    }
    return array.release();
}

Result<plist_t> dictionaryNode(const Dictionary& items) {
    PlistPtr dict(plist_new_dict());
    for (const auto& [key, item] : items) {
        if (auto checked = checkText(key, "key"); !checked) return checked.error();
        auto child = toNode(item);
        if (!child) return child;
        plist_dict_set_item(dict.get(), key.c_str(), *child);
    }
    return dict.release();
}

Result<plist_t> toNode(const Value& value) {
    switch (value.type()) {
        case Value::Type::None:
            return plist_new_string("");
        case Value::Type::Bool:
            return plist_new_bool(*value.asBool() ? 1 : 0);
        case Value::Type::Int:
            return plist_new_uint(static_cast<std::uint64_t>(*value.asInt()));
        case Value::Type::Double:
            return plist_new_real(*value.asDouble());
        case Value::Type::String:
            return textNode(*value.stringPtr());
        case Value::Type::Data: {
            const Data& d = *value.dataPtr();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case Value::Type::Date:
            return dateNode(*value.datePtr());
        case Value::Type::Array:
            return arrayNode(*value.arrayPtr());
        case Value::Type::Dictionary:
            return dictionaryNode(*value.dictionaryPtr());
    }
    return plist_new_string("");
}

}  // namespace

static Result<Value> parseWith(std::string_view bytes, ReadContext& context) {
    if (bytes.empty()) return makeError("property list is empty");
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return makeError("property list is too large");
    const auto length = static_cast<std::uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (plist_is_binary(bytes.data(), length)) {
        if (auto checked = checkBinaryList(bytes); !checked) return checked.error();
        plist_from_bin(bytes.data(), length, &root);
    } else {
        // XML allows no NUL character anywhere; libplist would cut keys at one.
        if (bytes.find('\0') != std::string_view::npos) return makeError("property list holds a NUL byte");
        if (auto checked = checkXmlNesting(bytes); !checked) return checked.error();
        plist_from_xml(bytes.data(), length, &root);
    }
    if (!root) return makeError("property list does not parse");
    PlistPtr guard(root);
    return fromNode(root, 0, context);
}

Result<Value> parse(std::string_view bytes) {
    ReadContext context;
    return parseWith(bytes, context);
}

Result<Value> parse(std::string_view bytes, DroppingUnreadableDates options) {
    ReadContext context;
    context.dropUnreadableDates = true;
    auto value = parseWith(bytes, context);
    if (options.dropped) *options.dropped = context.dropped;
    return value;
}

Result<std::string> serialize(const Value& value, Format format) {
    auto node = toNode(value);
    if (!node) return node.error();
    PlistPtr root(*node);
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Xml) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    MallocPtr guard(out);
    if (!out) return makeError("property list does not serialize");
    return std::string(out, length);
}

Result<Value> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    auto bytes = files::readFile(path, maxBytes);
    if (!bytes) return bytes.error();
    return parse(*bytes);
}

std::optional<BinaryOutline> BinaryOutline::of(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
        !plist_is_binary(bytes.data(), static_cast<std::uint32_t>(bytes.size())))
        return std::nullopt;
    auto list = readTrailer(bytes);
    if (!list) return std::nullopt;
    BinaryOutline outline;
    outline.m_bytes = bytes;
    outline.m_table = list->table;
    outline.m_offsetWidth = list->offsetWidth;
    outline.m_refWidth = list->refWidth;
    outline.m_objects = list->objects;
    outline.m_top = list->top;
    return outline;
}

std::optional<std::size_t> BinaryOutline::offset(Object object) const {
    if (object >= m_objects) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const std::uint64_t at = readBigEndian(bytes + m_table + object * m_offsetWidth, m_offsetWidth);
    if (at < kBinaryMagic.size() || at >= m_table) return std::nullopt;
    return static_cast<std::size_t>(at);
}

// The index-th reference of a container whose references start at `at`.
std::optional<BinaryOutline::Object> BinaryOutline::reference(std::size_t at, std::uint64_t index) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const Object object = readBigEndian(bytes + at + index * m_refWidth, m_refWidth);
    if (object >= m_objects) return std::nullopt;
    return object;
}

namespace {

// Where a container's references start and how many entries it has, when the object is of
// `kind` (0xA array, 0xD dictionary) and its references lie inside the object table.
std::optional<ObjectHeader> containerHeader(std::string_view bytes, std::size_t table, unsigned refWidth,
                                            std::size_t at, unsigned kind) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if ((p[at] >> 4) != kind) return std::nullopt;
    auto header = readObjectHeader(p, at, table);
    if (!header) return std::nullopt;
    const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
    if (header->start > table || header->count > (table - header->start) / (perEntry * refWidth)) return std::nullopt;
    return *header;
}

}  // namespace

bool BinaryOutline::keyEquals(Object text, std::string_view key) const {
    auto at = offset(text);
    if (!at) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const unsigned kind = p[*at] >> 4;
    if (kind != 0x5 && kind != 0x6) return false;
    auto header = readObjectHeader(p, *at, m_table);
    const unsigned unitBytes = kind == 0x6 ? 2 : 1;
    if (!header || header->count != key.size() || header->start > m_table ||
        header->count > (m_table - header->start) / unitBytes)
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned unit =
            unitBytes == 1 ? p[header->start + i] : (p[header->start + 2 * i] << 8) | p[header->start + 2 * i + 1];
        if (unit != static_cast<unsigned char>(key[i])) return false;
    }
    return true;
}

std::optional<BinaryOutline::Object> BinaryOutline::valueForKey(Object dictionary, std::string_view key) const {
    auto at = offset(dictionary);
    if (!at) return std::nullopt;
    auto header = containerHeader(m_bytes, m_table, m_refWidth, *at, 0xD);
    if (!header) return std::nullopt;
    std::optional<Object> found;
    for (std::uint64_t i = 0; i < header->count; ++i) {
        auto name = reference(header->start, i);
        if (!name) return std::nullopt;
        if (!keyEquals(*name, key)) continue;
        if (found) return std::nullopt;  // twice
        found = reference(header->start, header->count + i);
        if (!found) return std::nullopt;
    }
    return found;
}

std::optional<std::uint64_t> BinaryOutline::arrayCount(Object array) const {
    auto at = offset(array);
    if (!at) return std::nullopt;
    auto header = containerHeader(m_bytes, m_table, m_refWidth, *at, 0xA);
    if (!header) return std::nullopt;
    return header->count;
}

std::optional<BinaryOutline::Object> BinaryOutline::arrayItem(Object array, std::uint64_t index) const {
    auto at = offset(array);
    if (!at) return std::nullopt;
    auto header = containerHeader(m_bytes, m_table, m_refWidth, *at, 0xA);
    if (!header || index >= header->count) return std::nullopt;
    return reference(header->start, index);
}

std::optional<std::uint64_t> BinaryOutline::uid(Object object) const {
    auto at = offset(object);
    if (!at) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const unsigned kind = p[*at] >> 4;
    if (kind == 0xD) {
        // {"CF$UID": n}, as an XML archive and parse() write a UID.
        auto header = containerHeader(m_bytes, m_table, m_refWidth, *at, 0xD);
        auto value = header && header->count == 1 ? valueForKey(object, "CF$UID") : std::nullopt;
        auto number = value ? offset(*value) : std::nullopt;
        if (!number || (p[*number] >> 4) != 0x1) return std::nullopt;
        const unsigned width = 1u << (p[*number] & 0x0F);
        // Eight bytes with the top bit set read as a negative number, which no reference is.
        if (width > 8 || width > m_table - *number - 1) return std::nullopt;
        const std::uint64_t n = readBigEndian(p + *number + 1, width);
        if (width == 8 && n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return n;
    }
    if (kind != 0x8) return std::nullopt;
    // libplist reads UIDs of one, two, four and eight bytes.
    const unsigned width = (p[*at] & 0x0F) + 1u;
    if ((width != 1 && width != 2 && width != 4 && width != 8) || width > m_table - *at - 1) return std::nullopt;
    return readBigEndian(p + *at + 1, width);
}

}  // namespace platform::plist
