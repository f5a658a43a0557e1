/*
 * Decides whether a URL may be opened, records it with the workspace backend, and then hands web
 * and folder links to an installable desktop opener. A URL passes the scheme and control-character
 * checks first, and a file URL must also decode to an existing directory. The record comes before
 * the hand-off, and its outcome is what the caller gets. The opener is the one piece of shared
 * state here, read and replaced under a mutex. The encoding helpers build folder URLs in the form
 * the file check decodes.
 */
#include "platform/workspace.h"

#include <filesystem>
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

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The folder a "file://" URL names: a local absolute path, decoded, that is a directory now.
bool namesExistingFolder(const std::string& url) {
    const std::string prefix = "file://";
    if (url.rfind(prefix, 0) != 0) return false;
    std::string path;
    for (std::size_t i = prefix.size(); i < url.size(); ++i) {
        // Both digits must lie inside the string; "%20" becomes 2 * 16 + 0 = 32, a space.
        if (url[i] == '%' && i + 2 < url.size() && hexDigit(url[i + 1]) >= 0 && hexDigit(url[i + 2]) >= 0) {
            path += static_cast<char>(hexDigit(url[i + 1]) * 16 + hexDigit(url[i + 2]));
            i += 2;
        } else if (url[i] == '%' || url[i] == '?' || url[i] == '#') {
            return false;
        } else {
            path += url[i];
        }
    }
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

bool openURL(const std::string& url) {
    const std::string scheme = schemeOf(url);
    const bool web = scheme == "http" || scheme == "https";
    // Only the links the application itself forms; anything else could start a program.
    const bool folder = scheme == "file";
    const bool known = web || folder || scheme == "x-apple.systempreferences" || scheme == "shortcuts";
    if (hasControlCharacters(url) || !known) {
        systemLog("Workspace", "refused to open a URL of scheme \"" + scheme + "\"", LogLevel::Warning);
        return false;
    }
    if (folder && !namesExistingFolder(url)) {
        systemLog("Workspace", "refused to open a file URL that names no folder", LogLevel::Debug);
        return false;
    }
    auto recorded = workspace().recordOpenedURL(url);
    if (!recorded) systemLog("Workspace", "opened URL not recorded: " + recorded.error().message, LogLevel::Debug);
    if (!web && !folder) return static_cast<bool>(recorded);
    DesktopLinkOpener opener;
    {
        // Copying under the lock and calling after it lets an opener run long, or install another,
        // without blocking or deadlocking.
        std::lock_guard lock(openerMutex());
        opener = installedOpener();
    }
    // The open's result is the workspace's: the desktop's browser or file manager only shows
    // what the workspace opened, and a desktop without one changes no caller's fallback.
    if (opener && recorded && !opener(url))
        systemLog("Workspace", "the desktop did not show the opened link", LogLevel::Debug);
    return static_cast<bool>(recorded);
}

std::string percentEncode(std::string_view text, bool keepSlash) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned bytes keep the shift within 0 to 15: 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string folderURL(const std::string& absolutePath) {
    return "file://" + percentEncode(absolutePath, true);
}

void setDesktopLinkOpener(DesktopLinkOpener opener) {
    std::lock_guard lock(openerMutex());
    installedOpener() = std::move(opener);
}

}  // namespace platform
