#include "platform/workspace.h"

#include <mutex>

#include "platform/system_log.h"

namespace platform {

namespace {

std::mutex& openerMutex() {
    static std::mutex m;
    return m;
}

DesktopLinkOpener& installedOpener() {
    static DesktopLinkOpener opener;
    return opener;
}

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                  c == '.';
        if (!ok) return {};
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
}

bool hasControlCharacters(const std::string& url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

bool openURL(const std::string& url) {
    const std::string scheme = schemeOf(url);
    const bool web = scheme == "http" || scheme == "https";
    // Only the links the application itself forms; anything else could start a program.
    const bool known = web || scheme == "x-apple.systempreferences" || scheme == "shortcuts";
    if (hasControlCharacters(url) || !known) {
        systemLog("Workspace", "refused to open a URL of scheme \"" + scheme + "\"", LogLevel::Warning);
        return false;
    }
    auto recorded = workspace().recordOpenedURL(url);
    if (!recorded) systemLog("Workspace", "opened URL not recorded: " + recorded.error().message, LogLevel::Debug);
    if (!web) return static_cast<bool>(recorded);
    DesktopLinkOpener opener;
    {
        std::lock_guard lock(openerMutex());
        opener = installedOpener();
    }
    if (!opener) return static_cast<bool>(recorded);
    return opener(url);
}

void setDesktopLinkOpener(DesktopLinkOpener opener) {
    std::lock_guard lock(openerMutex());
    installedOpener() = std::move(opener);
}

}  // namespace platform
