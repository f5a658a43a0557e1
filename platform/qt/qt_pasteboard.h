#pragma once
// The desktop's clipboard as the general pasteboard: setString replaces the clipboard's data
// in all its formats with the one plain text. Main thread only, as QClipboard is.
#include "platform/pasteboard.h"

namespace platform::qt {

class QtPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override;
    std::optional<std::string> string() const override;
};

// Installs a QtPasteboard as the general pasteboard; the application does it once in main.
void installQtPasteboard();

}  // namespace platform::qt
