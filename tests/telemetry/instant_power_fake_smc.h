/*
 * Lets a test play the part of the SMC by changing a table of keys between readings. The registry
 * offers one service, opening it creates a client, and the client answers a key-info call and then
 * a read-bytes call from that table. Registry, clients and test share one state object through
 * shared pointers, so counters and recorded keys outlive a closed connection. The state's mutex
 * guards the calls and the table's setters. The sysctl fake stands apart and holds a single
 * optional value.
 */
#pragma once
// A registry with one AppleSMC service whose user client answers the 80-byte call record from a
// table of keys, decoding the record itself byte by byte (not through platform/smc.h) so a test
// pins the layout the reader sends. It counts opens, closes and calls, which the simulator does
// not report; the simulator itself is used where the machine's figures matter.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/iokit.h"
#include "platform/sysctl.h"

namespace voltaro::telemetry::testing {

// The info reply indexes four characters of type, so it must not be shorter. The read reply copies
// bytes from offset 48 of an 80-byte record, which leaves room for 32 at most.
struct FakeKey {
    std::string type;  // four characters
    std::vector<std::uint8_t> bytes;
};

// Little-endian encodings, written out by hand so the test does not share the reader's code.
inline std::vector<std::uint8_t> fltBytes(float value) {
    // memcpy takes the bit pattern without converting the number: 1.0f is 0x3F800000 and becomes
    // 00 00 80 3F.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}
inline std::vector<std::uint8_t> u16Bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}
// The trailing space belongs to the type name and brings it to four characters.
inline FakeKey flt(float value) {
    return {"flt ", fltBytes(value)};
}
// The cast to unsigned keeps the two's-complement bits: -2 becomes 0xFFFE and is stored as FE FF.
inline FakeKey si16(std::int16_t value) {
    return {"si16", u16Bytes(static_cast<std::uint16_t>(value))};
}
inline FakeKey ui16(std::uint16_t value) {
    return {"ui16", u16Bytes(value)};
}

struct FakeSmcState {
    std::mutex mutex;
    std::map<std::string, FakeKey> keys;
    std::vector<std::string> readKeys;  // keys of the read-bytes commands, in order
    // Raw first four bytes of the first well-formed call, kept before decoding and never
    // overwritten, so a test can check the byte order of the key itself.
    std::vector<std::uint8_t> firstKeyBytes;
    int opens = 0;
    int closes = 0;
    int calls = 0;
    // When false, the lookup succeeds with an empty list rather than an error, like a machine
    // without the service.
    bool hasService = true;

    // Replaces the key if it exists. The lock lets a test change the table while a reading is in
    // progress, and the new value applies from the next call.
    void set(const std::string& key, FakeKey value) {
        std::lock_guard lock(mutex);
        keys[key] = std::move(value);
    }
    void erase(const std::string& key) {
        std::lock_guard lock(mutex);
        keys.erase(key);
    }
};

class FakeSmcClient final : public platform::iokit::UserClient {
public:
    explicit FakeSmcClient(std::shared_ptr<FakeSmcState> state) : m_state(std::move(state)) {}
    // There is no separate close call: releasing the client is the close, so opens minus closes is
    // the number of connections still held.
    ~FakeSmcClient() override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->closes;
    }

    platform::iokit::IOReturn callStructMethod(std::uint32_t selector, std::span<const std::uint8_t> in,
                                               std::span<std::uint8_t> out) override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->calls;
        // The call is counted before this check, so rejected calls appear in the total too.
        if (selector != 2 || in.size() != 80 || out.size() != 80) return platform::iokit::kIOReturnBadArgument;
        if (m_state->firstKeyBytes.empty()) m_state->firstKeyBytes.assign(in.begin(), in.begin() + 4);
        // The key's first character sits in the most significant byte of a little-endian word.
        const std::string key{static_cast<char>(in[3]), static_cast<char>(in[2]), static_cast<char>(in[1]),
                              static_cast<char>(in[0])};
        // Clearing the reply sets the result byte at offset 40 to zero, which stands for success
        // unless a branch below changes it, and keeps bytes of an earlier reply from showing
        // through.
        std::fill(out.begin(), out.end(), 0);
        const auto found = m_state->keys.find(key);
        if (found == m_state->keys.end()) {
            // A missing key is reported inside the record while the call itself succeeds, so a
            // caller must check this byte as well as the return code.
            out[40] = 0x84;
            return platform::iokit::kIOReturnSuccess;
        }
        const FakeKey& value = found->second;
        const std::uint8_t command = in[42];
        // Key info: the size goes to offset 28 and the type to offset 32 in reverse, so "flt " is
        // written as space, t, l, f, matching the order of the key.
        if (command == 9) {
            out[28] = static_cast<std::uint8_t>(value.bytes.size());
            for (int i = 0; i < 4; ++i)
                out[32 + i] = static_cast<std::uint8_t>(value.type[static_cast<std::size_t>(3 - i)]);
        } else if (command == 5) {
            // The key is recorded before the size is checked, so refused reads are listed as well.
            m_state->readKeys.push_back(key);
            const std::uint32_t size =
                in[28] | (in[29] << 8) | (in[30] << 16) | (static_cast<std::uint32_t>(in[31]) << 24);
            // The caller must send back the size it got from the info call; with any other size it
            // gets an error byte and no data.
            if (size != value.bytes.size()) {
                out[40] = 0x89;
                return platform::iokit::kIOReturnSuccess;
            }
            std::copy(value.bytes.begin(), value.bytes.end(), out.begin() + 48);
        } else {
            out[40] = 0x89;
        }
        return platform::iokit::kIOReturnSuccess;
    }

    platform::iokit::IOReturn callScalarMethod(std::uint32_t, std::span<const std::uint64_t>,
                                               std::vector<std::uint64_t>*, std::uint32_t) override {
        return platform::iokit::kIOReturnUnsupported;
    }

private:
    std::shared_ptr<FakeSmcState> m_state;
};

class FakeSmcRegistry final : public platform::iokit::Registry {
public:
    explicit FakeSmcRegistry(std::shared_ptr<FakeSmcState> state) : m_state(std::move(state)) {}

    platform::Result<std::vector<platform::iokit::EntryId>> matchingServices(std::string_view className) override {
        std::lock_guard lock(m_state->mutex);
        // 7 is just this fake's handle for the service; className and open recognise the same
        // number.
        if (className == "AppleSMC" && m_state->hasService) return std::vector<platform::iokit::EntryId>{7};
        return std::vector<platform::iokit::EntryId>{};
    }
    platform::Result<platform::Dictionary> properties(platform::iokit::EntryId) override {
        return platform::Dictionary{};
    }
    std::optional<platform::iokit::EntryId> parent(platform::iokit::EntryId) override { return std::nullopt; }
    std::vector<platform::iokit::EntryId> children(platform::iokit::EntryId) override { return {}; }
    std::optional<std::string> className(platform::iokit::EntryId entry) override {
        if (entry == 7) return std::string("AppleSMC");
        return std::nullopt;
    }
    platform::Result<std::unique_ptr<platform::iokit::UserClient>> open(platform::iokit::EntryId service,
                                                                        std::uint32_t type) override {
        // Refused opens return before the counter, so opens counts only connections that were
        // handed out.
        if (service != 7 || type != 0) return platform::makeError("bad open");
        std::lock_guard lock(m_state->mutex);
        ++m_state->opens;
        return std::unique_ptr<platform::iokit::UserClient>(std::make_unique<FakeSmcClient>(m_state));
    }

private:
    std::shared_ptr<FakeSmcState> m_state;
};

// With arm64 unset even the known name fails, which stands for a machine that doesn't have the
// entry.
class FakeSysctl final : public platform::Sysctl {
public:
    std::optional<std::int64_t> arm64;
    platform::Result<platform::Value> value(std::string_view name) override {
        if (name == "hw.optional.arm64" && arm64) return platform::Value(*arm64);
        return platform::makeError("no such name");
    }
};

}  // namespace voltaro::telemetry::testing
