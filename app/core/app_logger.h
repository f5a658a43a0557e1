#pragma once
// AppLogger: the optional diagnostic file log "voltaro.log" in the Logs folder, for the lines
// tagged "App", "MenuBar" and "Updater" (everything else goes to the system log). Off until
// setEnabled(true). Lines are "[yyyy-MM-dd HH:mm:ss.SSS] [Tag] message"; CR and LF inside a
// message are written as "\r" and "\n" so outside text can never start a line of its own.
// The file rotates before it would pass 2 MiB; AppLogRetention prunes the archives.
//
// Every file operation runs on the serial queue "com.voltaro.applog"; callers never wait,
// except for currentUsage(). Write failures are swallowed: a lost line is retried by nothing,
// and the next line tries to open the file again.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime.h"

namespace voltaro::core {

class AppLogger {
public:
    static inline constexpr std::int64_t kMaxFileBytes = 2'097'152;

    struct Usage {
        std::int64_t bytes = 0;
        int files = 0;
    };

    // The process's logger; it runs on the current runtime's "com.voltaro.applog" queue.
    static AppLogger& shared();

    // runtime == nullptr follows Runtime::current(); directory empty means logDirectory().
    explicit AppLogger(platform::Runtime* runtime = nullptr, std::filesystem::path directory = {});
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void setEnabled(bool enabled);
    void log(std::string message, std::string tag);
    // Waits for every entry queued before it; must not be called from the log queue.
    Usage currentUsage();
    // Waits until every entry queued so far is written (the entry point, before it exits).
    void waitUntilWritten();

    // ~/Library/Logs/Voltaro, computed on each read; creates nothing.
    static std::filesystem::path logDirectory();
    // The message as written: CR and LF escaped, everything else unchanged.
    static std::string escapeMessage(std::string_view message);

private:
    struct State;
    platform::DispatchQueue& queue();

    platform::Runtime* m_runtime;
    std::shared_ptr<State> m_state;  // shared with queued entries
};

}  // namespace voltaro::core
