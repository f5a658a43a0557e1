#pragma once
// A real HTTP/1.1 server on a loopback port for the tests and benchmarks of the HTTP backend
// and the updater: scripted answers per path (status, headers, body, a delay before answering,
// silence, a closed connection, a redirect, a body dripped byte by byte), one connection per request, and every request
// recorded with its headers as they arrived. Plain HTTP, or HTTPS with a certificate made at
// test time (makeTestCertificate); loopback only.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voltaro::testing {

class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds delay{0};
        bool silent = false;  // reads the request and never answers
        bool hangUp = false;  // closes the connection without an answer
        // Above zero: the head at once, then the body one byte per interval.
        std::chrono::milliseconds drip{0};
    };
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    struct Certificate {
        std::filesystem::path certificatePem;
        std::filesystem::path privateKeyPem;
    };
    // A fresh self-signed certificate for 127.0.0.1 in `folder` (its key never leaves the
    // folder); none when the openssl tool failed.
    static std::optional<Certificate> makeTestCertificate(const std::filesystem::path& folder);

    // HTTPS with the certificate when one is given.
    explicit LocalHttpServer(std::optional<Certificate> tls = std::nullopt);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // The answers of a path in turn; the last one repeats. Unknown paths answer 404.
    void route(const std::string& path, std::vector<Reply> replies);
    static Reply redirect(std::string location, int status = 302) {
        return Reply{status, "", {{"Location", std::move(location)}}};
    }

    int port() const { return m_port; }
    std::string url(const std::string& path) const;  // http:// or https://
    std::vector<Request> requests() const;
    std::size_t connectionCount() const { return m_connections.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    struct Connection;
    Reply replyFor(const std::string& path);

    void* m_tls = nullptr;  // SSL_CTX
    int m_listenFd = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<std::size_t> m_connections{0};
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Reply>> m_routes;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

}  // namespace voltaro::testing
