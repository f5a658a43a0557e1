/*
 * Turns a transfer's request and its events into frames and back, with no state kept between
 * calls. The encoders build a map and return a whole frame, ready to write to a stream; they do
 * not check what they are given. The decoders take a frame's body without its length, pass it
 * through decodeMap, then test each field they use and return an error at the first that does not
 * fit. Each frame is judged alone, so the order of events and the total body length are for the
 * reader of the stream to check, as ChildRun does.
 */
#include "platform/http_child_protocol.h"

#include <chrono>

#include "platform/ipc/wire.h"
#include "platform/utf8.h"

namespace platform::http_child {

namespace {

using Json = ipc::Json;

// Request and event documents are small maps of a few values; a body chunk is one of them.
constexpr ipc::DecodeLimits kLimits{.maxValues = 256, .maxDepth = 4};
// A full list comes to at most 192 values (64 pairs and their 128 strings), which leaves room
// under kLimits.maxValues for the other fields.
constexpr std::size_t kMaxHeaders = 64;

// The cast cuts toward zero: 1.5 ms becomes 1, and a span under 1 ms becomes 0, which
// decodeRequest refuses for either time-out.
std::int64_t milliseconds(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The type test must come first, since get_ref throws on a value that is not a string.
bool isText(const Json& value) {
    return value.is_string() && isValidUtf8(value.get_ref<const std::string&>());
}

// A header name or value that cannot end its line or the head early.
bool isHeaderText(const Json& value) {
    // The zero byte needs its own search, because a set given as a C string ends at its first zero
    // byte.
    return isText(value) && value.get_ref<const std::string&>().find_first_of("\r\n", 0) == std::string::npos &&
           value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

// None when the key is absent, the value is not an integer (5.0 is refused too) or it lies below
// `least`. An upper bound is left to the caller.
std::optional<std::int64_t> integer(const Json& object, const char* key, std::int64_t least) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < least) return std::nullopt;
    return value;
}

Result<Json> decodeMap(std::string_view frameBody) {
    auto document = ipc::decodeDocument(frameBody, kLimits);
    if (!document) return document.error();
    if (!document->is_object()) return makeError("the frame is not a map");
    return document;
}

// The one key of an event document and its value.
Result<std::pair<std::string, Json>> singleEntry(const Json& document) {
    // Refuses the empty map, which has no first entry to read, and a map such as one with both
    // "progress" and "end", which would be two events in one frame.
    if (document.size() != 1) return makeError("an event has one key");
    return std::pair(document.begin().key(), document.begin().value());
}

}  // namespace

Result<std::string> encodeRequest(const Request& request) {
    Json document = Json::object();
    document["op"] = request.operation == Operation::Get ? "get" : "download";
    document["url"] = request.http.url;
    Json headers = Json::array();
    for (const auto& [name, value] : request.http.headers) headers.push_back(Json::array({name, value}));
    document["headers"] = std::move(headers);
    document["idleMs"] = milliseconds(request.http.idleTimeout);
    // A missing key is how "no total time-out" travels; the decoder does not accept 0 for it.
    if (request.http.totalTimeout) document["totalMs"] = milliseconds(*request.http.totalTimeout);
    document["maxBytes"] = request.http.maxBodyBytes;
    return ipc::encodeFrame(document);
}

// Keys it does not know are ignored. The address is only tested as text here; the parent runs
// checkTransportPolicy before it frames a request.
Result<Request> decodeRequest(std::string_view frameBody) {
    auto document = decodeMap(frameBody);
    if (!document) return document.error();
    Request request;
    const auto op = document->find("op");
    if (op == document->end() || !(*op == "get" || *op == "download")) return makeError("unknown operation");
    request.operation = *op == "get" ? Operation::Get : Operation::Download;
    const auto url = document->find("url");
    if (url == document->end() || !isText(*url)) return makeError("the address is not text");
    request.http.url = url->get<std::string>();
    const auto headers = document->find("headers");
    if (headers == document->end() || !headers->is_array() || headers->size() > kMaxHeaders)
        return makeError("the headers are not a list");
    for (const auto& header : *headers) {
        if (!header.is_array() || header.size() != 2 || !isHeaderText(header[0]) || !isHeaderText(header[1]))
            return makeError("a header is not a name and a value");
        request.http.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
    }
    // An idle time-out of 0 is refused, while a body bound of 0 is valid.
    const auto idle = integer(*document, "idleMs", 1);
    const auto maxBytes = integer(*document, "maxBytes", 0);
    if (!idle || !maxBytes) return makeError("the time-out or the bound is missing");
    request.http.idleTimeout = std::chrono::milliseconds(*idle);
    request.http.maxBodyBytes = *maxBytes;
    // Presence is tested apart from validity, so a malformed total fails the request instead of
    // passing for none.
    if (document->contains("totalMs")) {
        const auto total = integer(*document, "totalMs", 1);
        if (!total) return makeError("the total time-out is not a duration");
        request.http.totalTimeout = std::chrono::milliseconds(*total);
    }
    return request;
}

Result<std::string> encodeEvent(const Event& event) {
    Json document = Json::object();
    if (const auto* progress = std::get_if<Progress>(&event)) {
        document["progress"] = Json::array({progress->received, progress->expected});
    } else if (const auto* chunk = std::get_if<BodyChunk>(&event)) {
        // Binary rather than a string, so a body in any encoding passes unchanged. The caller
        // splits the body: decodeEvent refuses a chunk above kBodyChunkBytes.
        document["body"] = Json::binary(Data(chunk->bytes.begin(), chunk->bytes.end()));
    } else if (const auto* end = std::get_if<End>(&event)) {
        Json fields = Json::object();
        if (end->status) fields["status"] = *end->status;
        fields["bytes"] = end->bytes;
        document["end"] = std::move(fields);
    } else {
        const auto& failure = std::get<Failure>(event);
        document["error"] = Json{{"domain", failure.domain}, {"code", failure.code}};
    }
    return ipc::encodeFrame(document);
}

Result<Event> decodeEvent(std::string_view frameBody) {
    auto document = decodeMap(frameBody);
    if (!document) return document.error();
    auto entry = singleEntry(*document);
    if (!entry) return entry.error();
    const auto& [key, value] = *entry;
    if (key == "progress") {
        // The counts are not compared with each other: [5, 0] is valid, as 0 stands for no
        // announced length.
        if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() || !value[1].is_number_integer() ||
            value[0].get<std::int64_t>() < 0 || value[1].get<std::int64_t>() < 0)
            return makeError("progress is not two counts");
        return Event(Progress{value[0].get<std::int64_t>(), value[1].get<std::int64_t>()});
    }
    if (key == "body") {
        if (!value.is_binary() || value.get_binary().size() > kBodyChunkBytes)
            return makeError("a body chunk is not bytes");
        const auto& bytes = value.get_binary();
        return Event(BodyChunk{std::string(bytes.begin(), bytes.end())});
    }
    if (key == "end") {
        if (!value.is_object()) return makeError("the end is not a map");
        const auto bytes = integer(value, "bytes", 0);
        if (!bytes) return makeError("the end has no length");
        End end{std::nullopt, *bytes};
        if (value.contains("status")) {
            // Accepts 100 to 999. A bad status must fail rather than be dropped, because the
            // parent's isSuccess counts an absent one as success.
            const auto status = integer(value, "status", 100);
            if (!status || *status > 999) return makeError("the status is not an HTTP status");
            end.status = static_cast<int>(*status);
        }
        return Event(end);
    }
    if (key == "error") {
        // The end iterator stands in when the value is not a map, and the next test then refuses
        // it before the iterator is used.
        const auto domain = value.is_object() ? value.find("domain") : value.end();
        if (!value.is_object() || domain == value.end() || !isText(*domain))
            return makeError("the error has no domain");
        // No lower bound, since URL-loading codes are negative, such as -1001 for a time-out.
        const auto code = integer(value, "code", INT64_MIN);
        if (!code) return makeError("the error has no code");
        return Event(Failure{domain->get<std::string>(), *code});
    }
    return makeError("unknown event");
}

}  // namespace platform::http_child
