#include "platform/system_log.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace platform {

struct LogCapture::Impl {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    bool silence;
    Impl* previous;
};

namespace {
std::mutex g_logMutex;
LogCapture::Impl* g_capture = nullptr;
}  // namespace

void systemLog(std::string_view component, std::string_view message, LogLevel level) {
    std::string line;
    line.reserve(component.size() + message.size() + 4);
    line += '[';
    line += component;
    line += "] ";
    line += message;
    bool silence = false;
    {
        std::lock_guard lock(g_logMutex);
        if (g_capture) {
            std::lock_guard inner(g_capture->mutex);
            g_capture->lines.push_back(line);
            silence = g_capture->silence;
        }
    }
    if (silence || level == LogLevel::Debug) return;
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

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

std::size_t LogCapture::count(std::string_view fragment) const {
    std::lock_guard lock(m_impl->mutex);
    return static_cast<std::size_t>(std::count_if(m_impl->lines.begin(), m_impl->lines.end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
    }));
}

void LogCapture::clear() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->lines.clear();
}

}  // namespace platform
