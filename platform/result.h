#pragma once
// Result<T>: the fallible return of everything inside a subsystem (std::expected until C++23).
// An error is a short human-readable text that names the step that failed. Nothing throws;
// callers return early. Ignoring an error takes a named call, ignoreError().
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string message;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }
    const Error& error() const { return std::get<1>(m_state); }
    const std::string& errorMessage() const { return error().message; }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *m_error; }
    const std::string& errorMessage() const { return m_error->message; }

private:
    std::optional<Error> m_error;
};

using Status = Result<void>;

inline Status success() { return {}; }

// Marks a deliberately dropped error; the reason documents why it may be dropped.
template <class T>
inline void ignoreError(const Result<T>&, const char* /*reason*/) {}

}  // namespace platform
