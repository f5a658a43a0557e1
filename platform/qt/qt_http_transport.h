#pragma once
// The HTTP transport on Qt Network, for the application's main thread. The idle time-out is
// a timer restarted by every byte that arrives, the total deadline one timer for the whole
// exchange; redirects come back to it as answers and it follows them in a loop of its own,
// checking each hop against the transport policy, so an https address can never lead to a
// plain http one and a chain ends after kMaxRedirects hops.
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

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

}  // namespace platform::qt
