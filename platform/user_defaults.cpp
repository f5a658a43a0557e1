/*
 * Keeps each domain's settings in memory and in a property-list file, with command-line arguments
 * laid over them for reading. Reads by key ask the arguments first, then the stored values. set(),
 * remove(), removeAll() and flush() go through commit(), which changes the values and saves the
 * whole domain under m_mutex. When writing the file fails, the new values stay in memory as
 * unsaved and flush() tries again. domain() hands out one shared store for a name, loaded when
 * first asked for.
 */
#include "platform/user_defaults.h"

#include <filesystem>
#include <map>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/system_log.h"

namespace platform {

namespace {

std::mutex g_registryMutex;
// A local static is built at first use, so a store can be asked for during another file's static
// initialisation. std::less<> allows lookup by string_view without making a string.
std::map<std::string, std::unique_ptr<UserDefaults>, std::less<>>& registry() {
    static std::map<std::string, std::unique_ptr<UserDefaults>, std::less<>> stores;
    return stores;
}

std::mutex g_argumentsMutex;
Dictionary& arguments() {
    static Dictionary values;
    return values;
}

std::optional<Value> argumentValue(std::string_view key) {
    std::lock_guard lock(g_argumentsMutex);
    auto it = arguments().find(key);
    if (it == arguments().end()) return std::nullopt;
    return it->second;
}

std::mutex g_failureHandlerMutex;
std::function<void()>& failureHandler() {
    static std::function<void()> handler;
    return handler;
}

// The handler is copied out and called without the mutex, so it may itself install another
// handler.
void notifyWriteFailed() {
    std::function<void()> handler;
    {
        std::lock_guard lock(g_failureHandlerMutex);
        handler = failureHandler();
    }
    if (handler) handler();
}

}  // namespace

void UserDefaults::setWriteFailureHandler(std::function<void()> handler) {
    std::lock_guard lock(g_failureHandlerMutex);
    failureHandler() = std::move(handler);
}

// The pointers are collected under the lock and flushed without it, so slow saves do not block
// domain(). resetAll() must not run meanwhile, as it destroys the stores. A failure does not stop
// the rest; the first one is returned.
Status UserDefaults::flushAll() {
    std::vector<UserDefaults*> stores;
    {
        std::lock_guard lock(g_registryMutex);
        for (auto& [name, store] : registry()) stores.push_back(store.get());
    }
    Status first = success();
    for (auto* store : stores) {
        if (auto flushed = store->flush(); !flushed && first) first = flushed;
    }
    return first;
}

bool UserDefaults::hasUnsavedChanges() const {
    std::lock_guard lock(m_mutex);
    return m_unsaved;
}

Status UserDefaults::flush() {
    // This change alters nothing: its answer only tells commit() whether to save. m_unsaved is
    // read directly because commit() already holds m_mutex.
    return commit([this](Dictionary&) { return m_unsaved; });
}

void UserDefaults::setArguments(const std::vector<std::string>& list) {
    Dictionary parsed;
    // The words -Level -3 --quiet -x give Level the string "-3", pass over --quiet, and drop -x
    // for want of a following word. For a repeated key the last value counts.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& word = list[i];
        // "--option" is no key; a key's value is the next word, whatever it looks like.
        if (word.size() < 2 || word[0] != '-' || word[1] == '-' || i + 1 >= list.size()) continue;
        parsed.insert_or_assign(word.substr(1), Value(list[i + 1]));
        ++i;
    }
    std::lock_guard lock(g_argumentsMutex);
    arguments() = std::move(parsed);
}

// The store is made and loaded under the lock, so two threads asking for a new name cannot end up
// with two stores for one file. The reference holds until resetAll().
UserDefaults& UserDefaults::domain(std::string_view name) {
    std::lock_guard lock(g_registryMutex);
    auto& stores = registry();
    auto it = stores.find(name);
    if (it != stores.end()) return *it->second;
    auto store = std::make_unique<UserDefaults>(std::string(name));
    auto& ref = *store;
    stores.emplace(std::string(name), std::move(store));
    return ref;
}

void UserDefaults::resetAll() {
    {
        std::lock_guard lock(g_registryMutex);
        registry().clear();
    }
    setArguments({});
}

UserDefaults::UserDefaults(std::string domain)
    : m_domain(std::move(domain)), m_failures("UserDefaults", "domain " + m_domain) {
    load();
}

void UserDefaults::load() {
    auto path = paths::preferencesFile(m_domain);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::string problem;
    // Bounded, so a file that grows after the size check is not read whole either.
    auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be read, the file is tried anyway and readFile() supplies the reason.
    auto bytes = !ec && size > kMaximumFileBytes ? Result<std::string>(makeError("larger than 4 MiB"))
                                                 : files::readFile(path, kMaximumFileBytes);
    if (!bytes) {
        problem = bytes.errorMessage();
    } else if (bytes->empty()) {
        problem = "file is empty";
    } else {
        std::size_t dropped = 0;
        auto parsed = plist::parse(*bytes, plist::DroppingUnreadableDates{&dropped});
        if (parsed && parsed->isDictionary()) {
            m_values = *parsed->dictionaryPtr();
            // Like a value of the wrong type, a date no clock holds is no setting.
            if (dropped > 0)
                systemLog("UserDefaults",
                          "domain " + m_domain + ": ignored " + std::to_string(dropped) +
                              " entries holding a date out of range",
                          LogLevel::Warning);
            return;
        }
        problem = parsed ? "top level is not a dictionary" : parsed.errorMessage();
    }
    // Moved away because the next save would write over the unreadable file and lose what it
    // holds.
    auto moved = files::moveAside(path, ".corrupt-", std::chrono::system_clock::now());
    systemLog("UserDefaults",
              "domain " + m_domain + " unreadable (" + problem + "); " +
                  (moved ? "moved aside to " + moved->string() : "could not move aside: " + moved.errorMessage()) +
                  "; starting empty",
              LogLevel::Warning);
}

// The caller holds m_mutex. m_failures is told of successful writes as well as failed ones.
Status UserDefaults::persistLocked() {
    auto bytes = plist::serialize(Value(m_values), plist::Format::Xml);
    if (!bytes) return bytes.error();
    auto status = files::writeAtomically(paths::preferencesFile(m_domain), *bytes, 0600);
    m_unsaved = !status;
    m_failures.record(status);
    return status;
}

std::optional<Value> UserDefaults::object(std::string_view key) const {
    // An argument hides the stored value but does not enter m_values, so it is neither saved nor
    // part of snapshot().
    if (auto argument = argumentValue(key)) return argument;
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

bool UserDefaults::contains(std::string_view key) const {
    if (argumentValue(key)) return true;
    std::lock_guard lock(m_mutex);
    return m_values.find(key) != m_values.end();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->isString()) return *v->stringPtr();
    if (v->isNumber()) return v->stringValue();
    return std::nullopt;
}

std::int64_t UserDefaults::integer(std::string_view key) const {
    auto v = object(key);
    return v ? v->intValue() : 0;
}

double UserDefaults::doubleValue(std::string_view key) const {
    auto v = object(key);
    return v ? v->doubleValue() : 0.0;
}

bool UserDefaults::boolean(std::string_view key) const {
    auto v = object(key);
    return v ? v->boolValue() : false;
}

std::optional<Data> UserDefaults::data(std::string_view key) const {
    auto v = object(key);
    // No conversion, unlike string(). Arguments are strings, so one with this name hides stored
    // data and the result is empty.
    if (v && v->isData()) return *v->dataPtr();
    return std::nullopt;
}

std::optional<Array> UserDefaults::array(std::string_view key) const {
    auto v = object(key);
    if (v && v->isArray()) return *v->arrayPtr();
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionary(std::string_view key) const {
    auto v = object(key);
    if (v && v->isDictionary()) return *v->dictionaryPtr();
    return std::nullopt;
}

Dictionary UserDefaults::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_values;
}

Status UserDefaults::set(std::string_view key, Value value) {
    if (value.isNone()) return remove(key);
    return commit([&](Dictionary& values) {
        auto it = values.find(key);
        // Setting what is already there returns success without touching the file.
        if (it != values.end() && it->second == value) return false;
        values.insert_or_assign(std::string(key), std::move(value));
        return true;
    });
}

Status UserDefaults::remove(std::string_view key) {
    return commit([&](Dictionary& values) {
        auto it = values.find(key);
        if (it == values.end()) return false;
        values.erase(it);
        return true;
    });
}

Status UserDefaults::removeAll() {
    // Saves even when there was nothing to clear.
    return commit([](Dictionary& values) {
        values.clear();
        return true;
    });
}

Status UserDefaults::commit(const std::function<bool(Dictionary&)>& change) {
    Status status = success();
    {
        std::lock_guard lock(m_mutex);
        // change runs with m_mutex held, so it must work on the dictionary it is given and not
        // call this store's locking methods. False means nothing needs saving.
        if (!change(m_values)) return success();
        status = persistLocked();
    }
    // Outside the lock: the handler may read the defaults.
    if (!status) notifyWriteFailed();
    return status;
}

}  // namespace platform
