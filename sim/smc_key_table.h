#pragma once
// The SMC keys of one machine: each with its type code, size and current bytes. Control keys
// keep what was written; the live keys are rewritten from the model after every step, so a
// read is always a copy of bytes. This answers the call record (key info 9, read 5, write 6)
// exactly; what a write does to the machine is the Machine's business (it is told through the
// write hook).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/smc.h"
#include "platform/value.h"

namespace sim {

struct SmcKey {
    std::string type;  // four characters: "ui8 ", "ui16", "si16", "flt ", "fpe2", "sp78"
    std::uint8_t size = 0;
    bool writable = false;
    platform::Data bytes;
};

// Result bytes beyond the ones callers compare against.
inline constexpr std::uint8_t kSmcResultNotWritable = 0x86;
inline constexpr std::uint8_t kSmcResultBadArgument = 0x89;

class SmcKeyTable {
public:
    // Called after a write to a writable key with the key and its new bytes.
    using WriteHook = std::function<void(const std::string& key, const platform::Data& bytes)>;

    void define(const std::string& key, const std::string& type, std::uint8_t size, bool writable,
                platform::Data initial = {});
    bool has(const std::string& key) const;
    const SmcKey* find(const std::string& key) const;
    // Live keys: the model sets them; missing keys are ignored.
    void setLive(const std::string& key, platform::Data bytes);
    void setWriteHook(WriteHook hook) { m_hook = std::move(hook); }
    // Hidden keys answer "not found" (the missing-key fault) but keep their bytes.
    void setHidden(const std::string& key, bool hidden);
    const std::set<std::string>& hidden() const { return m_hidden; }

    // Answers one call record. `failing` answers every command with a failure result.
    platform::smc::CallRecord answer(const platform::smc::CallRecord& request);

    // Direct access (the control CLI, the state report).
    std::optional<platform::Data> read(const std::string& key) const;
    // A write as the SMC would take it; the result byte.
    std::uint8_t write(const std::string& key, const platform::Data& bytes);
    std::vector<std::string> keys() const;  // visible keys, sorted

private:
    bool visible(const std::string& key) const;
    std::map<std::string, SmcKey> m_keys;
    std::set<std::string> m_hidden;
    WriteHook m_hook;
};

// Byte encodings of the key types as the documented readers decode them.
namespace smcbytes {
platform::Data ui8(unsigned v);
platform::Data ui16BigEndian(unsigned v);
platform::Data ui16LittleEndian(unsigned v);
platform::Data si16BigEndian(int v);
platform::Data si16LittleEndian(int v);
platform::Data flt(double v);                                   // IEEE single, little-endian
platform::Data fpe2(double v);                                  // unsigned 14.2 fixed point, big-endian
platform::Data sp78(double v);                                  // signed 7.8 fixed point, big-endian
std::string hex(const platform::Data& bytes);                   // "0a1b"
std::optional<platform::Data> parseHex(std::string_view text);  // "0a1b", "0x0a", "0A 1B"
}  // namespace smcbytes

}  // namespace sim
