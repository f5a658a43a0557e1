#pragma once
// The login item as an XDG autostart entry: "<id>.desktop" in the autostart folder
// (paths::autostartDir()) whose Exec line starts the given program. The desktop's start-up
// settings switch an entry off with "Hidden=true" or "X-GNOME-Autostart-enabled=false"; such an
// entry reads as requiring approval, and registering again keeps the user's choice.
#include <filesystem>
#include <string>

#include "platform/login_items.h"

namespace platform::linux_backend {

class XdgLoginItem final : public LoginItem {
public:
    XdgLoginItem(std::string identifier, std::string displayName, std::filesystem::path program);

    LoginItemStatus status() override;
    Status registerItem() override;
    Status unregisterItem() override;

    std::filesystem::path entryPath() const;
    // The Exec value for a program path: quoted and escaped as the desktop-entry rules ask.
    static Result<std::string> execLine(const std::filesystem::path& program);

private:
    bool switchedOffByUser() const;

    std::string m_identifier;
    std::string m_displayName;
    std::filesystem::path m_program;
};

}  // namespace platform::linux_backend
