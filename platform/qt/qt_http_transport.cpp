#include "platform/qt/qt_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
        default:
            return URLErrorCode::Unknown;
    }
}

// One transfer: its reply, its idle timer and why it was ended early, if it was.
struct Transfer {
    std::function<void(HttpResult)> completion;
    std::string body;
    std::int64_t maxBodyBytes = 0;
    std::optional<NetworkError> endedBecause;
};

QNetworkRequest makeRequest(const HttpRequest& request) {
    QNetworkRequest qrequest(QUrl(QString::fromStdString(request.url)));
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // No cookies and no credentials travel: the manager has neither a jar nor a password prompt.
    qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return qrequest;
}

int milliseconds(Duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One download: the file it writes and why it was ended early, if it was.
struct FileTransfer {
    std::function<void(DownloadResult)> completion;
    DownloadProgress progress;
    std::filesystem::path destination;
    int fd = -1;
    std::int64_t written = 0;
    std::int64_t maxBytes = 0;
    std::optional<NetworkError> endedBecause;

    ~FileTransfer() {
        if (fd >= 0) ::close(fd);
    }
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::unlink(destination.c_str());
    }
    std::optional<NetworkError> write(const QByteArray& chunk) {
        if (written + chunk.size() > maxBytes) return urlError(URLErrorCode::DataLengthExceedsMaximum);
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(chunk.size())) {
            const ssize_t n = ::write(fd, chunk.constData() + done, static_cast<std::size_t>(chunk.size()) - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fileError(errno, destination);
            done += static_cast<std::size_t>(n);
        }
        written += chunk.size();
        return std::nullopt;
    }
};

}  // namespace

QtHttpTransport::QtHttpTransport() : m_manager(std::make_unique<QNetworkAccessManager>()) {
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

QtHttpTransport::~QtHttpTransport() = default;

void QtHttpTransport::get(HttpRequest request, std::function<void(HttpResult)> completion) {
    if (auto refused = checkTransportPolicy(request.url)) {
        Runtime::current().main().post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    QNetworkRequest qrequest = makeRequest(request);

    auto transfer = std::make_shared<Transfer>();
    transfer->completion = std::move(completion);
    transfer->maxBodyBytes = request.maxBodyBytes;
    QNetworkReply* reply = m_manager->get(qrequest);
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(request.idleTimeout).count()));
    auto endWith = [transfer, reply](NetworkError error) {
        if (transfer->endedBecause) return;
        transfer->endedBecause = std::move(error);
        reply->abort();
    };
    QObject::connect(idle, &QTimer::timeout, reply, [endWith] { endWith(urlError(URLErrorCode::TimedOut)); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer, reply, idle, endWith] {
        idle->start();
        QByteArray chunk = reply->readAll();
        if (static_cast<std::int64_t>(transfer->body.size() + chunk.size()) > transfer->maxBodyBytes)
            return endWith(urlError(URLErrorCode::DataLengthExceedsMaximum));
        transfer->body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, idle, endWith](const QUrl& target) {
        if (auto refused = checkRedirectPolicy(target.toString().toStdString())) return endWith(*refused);
        idle->start();
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer, reply] {
        reply->deleteLater();
        auto done = std::move(transfer->completion);
        if (!done) return;
        if (transfer->endedBecause) return done(*transfer->endedBecause);
        // Content and server errors are HTTP statuses with a body; the rest is the transfer's.
        const int code = static_cast<int>(reply->error());
        if (code != 0 && (code < 200 || (code >= 300 && code < 400)))
            return done(urlError(mapReplyError(reply->error())));
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            QByteArray rest = reply->readAll();
            transfer->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
            if (static_cast<std::int64_t>(transfer->body.size()) > transfer->maxBodyBytes)
                return done(urlError(URLErrorCode::DataLengthExceedsMaximum));
            return done(HttpResponse{status.toInt(), std::move(transfer->body)});
        }
        if (reply->error() != QNetworkReply::NoError) return done(urlError(mapReplyError(reply->error())));
        done(HttpResponse{std::nullopt, std::move(transfer->body)});
    });
    idle->start();
}

void QtHttpTransport::download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                               std::function<void(DownloadResult)> completion) {
    auto& main = Runtime::current().main();
    if (auto refused = checkTransportPolicy(request.url)) {
        main.post([completion = std::move(completion), error = *refused] { completion(error); });
        return;
    }
    auto transfer = std::make_shared<FileTransfer>();
    transfer->completion = std::move(completion);
    transfer->progress = std::move(progress);
    transfer->destination = std::move(destination);
    transfer->maxBytes = request.maxBodyBytes;
    transfer->fd = createDownloadFile(transfer->destination);
    if (transfer->fd < 0) {
        main.post([transfer, error = fileError(errno, transfer->destination)] { transfer->completion(error); });
        return;
    }
    QNetworkReply* reply = m_manager->get(makeRequest(request));
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(milliseconds(request.idleTimeout));
    auto endWith = [transfer, reply](NetworkError error) {
        if (transfer->endedBecause) return;
        transfer->endedBecause = std::move(error);
        reply->abort();
    };
    if (request.totalTimeout) {
        auto* total = new QTimer(reply);
        total->setSingleShot(true);
        QObject::connect(total, &QTimer::timeout, reply, [endWith] { endWith(urlError(URLErrorCode::TimedOut)); });
        total->start(milliseconds(*request.totalTimeout));
    }
    QObject::connect(idle, &QTimer::timeout, reply, [endWith] { endWith(urlError(URLErrorCode::TimedOut)); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer, reply, idle, endWith] {
        idle->start();
        if (auto failed = transfer->write(reply->readAll())) return endWith(*failed);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [transfer](qint64 received, qint64 total) {
        if (transfer->progress) transfer->progress(received, std::max<qint64>(total, 0));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, idle, endWith](const QUrl& target) {
        if (auto refused = checkRedirectPolicy(target.toString().toStdString())) return endWith(*refused);
        idle->start();
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer, reply] {
        reply->deleteLater();
        auto done = std::move(transfer->completion);
        if (!done) return;
        auto fail = [&](NetworkError error) {
            transfer->discard();
            done(std::move(error));
        };
        if (transfer->endedBecause) return fail(*transfer->endedBecause);
        const int code = static_cast<int>(reply->error());
        if (code != 0 && (code < 200 || (code >= 300 && code < 400)))
            return fail(urlError(mapReplyError(reply->error())));
        QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const std::optional<int> statusCode = status.isValid() ? std::optional(status.toInt()) : std::nullopt;
        if (statusCode && (*statusCode < 200 || *statusCode >= 300)) {
            transfer->discard();
            return done(DownloadResponse{statusCode, 0});
        }
        if (auto failed = transfer->write(reply->readAll())) return fail(*failed);
        if (::fsync(transfer->fd) != 0) return fail(fileError(errno, transfer->destination));
        ::close(transfer->fd);
        transfer->fd = -1;
        done(DownloadResponse{statusCode, transfer->written});
    });
    idle->start();
}

}  // namespace platform::qt
