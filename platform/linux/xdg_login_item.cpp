/*
 * Manages one autostart file and derives the login item's state from the disk on each call, so
 * edits made by the desktop or the user are seen without any cached state. Registering checks the
 * program, builds the escaped Exec value and rewrites the whole file, carrying over only whether
 * the entry was switched off. Unregistering deletes the file and with it that choice.
 */
#include "platform/linux/xdg_login_item.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace platform {

namespace linux_backend {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
    // Takes unsigned char because std::isspace is undefined for negative values, which a plain
    // char of a non-ASCII byte can have.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

}  // namespace

XdgLoginItem::XdgLoginItem(std::string identifier, std::string displayName, fs::path program)
    : m_identifier(std::move(identifier)), m_displayName(std::move(displayName)), m_program(std::move(program)) {}

fs::path XdgLoginItem::entryPath() const {
    return paths::autostartDir() / (m_identifier + ".desktop");
}

Result<std::string> XdgLoginItem::execLine(const fs::path& program) {
    const auto& text = program.string();
    if (text.empty() || program.is_relative()) return makeError("the program path is not absolute");
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') return makeError("the program path holds a line break");
        // Inside the quotes of an Exec argument these four take a backslash; the string value
        // rules then double every backslash, and '%' is a field code unless doubled.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        // Three backslashes here plus the character itself make four: reading the string value
        // halves them to two, and unquoting the argument leaves the one in the path. In the same
        // way a$b is written as a\\$b, and 50% as 50%%.
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool XdgLoginItem::switchedOffByUser() const {
    auto contents = files::readFile(entryPath());
    if (!contents) return false;
    std::istringstream lines(*contents);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (!line.empty() && line.front() == '[') {
            // Each group header resets the flag, so a Hidden key in another group, such as an
            // action's, does not count.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        // Either key alone switches the entry off, whatever the other says. The comparison is
        // exact, so "True" does not match.
        if (key == "Hidden" && value == "true") return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    return false;
}

LoginItemStatus XdgLoginItem::status() {
    std::error_code ec;
    // The program is checked first: when it is missing the answer is NotFound even if an entry
    // file still exists.
    if (!fs::exists(m_program, ec)) return LoginItemStatus::NotFound;
    if (!fs::exists(entryPath(), ec)) return LoginItemStatus::NotRegistered;
    return switchedOffByUser() ? LoginItemStatus::RequiresApproval : LoginItemStatus::Enabled;
}

Status XdgLoginItem::registerItem() {
    std::error_code ec;
    if (!fs::exists(m_program, ec)) return makeError("the application was not found at " + m_program.string());
    auto exec = execLine(m_program);
    if (!exec) return exec.error();
    // Must be read before the write below replaces the file. An entry with Hidden=true is
    // rewritten without that key but with X-GNOME-Autostart-enabled=false, so status() still gives
    // RequiresApproval.
    bool keepOff = fs::exists(entryPath(), ec) && switchedOffByUser();
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + m_displayName + "\nExec=" + *exec +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=" + (keepOff ? "false" : "true") + "\n";
    auto written = files::writeAtomically(entryPath(), entry, 0644);
    if (!written) return makeError("writing the autostart entry failed: " + written.errorMessage());
    return success();
}

Status XdgLoginItem::unregisterItem() {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so unregistering twice succeeds.
    fs::remove(entryPath(), ec);
    if (ec) return makeError("removing the autostart entry failed: " + ec.message());
    return success();
}

}  // namespace linux_backend

std::shared_ptr<LoginItem> mainAppLoginItem() {
    return std::make_shared<linux_backend::XdgLoginItem>("com.voltaro.Voltaro", "Voltaro",
                                                         Bundle::main().executablePath());
}

}  // namespace platform
