// VoltaroFetch: one HTTP transfer of the application, on the Qt Network backend, in a process
// that ends with it (platform/http_child_transport.h, docs/fetch-child-format.md). The request
// comes on standard input, which then stays open as the lifeline; the frames go to standard
// output; a download's file is descriptor 3, made by the application.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/http_child_protocol.h"
#include "platform/ipc/wire.h"
#include "platform/qt/qt_http_transport.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"
#include "platform/system_log.h"

namespace {

namespace child = platform::http_child;

constexpr int kLifeline = STDIN_FILENO;
// Why a child ended without its last frame; the application reads only the frames.
constexpr int kBadRequest = 2;
constexpr int kStopped = 3;
constexpr int kOutputFailed = 4;

void fail(std::string_view message) {
    platform::systemLog("VoltaroFetch", message, platform::LogLevel::Error);
}

// The one request frame, read before anything else starts.
platform::Result<child::Request> readRequest() {
    platform::ipc::FrameReader reader;
    char buffer[16 * 1024];
    while (true) {
        if (auto body = reader.next()) return child::decodeRequest(*body);
        const ssize_t n = ::read(kLifeline, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return platform::makeError("the request ended early");
        if (auto appended = reader.append({buffer, static_cast<std::size_t>(n)}); !appended) return appended.error();
    }
}

// The frames to the application, each written whole; the channel closes after the last one.
class FrameChannel {
public:
    explicit FrameChannel(int fd) : m_fd(fd) {}
    ~FrameChannel() { close(); }

    void send(const child::Event& event) {
        auto frame = child::encodeEvent(event);
        if (!frame) return lose(frame.errorMessage());
        std::size_t done = 0;
        while (m_fd >= 0 && done < frame->size()) {
            const ssize_t n = ::write(m_fd, frame->data() + done, frame->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return lose("the application no longer reads");
            done += static_cast<std::size_t>(n);
        }
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    void lose(const std::string& reason) {
        fail(reason);
        QCoreApplication::exit(kOutputFailed);
        close();
    }
    int m_fd;
};

child::Failure failureOf(const platform::NetworkError& error) {
    return {error.domain, error.code};
}

void finishGet(FrameChannel& channel, const platform::HttpResult& result) {
    if (const auto* error = std::get_if<platform::NetworkError>(&result)) return channel.send(failureOf(*error));
    const auto& response = std::get<platform::HttpResponse>(result);
    for (std::size_t offset = 0; offset < response.body.size(); offset += child::kBodyChunkBytes)
        channel.send(child::BodyChunk{response.body.substr(offset, child::kBodyChunkBytes)});
    channel.send(child::End{response.statusCode, static_cast<std::int64_t>(response.body.size())});
}

void finishDownload(FrameChannel& channel, const platform::DownloadResult& result) {
    if (const auto* error = std::get_if<platform::NetworkError>(&result)) return channel.send(failureOf(*error));
    const auto& response = std::get<platform::DownloadResponse>(result);
    channel.send(child::End{response.statusCode, response.bytes});
}

bool isWritableFile(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR);
}

// Starts the transfer; its end sends the last frame, closes the channel and ends the loop.
void startTransfer(platform::qt::QtHttpTransport& transport, child::Request request, FrameChannel& channel) {
    auto progress = [&channel](std::int64_t received, std::int64_t expected) {
        channel.send(child::Progress{received, expected});
    };
    auto end = [&channel] {
        channel.close();
        QCoreApplication::exit(0);
    };
    if (request.operation == child::Operation::Get) {
        transport.get(std::move(request.http), progress, [&channel, end](platform::HttpResult result) {
            finishGet(channel, result);
            end();
        });
        return;
    }
    ::fcntl(child::kDownloadDescriptor, F_SETFD, FD_CLOEXEC);
    transport.download(std::move(request.http), child::kDownloadDescriptor, progress,
                       [&channel, end](platform::DownloadResult result) {
                           finishDownload(channel, result);
                           end();
                       });
}

}  // namespace

int main(int argc, char** argv) {
    // The frames keep a descriptor of their own; whatever a library prints goes to standard error.
    const int frames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, child::kDownloadDescriptor + 1);
    if (frames < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return kOutputFailed;
    FrameChannel channel(frames);
    auto request = readRequest();
    if (!request) {
        fail("the request cannot be read: " + request.errorMessage());
        return kBadRequest;
    }
    if (request->operation == child::Operation::Download && !isWritableFile(child::kDownloadDescriptor)) {
        fail("a download without its file");
        return kBadRequest;
    }

    QCoreApplication app(argc, argv);
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    platform::qt::QtHttpTransport transport;
    // Anything more on the lifeline, or its end, stops the transfer: the application has gone.
    QSocketNotifier lifeline(kLifeline, QSocketNotifier::Read);
    QObject::connect(&lifeline, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(kStopped); });
    startTransfer(transport, std::move(*request), channel);
    return app.exec();
}
