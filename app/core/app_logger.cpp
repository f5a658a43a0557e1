/*
 * Turns log calls into lines of a size-limited file, with all file work done in blocks posted to
 * one serial queue. The public methods capture the shared State, and the blocks alone touch its
 * fields, which is why there is no lock. A line passes the enabled check, gets its time stamp and
 * goes through writeRaw, which opens the file on demand and rotates it when the line would not
 * fit. Opening and rotating both end in a prune of the folder.
 */
#include "app/core/app_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "app/core/app_log_retention.h"
#include "platform/format.h"
#include "platform/paths.h"

namespace voltaro::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "voltaro.log";

std::tm localTime(platform::Date date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

// "yyyy-MM-dd HH:mm:ss.SSS" in the system's time zone.
std::string lineTimestamp(platform::Date date) {
    auto sinceEpoch = date.time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    // The remainder keeps the sign of the dividend, so a date before 1970 could give -250; adding
    // 1000 makes it 750 and keeps the field at three digits.
    if (millis < 0) millis += 1000;
    auto t = localTime(date);
    return platform::formatC("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                             t.tm_min, t.tm_sec, static_cast<int>(millis));
}

// "yyyyMMdd-HHmmss" for archive names.
std::string archiveTimestamp(platform::Date date) {
    auto t = localTime(date);
    return platform::formatC("%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                             t.tm_min, t.tm_sec);
}

// Shared by pruning and usage, so both see the same set. Any visible .log file in the folder
// counts, whatever its name, and can therefore be pruned as an archive.
bool isVisibleLogFile(const fs::directory_entry& entry) {
    auto name = entry.path().filename().string();
    return !name.empty() && name[0] != '.' && entry.path().extension() == ".log";
}

}  // namespace

struct AppLogger::State {
    fs::path directoryOverride;
    int handle = -1;
    // Stays set after the handle closes, because rotateLocked closes first and then still needs
    // the path.
    std::optional<fs::path> currentURL;
    std::int64_t currentSize = 0;
    bool enabled = false;
    // Tells apart archives made within the same second, whose time stamps are equal.
    int archiveSequence = 0;

    ~State() { closeHandle(); }

    fs::path directory() const { return directoryOverride.empty() ? AppLogger::logDirectory() : directoryOverride; }

    bool openCurrentFileIfNeeded() {
        if (handle >= 0) return true;
        std::error_code ec;
        auto folder = directory();
        fs::create_directories(folder, ec);
        if (ec) return false;
        auto file = folder / kFileName;
        // Without O_TRUNC the lines of an earlier run survive; the seek to the end below then
        // keeps new lines from overwriting them.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        auto size = fs::file_size(file, ec);
        currentSize = ec ? 0 : static_cast<std::int64_t>(size);
        if (::lseek(fd, 0, SEEK_END) < 0) {
            ::close(fd);
            return false;
        }
        handle = fd;
        currentURL = file;
        // Needs currentURL and currentSize, so it comes after both are set.
        pruneLocked();
        return true;
    }

    void writeRaw(const std::string& text) {
        if (!openCurrentFileIfNeeded()) return;
        std::string bytes = text + "\n";
        auto n = static_cast<std::int64_t>(bytes.size());
        // A line that fills the file exactly still fits: at 2,097,100 bytes, 52 more stay and 53
        // rotate. A single line over the limit is written whole into the next file.
        if (currentSize + n > kMaxFileBytes) {
            rotateLocked();
            if (!openCurrentFileIfNeeded()) return;
        }
        if (!writeAll(bytes)) {
            // Part of the line may be on disk, so currentSize can't be relied on; closing makes
            // the next line reopen the file and read its real size.
            closeHandle();
            return;
        }
        currentSize += n;
    }

    bool writeAll(const std::string& bytes) {
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            ssize_t put = ::write(handle, bytes.data() + offset, bytes.size() - offset);
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again. A zero result counts as failure, or the loop might never end.
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            offset += static_cast<std::size_t>(put);
        }
        return true;
    }

    void closeHandle() {
        if (handle < 0) return;
        ::fsync(handle);
        ::close(handle);
        // Marks the file as closed, so a second close, such as the one in the destructor, does
        // nothing.
        handle = -1;
    }

    // Leaves the handle closed; the caller must open the file again before writing. The archive
    // name uses entryTime, which therefore has to be set before any write.
    void rotateLocked() {
        closeHandle();
        if (!currentURL) return;
        auto stem = currentURL->stem().string();
        auto name = stem + "-" + archiveTimestamp(entryTime) + "-" + std::to_string(archiveSequence) + ".log";
        ++archiveSequence;
        auto archive = currentURL->parent_path() / name;
        std::error_code ec;
        bool clear = true;
        if (fs::exists(archive, ec)) clear = fs::remove(archive, ec) && !ec;
        if (clear) fs::rename(*currentURL, archive, ec);  // a failed move keeps the file current
        currentSize = 0;
        pruneLocked();
    }

    // The listing includes the current file; filesToPrune leaves it out by path and counts it
    // through currentSize instead.
    void pruneLocked() {
        if (!currentURL) return;
        std::error_code ec;
        fs::directory_iterator it(currentURL->parent_path(), ec);
        if (ec) return;
        std::vector<AppLogRetention::FileInfo> files;
        for (const auto& entry : it) {
            if (!isVisibleLogFile(entry)) continue;
            std::error_code sizeError, dateError;
            auto size = entry.file_size(sizeError);
            // A file whose size can't be read is neither counted nor deleted in this pass.
            if (sizeError) continue;
            auto modified = entry.last_write_time(dateError);
            AppLogRetention::FileInfo info{entry.path(), static_cast<std::int64_t>(size), std::nullopt};
            if (!dateError)
                info.modified =
                    std::chrono::time_point_cast<platform::Date::duration>(std::chrono::file_clock::to_sys(modified));
            files.push_back(std::move(info));
        }
        for (const auto& path : AppLogRetention::filesToPrune(files, *currentURL, currentSize)) {
            std::error_code removeError;
            fs::remove(path, removeError);  // a failed removal is ignored
        }
    }

    // Reads the folder afresh and includes the current file. A folder that can't be listed gives
    // zeros; a file of unreadable size still adds to the count.
    Usage usage() const {
        Usage out;
        std::error_code ec;
        fs::directory_iterator it(directory(), ec);
        if (ec) return {};
        for (const auto& entry : it) {
            if (!isVisibleLogFile(entry)) continue;
            ++out.files;
            std::error_code sizeError;
            auto size = entry.file_size(sizeError);
            if (!sizeError) out.bytes += static_cast<std::int64_t>(size);
        }
        return out;
    }

    // The wall time of the entry being served, taken when the queue runs it.
    platform::Date entryTime{};
};

AppLogger& AppLogger::shared() {
    static AppLogger* logger = new AppLogger();  // lives for the process
    return *logger;
}

AppLogger::AppLogger(platform::Runtime* runtime, fs::path directory)
    : m_runtime(runtime), m_state(std::make_shared<State>()) {
    m_state->directoryOverride = std::move(directory);
}

AppLogger::~AppLogger() = default;

// Looked up on every call, so a logger without its own runtime follows a change of the current
// one.
platform::DispatchQueue& AppLogger::queue() {
    auto& runtime = m_runtime ? *m_runtime : platform::Runtime::current();
    return runtime.queue(platform::QueueLabel::AppLog);
}

fs::path AppLogger::logDirectory() {
    return platform::paths::logsDir();
}

std::string AppLogger::escapeMessage(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

void AppLogger::setEnabled(bool enabled) {
    auto& q = queue();
    const platform::Clock* clock = &q.clock();
    // Holding the state by shared pointer lets a queued block outlive the logger; the file closes
    // when the last holder lets go.
    q.post([state = m_state, enabled, clock] {
        // Repeating the present setting writes no second marker line.
        if (state->enabled == enabled) return;
        state->enabled = enabled;
        auto now = clock->wallNow();
        state->entryTime = now;
        if (enabled) {
            state->openCurrentFileIfNeeded();
            state->writeRaw("=== 日志开启 " + lineTimestamp(now) + " ===");
        } else {
            state->writeRaw("=== 日志关闭 " + lineTimestamp(now) + " ===");
            state->closeHandle();
        }
    });
}

void AppLogger::log(std::string message, std::string tag) {
    auto& q = queue();
    const platform::Clock* clock = &q.clock();
    q.post([state = m_state, message = std::move(message), tag = std::move(tag), clock] {
        // Checked on the queue, not by the caller, so a line logged right after setEnabled(true)
        // is kept: the switch runs first.
        if (!state->enabled) return;
        auto now = clock->wallNow();
        state->entryTime = now;
        state->writeRaw("[" + lineTimestamp(now) + "] [" + tag + "] " + escapeMessage(message));
    });
}

void AppLogger::waitUntilWritten() {
    // The empty block queues behind all earlier entries, so its return means they have run.
    queue().sync([] {});
}

AppLogger::Usage AppLogger::currentUsage() {
    auto state = m_state;
    return queue().syncResult([state] { return state->usage(); });
}

}  // namespace voltaro::core
