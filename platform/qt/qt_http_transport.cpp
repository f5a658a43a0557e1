#include "platform/qt/qt_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime.h"

namespace platform::qt {

namespace {

std::int64_t mapReplyError(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
        case E::ConnectionRefusedError:
            return URLErrorCode::CannotConnectToHost;
        case E::RemoteHostClosedError:
            return URLErrorCode::NetworkConnectionLost;
        case E::HostNotFoundError:
            return URLErrorCode::CannotFindHost;
        case E::TimeoutError:
            return URLErrorCode::TimedOut;
        case E::OperationCanceledError:
            return URLErrorCode::Cancelled;
        case E::SslHandshakeFailedError:
            return URLErrorCode::SecureConnectionFailed;
        case E::TooManyRedirectsError:
            return URLErrorCode::HTTPTooManyRedirects;
        case E::InsecureRedirectError:
            return URLErrorCode::SecureConnectionRequired;
        case E::TemporaryNetworkFailureError:
        case E::NetworkSessionFailedError:
            return URLErrorCode::NotConnectedToInternet;
        case E::ProtocolUnknownError:
            return URLErrorCode::UnsupportedURL;
        case E::ProxyConnectionRefusedError:
        case E::ProxyNotFoundError:
            return URLErrorCode::CannotConnectToHost;
        case E::ProxyTimeoutError:
            return URLErrorCode::TimedOut;
        // With a successful status, a content error is a body that could not be decoded.
        case E::UnknownContentError:
            return URLErrorCode::CannotDecodeContentData;
        default:
            return URLErrorCode::Unknown;
    }
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<int> statusOf(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? std::optional(status.toInt()) : std::nullopt;
}

// The target of a redirect answer, resolved against the address it came from; none when the
// answer is no redirect.
std::optional<QUrl> redirectTarget(QNetworkReply* reply) {
    const auto status = statusOf(reply);
    if (!status || !isRedirectStatus(*status) || !reply->hasRawHeader("Location")) return std::nullopt;
    return reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
}

QNetworkRequest makeRequest(const QUrl& url, const HttpRequest& request) {
    QNetworkRequest qrequest(url);
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects come back as answers; the exchange checks and follows each one.
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No cookies and no credentials travel: the manager has neither a jar nor a password prompt.
    qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return qrequest;
}

int milliseconds(Duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// How an exchange ended: the final answer's status (absent when it did not come over HTTP),
// or the error of the transfer.
using Outcome = std::variant<std::optional<int>, NetworkError>;

// One GET and the redirects it leads to, each hop checked against the transport policy, under
// one idle timer (restarted by every byte, header and hop) and one deadline for the whole.
// Every Qt error counts as a failed transfer unless the final answer carries a status outside
// 200...299, which is the answer itself. The final answer's body goes to the sink in chunks.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    // A chunk of the final answer's body and the length its header announces (0: none).
    using Sink = std::function<std::optional<NetworkError>(const QByteArray&, std::int64_t)>;

    Exchange(QNetworkAccessManager& manager, HttpRequest request, Sink sink, std::function<void(Outcome)> done)
        : m_manager(manager), m_request(std::move(request)), m_sink(std::move(sink)), m_done(std::move(done)) {}
    // The context is the manager's child; it may already be going (then the pointer is null).
    ~Exchange() { delete m_context.data(); }

    void start() {
        // A child of the manager, so that it goes with the manager at the latest, together with
        // the connections (and the references to this exchange) that it is the context of.
        m_context = new QObject(&m_manager);
        m_idle = new QTimer(m_context);
        m_idle->setSingleShot(true);
        m_idle->setInterval(milliseconds(m_request.idleTimeout));
        std::weak_ptr<Exchange> weak = shared_from_this();
        QObject::connect(m_idle, &QTimer::timeout, m_context, [weak] {
            if (auto self = weak.lock()) self->endWith(urlError(URLErrorCode::TimedOut));
        });
        if (m_request.totalTimeout) {
            auto* total = new QTimer(m_context);
            total->setSingleShot(true);
            QObject::connect(total, &QTimer::timeout, m_context, [weak] {
                if (auto self = weak.lock()) self->endWith(urlError(URLErrorCode::TimedOut));
            });
            total->start(milliseconds(*m_request.totalTimeout));
        }
        hop(QUrl(QString::fromStdString(m_request.url)));
    }

private:
    void hop(const QUrl& url) {
        m_idle->start();
        QNetworkReply* reply = m_manager.get(makeRequest(url, m_request));
        m_reply = reply;
        auto self = shared_from_this();
        QObject::connect(reply, &QNetworkReply::readyRead, m_context, [self, reply] { self->onData(reply); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, m_idle, qOverload<>(&QTimer::start));
        QObject::connect(reply, &QNetworkReply::finished, m_context, [self, reply] { self->onFinished(reply); });
    }

    void onData(QNetworkReply* reply) {
        m_idle->start();
        const QByteArray chunk = reply->readAll();
        // A redirect's own body is nobody's content.
        if (m_ended || redirectTarget(reply)) return;
        if (auto refused = m_sink(chunk, announcedLength(reply))) endWith(*refused);
    }

    void onFinished(QNetworkReply* reply) {
        reply->deleteLater();
        if (m_reply == reply) m_reply = nullptr;
        if (m_ended) return complete(*m_ended);
        if (auto target = redirectTarget(reply)) return follow(*target);
        const auto status = statusOf(reply);
        if (status && (*status < 200 || *status >= 300)) return deliverRest(reply, status);
        if (reply->error() != QNetworkReply::NoError) return complete(urlError(mapReplyError(reply->error())));
        deliverRest(reply, status);
    }

    void follow(const QUrl& target) {
        if (++m_redirects > kMaxRedirects) return complete(urlError(URLErrorCode::HTTPTooManyRedirects));
        if (auto refused = checkRedirectPolicy(target.toString(QUrl::FullyEncoded).toStdString()))
            return complete(*refused);
        hop(target);
    }

    void deliverRest(QNetworkReply* reply, std::optional<int> status) {
        if (auto refused = m_sink(reply->readAll(), announcedLength(reply))) return complete(*refused);
        complete(status);
    }

    static std::int64_t announcedLength(QNetworkReply* reply) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? std::max<std::int64_t>(length.toLongLong(), 0) : 0;
    }

    void endWith(NetworkError error) {
        if (m_ended) return;
        m_ended = std::move(error);
        if (m_reply) m_reply->abort();
    }

    void complete(Outcome outcome) {
        auto done = std::move(m_done);
        m_done = nullptr;
        if (m_context) {
            m_context->deleteLater();
            m_context = nullptr;
        }
        if (done) done(std::move(outcome));
    }

    QNetworkAccessManager& m_manager;
    HttpRequest m_request;
    Sink m_sink;
    std::function<void(Outcome)> m_done;
    // Owns the timers and the connections; they end with it.
    QPointer<QObject> m_context;
    QTimer* m_idle = nullptr;
    QPointer<QNetworkReply> m_reply;
    int m_redirects = 0;
    std::optional<NetworkError> m_ended;
};

}  // namespace

// One download: the file it writes, bounded. Without a destination the file is the caller's,
// which removes it.
struct QtHttpTransport::FileTransfer {
    std::optional<std::filesystem::path> destination;
    int fd = -1;
    std::int64_t written = 0;
    std::int64_t maxBytes = 0;

    ~FileTransfer() {
        if (fd >= 0) ::close(fd);
    }
    std::filesystem::path name() const { return destination.value_or("download"); }
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (destination) ::unlink(destination->c_str());
    }
    std::optional<NetworkError> write(const QByteArray& chunk) {
        if (written + chunk.size() > maxBytes) return urlError(URLErrorCode::DataLengthExceedsMaximum);
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(chunk.size())) {
            const ssize_t n = ::write(fd, chunk.constData() + done, static_cast<std::size_t>(chunk.size()) - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fileError(errno, name());
            done += static_cast<std::size_t>(n);
        }
        written += chunk.size();
        return std::nullopt;
    }
};

QtHttpTransport::QtHttpTransport() : m_manager(std::make_unique<QNetworkAccessManager>()) {
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtHttpTransport::~QtHttpTransport() = default;

void QtHttpTransport::get(HttpRequest request, std::function<void(HttpResult)> completion) {
    get(std::move(request), {}, std::move(completion));
}

void QtHttpTransport::get(HttpRequest request, DownloadProgress received, std::function<void(HttpResult)> completion) {
    if (auto refused = checkTransportPolicy(request.url)) {
        Runtime::current().main().post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    auto body = std::make_shared<std::string>();
    const std::int64_t maxBytes = request.maxBodyBytes;
    auto sink = [body, maxBytes, received = std::move(received)](
                    const QByteArray& chunk, std::int64_t announced) -> std::optional<NetworkError> {
        if (static_cast<std::int64_t>(body->size()) + chunk.size() > maxBytes)
            return urlError(URLErrorCode::DataLengthExceedsMaximum);
        body->append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        if (received && !chunk.isEmpty()) received(static_cast<std::int64_t>(body->size()), announced);
        return std::nullopt;
    };
    auto done = [body, completion = std::move(completion)](Outcome outcome) {
        if (auto* error = std::get_if<NetworkError>(&outcome)) return completion(*error);
        completion(HttpResponse{std::get<std::optional<int>>(outcome), std::move(*body)});
    };
    std::make_shared<Exchange>(*m_manager, std::move(request), std::move(sink), std::move(done))->start();
}

void QtHttpTransport::download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                               std::function<void(DownloadResult)> completion) {
    auto& main = Runtime::current().main();
    if (auto refused = checkTransportPolicy(request.url)) {
        main.post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    auto file = std::make_shared<FileTransfer>();
    file->destination = std::move(destination);
    file->fd = createDownloadFile(*file->destination);
    if (file->fd < 0) {
        main.post([completion = std::move(completion), error = fileError(errno, file->name())] { completion(error); });
        return;
    }
    download(std::move(request), std::move(file), std::move(progress), std::move(completion));
}

void QtHttpTransport::download(HttpRequest request, int fd, DownloadProgress progress,
                               std::function<void(DownloadResult)> completion) {
    auto file = std::make_shared<FileTransfer>();
    file->fd = fd;
    if (auto refused = checkTransportPolicy(request.url)) {
        file->discard();
        Runtime::current().main().post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    download(std::move(request), std::move(file), std::move(progress), std::move(completion));
}

void QtHttpTransport::download(HttpRequest request, std::shared_ptr<FileTransfer> file, DownloadProgress progress,
                               std::function<void(DownloadResult)> completion) {
    file->maxBytes = request.maxBodyBytes;
    // Progress counts the final answer's body against the length it announces.
    auto sink = [file, progress = std::move(progress)](const QByteArray& chunk,
                                                       std::int64_t announced) -> std::optional<NetworkError> {
        if (auto failed = file->write(chunk)) return failed;
        if (progress && !chunk.isEmpty()) progress(file->written, announced);
        return std::nullopt;
    };
    auto done = [file, completion = std::move(completion)](Outcome outcome) {
        if (auto* error = std::get_if<NetworkError>(&outcome)) {
            file->discard();
            return completion(*error);
        }
        const auto status = std::get<std::optional<int>>(outcome);
        if (status && (*status < 200 || *status >= 300)) {
            file->discard();
            return completion(DownloadResponse{status, 0});
        }
        if (::fsync(file->fd) != 0) {
            const NetworkError error = fileError(errno, file->name());
            file->discard();
            return completion(error);
        }
        ::close(file->fd);
        file->fd = -1;
        completion(DownloadResponse{status, file->written});
    };
    std::make_shared<Exchange>(*m_manager, std::move(request), std::move(sink), std::move(done))->start();
}

}  // namespace platform::qt
