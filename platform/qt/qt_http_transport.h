#pragma once
// The HTTP transport on Qt Network, for the application's main thread. The idle time-out is
// a timer restarted by every byte that arrives, the total deadline one timer for the whole
// exchange; redirects come back to it as answers and it follows them in a loop of its own,
// checking each hop against the transport policy, so an https address can never lead to a
// plain http one and a chain ends after kMaxRedirects hops.
//
// It runs in the transfer child (VoltaroFetch, platform/http_child_transport.h) and in the
// tests; the application links no Qt Network.
#include <memory>

#include "platform/http.h"

class QNetworkAccessManager;

namespace platform::qt {

class QtHttpTransport final : public HttpTransport {
public:
    // Needs a QCoreApplication; every call and completion runs on its thread.
    QtHttpTransport();
    ~QtHttpTransport() override;

    void get(HttpRequest request, std::function<void(HttpResult)> completion) override;
    void download(HttpRequest request, std::filesystem::path destination, DownloadProgress progress,
                  std::function<void(DownloadResult)> completion) override;

    // The transfer child's forms. A get that also reports the body's bytes as they arrive; a
    // download into a file the caller made (createDownloadFile), written from its start, synced
    // and closed here; when the transfer fails or answers outside 200...299 the caller removes
    // it.
    void get(HttpRequest request, DownloadProgress received, std::function<void(HttpResult)> completion);
    void download(HttpRequest request, int file, DownloadProgress progress,
                  std::function<void(DownloadResult)> completion);

private:
    struct FileTransfer;
    void download(HttpRequest request, std::shared_ptr<FileTransfer> file, DownloadProgress progress,
                  std::function<void(DownloadResult)> completion);

    std::unique_ptr<QNetworkAccessManager> m_manager;
};

}  // namespace platform::qt
