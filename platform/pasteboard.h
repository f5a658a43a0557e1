#pragma once
// Pasteboard: the general pasteboard (NSPasteboard.general). setString clears it and puts the
// one text on it, so whatever it held before is gone in every type. The application installs
// the desktop's clipboard (platform/qt/qt_pasteboard.h); until then a pasteboard of the process's
// own stands in, so nothing outside reaches a test by accident.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // clearContents() and setString(_:forType: .string) in one step.
    virtual void setString(const std::string& text) = 0;
    // The plain text on it, if any.
    virtual std::optional<std::string> string() const = 0;
};

// The installed pasteboard.
Pasteboard& generalPasteboard();
// Null restores the process's own.
void installGeneralPasteboard(std::shared_ptr<Pasteboard> pasteboard);

// Keeps every text put on it, in order; the last is what it holds.
class RecordingPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override { writes.push_back(text); }
    std::optional<std::string> string() const override {
        if (writes.empty()) return std::nullopt;
        return writes.back();
    }
    std::vector<std::string> writes;
};

}  // namespace platform
