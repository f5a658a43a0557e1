/*
 * Keeps the keys in a map ordered by name, with the hidden names in a set of their own, so hiding
 * and showing never touch the bytes. Call records and direct callers share write(), and so meet
 * the same checks and the same hook, while setLive() stores model values past both. Stored bytes
 * stay exactly as long as the declared size: define() and setLive() pad or cut to it, write()
 * refuses other lengths. The integer and fixed-point encoders clamp out-of-range numbers, so these
 * end at a limit and do not wrap.
 */
#include "sim/smc_key_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace sim {

using platform::Data;
namespace smc = platform::smc;

void SmcKeyTable::define(const std::string& key, const std::string& type, std::uint8_t size, bool writable,
                         Data initial) {
    SmcKey k{type, size, writable, std::move(initial)};
    k.bytes.resize(size, 0);
    // Redefining a key replaces its type, size and bytes, but a name already in m_hidden stays
    // hidden.
    m_keys[key] = std::move(k);
}

bool SmcKeyTable::has(const std::string& key) const {
    return m_keys.count(key) > 0;
}

// Finds hidden keys too. The pointer leads into the map, whose entries do not move when others are
// added.
const SmcKey* SmcKeyTable::find(const std::string& key) const {
    auto it = m_keys.find(key);
    return it == m_keys.end() ? nullptr : &it->second;
}

void SmcKeyTable::setLive(const std::string& key, Data bytes) {
    auto it = m_keys.find(key);
    if (it == m_keys.end()) return;
    bytes.resize(it->second.size, 0);
    it->second.bytes = std::move(bytes);
}

void SmcKeyTable::setHidden(const std::string& key, bool hidden) {
    if (hidden)
        m_hidden.insert(key);
    else
        m_hidden.erase(key);
}

bool SmcKeyTable::visible(const std::string& key) const {
    return has(key) && !m_hidden.count(key);
}

smc::CallRecord SmcKeyTable::answer(const smc::CallRecord& request) {
    smc::CallRecord reply;
    reply.setKey(request.key());
    reply.setCommand(request.command());
    std::string name = smc::fourCharString(request.key());
    // Unknown and hidden keys give the same result, before the command is looked at.
    if (!visible(name)) {
        reply.setResult(smc::kResultKeyNotFound);
        return reply;
    }
    const SmcKey& key = m_keys.at(name);
    switch (request.command()) {
        case smc::kCommandKeyInfo:
            reply.setDataSize(key.size);
            reply.setDataType(smc::fourCharCode(key.type));
            reply.setResult(smc::kResultSuccess);
            break;
        case smc::kCommandReadKey: {
            // A request size of 0 asks for the whole value. Asking 4 bytes of a 2-byte key gives n
            // = 2, and the reply's data size says so.
            std::size_t asked = request.dataSize() ? request.dataSize() : key.bytes.size();
            std::size_t n = std::min<std::size_t>({asked, key.bytes.size(), smc::kMaxValueBytes});
            std::copy_n(key.bytes.begin(), n, reply.value().begin());
            reply.setDataSize(static_cast<std::uint32_t>(n));
            reply.setResult(smc::kResultSuccess);
            break;
        }
        case smc::kCommandWriteKey: {
            // The cap keeps the copy inside the record's value array, whatever size the request
            // claims.
            std::size_t n = std::min<std::size_t>(request.dataSize(), smc::kMaxValueBytes);
            Data bytes(request.value().begin(), request.value().begin() + static_cast<std::ptrdiff_t>(n));
            reply.setResult(write(name, bytes));
            break;
        }
        default:
            reply.setResult(kSmcResultBadArgument);
            break;
    }
    return reply;
}

std::optional<Data> SmcKeyTable::read(const std::string& key) const {
    if (!visible(key)) return std::nullopt;
    return m_keys.at(key).bytes;
}

std::uint8_t SmcKeyTable::write(const std::string& key, const Data& bytes) {
    if (!visible(key)) return smc::kResultKeyNotFound;
    SmcKey& k = m_keys.at(key);
    if (!k.writable) return kSmcResultNotWritable;
    if (bytes.size() != k.size) return kSmcResultBadArgument;
    k.bytes = bytes;
    // Runs after the bytes are stored, so a hook that reads the table sees the new value. It gets
    // a reference to the stored bytes, not a copy.
    if (m_hook) m_hook(key, k.bytes);
    return smc::kResultSuccess;
}

std::vector<std::string> SmcKeyTable::keys() const {
    std::vector<std::string> out;
    for (const auto& [name, key] : m_keys)
        if (!m_hidden.count(name)) out.push_back(name);
    return out;
}

namespace smcbytes {

Data ui8(unsigned v) {
    return {static_cast<std::uint8_t>(std::min(v, 255u))};
}

Data ui16BigEndian(unsigned v) {
    v = std::min(v, 65535u);
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

Data ui16LittleEndian(unsigned v) {
    v = std::min(v, 65535u);
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

Data si16BigEndian(int v) {
    // Clamped first, then taken as two's complement: -2 becomes 0xFFFE, sent as FF FE.
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)));
    return {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u & 0xFF)};
}

Data si16LittleEndian(int v) {
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)));
    return {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)};
}

Data flt(double v) {
    auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

Data fpe2(double v) {
    // Two fraction bits mean counting in quarters: 1200.5 becomes 4802, or 12 C2. The upper clamp
    // times 4 is exactly 65535.
    return ui16BigEndian(static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 16383.75) * 4.0)));
}

Data sp78(double v) {
    // Counts in 256ths: 36.5 becomes 9344, or 24 80.
    return si16BigEndian(static_cast<int>(std::lround(std::clamp(v, -128.0, 127.99) * 256.0)));
}

std::string hex(const Data& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::optional<Data> parseHex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::string digits;
    for (char c : text) {
        // Separators go before the digits are paired, so "1:23:4" reads as 12 34.
        if (c == ' ' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits.push_back(c);
    }
    // At most 64 digits, which is 32 bytes; empty text is refused, not read as an empty value.
    if (digits.empty() || digits.size() % 2 || digits.size() > 64) return std::nullopt;
    Data out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace smcbytes
}  // namespace sim
