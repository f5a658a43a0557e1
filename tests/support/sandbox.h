/*
 * Gives a test its own folder tree and points the environment at it, then undoes both. ScopedEnv
 * remembers what each variable held before its first change and puts that back when destroyed.
 * Sandbox owns one, so variables changed through env() are restored together with its own. The
 * environment belongs to the whole process, so sandboxes that overlap must end in reverse order of
 * their making.
 */
#pragma once
// A fresh sandbox for one test: temporary VOLTARO_HOME, VOLTARO_SYSTEM_ROOT and
// VOLTARO_RUNTIME_DIR, restored and removed afterwards. Defaults stores are dropped both ways
// so no state leaks between tests.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/user_defaults.h"

namespace voltaro::testing {

class ScopedEnv {
public:
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        for (const auto& [name, old] : m_saved) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // Only the first value seen for a name is kept: with X=a, set(X, b) and then set(X, c) save a
    // once, and a comes back. An empty optional marks a variable that did not exist, which is
    // removed again and not left as an empty string.
    void remember(const std::string& name) {
        if (m_saved.count(name)) return;
        const char* v = std::getenv(name.c_str());
        m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

class Sandbox {
public:
    Sandbox() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "voltaro-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        m_root = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(systemRoot());
        std::filesystem::create_directories(runtimeDir());
        m_env.set("VOLTARO_HOME", home().string());
        m_env.set("VOLTARO_SYSTEM_ROOT", systemRoot().string());
        m_env.set("VOLTARO_RUNTIME_DIR", runtimeDir().string());
        m_env.set("VOLTARO_SIM_SOCKET", (runtimeDir() / "voltaro-sim.sock").string());
        platform::UserDefaults::resetAll();
    }
    ~Sandbox() {
        // Members are destroyed after this body, so the stores are dropped and the folder removed
        // while the variables still point into the sandbox.
        platform::UserDefaults::resetAll();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path systemRoot() const { return m_root / "system"; }
    std::filesystem::path runtimeDir() const { return m_root / "run"; }
    ScopedEnv& env() { return m_env; }

private:
    std::filesystem::path m_root;
    ScopedEnv m_env;
};

}  // namespace voltaro::testing
