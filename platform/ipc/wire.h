#pragma once
// The helper link's wire: frames, message envelopes and the five value types that cross it.
// docs/helper-wire-format.md is the public description; this header is its one implementation.
// A frame is a 4-byte big-endian length and one MessagePack document. The envelopes are written
// and read directly, field by field, with no document tree around the values. Decoding never
// trusts the peer: the length, the nesting depth and the number of values are bounded, so a
// decode takes time linear in the frame and stops early at the first fault, and a frame that
// fails any check is reported so that its connection, and nothing else, is closed.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/utf8.h"
#include "platform/value.h"

namespace platform::ipc {

using Json = json::Json;

// The largest Data value one argument or reply parameter may carry.
inline constexpr std::size_t kMaxDataBytes = 1024 * 1024;
// The largest frame body: one Data value of kMaxDataBytes plus room for its envelope (id,
// selector, other arguments). Longer frames close the connection.
inline constexpr std::size_t kMaxFrameBytes = kMaxDataBytes + 64 * 1024;
// No message of the protocol nests deeper than 3 (envelope map, argument array, value).
inline constexpr int kMaxNestingDepth = 8;
// No message of the protocol holds more than a dozen values (map keys count); a frame with more
// is refused as soon as its decoding reaches this many.
inline constexpr std::size_t kMaxMessageValues = 1024;

// The types a method argument or reply parameter may have.
enum class WireType { Bool, Int, Double, String, Data };
std::string_view wireTypeName(WireType type);

template <class T>
struct WireTraits;

template <>
struct WireTraits<bool> {
    static constexpr WireType type = WireType::Bool;
    static Json encode(bool v) { return v; }
    static std::optional<bool> decode(const Json& j);
};
template <>
struct WireTraits<std::int64_t> {
    static constexpr WireType type = WireType::Int;
    static Json encode(std::int64_t v) { return v; }
    static std::optional<std::int64_t> decode(const Json& j);
};
template <>
struct WireTraits<double> {
    static constexpr WireType type = WireType::Double;
    static Json encode(double v) { return v; }
    static std::optional<double> decode(const Json& j);
};
template <>
struct WireTraits<std::string> {
    static constexpr WireType type = WireType::String;
    static Json encode(const std::string& v) { return v; }
    static std::optional<std::string> decode(const Json& j);
};
template <>
struct WireTraits<Data> {
    static constexpr WireType type = WireType::Data;
    static Json encode(const Data& v) { return Json::binary(v); }
    static std::optional<Data> decode(const Json& j);
};

// An argument that a caller may leave out, at the end of a method's arguments only: a sender
// leaves an absent one off the array, and a receiver reads a missing one as absent. An older
// peer that knows the method without it keeps working.
template <class T>
struct WireTraits<std::optional<T>> {
    static constexpr WireType type = WireTraits<T>::type;
    static Json encode(const std::optional<T>& v) { return WireTraits<T>::encode(*v); }
    static std::optional<std::optional<T>> decode(const Json& j) {
        auto value = WireTraits<T>::decode(j);
        if (!value) return std::nullopt;
        return std::optional<T>(std::move(*value));
    }
};
template <class T>
inline constexpr bool isOptionalArgument = false;
template <class T>
inline constexpr bool isOptionalArgument<std::optional<T>> = true;

using platform::isValidUtf8;

// One decoded message. A request has a selector and arguments, a reply its parameters, an
// error its text; id 0 is the helper's refusal of the whole connection.
struct Message {
    enum class Kind { Request, Reply, Error };
    Kind kind = Kind::Request;
    std::int64_t id = 0;
    std::string selector;
    Json values = Json::array();  // the request's "args" or the reply's "reply"
    std::string error;
};

Json requestDocument(std::int64_t id, std::string_view selector, Json args);
Json replyDocument(std::int64_t id, Json reply);
Json errorDocument(std::int64_t id, std::string_view message);

// The frame (length prefix included) of one document; fails when it exceeds kMaxFrameBytes.
Result<std::string> encodeFrame(const Json& document);

// The frames of the three envelopes, written straight from their fields (the same bytes as
// encodeFrame of requestDocument(), replyDocument() and errorDocument()).
Result<std::string> encodeRequestFrame(std::int64_t id, std::string_view selector, const Json& args);
Result<std::string> encodeReplyFrame(std::int64_t id, const Json& reply);
Result<std::string> encodeErrorFrame(std::int64_t id, std::string_view message);

// Appends the MessagePack form of `value` (as json::toMessagePack writes it).
void appendMessagePack(std::string& out, const Json& value);

// Depth of the MessagePack document in `bytes`, walked iteratively; fails on a truncated or
// malformed document, trailing bytes, or a depth above `limit`.
Status checkMessagePackShape(std::string_view bytes, int limit = kMaxNestingDepth);

// The bounds of decodeDocument(): values in the document (map keys count) and nesting depth.
struct DecodeLimits {
    std::size_t maxValues = kMaxMessageValues;
    int maxDepth = kMaxNestingDepth;
};

// Decodes one MessagePack document of any shape into a tree, in one pass with every check of
// checkMessagePackShape and at most `limits.maxValues` values: linear in the bytes, wide maps
// included (as json::fromMessagePack is not).
Result<Json> decodeDocument(std::string_view body, DecodeLimits limits = {});

// Decodes and validates one frame body into a Message, in one pass over the bytes. A decode
// gives up once `abandon` (when given) reads true, so a closing connection need not wait for it.
Result<Message> decodeMessage(std::string_view body, const std::atomic<bool>* abandon = nullptr);

// Collects frames from a byte stream that may split them anywhere.
class FrameReader {
public:
    // Appends received bytes; fails (and stays failed) when a frame announces a length above
    // kMaxFrameBytes, so the caller can close before buffering it.
    Status append(std::string_view bytes);
    // The next complete frame body, if one is buffered.
    std::optional<std::string> next();
    // The same without a copy: the view stays valid until the next call of append() or next*().
    std::optional<std::string_view> nextView();
    std::size_t buffered() const { return m_buffer.size() - m_offset; }
    // True once an oversized frame was announced; the stream cannot be resynchronised.
    bool failed() const { return m_failed; }

private:
    // A drained buffer larger than this is released rather than kept for the next burst.
    static constexpr std::size_t kShrinkAboveBytes = 256 * 1024;
    std::string m_buffer;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

}  // namespace platform::ipc
