#pragma once
// The system log: one line per message, "[Component] message", to stderr (which the service
// manager hands to the journal). Tests capture lines with a LogCapture to assert what a log
// line is the behaviour of, and to fail on unexpected warnings.
//
// A line is always one line: text from outside (a client's path, a selector, a key or a
// notification name) goes through escapeForLog where it is put into a message, and the writer
// escapes any control character a message still holds, so no input can forge a line.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

void systemLog(std::string_view component, std::string_view message, LogLevel level = LogLevel::Info);

// Outside text made safe for one log line: control characters (C0, DEL, C1), the line and
// paragraph separators, bidirectional overrides and bytes that are not UTF-8 become \n, \r,
// \t, \xHH or \u{HHHH}, and a backslash becomes \\, so an escape cannot be forged either.
// Other UTF-8 (Chinese included) is kept as it is.
// Outside text longer than kMaxLoggedOutsideBytes is cut at a character there and noted as
// "…(N more bytes)", so a client cannot make a line as long as its frame; a whole message is
// bounded by kMaxLogMessageBytes the same way.
std::string escapeForLog(std::string_view text);
inline constexpr std::size_t kMaxLoggedOutsideBytes = 512;
inline constexpr std::size_t kMaxLogMessageBytes = 8 * 1024;

// While alive, receives every line (formatted "[Component] message"); stderr output can be
// silenced for the capture's lifetime.
class LogCapture {
public:
    explicit LogCapture(bool silence = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    std::size_t count(std::string_view fragment) const;
    void clear();

    struct Impl;

private:
    Impl* m_impl;
};

}  // namespace platform
