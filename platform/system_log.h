#pragma once
// The system log: one line per message, "[Component] message", to stderr (which the service
// manager hands to the journal). Tests capture lines with a LogCapture to assert what a log
// line is the behaviour of, and to fail on unexpected warnings.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

void systemLog(std::string_view component, std::string_view message, LogLevel level = LogLevel::Info);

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
