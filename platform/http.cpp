/*
 * Holds the backend-independent part of HTTP: the error table, the address policy and a download
 * built on get(). The policy checks split an address into lower-case scheme and host and return
 * either nothing, meaning it may be loaded, or the error to report. The basic download waits for
 * the complete body in memory, creates the destination exclusively and writes it there, calling
 * the completion once for the answer it receives.
 */
#include "platform/http.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

struct ErrorText {
    std::int64_t code;
    const char* description;
};

// The URL loader's own descriptions, chosen once; every backend maps onto these codes.
constexpr std::array kErrorTexts{
    ErrorText{URLErrorCode::Cancelled, "已取消"},
    ErrorText{URLErrorCode::BadURL, "URL 无效。"},
    ErrorText{URLErrorCode::TimedOut, "请求超时。"},
    ErrorText{URLErrorCode::UnsupportedURL, "不支持的 URL。"},
    ErrorText{URLErrorCode::CannotFindHost, "未能找到使用指定主机名的服务器。"},
    ErrorText{URLErrorCode::CannotConnectToHost, "未能连接到服务器。"},
    ErrorText{URLErrorCode::NetworkConnectionLost, "网络连接已中断。"},
    ErrorText{URLErrorCode::DNSLookupFailed, "DNS 查询失败。"},
    ErrorText{URLErrorCode::HTTPTooManyRedirects, "重定向次数过多。"},
    ErrorText{URLErrorCode::CannotDecodeContentData, "无法解码内容数据。"},
    ErrorText{URLErrorCode::NotConnectedToInternet, "似乎已断开与互联网的连接。"},
    ErrorText{URLErrorCode::SecureConnectionRequired, "此资源须通过安全连接（HTTPS）载入。"},
    ErrorText{URLErrorCode::DataLengthExceedsMaximum, "资源超过最大大小。"},
    ErrorText{URLErrorCode::SecureConnectionFailed, "发生了 SSL 错误，无法建立与该服务器的安全连接。"},
    ErrorText{URLErrorCode::Unknown, "未知错误。"},
};

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: tolower() is undefined for negative values other than
    // EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Extracts just what the policy needs; port, path and query are dropped. A missing "://", an empty
// scheme, an unclosed bracket or an empty host gives none, which callers report as BadURL.
std::optional<UrlParts> splitUrl(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UrlParts parts{lower(url.substr(0, colon)), {}};
    auto rest = url.substr(colon + 3);
    auto authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay and the port goes: "[::1]:8080" becomes "[::1]", the form
        // isLoopbackHost() compares with.
        parts.host = lower(authority.substr(0, close + 1));
    } else {
        parts.host = lower(authority.substr(0, std::min(authority.find(':'), authority.size())));
    }
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    // Digits and dots only, so a DNS name such as "127.example.com" is refused at its first
    // letter.
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return dots == 3;
}

}  // namespace

NetworkError urlError(std::int64_t code) {
    for (const auto& entry : kErrorTexts)
        if (entry.code == code) return {kURLErrorDomain, code, entry.description};
    // A code outside the table keeps its number and gets the general description.
    return {kURLErrorDomain, code, "未知错误。"};
}

std::optional<NetworkError> checkTransportPolicy(const std::string& url) {
    auto parts = splitUrl(url);
    if (!parts) return urlError(URLErrorCode::BadURL);
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http")
        return isLoopbackHost(parts->host) ? std::nullopt
                                           : std::optional(urlError(URLErrorCode::SecureConnectionRequired));
    return urlError(URLErrorCode::UnsupportedURL);
}

std::optional<NetworkError> checkRedirectPolicy(const std::string& url) {
    auto parts = splitUrl(url);
    if (!parts) return urlError(URLErrorCode::BadURL);
    // Stricter than the first address: even a loopback host is refused over plain http here.
    if (parts->scheme != "https") return urlError(URLErrorCode::SecureConnectionRequired);
    return std::nullopt;
}

int createDownloadFile(const std::filesystem::path& destination) {
    // O_EXCL makes an existing file or link at the path an error, so nothing already there is
    // overwritten.
    return ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

NetworkError fileError(int error, const std::filesystem::path& path) {
    return {"NSPOSIXErrorDomain", error, "无法写入下载的文件。", path.string() + ": " + std::strerror(error)};
}

std::string logText(const NetworkError& error) {
    return error.detail.empty() ? error.description : error.description + "（" + error.detail + "）";
}

void HttpTransport::download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                             std::function<void(DownloadResult)> completion) {
    get(std::move(request), [destination = std::move(destination), progress = std::move(progress),
                             completion = std::move(completion)](HttpResult answer) {
        if (auto* error = std::get_if<NetworkError>(&answer)) return completion(*error);
        auto& response = std::get<HttpResponse>(answer);
        const auto size = static_cast<std::int64_t>(response.body.size());
        // A status outside 200 to 299 is passed on as a response with 0 bytes, not as an error,
        // and no file is created. An absent status counts as success.
        if (response.statusCode && (*response.statusCode < 200 || *response.statusCode >= 300))
            return completion(DownloadResponse{response.statusCode, 0});
        const int fd = createDownloadFile(destination);
        // Nothing is unlinked here: when creation fails, whatever is at the path is not this
        // download's file.
        if (fd < 0) return completion(fileError(errno, destination));
        std::size_t done = 0;
        while (done < response.body.size()) {
            const ssize_t n = ::write(fd, response.body.data() + done, response.body.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // errno is saved first, since close() and unlink() may change it.
                const int error = errno;
                ::close(fd);
                ::unlink(destination.c_str());
                return completion(fileError(error, destination));
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // Progress comes once, after the whole body is written, with both numbers equal to its
        // size.
        if (progress) progress(size, size);
        completion(DownloadResponse{response.statusCode, size});
    });
}

}  // namespace platform
