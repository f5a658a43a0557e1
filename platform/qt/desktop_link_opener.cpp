/*
 * Registers a handler that passes web and file links on to the desktop and answers false for other
 * schemes and for URLs that do not parse.
 */
#include "platform/qt/desktop_link_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/workspace.h"

namespace platform::qt {

void installDesktopLinkOpener() {
    setDesktopLinkOpener([](const std::string& url) {
        // Strict parsing makes a malformed URL, such as one with a bare %, invalid instead of
        // letting Qt repair it.
        const QUrl link(QString::fromStdString(url), QUrl::StrictMode);
        const QString scheme = link.scheme().toLower();
        // openURL lets through web links and folders that exist, nothing else.
        const bool known = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                           (scheme == QLatin1String("file") && link.isLocalFile());
        if (!link.isValid() || !known) return false;
        return QDesktopServices::openUrl(link);
    });
}

}  // namespace platform::qt
