#pragma once
// Setting<T>: one published property of the settings store. It loads once, at creation, from
// the store's defaults domain; every set() announces the coming change to the store's
// observers, publishes the value, writes it under its key in its stored form (no comparison
// with the old value) and then runs the setting's effect, if any. A setting without a key
// lives only in memory.
//
// The stored form is a SettingCodec: how the value is read back (nothing when the stored
// object cannot be read as the type, so the default applies) and the Value it is written as
// (a None value removes the key).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/setting_enums.h"
#include "platform/published.h"
#include "platform/user_defaults.h"

namespace voltaro::core {

template <class T>
struct SettingCodec {
    std::optional<T> (*read)(const platform::UserDefaults& defaults, std::string_view key) = nullptr;
    platform::Value (*write)(const T& value) = nullptr;
};

namespace codec {

// Accepted when the stored object converts to a boolean (a number 0 or 1, or a boolean).
SettingCodec<bool> boolean();
// Accepted when it converts to a 64-bit integer exactly; text is not converted.
SettingCodec<std::int64_t> integer();
// Accepted when it converts to a double; also the form of the floating-point offset.
SettingCodec<double> real();
// A list of texts; anything else (or a list holding another kind) reads as missing.
SettingCodec<std::vector<std::string>> stringList();
// The same, with an empty stored list also reading as missing.
SettingCodec<std::vector<std::string>> nonEmptyStringList();
// Accepted only when the stored object is text.
SettingCodec<std::string> text();
// Text, or a number read as its text (the platform's string-for-key rule).
SettingCodec<std::string> textOrNumber();
// Accepted only when the stored object is a date; none removes the key.
SettingCodec<std::optional<platform::Date>> date();

template <class E>
SettingCodec<E> enumeration() {
    return {[](const platform::UserDefaults& d, std::string_view key) -> std::optional<E> {
                auto raw = d.string(key);
                if (!raw) return std::nullopt;
                return fromRawValue<E>(*raw);
            },
            [](const E& value) { return platform::Value(std::string(rawValue(value))); }};
}

}  // namespace codec

// The store side a setting needs: the domain it writes to and the change announcement.
class SettingOwner {
public:
    virtual platform::UserDefaults& settingsDefaults() = 0;
    virtual void announceWillChange() = 0;

protected:
    ~SettingOwner() = default;
};

template <class T>
class Setting {
public:
    using Handler = typename platform::Published<T>::Handler;

    // Stored setting: loads from the owner's defaults now.
    Setting(SettingOwner& owner, const char* key, T defaultValue, SettingCodec<T> codec)
        : m_owner(owner), m_key(key), m_default(defaultValue), m_codec(codec) {
        auto stored = m_codec.read(owner.settingsDefaults(), m_key);
        m_value.set(stored ? std::move(*stored) : std::move(defaultValue));
    }
    // In-memory setting.
    Setting(SettingOwner& owner, T defaultValue) : m_owner(owner), m_default(defaultValue) {
        m_value.set(std::move(defaultValue));
    }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    const T& get() const { return m_value.get(); }
    const T& operator()() const { return m_value.get(); }
    operator const T&() const { return m_value.get(); }
    const T& defaultValue() const { return m_default; }
    const char* key() const { return m_key; }
    bool isStored() const { return m_key != nullptr; }

    void set(T value) {
        m_owner.announceWillChange();
        m_value.set(std::move(value));
        if (m_key) {
            auto stored = m_codec.write(m_value.get());
            platform::ignoreError(m_owner.settingsDefaults().set(m_key, std::move(stored)),
                                  "the store reports no write failure; the domain logs it");
        }
        if (m_effect) m_effect(m_value.get());
    }
    Setting& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    void reset() { set(m_default); }

    platform::Cancellable sink(Handler handler, platform::SinkOptions options = {}) {
        return m_value.sink(std::move(handler), options);
    }
    platform::Published<T>& published() { return m_value; }

    // Runs after every set, with the new value.
    void setEffect(std::function<void(const T&)> effect) { m_effect = std::move(effect); }

private:
    SettingOwner& m_owner;
    const char* m_key = nullptr;
    T m_default;
    SettingCodec<T> m_codec;
    platform::Published<T> m_value;
    std::function<void(const T&)> m_effect;
};

}  // namespace voltaro::core
