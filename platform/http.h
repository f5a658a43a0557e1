#pragma once
// HTTP: one GET with headers and an idle time-out, as the platform's URL loader offers it.
// Nothing is cached and nothing is read from a cache. The answer is a status with its body,
// or an error value of the URL-loading domain (NSURLErrorDomain codes, Chinese descriptions
// from one table). Completions run on the main queue, never inside the call.
//
// Transport policy, checked by every backend before a connection is made: https only; plain
// http is allowed to a loopback host alone (tests and the sandbox), and a redirect is followed
// only to an https address, at most kMaxRedirects hops. A body larger than the request's bound
// ends the transfer, and so does the whole-transfer deadline when the request sets one. A
// transfer that fails after a successful status (a body that cannot be decoded, a lost
// connection) is an error, never a shorter body.
//
// A download writes the body straight into a new file (created exclusively, 0600, never
// through a link) and reports progress as it goes; the file is removed when the transfer fails
// or answers outside 200...299.
//
// Backends: the Qt Network one (platform/qt/qt_http_transport.h), which the application runs in
// a child process per transfer (platform/http_child_transport.h); tests script their own over
// this interface or run the real backends against tests/support's server.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/clock.h"

namespace platform {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr int kMaxRedirects = 5;

// An error value with the fields callers decide on: its domain, its code and the text shown
// (Chinese, never a path or the platform's English), and the detail that only the log keeps.
struct NetworkError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    std::string detail = {};
    bool operator==(const NetworkError&) const = default;
};

// The description, then the detail in brackets when there is one: the text of a log line.
std::string logText(const NetworkError& error);

namespace URLErrorCode {
inline constexpr std::int64_t Cancelled = -999;
inline constexpr std::int64_t BadURL = -1000;
inline constexpr std::int64_t TimedOut = -1001;
inline constexpr std::int64_t UnsupportedURL = -1002;
inline constexpr std::int64_t CannotFindHost = -1003;
inline constexpr std::int64_t CannotConnectToHost = -1004;
inline constexpr std::int64_t NetworkConnectionLost = -1005;
inline constexpr std::int64_t DNSLookupFailed = -1006;
inline constexpr std::int64_t HTTPTooManyRedirects = -1007;
inline constexpr std::int64_t CannotDecodeContentData = -1016;
inline constexpr std::int64_t NotConnectedToInternet = -1009;
inline constexpr std::int64_t SecureConnectionRequired = -1022;
inline constexpr std::int64_t DataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t SecureConnectionFailed = -1200;
inline constexpr std::int64_t Unknown = -1;
}  // namespace URLErrorCode

// The URL-loading error with its description from the one table.
NetworkError urlError(std::int64_t code);

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Longest silence of the transfer before it fails with a time-out.
    Duration idleTimeout = std::chrono::seconds(60);
    // Longest whole transfer; none: bounded by the idle time-out alone.
    std::optional<Duration> totalTimeout;
    std::int64_t maxBodyBytes = 16 << 20;
};

struct HttpResponse {
    // Absent when the answer did not come over HTTP.
    std::optional<int> statusCode;
    std::string body;
    bool operator==(const HttpResponse&) const = default;
};

using HttpResult = std::variant<HttpResponse, NetworkError>;

struct DownloadResponse {
    std::optional<int> statusCode;
    std::int64_t bytes = 0;
    bool operator==(const DownloadResponse&) const = default;
};
using DownloadResult = std::variant<DownloadResponse, NetworkError>;
// Bytes written so far and the total the server announced (0 when it announced none).
using DownloadProgress = std::function<void(std::int64_t written, std::int64_t expected)>;

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual void get(HttpRequest request, std::function<void(HttpResult)> completion) = 0;
    // The base form fetches the body with get() and then writes it, so a scripted transport
    // downloads too; a backend that can stream overrides it.
    virtual void download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                          std::function<void(DownloadResult)> completion);
};

// Opens `destination` as a new file for the download: exclusive, 0600, not through a link.
// Returns the descriptor or -1 with errno set.
int createDownloadFile(const std::filesystem::path& destination);
// The file error of a download as an error value (the POSIX domain; the file and errno's text
// as its detail).
NetworkError fileError(int error, const std::filesystem::path& path);

// The transport policy for a first address: none when it may be loaded, else the error.
std::optional<NetworkError> checkTransportPolicy(const std::string& url);
// The same for a redirect target: https only.
std::optional<NetworkError> checkRedirectPolicy(const std::string& url);

}  // namespace platform
