#pragma once
// The popover's charge header apart from its widgets: the texts and help texts of the limit
// capsule and the two switches, the typed limit's input filter and parse, and the limit editor's
// small state machine (open, filter each change, commit on Return, a click elsewhere or focus
// loss; Escape discards). Pure; the charge service is reached through the commit callback.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace voltaro::menubar {

inline constexpr int kUpperLimit = 100;
inline constexpr int kMaxLimitDraftCharacters = 3;

// 80 with the system charge limit; otherwise 20 when limits below 80 are allowed, else 80.
int limitLowerBound(bool nativeChargeLimitSupported, bool allowChargeLimitsBelow80);

// Keeps the characters whose Unicode numeric type is set (digits of any script, fractions,
// numeral signs), in order, the first three of them.
QString filterLimitDraft(const QString& text);
// Trimmed, then a strict base-10 64-bit integer: an optional sign, ASCII digits only, no
// overflow.
std::optional<std::int64_t> parseLimitDraft(const QString& text);

namespace charge_header {
QString capsuleText(int limit);
QString capsuleHelp(int lowerBound);
QString dischargeTitle();
QString dischargeHelp(bool helperConnected, int limit);
QString topUpTitle();
QString topUpHelp(int limit, int restoreLimit);
QString settingsHelp();
inline constexpr double kDisabledOpacity = 0.45;
}  // namespace charge_header

// editingLimit and limitDraft of the popover, with the rules that change them.
class LimitEditor {
public:
    bool editing() const { return m_editing; }
    const QString& draft() const { return m_draft; }

    // The capsule was clicked: the field opens holding the stored limit.
    void open(int storedLimit);
    // A new text in the field; returns the text after the filter (written back when it differs).
    QString setDraft(const QString& text);
    // Return, focus loss or a tap anywhere: applies a number clamped to lower ... 100 through
    // `setChargeLimit` and closes the field; nothing when no edit is open.
    void commit(int lowerBound, const std::function<void(int)>& setChargeLimit);
    // Escape: closes the field, sends nothing.
    void cancel() { m_editing = false; }

private:
    bool m_editing = false;
    QString m_draft;
};

}  // namespace voltaro::menubar
