/*
 * Turns JSON values into length-prefixed MessagePack frames and back. Encoding reserves four
 * bytes, appends the values in compact forms and fills in the big-endian body length last. For the
 * way back, FrameReader cuts a byte stream into bodies, and a Decoder walks one body with a single
 * cursor, holding each length against the bytes left and counting values and depth as it builds.
 * decodeMessage reads the envelope this way and sorts it into request, reply or error. The
 * WireTraits decoders accept a value only when it fits their type without loss.
 */
#include "platform/ipc/wire.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

namespace platform::ipc {

std::string_view wireTypeName(WireType type) {
    switch (type) {
        case WireType::Bool:
            return "BOOL";
        case WireType::Int:
            return "Int";
        case WireType::Double:
            return "Double";
        case WireType::String:
            return "String";
        case WireType::Data:
            return "Data";
    }
    return "?";
}

std::optional<bool> WireTraits<bool>::decode(const Json& j) {
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
}

std::optional<std::int64_t> WireTraits<std::int64_t>::decode(const Json& j) {
    // The unsigned test comes first because is_number_integer is true for unsigned values too.
    // From 2^63 on the value does not fit and gives nullopt; a float is refused even when whole,
    // so 3.0 is no Int.
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> WireTraits<double>::decode(const Json& j) {
    if (j.is_number_float()) return j.get<double>();
    // Encoders of some languages write integral doubles as integers; take them when exact.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        // Up to 2^53 every integer has an exact double, while 2^53 + 1 would round to 2^53.
        // Anything beyond the bound is refused, even the integers that happen to be exact.
        if (v > static_cast<std::uint64_t>(kExact)) return std::nullopt;
        return static_cast<double>(v);
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if (v < -kExact || v > kExact) return std::nullopt;
        return static_cast<double>(v);
    }
    return std::nullopt;
}

std::optional<std::string> WireTraits<std::string>::decode(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    const auto& s = j.get_ref<const std::string&>();
    // Decoder copies the bytes of text values unchecked, so invalid UTF-8 in a string argument is
    // caught here.
    if (!isValidUtf8(s)) return std::nullopt;
    return s;
}

std::optional<Data> WireTraits<Data>::decode(const Json& j) {
    if (!j.is_binary()) return std::nullopt;
    const auto& b = j.get_binary();
    // Tested before the copy, so an oversized blob costs no second allocation.
    if (b.size() > kMaxDataBytes) return std::nullopt;
    return Data(b.begin(), b.end());
}

// Builds the request as a value; encodeRequestFrame writes the same keys in the same order
// straight into a frame.
Json requestDocument(std::int64_t id, std::string_view selector, Json args) {
    Json doc = Json::object();
    doc["id"] = id;
    doc["sel"] = std::string(selector);
    doc["args"] = std::move(args);
    return doc;
}

Json replyDocument(std::int64_t id, Json reply) {
    Json doc = Json::object();
    doc["id"] = id;
    doc["reply"] = std::move(reply);
    return doc;
}

Json errorDocument(std::int64_t id, std::string_view message) {
    Json doc = Json::object();
    doc["id"] = id;
    doc["error"] = std::string(message);
    return doc;
}

namespace {

// Most significant byte first: 0x0102 with width 2 shifts by 8, then by 0, giving 01 02. Bits
// above the width are cut off, which putInteger relies on for negative numbers.
void putBigEndian(std::string& out, std::uint64_t v, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// A type byte, then `v` in `width` big-endian bytes.
void putTagged(std::string& out, unsigned char tag, std::uint64_t v, int width) {
    out.push_back(static_cast<char>(tag));
    putBigEndian(out, v, width);
}

// Picks the shortest form: 127 is the single byte 7f, 128 becomes cc 80 and 256 becomes cd 01 00.
void putUnsigned(std::string& out, std::uint64_t v) {
    if (v < 128)
        out.push_back(static_cast<char>(v));
    else if (v <= 0xff)
        putTagged(out, 0xcc, v, 1);
    else if (v <= 0xffff)
        putTagged(out, 0xcd, v, 2);
    else if (v <= 0xffffffffu)
        putTagged(out, 0xce, v, 4);
    else
        putTagged(out, 0xcf, v, 8);
}

// Non-negative values share the unsigned forms. A negative one goes out as the low bytes of its
// two's complement: -32 is the lone byte e0, -33 is d0 df and -200 is d1 ff 38.
void putInteger(std::string& out, std::int64_t v) {
    if (v >= 0) return putUnsigned(out, static_cast<std::uint64_t>(v));
    auto bits = static_cast<std::uint64_t>(v);
    if (v >= -32)
        out.push_back(static_cast<char>(v));
    else if (v >= std::numeric_limits<std::int8_t>::min())
        putTagged(out, 0xd0, bits, 1);
    else if (v >= std::numeric_limits<std::int16_t>::min())
        putTagged(out, 0xd1, bits, 2);
    else if (v >= std::numeric_limits<std::int32_t>::min())
        putTagged(out, 0xd2, bits, 4);
    else
        putTagged(out, 0xd3, bits, 8);
}

// A float 32 when it holds the value exactly, else a float 64.
void putDouble(std::string& out, double v) {
    // The range test comes first because converting a double outside float's range is undefined.
    // NaN fails the comparisons and infinity the range, so both go out as float 64. 0.5 fits a
    // float 32; 0.1 does not survive the round trip and takes the long form.
    if (v >= static_cast<double>(std::numeric_limits<float>::lowest()) &&
        v <= static_cast<double>(std::numeric_limits<float>::max()) &&
        static_cast<double>(static_cast<float>(v)) == v) {
        putTagged(out, 0xca, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
    } else {
        putTagged(out, 0xcb, std::bit_cast<std::uint64_t>(v), 8);
    }
}

// The length counts bytes, not characters. Up to 31 it shares the type byte: a two-byte text
// starts with a0 | 2 = a2, the same head the envelope literals below use for id.
void putString(std::string& out, std::string_view text) {
    std::size_t n = text.size();
    if (n <= 31)
        out.push_back(static_cast<char>(0xa0 | n));
    else if (n <= 0xff)
        putTagged(out, 0xd9, n, 1);
    else if (n <= 0xffff)
        putTagged(out, 0xda, n, 2);
    else
        putTagged(out, 0xdb, n, 4);
    out.append(text);
}

void putBinary(std::string& out, const std::vector<std::uint8_t>& bytes) {
    // Binary has no form with the length inside the type byte, so even an empty blob takes two
    // bytes, c4 00.
    std::size_t n = bytes.size();
    if (n <= 0xff)
        putTagged(out, 0xc4, n, 1);
    else if (n <= 0xffff)
        putTagged(out, 0xc5, n, 2);
    else
        putTagged(out, 0xc6, n, 4);
    out.append(reinterpret_cast<const char*>(bytes.data()), n);
}

// A container head: the fix form below 16 entries, else the 16- or 32-bit count.
void putContainer(std::string& out, unsigned char fix, unsigned char wide16, std::size_t n) {
    // The 32-bit type byte follows the 16-bit one, dc then dd for arrays and de then df for maps,
    // hence wide16 + 1 below. Three elements with fix 0x90 give the single byte 93.
    if (n <= 15)
        out.push_back(static_cast<char>(fix | n));
    else if (n <= 0xffff)
        putTagged(out, wide16, n, 2);
    else
        putTagged(out, static_cast<unsigned char>(wide16 + 1), n, 4);
}

// Room for the length prefix, filled in by finishFrame.
std::string startFrame(std::size_t expected) {
    std::string frame;
    // Only a reservation: a frame that outgrows it still comes out right, at the cost of a
    // reallocation.
    frame.reserve(4 + expected);
    frame.append(4, '\0');
    return frame;
}

// Expects a string from startFrame, whose first four bytes are the placeholder, so the length
// covers the body alone. A body of 300 bytes gives n = 0x12c and the prefix 00 00 01 2c. The limit
// is tested once the body is built, and an oversized one returns an error in place of a frame.
Result<std::string> finishFrame(std::string frame) {
    std::size_t n = frame.size() - 4;
    if (n > kMaxFrameBytes) {
        return makeError("message of " + std::to_string(n) + " bytes exceeds the frame limit of " +
                         std::to_string(kMaxFrameBytes));
    }
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * (3 - i))) & 0xff);
    return frame;
}

// What a value will take on the wire, near enough to reserve the frame once.
std::size_t sizeHint(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return 5 + value.get_ref<const std::string&>().size();
        case Json::value_t::binary:
            return 5 + value.get_binary().size();
        case Json::value_t::array: {
            std::size_t n = 5;
            for (const auto& element : value) n += sizeHint(element);
            return n;
        }
        default:
            // Nine is the largest number: a type byte and eight bytes. Maps are counted as nine
            // too, so a frame holding a large object may still grow while it is written. The fives
            // above are a type byte and a 32-bit length.
            return 9;
    }
}

}  // namespace

// Works depth first: a container's head goes out, then its elements by recursion, map entries as
// key and value in turn. The stored kind decides the form, so a float holding 3.0 goes out as a
// float.
void appendMessagePack(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        // A discarded value is written as nil, so that it still fills its place and the count in
        // the enclosing head stays right.
        case Json::value_t::discarded:
            out.push_back(static_cast<char>(0xc0));
            return;
        case Json::value_t::boolean:
            out.push_back(static_cast<char>(value.get<bool>() ? 0xc3 : 0xc2));
            return;
        case Json::value_t::number_integer:
            return putInteger(out, value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return putUnsigned(out, value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return putDouble(out, value.get<double>());
        case Json::value_t::string:
            return putString(out, value.get_ref<const std::string&>());
        case Json::value_t::binary:
            return putBinary(out, value.get_binary());
        case Json::value_t::array:
            putContainer(out, 0x90, 0xdc, value.size());
            for (const auto& element : value) appendMessagePack(out, element);
            return;
        case Json::value_t::object:
            putContainer(out, 0x80, 0xde, value.size());
            for (const auto& [key, element] : value.items()) {
                putString(out, key);
                appendMessagePack(out, element);
            }
            return;
    }
}

Result<std::string> encodeFrame(const Json& document) {
    std::string frame = startFrame(sizeHint(document));
    appendMessagePack(frame, document);
    return finishFrame(std::move(frame));
}

// Writes the envelope by hand, so args need not be copied into a document first. 83 opens a map of
// three entries. The 24 covers that byte, 12 bytes of keys with their heads, an id of up to nine
// bytes and the one-byte head of a short selector.
Result<std::string> encodeRequestFrame(std::int64_t id, std::string_view selector, const Json& args) {
    std::string frame = startFrame(24 + selector.size() + sizeHint(args));
    frame += "\x83\xa2id";
    putInteger(frame, id);
    frame += "\xa3sel";
    putString(frame, selector);
    // The literal is split because a hex escape swallows every hex digit after it: joined up, the
    // a of args would become part of the number.
    frame +=
        "\xa4"
        "args";
    appendMessagePack(frame, args);
    return finishFrame(std::move(frame));
}

Result<std::string> encodeReplyFrame(std::int64_t id, const Json& reply) {
    std::string frame = startFrame(24 + sizeHint(reply));
    // 82 promises exactly two entries. A key added here must raise that count as well, or the
    // receiver finds trailing bytes.
    frame += "\x82\xa2id";
    putInteger(frame, id);
    frame += "\xa5reply";
    appendMessagePack(frame, reply);
    return finishFrame(std::move(frame));
}

Result<std::string> encodeErrorFrame(std::int64_t id, std::string_view message) {
    std::string frame = startFrame(24 + message.size());
    frame += "\x82\xa2id";
    putInteger(frame, id);
    // Split as for args: e is a hex digit, while the r of reply is not.
    frame +=
        "\xa5"
        "error";
    putString(frame, message);
    return finishFrame(std::move(frame));
}

namespace {

// Reads a big-endian unsigned integer of `width` bytes at `pos`, when that many remain.
std::optional<std::uint64_t> readBigEndian(std::string_view bytes, std::size_t pos, std::size_t width) {
    // Compares with the bytes left instead of adding pos and width, so nothing can overflow; the
    // first test keeps the subtraction from wrapping.
    if (pos > bytes.size() || bytes.size() - pos < width) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[pos + i]);
    return v;
}

// The size of one value's head and of what follows it. The defaults describe a value complete in
// its type byte, such as nil, a boolean or a small integer.
struct Header {
    std::size_t headerBytes = 1;
    std::uint64_t payloadBytes = 0;  // bytes of a scalar's body
    std::uint64_t children = 0;      // elements of a container (map: keys and values)
    bool container = false;
};

// The head of the value at `pos`: how much to skip, or how many children follow.
Result<Header> readHeader(std::string_view bytes, std::size_t pos) {
    // The caller must have checked that pos lies inside bytes.
    auto c = static_cast<unsigned char>(bytes[pos]);
    Header h;
    // For types whose length or count stands in the width bytes after the type byte. A map counts
    // pairs, so its multiplier is 2: de 00 03 gives headerBytes 3 and children 6. With counts of
    // at most 32 bits the product cannot overflow.
    auto sized = [&](std::size_t width, std::uint64_t multiplier, bool container) -> Result<Header> {
        auto n = readBigEndian(bytes, pos + 1, width);
        if (!n) return makeError("truncated MessagePack length");
        h.headerBytes = 1 + width;
        h.container = container;
        if (container)
            h.children = *n * multiplier;
        else
            h.payloadBytes = *n;
        return h;
    };
    if (c <= 0x7f || c >= 0xe0 || c == 0xc0 || c == 0xc2 || c == 0xc3) return h;
    // The comma expressions set the fields and then yield h itself. 82 means two pairs, so four
    // children.
    if (c >= 0x80 && c <= 0x8f) return h.container = true, h.children = 2u * (c & 0x0f), h;
    if (c >= 0x90 && c <= 0x9f) return h.container = true, h.children = c & 0x0f, h;
    if (c >= 0xa0 && c <= 0xbf) return h.payloadBytes = c & 0x1f, h;
    switch (c) {
        case 0xc4:
        case 0xd9:
            return sized(1, 1, false);
        case 0xc5:
        case 0xda:
            return sized(2, 1, false);
        case 0xc6:
        case 0xdb:
            return sized(4, 1, false);
        case 0xca:
            return h.payloadBytes = 4, h;
        case 0xcb:
            return h.payloadBytes = 8, h;
        case 0xcc:
        case 0xd0:
            return h.payloadBytes = 1, h;
        case 0xcd:
        case 0xd1:
            return h.payloadBytes = 2, h;
        case 0xce:
        case 0xd2:
            return h.payloadBytes = 4, h;
        case 0xcf:
        case 0xd3:
            return h.payloadBytes = 8, h;
        case 0xdc:
            return sized(2, 1, true);
        case 0xdd:
            return sized(4, 1, true);
        case 0xde:
            return sized(2, 2, true);
        case 0xdf:
            return sized(4, 2, true);
        default:
            break;
    }
    // 0xc1 is reserved; extension types (0xc7-0xc9, 0xd4-0xd8) have no place in this protocol.
    return makeError("MessagePack type byte " + std::to_string(c) + " is not allowed");
}

}  // namespace

// Checks a document without building it and without recursion: a stack of counters takes the place
// of nested calls. For 92 01 91 02 the counters run 1, then 0 2 at the outer array, 0 1 after the
// 01 and 0 0 1 inside the inner array; each is popped once it reaches zero.
Status checkMessagePackShape(std::string_view bytes, int limit) {
    // remaining[i]: values still to read at nesting level i; level 0 is the single root value.
    std::vector<std::uint64_t> remaining{1};
    std::size_t pos = 0;
    while (!remaining.empty()) {
        if (remaining.back() == 0) {
            remaining.pop_back();
            continue;
        }
        // Counted off before the value is read, because a container pushes its own counter below
        // and back() would then be the wrong one.
        --remaining.back();
        if (pos >= bytes.size()) return makeError("truncated MessagePack document");
        auto header = readHeader(bytes, pos);
        if (!header) return header.error();
        pos += header->headerBytes;
        if (pos > bytes.size()) return makeError("truncated MessagePack document");
        std::size_t left = bytes.size() - pos;
        if (header->container) {
            // Every element takes at least one byte, so a larger count is a lie.
            if (header->children > left) return makeError("MessagePack container longer than its frame");
            // The stack holds the root and one counter per open container, so its size is the
            // level this container would open. With limit 1 a root array passes at size 1, and an
            // array inside it fails at size 2.
            if (static_cast<int>(remaining.size()) > limit) return makeError("MessagePack document nested too deeply");
            remaining.push_back(header->children);
        } else {
            if (header->payloadBytes > left) return makeError("truncated MessagePack value");
            pos += static_cast<std::size_t>(header->payloadBytes);
        }
    }
    if (pos != bytes.size()) return makeError("trailing bytes after the MessagePack document");
    return success();
}

namespace {

// One pass over a MessagePack document, building the values it holds as it goes. Every check of
// checkMessagePackShape is made on the way, and the document may hold at most kMaxMessageValues
// values, so the work is linear in the frame however it is built.
class Decoder {
public:
    // A null abandon means the decode cannot be interrupted. The bytes and the flag are only
    // referred to, so both must outlive the decoder.
    Decoder(std::string_view bytes, const std::atomic<bool>* abandon, DecodeLimits limits = {})
        : m_bytes(bytes), m_abandon(abandon), m_limits(limits) {}

    bool atEnd() const { return m_pos == m_bytes.size(); }

    // A map's entry count; `depth` is the nesting level of the map (1 for the document).
    Result<std::size_t> mapHead(int depth) {
        if (auto counted = count(); !counted) return counted.error();
        auto c = peek();
        if (!c) return makeError("truncated MessagePack document");
        std::uint64_t n;
        if ((*c & 0xf0) == 0x80) {
            n = *c & 0x0f;
            ++m_pos;
        } else if (*c == 0xde || *c == 0xdf) {
            // take wants the type byte included: 1 + 2 bytes for de, 1 + 4 for df.
            auto v = take(1 + (*c == 0xde ? 2 : 4));
            if (!v) return makeError("truncated MessagePack length");
            n = *v;
        } else {
            return makeError("message is not a map");
        }
        // The count is of pairs, so twice as many values follow. The cursor is already behind the
        // head, so only the bytes left for the entries are compared.
        if (auto fits = checkContainer(n * 2, depth); !fits) return fits.error();
        return static_cast<std::size_t>(n);
    }

    // A map key or other text, returned as a view into the frame.
    Result<std::string_view> key() {
        // Keys count toward the value limit too: a map of ten plain pairs uses 21, itself and ten
        // keys and ten values.
        if (auto counted = count(); !counted) return counted.error();
        auto c = peek();
        if (!c) return makeError("truncated MessagePack document");
        std::uint64_t n;
        if ((*c & 0xe0) == 0xa0) {
            n = *c & 0x1f;
            ++m_pos;
        } else if (*c >= 0xd9 && *c <= 0xdb) {
            // The types d9, da and db carry lengths of 1, 2 and 4 bytes: for db the shift is 2, so
            // take gets 1 + 4.
            auto v = take(1 + (std::size_t{1} << (*c - 0xd9)));
            if (!v) return makeError("truncated MessagePack length");
            n = *v;
        } else {
            return makeError("MessagePack map key is not text");
        }
        if (n > m_bytes.size() - m_pos) return makeError("truncated MessagePack value");
        // Neither copied nor checked for UTF-8; the view lasts as long as the frame's bytes do.
        std::string_view text = m_bytes.substr(m_pos, static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
        return text;
    }

    // Whether the next value is text (which key() then reads).
    bool nextIsText() const {
        auto c = peek();
        return c && ((*c & 0xe0) == 0xa0 || (*c >= 0xd9 && *c <= 0xdb));
    }

    // Any value, containers included; `depth` is the nesting level the value would open.
    Status value(Json& out, int depth) {
        // On success the cursor stands just behind the value. On an error out may be half built
        // and the cursor anywhere, so callers give up the whole document.
        if (auto counted = count(); !counted) return counted;
        auto c = peek();
        if (!c) return makeError("truncated MessagePack document");
        unsigned char t = *c;
        if (t <= 0x7f) return ++m_pos, out = static_cast<std::uint64_t>(t), success();
        // The byte is read as signed before widening: e0 becomes -32 and ff becomes -1.
        if (t >= 0xe0) return ++m_pos, out = static_cast<std::int64_t>(static_cast<std::int8_t>(t)), success();
        // The cursor must be past the head before text, array or map runs, since they compare
        // their length with the bytes left from there.
        if ((t & 0xe0) == 0xa0) return ++m_pos, text(out, t & 0x1f);
        if ((t & 0xf0) == 0x90) return ++m_pos, array(out, t & 0x0f, depth);
        if ((t & 0xf0) == 0x80) return ++m_pos, map(out, t & 0x0f, depth);
        auto sized = [&](std::size_t width) -> Result<std::uint64_t> {
            auto v = take(1 + width);
            if (!v) return makeError("truncated MessagePack value");
            return *v;
        };
        switch (t) {
            case 0xc0:
                return ++m_pos, out = nullptr, success();
            case 0xc2:
            case 0xc3:
                return ++m_pos, out = (t == 0xc3), success();
            case 0xcc:
            case 0xcd:
            case 0xce:
            case 0xcf: {
                auto v = sized(std::size_t{1} << (t - 0xcc));
                if (!v) return v.error();
                out = *v;
                return success();
            }
            case 0xd0:
            case 0xd1:
            case 0xd2:
            case 0xd3: {
                int width = 1 << (t - 0xd0);
                auto v = sized(static_cast<std::size_t>(width));
                if (!v) return v.error();
                // Sign-extend from the value's width.
                int unused = 64 - 8 * width;
                // For d0 df, *v is 0xdf and unused is 56: the left shift brings the sign bit to
                // the top and the right shift copies it down, giving -33. For d3 unused is 0 and
                // the value stays as it is.
                out = static_cast<std::int64_t>(*v << unused) >> unused;
                return success();
            }
            case 0xca: {
                auto v = sized(4);
                if (!v) return v.error();
                // Widening a float is exact, so a finite value that putDouble shortened comes back
                // unchanged.
                out = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*v)));
                return success();
            }
            case 0xcb: {
                auto v = sized(8);
                if (!v) return v.error();
                out = std::bit_cast<double>(*v);
                return success();
            }
            case 0xd9:
            case 0xda:
            case 0xdb: {
                auto n = sized(std::size_t{1} << (t - 0xd9));
                if (!n) return n.error();
                return text(out, *n);
            }
            case 0xc4:
            case 0xc5:
            case 0xc6: {
                auto n = sized(std::size_t{1} << (t - 0xc4));
                if (!n) return n.error();
                // Tested before the vector is allocated, so a short frame that claims gigabytes
                // gets an error and no memory.
                if (*n > m_bytes.size() - m_pos) return makeError("truncated MessagePack value");
                const auto* begin = reinterpret_cast<const std::uint8_t*>(m_bytes.data() + m_pos);
                out = Json::binary(std::vector<std::uint8_t>(begin, begin + *n));
                m_pos += static_cast<std::size_t>(*n);
                return success();
            }
            case 0xdc:
            case 0xdd: {
                auto n = sized(t == 0xdc ? 2 : 4);
                if (!n) return n.error();
                return array(out, *n, depth);
            }
            case 0xde:
            case 0xdf: {
                auto n = sized(t == 0xde ? 2 : 4);
                if (!n) return n.error();
                return map(out, *n, depth);
            }
            default:
                break;
        }
        // 0xc1 is reserved; extension types (0xc7-0xc9, 0xd4-0xd8) have no place in this protocol.
        return makeError("MessagePack type byte " + std::to_string(t) + " is not allowed");
    }

private:
    std::optional<unsigned char> peek() const {
        if (m_pos >= m_bytes.size()) return std::nullopt;
        return static_cast<unsigned char>(m_bytes[m_pos]);
    }

    // Skips the type byte and reads the big-endian number in the rest of `width` bytes.
    std::optional<std::uint64_t> take(std::size_t width) {
        // The cursor moves only when all the bytes are there. width includes the type byte:
        // take(3) on cd 01 00 returns 256 and moves by three.
        auto v = readBigEndian(m_bytes, m_pos + 1, width - 1);
        if (v) m_pos += width;
        return v;
    }

    Status count() {
        // Runs before each value or key is read, so the one over the limit is refused before it is
        // built.
        if (++m_values > m_limits.maxValues) {
            return makeError("message holds more than " + std::to_string(m_limits.maxValues) + " values");
        }
        // Looking at the flag once in 64 values keeps the atomic load cheap, while a long decode
        // still ends soon after the flag is set. Relaxed order is enough for a plain stop signal.
        if (m_abandon && (m_values & 63) == 0 && m_abandon->load(std::memory_order_relaxed)) {
            return makeError("decoding abandoned");
        }
        return success();
    }

    // The depth is passed in, not tracked: the root opens level 1 and each container hands depth +
    // 1 to its elements. This test is what bounds the recursion through value, array and map.
    Status checkContainer(std::uint64_t children, int depth) const {
        // Every element takes at least one byte, so a larger count is a lie.
        if (children > m_bytes.size() - m_pos) return makeError("MessagePack container longer than its frame");
        if (depth > m_limits.maxDepth) return makeError("MessagePack document nested too deeply");
        return success();
    }

    Status text(Json& out, std::uint64_t n) {
        if (n > m_bytes.size() - m_pos) return makeError("truncated MessagePack value");
        out = std::string(m_bytes.substr(m_pos, static_cast<std::size_t>(n)));
        m_pos += static_cast<std::size_t>(n);
        return success();
    }

    Status array(Json& out, std::uint64_t n, int depth) {
        if (auto fits = checkContainer(n, depth); !fits) return fits;
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        // An element takes more room in memory than its one byte or more on the wire, so the
        // reservation is capped by the value limit as well as by the check above.
        elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, m_limits.maxValues)));
        for (std::uint64_t i = 0; i < n; ++i) {
            // The element is decoded in place, and the reference stays good because the nested
            // call does not touch this vector.
            if (auto element = value(elements.emplace_back(), depth + 1); !element) return element;
        }
        return success();
    }

    Status map(Json& out, std::uint64_t n, int depth) {
        if (auto fits = checkContainer(n * 2, depth); !fits) return fits;
        out = Json::object();
        auto& entries = out.get_ref<Json::object_t&>();
        // Keyed insertion into the ordered map searches it, so a wide map is appended to and its
        // names kept in a hash set instead: linear however wide the map.
        const bool wide = n > kNarrowMapEntries;
        // Holds views into the frame, which outlasts this call, so the lookup copies no names.
        std::unordered_set<std::string_view> names;
        if (wide) names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, m_limits.maxValues)));
        for (std::uint64_t i = 0; i < n; ++i) {
            auto name = key();
            if (!name) return name.error();
            Json* slot;
            if (!wide) {
                // Finds the name or appends it, so a repeated name takes its last value at its
                // first place: a 1, b 2, a 3 gives a 3, b 2.
                slot = &out[std::string(*name)];
            } else if (names.insert(*name).second) {
                // Appends through the underlying container, past the map's own search; the set has
                // just shown the name to be new. The slot is filled before the next append, which
                // may move the entries.
                slot = &entries.Container::emplace_back(std::string(*name), nullptr).second;
            } else {
                slot = &out[std::string(*name)];  // a repeated name keeps its first place, as above
            }
            if (auto element = value(*slot, depth + 1); !element) return element;
        }
        return success();
    }

    static constexpr std::uint64_t kNarrowMapEntries = 16;

    std::string_view m_bytes;
    std::size_t m_pos = 0;
    std::size_t m_values = 0;
    const std::atomic<bool>* m_abandon;
    DecodeLimits m_limits;
};

}  // namespace

// Takes any single value as the root, not just a map, and cannot be abandoned.
Result<Json> decodeDocument(std::string_view body, DecodeLimits limits) {
    Decoder decoder(body, nullptr, limits);
    Json document;
    if (auto read = decoder.value(document, 1); !read) return read.error();
    if (!decoder.atEnd()) return makeError("trailing bytes after the MessagePack document");
    return document;
}

// Reads the envelope in one pass, with its keys in any order, and decides only afterwards which
// kind of message it is. A repeated field replaces the earlier one. The returned message holds its
// own copy of the text, so it does not depend on the frame.
Result<Message> decodeMessage(std::string_view body, const std::atomic<bool>* abandon) {
    Decoder decoder(body, abandon);
    auto entries = decoder.mapHead(1);
    if (!entries) return entries.error();
    // The envelope's fields, read straight into place; other keys are checked and dropped. Text
    // fields stay views into the frame until the message is built.
    struct TextField {
        bool present = false;
        std::optional<std::string_view> text;  // empty when the value is not text
    };
    // An empty optional means the key did not come; a field sent as nil is present and fails the
    // type checks below.
    std::optional<Json> id, args, reply;
    TextField sel, error;
    Json ignored;
    for (std::size_t i = 0; i < *entries; ++i) {
        auto name = decoder.key();
        if (!name) return name.error();
        TextField* textField = *name == "sel" ? &sel : *name == "error" ? &error : nullptr;
        if (textField) {
            textField->present = true;
            // Drops the text of an earlier field of the same name, so a later one that is not text
            // is refused and not hidden behind the first.
            textField->text.reset();
            if (decoder.nextIsText()) {
                auto text = decoder.key();
                if (!text) return text.error();
                textField->text = *text;
                continue;
            }
        }
        // A sel or error that is not text comes here too and finds no field: its value is decoded
        // and dropped to move the cursor on, and the missing text is reported below.
        std::optional<Json>* field = *name == "id"      ? &id
                                     : *name == "args"  ? &args
                                     : *name == "reply" ? &reply
                                                        : nullptr;
        Json& target = field ? field->emplace() : ignored;
        if (auto read = decoder.value(target, 2); !read) return read.error();
    }
    if (!decoder.atEnd()) return makeError("trailing bytes after the MessagePack document");

    // The id follows the rules of an Int argument, so a float or a number above 2^63 - 1 is no id.
    auto messageId = id ? WireTraits<std::int64_t>::decode(*id) : std::nullopt;
    if (!messageId || *messageId < 0) return makeError("message has no valid id");
    Message m;
    m.id = *messageId;
    // The order of these tests settles mixed messages: one with sel and reply is a request, one
    // with reply and error is a reply.
    if (sel.present) {
        if (!sel.text || !isValidUtf8(*sel.text)) return makeError("selector is not text");
        if (!args || !args->is_array()) return makeError("request has no argument array");
        // Only requests need a positive id; a reply or an error may carry 0.
        if (m.id == 0) return makeError("request id must be positive");
        m.kind = Message::Kind::Request;
        m.selector = std::string(*sel.text);
        m.values = std::move(*args);
        return m;
    }
    if (reply) {
        if (!reply->is_array()) return makeError("reply is not an array");
        m.kind = Message::Kind::Reply;
        m.values = std::move(*reply);
        return m;
    }
    if (error.present) {
        if (!error.text || !isValidUtf8(*error.text)) return makeError("error is not text");
        m.kind = Message::Kind::Error;
        m.error = std::string(*error.text);
        return m;
    }
    return makeError("message is neither a request, a reply nor an error");
}

// May move or free the buffer, so views from nextView must not be used after it. Once a length was
// refused the start of the next frame is unknown, and every later append fails.
Status FrameReader::append(std::string_view bytes) {
    if (m_failed) return makeError("frame stream already failed");
    if (m_offset == m_buffer.size()) {
        // Drained: a buffer grown by a burst of large frames goes back to the heap.
        if (m_buffer.capacity() > kShrinkAboveBytes)
            std::string().swap(m_buffer);
        else
            m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        // Moving the rest down only when at least half is spent keeps the copying in proportion to
        // the input: of 100 bytes with 60 read, 40 are moved; with 30 read, nothing is.
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
    // Refuses an oversized frame as soon as its prefix is in, without waiting for the body. Only
    // the frame next in line is looked at; nextView tests those behind it.
    if (buffered() >= 4) {
        auto n = readBigEndian(m_buffer, m_offset, 4);
        if (*n > kMaxFrameBytes) {
            m_failed = true;
            return makeError("frame of " + std::to_string(*n) + " bytes exceeds the limit of " +
                             std::to_string(kMaxFrameBytes));
        }
    }
    return success();
}

// Returns the next whole body without its prefix, or nullopt when more bytes are needed or the
// stream has failed. A length of zero gives an empty view, which is not the same as nullopt.
std::optional<std::string_view> FrameReader::nextView() {
    if (m_failed || buffered() < 4) return std::nullopt;
    auto n = *readBigEndian(m_buffer, m_offset, 4);
    if (n > kMaxFrameBytes) {
        m_failed = true;
        return std::nullopt;
    }
    // The offset moves only past a whole frame: with a prefix of 5 and 3 body bytes buffered
    // nothing is consumed, and a later append can complete it.
    if (buffered() - 4 < n) return std::nullopt;
    std::string_view body = std::string_view(m_buffer).substr(m_offset + 4, static_cast<std::size_t>(n));
    m_offset += 4 + static_cast<std::size_t>(n);
    return body;
}

// Copies the body, so the result outlives later appends, unlike the view.
std::optional<std::string> FrameReader::next() {
    auto body = nextView();
    if (!body) return std::nullopt;
    return std::string(*body);
}

}  // namespace platform::ipc
