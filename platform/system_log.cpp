/*
 * Cuts and escapes a message, puts the component before it, hands the line to the innermost
 * LogCapture if there is one, and then writes it to stderr unless it is silenced or of Debug
 * level. Text is cut first and escaped after, so the limits count raw bytes and the escaped text
 * can be longer. Captures form a stack linked through previous, with g_capture as its top; they
 * must be destroyed in the reverse order of their making.
 */
#include "platform/system_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform {

// lines is guarded by mutex, previous by g_logMutex, and silence does not change after
// construction. The constructor fills the fields by position, so their order matters.
struct LogCapture::Impl {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    bool silence;
    Impl* previous;
};

namespace {
std::mutex g_logMutex;
LogCapture::Impl* g_capture = nullptr;

// The length of the UTF-8 sequence at `text[i]` and its code point, or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(k) & 0x3f);
    }
    // C0 AF decodes to 0x2f, below the two-byte minimum of 0x80, and is refused as overlong; C3 A9
    // gives (3 << 6) | 0x29 = 0xe9 and passes.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// Code points that end a line or reorder what a reader sees.
bool isLineBreakingOrReordering(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// escape suits outside text, where a typed backslash must not pass for an escape; keep suits a
// whole message, whose parts may be escaped already and would otherwise get their backslashes
// doubled.
enum class Backslash { keep, escape };

std::string escaped(std::string_view text, Backslash backslash) {
    std::string out;
    out.reserve(text.size());
    char buffer[16];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code = 0;
        const std::size_t length = decodeUtf8(text, i, code);
        // Only the one bad byte is escaped and decoding resumes at the next, so a valid character
        // after it survives.
        if (length == 0) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
            ++i;
            continue;
        }
        if (c == '\\' && backslash == Backslash::escape) {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else if (isLineBreakingOrReordering(code)) {
            std::snprintf(buffer, sizeof buffer, "\\u{%04x}", static_cast<unsigned>(code));
            out += buffer;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// Where a cut falls inside a UTF-8 sequence, it moves back to the sequence's start.
std::size_t cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // With a limit of 512 and a three-byte character at 510 to 512, text[512] is a continuation
    // byte, so the cut goes back to 510. The loop gives up after four steps, which only bytes that
    // are not UTF-8 can reach.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80 && limit - cut < 4) --cut;
    return cut;
}

std::string bounded(std::string_view text, std::size_t limit) {
    const std::size_t cut = cutAtCharacter(text, limit);
    if (cut == text.size()) return std::string(text);
    return std::string(text.substr(0, cut)) + "…(" + std::to_string(text.size() - cut) + " more bytes)";
}

}  // namespace

std::string escapeForLog(std::string_view text) {
    // The count bounded() appends holds nothing to escape.
    return escaped(bounded(text, kMaxLoggedOutsideBytes), Backslash::escape);
}

void systemLog(std::string_view component, std::string_view message, LogLevel level) {
    std::string line;
    line.reserve(component.size() + message.size() + 4);
    line += '[';
    line += component;
    line += "] ";
    // Callers escape outside text; this keeps a line one line whatever a message still holds.
    line += escaped(bounded(message, kMaxLogMessageBytes), Backslash::keep);
    bool silence = false;
    {
        // Held while the line is stored, so a capture cannot be deleted in between. The locks are
        // taken in this order; lines(), count() and clear() take just the inner one.
        std::lock_guard lock(g_logMutex);
        if (g_capture) {
            std::lock_guard inner(g_capture->mutex);
            g_capture->lines.push_back(line);
            silence = g_capture->silence;
        }
    }
    if (silence || level == LogLevel::Debug) return;
    // The lock is already released, so a slow stderr does not keep other threads from logging to a
    // capture.
    line += '\n';
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    (void)n;
}

LogCapture::LogCapture(bool silence) : m_impl(new Impl{{}, {}, silence, nullptr}) {
    std::lock_guard lock(g_logMutex);
    m_impl->previous = g_capture;
    g_capture = m_impl;
}

LogCapture::~LogCapture() {
    {
        std::lock_guard lock(g_logMutex);
        g_capture = m_impl->previous;
    }
    delete m_impl;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
    return count(fragment) > 0;
}

// Counts lines, not occurrences: a line holding the fragment twice adds one, and an empty fragment
// matches every line.
std::size_t LogCapture::count(std::string_view fragment) const {
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_impl->lines.begin(), m_impl->lines.end(),
                      [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

void LogCapture::clear() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->lines.clear();
}

}  // namespace platform
