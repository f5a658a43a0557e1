#pragma once
// UserDefaults: one domain of user defaults, kept as one property-list file
// (paths::preferencesFile(domain)), loaded once and written through atomically on every set or
// remove. There is one store per domain per process (UserDefaults::domain), so several owners
// that write single keys never overwrite each other with whole snapshots.
//
// Typed getters follow the platform's bridging (see value.h): integer() and doubleValue() read
// numbers and numeric strings, boolean() reads numbers and "YES"/"true" strings; a missing key
// gives 0, 0.0, false or nothing. A corrupt or unreadable file is logged, moved aside as
// "<file>.corrupt-<time>", and the domain starts empty; so is a file above kMaximumFileBytes,
// which is not read at all.
//
// Before the stored domain every read looks at the argument domain: the "-KEY VALUE" pairs of
// the command line (setArguments), as macOS keeps them. Its values are text ("YES", "5"), which
// the typed getters bridge like any stored text; it is never written to disk, and set() and
// remove() change only the stored domain underneath it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/save_failure_log.h"
#include "platform/value.h"

namespace platform {

class UserDefaults {
public:
    static inline constexpr const char* kStandardDomain = "com.voltaro.Voltaro";

    // The process's store of the domain. Stores live until resetAll().
    static UserDefaults& domain(std::string_view name);
    static UserDefaults& standard() { return domain(kStandardDomain); }
    // Drops every store so the next access reloads from disk, and the argument domain (tests,
    // after changing paths).
    static void resetAll();
    // The command line without the program's name. A "-KEY" followed by a value sets KEY to
    // that value (text); anything else is skipped. Replaces the previous argument domain.
    static void setArguments(const std::vector<std::string>& arguments);

    // Larger files are taken as damaged before anything is read: a settings domain is a few
    // kilobytes, and parsing is several times the file in memory.
    static inline constexpr std::uintmax_t kMaximumFileBytes = 4u << 20;

    const std::string& name() const { return m_domain; }

    // The argument domain's value, else the stored one.
    std::optional<Value> object(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<Data> data(std::string_view key) const;
    std::optional<Array> array(std::string_view key) const;
    std::optional<Dictionary> dictionary(std::string_view key) const;
    // The stored domain alone, as it is on disk.
    Dictionary snapshot() const;

    // Each write lands on disk before it returns; a failed write is returned, logged once per
    // streak of failures, and the value is kept in memory as unsaved until a later write of the
    // domain succeeds (see flush(), DefaultsWriteRetry).
    Status set(std::string_view key, Value value);
    Status remove(std::string_view key);
    Status removeAll();

    bool hasUnsavedChanges() const;
    // Writes the domain again when its last write failed.
    Status flush();
    // flush() of every domain of the process; the first failure, after trying them all.
    static Status flushAll();
    // Called, on the thread of the write, after any domain's write failed. One per process.
    static void setWriteFailureHandler(std::function<void()> handler);

    explicit UserDefaults(std::string domain);

private:
    void load();
    Status persistLocked();
    // Applies the change under the lock and, when it changed anything (true), writes the domain;
    // a failed write reaches the failure handler.
    Status commit(const std::function<bool(Dictionary&)>& change);

    std::string m_domain;
    mutable std::mutex m_mutex;
    Dictionary m_values;
    bool m_unsaved = false;
    SaveFailureLog m_failures;
};

}  // namespace platform
