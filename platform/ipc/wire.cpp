#include "platform/ipc/wire.h"

#include <cmath>
#include <limits>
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
    if (!isValidUtf8(s)) return std::nullopt;
    return s;
}

std::optional<Data> WireTraits<Data>::decode(const Json& j) {
    if (!j.is_binary()) return std::nullopt;
    const auto& b = j.get_binary();
    if (b.size() > kMaxDataBytes) return std::nullopt;
    return Data(b.begin(), b.end());
}

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0)
            length = 2, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            length = 3, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            length = 4, code = c & 0x07;
        else
            return false;
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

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

Result<std::string> encodeFrame(const Json& document) {
    std::string body = json::toMessagePack(document);
    if (body.size() > kMaxFrameBytes) {
        return makeError("message of " + std::to_string(body.size()) + " bytes exceeds the frame limit of " +
                         std::to_string(kMaxFrameBytes));
    }
    std::string frame;
    frame.reserve(4 + body.size());
    auto n = static_cast<std::uint32_t>(body.size());
    frame.push_back(static_cast<char>(n >> 24));
    frame.push_back(static_cast<char>(n >> 16));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
    frame += body;
    return frame;
}

namespace {

// Reads a big-endian unsigned integer of `width` bytes at `pos`, when that many remain.
std::optional<std::uint64_t> readBigEndian(std::string_view bytes, std::size_t pos, std::size_t width) {
    if (pos > bytes.size() || bytes.size() - pos < width) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[pos + i]);
    return v;
}

struct Header {
    std::size_t headerBytes = 1;
    std::uint64_t payloadBytes = 0;  // bytes of a scalar's body
    std::uint64_t children = 0;      // elements of a container (map: keys and values)
    bool container = false;
};

// The head of the value at `pos`: how much to skip, or how many children follow.
Result<Header> readHeader(std::string_view bytes, std::size_t pos) {
    auto c = static_cast<unsigned char>(bytes[pos]);
    Header h;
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

Status checkMessagePackShape(std::string_view bytes, int limit) {
    // remaining[i]: values still to read at nesting level i; level 0 is the single root value.
    std::vector<std::uint64_t> remaining{1};
    std::size_t pos = 0;
    while (!remaining.empty()) {
        if (remaining.back() == 0) {
            remaining.pop_back();
            continue;
        }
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

std::optional<std::int64_t> messageId(const Json& doc) {
    auto it = doc.find("id");
    if (it == doc.end()) return std::nullopt;
    return WireTraits<std::int64_t>::decode(*it);
}

}  // namespace

Result<Message> decodeMessage(std::string_view body) {
    if (auto shape = checkMessagePackShape(body); !shape) return shape.error();
    auto doc = json::fromMessagePack(body);
    if (!doc) return doc.error();
    if (!doc->is_object()) return makeError("message is not a map");
    auto id = messageId(*doc);
    if (!id || *id < 0) return makeError("message has no valid id");

    Message m;
    m.id = *id;
    if (auto sel = doc->find("sel"); sel != doc->end()) {
        auto args = doc->find("args");
        if (!sel->is_string() || !isValidUtf8(sel->get_ref<const std::string&>()))
            return makeError("selector is not text");
        if (args == doc->end() || !args->is_array()) return makeError("request has no argument array");
        if (m.id == 0) return makeError("request id must be positive");
        m.kind = Message::Kind::Request;
        m.selector = sel->get<std::string>();
        m.values = std::move(*args);
        return m;
    }
    if (auto reply = doc->find("reply"); reply != doc->end()) {
        if (!reply->is_array()) return makeError("reply is not an array");
        m.kind = Message::Kind::Reply;
        m.values = std::move(*reply);
        return m;
    }
    if (auto error = doc->find("error"); error != doc->end()) {
        if (!error->is_string() || !isValidUtf8(error->get_ref<const std::string&>()))
            return makeError("error is not text");
        m.kind = Message::Kind::Error;
        m.error = error->get<std::string>();
        return m;
    }
    return makeError("message is neither a request, a reply nor an error");
}

Status FrameReader::append(std::string_view bytes) {
    if (m_failed) return makeError("frame stream already failed");
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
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

std::optional<std::string> FrameReader::next() {
    if (m_failed || buffered() < 4) return std::nullopt;
    auto n = *readBigEndian(m_buffer, m_offset, 4);
    if (n > kMaxFrameBytes) {
        m_failed = true;
        return std::nullopt;
    }
    if (buffered() - 4 < n) return std::nullopt;
    std::string body = m_buffer.substr(m_offset + 4, static_cast<std::size_t>(n));
    m_offset += 4 + static_cast<std::size_t>(n);
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return body;
}

}  // namespace platform::ipc
