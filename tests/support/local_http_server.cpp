/*
 * Answers HTTP requests on a loopback socket from scripted replies, with one thread accepting and
 * a further thread for each connection. A connection carries a single request: its head is read
 * and parsed, recorded, matched to a reply by path, and answered before the socket closes. The
 * routes, the recorded requests and the list of threads share one mutex, which is not held while a
 * socket is read or written. A pipe that nobody writes to is the stop signal: the destructor
 * closes its write end, the waiting threads see that in poll, and only after they are joined are
 * the descriptors and the TLS context released.
 */
#include "tests/support/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>

namespace voltaro::testing {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Waits for fd to be readable or the wake pipe to close; false on wake.
bool waitReadable(int fd, int wake, int timeoutMs = -1) {
    // The request is for POLLIN, but poll also reports a hang-up unasked. That is what closing the
    // pipe's write end causes, so any event on the wake descriptor counts as a stop, and it wins
    // over data waiting on fd.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, timeoutMs);
    if (n <= 0) return false;
    if (fds[1].revents) return false;
    return fds[0].revents != 0;
}

// Cuts spaces and carriage returns from the end but only spaces from the start, so " text/html \r"
// becomes "text/html" and a blank value becomes empty.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    std::size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? "" : s.substr(start);
}

}  // namespace

// One accepted connection, plain or through TLS.
struct LocalHttpServer::Connection {
    // Borrowed: the thread that runs serve() closes it afterwards, so the destructor can still
    // send the TLS shutdown over an open socket.
    int fd;
    SSL* ssl = nullptr;
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }
    long read(char* buffer, std::size_t size) {
        if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    }
    // TLS may already have decrypted bytes that the last read had no room for. The socket then
    // shows nothing to poll, so serve() asks here before it waits.
    bool pending() const { return ssl && SSL_pending(ssl) > 0; }
    void writeAll(const std::string& data) { send(data); }
    bool send(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // Either call may take only part of the data, so the loop goes on from what was sent.
            // MSG_NOSIGNAL turns a plain client that has gone into an error return instead of a
            // SIGPIPE that would end the test program.
            long n = ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                         : ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

std::optional<LocalHttpServer::Certificate> LocalHttpServer::makeTestCertificate(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    Certificate made{folder / "cert.pem", folder / "key.pem"};
    // The address is also given as a subject alternative name, because TLS clients check an IP
    // address against that entry and not against the common name.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        made.privateKeyPem.string() + "' -out '" + made.certificatePem.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return made;
}

LocalHttpServer::LocalHttpServer(std::optional<Certificate> tls) {
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // m_tls is set only when both files have loaded. It then decides the scheme in url() and
        // whether serve() starts with a handshake.
        if (context && SSL_CTX_use_certificate_file(context, tls->certificatePem.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(context, tls->privateKeyPem.c_str(), SSL_FILETYPE_PEM) == 1)
            m_tls = context;
        else if (context)
            SSL_CTX_free(context);
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers in parallel tests do not collide;
    // getsockname reads the choice back for url().
    address.sin_port = 0;
    int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(m_listenFd, 64) == 0) {
        socklen_t length = sizeof address;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
    // Started last, because the loop uses the listening socket and the wake pipe from its first
    // step.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
    // Closing the write end wakes every waiting thread at once.
    ::close(m_wake[1]);
    m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        // With the accept thread joined, no more threads can be added. They are moved out so that
        // the joins run without the mutex, which a serving thread may still need to record its
        // request or fetch its reply.
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& t : threads) t.join();
    ::close(m_wake[0]);
    ::close(m_listenFd);
    if (m_tls) SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

void LocalHttpServer::route(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(replies);
}

std::string LocalHttpServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

LocalHttpServer::Reply LocalHttpServer::replyFor(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = m_routes.find(path);
    if (it == m_routes.end() || it->second.empty()) return Reply{404, "not found"};
    Reply reply = it->second.front();
    // Drops a used reply unless it is the last: a route of 503 then 200 answers the first request
    // with 503 and each later one with 200.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return reply;
}

void LocalHttpServer::acceptLoop() {
    while (waitReadable(m_listenFd, m_wake[0])) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before any handshake or request, so the count can exceed the number of recorded
        // requests.
        ++m_connections;
        std::lock_guard lock(m_mutex);
        m_threads.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void LocalHttpServer::serve(int fd) {
    Connection connection{fd};
    if (m_tls) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(m_tls));
        SSL_set_fd(connection.ssl, fd);
        if (SSL_accept(connection.ssl) != 1) return;  // a client that refused the certificate
    }
    std::string received;
    char buffer[4096];
    // Reads up to the blank line that ends the head. A request body is not waited for, and
    // whatever part of it arrived along with the head is ignored.
    while (received.find("\r\n\r\n") == std::string::npos) {
        if (!connection.pending() && !waitReadable(fd, m_wake[0])) return;
        auto n = connection.read(buffer, sizeof buffer);
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::size_t lineEnd = received.find("\r\n");
    std::string requestLine = received.substr(0, lineEnd);
    // For "GET /feed HTTP/1.1" the spaces are at 3 and 9, so the path is the 5 characters from 4,
    // "/feed". A query string stays in the path and so must be part of the route's key.
    auto firstSpace = requestLine.find(' ');
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t at = lineEnd + 2;
    while (true) {
        std::size_t end = received.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        std::string line = received.substr(at, end - at);
        auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        at = end + 2;
    }
    {
        // Recorded before the reply is chosen, so a request that gets silence or a hang-up is
        // still listed, and a client that has its answer finds its request in requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    Reply reply = replyFor(request.path);
    if (reply.hangUp) return;
    if (reply.silent) {
        // With the wake pipe in both places, this blocks until the server stops while the client's
        // connection stays open.
        waitReadable(m_wake[0], m_wake[0]);
        return;
    }
    if (reply.delay.count() > 0 && waitReadable(m_wake[0], m_wake[0], static_cast<int>(reply.delay.count()))) return;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (reply.drip.count() <= 0) return connection.writeAll(head + reply.body);
    connection.writeAll(head);
    // The poll's timeout doubles as the interval and comes before the first byte too: 5 bytes at
    // 100 ms take about half a second after the head.
    for (char byte : reply.body) {
        // Ends early when the server stops (its wake pipe closes) or the client has gone.
        pollfd wake{m_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(reply.drip.count())) != 0) return;
        if (!connection.send(std::string(1, byte))) return;
    }
}

}  // namespace voltaro::testing
