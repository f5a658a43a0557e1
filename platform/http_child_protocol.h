#pragma once
// The frames between the application's HTTP transport and its transfer child (VoltaroFetch),
// one transfer per child: the request on the child's standard input, what the transfer did on
// its standard output. docs/fetch-child-format.md is the public description; this header is its
// one implementation. A frame is the helper link's (platform/ipc/wire.h): a 4-byte big-endian
// length and one MessagePack document, decoded with the same bounds.
//
// Decoding checks every field's type and range, so a child that writes anything else fails
// the transfer instead of answering it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http.h"
#include "platform/result.h"

namespace platform::http_child {

// The descriptor of a download's file in the child: the parent made the file.
inline constexpr int kDownloadDescriptor = 3;
// The largest body chunk one frame carries (well under the frame bound).
inline constexpr std::size_t kBodyChunkBytes = 256 * 1024;

enum class Operation { Get, Download };

struct Request {
    Operation operation = Operation::Get;
    HttpRequest http;
};

// Bytes of the final answer's body so far, and the length its header announced (0: none).
struct Progress {
    std::int64_t received = 0;
    std::int64_t expected = 0;
    bool operator==(const Progress&) const = default;
};
// A piece of a get's body, in order, after the transfer succeeded.
struct BodyChunk {
    std::string bytes;
    bool operator==(const BodyChunk&) const = default;
};
// The transfer's last frame when it ended with an answer: its status (absent when it did not
// come over HTTP) and the body's length (a download's: the bytes written into the file).
struct End {
    std::optional<int> status;
    std::int64_t bytes = 0;
    bool operator==(const End&) const = default;
};
// The transfer's last frame when it failed: the error's domain and code (the parent gives it
// its text).
struct Failure {
    std::string domain;
    std::int64_t code = 0;
    bool operator==(const Failure&) const = default;
};
using Event = std::variant<Progress, BodyChunk, End, Failure>;

Result<std::string> encodeRequest(const Request& request);
Result<Request> decodeRequest(std::string_view frameBody);

Result<std::string> encodeEvent(const Event& event);
Result<Event> decodeEvent(std::string_view frameBody);

}  // namespace platform::http_child
