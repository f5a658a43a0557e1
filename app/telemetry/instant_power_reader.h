#pragma once
// InstantPowerReader: the live power figures read straight from the SMC in the application's own
// process: adapter power ("PDTR"), adapter voltage ("VD0R") and current ("ID0R"), and battery
// power ("B0AC" × "B0AV" on Apple silicon, else "PBAT"). The battery registry updates its power
// slowly; this is what the 1 s loop of the open popover and the closed-popover refresh read.
//
// It speaks the AppleSMC user client through platform/smc.h with the same 80-byte call record the
// helper uses (key information, then read bytes). A key's size and type are asked once per
// connection and remembered, so each later read is one call, and the keys of one reading go
// together in one request; the memory goes with the connection
// and whenever a read fails. The connection opens on the first read, stays open, and is closed
// only when a reading fails the plausibility test; the next call reopens it.
// Every use of the connection is serialised by one lock, so the battery queue and the
// instant-read queue never interleave their commands. Not for: writing keys (the helper's).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/iokit.h"
#include "platform/smc.h"
#include "platform/sysctl.h"

namespace voltaro::telemetry {

namespace InstantPowerDecoding {
// A key's bytes as the read command returns them, with the size and type of key information.
struct KeyValue {
    std::uint32_t size = 0;
    std::uint32_t type = 0;  // four characters, first most significant ("flt ", "si16", "ui16")
    std::array<std::uint8_t, platform::smc::kMaxValueBytes> bytes{};
};

}  // namespace InstantPowerDecoding

class InstantPowerReader {
public:
    struct Telemetry {
        double dcInWatts = 0;     // adapter power, W
        double dcInVolts = 0;     // adapter voltage, V; 0 when unknown
        double dcInAmps = 0;      // adapter current, A; 0 when unknown
        double batteryWatts = 0;  // battery power, W, positive while charging
        bool operator==(const Telemetry&) const = default;
    };

    static constexpr std::uint8_t kSelectorGetKeyInfo = platform::smc::kCommandKeyInfo;       // 9
    static constexpr std::uint8_t kSelectorReadKey = platform::smc::kCommandReadKey;          // 5
    static constexpr std::uint32_t kSelectorHandleYPCEvent = platform::smc::kStructSelector;  // 2
    static constexpr std::uint8_t kSmcResultSuccess = platform::smc::kResultSuccess;          // 0

    // Reads through the backends installed at the time of each call (platform/backends.h).
    InstantPowerReader() = default;
    // Reads through the given registry and sysctl, which must outlive the reader.
    InstantPowerReader(platform::iokit::Registry& registry, platform::Sysctl& sysctl);
    InstantPowerReader(const InstantPowerReader&) = delete;
    InstantPowerReader& operator=(const InstantPowerReader&) = delete;

    // The process-wide reader, created on first use; lives for the process.
    static InstantPowerReader& shared();

    // One reading, or none when the SMC cannot give a plausible one. Blocking; any thread.
    std::optional<Telemetry> readTelemetry();
    // One key's bytes with its size and type; none for a key not of exactly four characters
    // (the SMC is not called), a failed call or a result other than success.
    std::optional<InstantPowerDecoding::KeyValue> readKeyValue(std::string_view key);

private:
    bool ensureConnection();
    void closeConnection();
    // The keys' bytes, each none as readKey gives it, in one request where the backend can (two
    // for keys whose size and type are not yet known).
    std::vector<std::optional<InstantPowerDecoding::KeyValue>> readKeys(std::span<const std::string_view> keys);
    std::optional<InstantPowerDecoding::KeyValue> readKey(std::string_view key);
    std::optional<double> readFloat(std::string_view key);
    static std::optional<double> appleSiliconBatteryPower(const std::optional<InstantPowerDecoding::KeyValue>& current,
                                                          const std::optional<InstantPowerDecoding::KeyValue>& voltage);
    bool isAppleSilicon();

    platform::iokit::Registry* m_registry = nullptr;  // none: the installed one
    platform::Sysctl* m_sysctl = nullptr;
    std::mutex m_lock;
    std::unique_ptr<platform::iokit::UserClient> m_connection;
    struct KeyInfo {
        std::uint32_t size = 0;
        std::uint32_t type = 0;
    };
    std::unordered_map<std::uint32_t, KeyInfo> m_keyInfo;  // by key code, for m_connection
    std::optional<bool> m_isAppleSilicon;
};

// The decoding rules of the power keys, pure so that their byte orders and bounds are pinned.
namespace InstantPowerDecoding {

inline constexpr double kMaxAdapterWatts = 500;
inline constexpr double kMaxBatteryWatts = 500;
inline constexpr int kMaxBatteryCurrentMilliamps = 20000;
inline constexpr int kMinBatteryVoltageMillivolts = 5000;
inline constexpr int kMaxBatteryVoltageMillivolts = 30000;
inline constexpr double kMaxAdapterVolts = 60;
inline constexpr double kMaxAdapterAmps = 20;

// "flt ", 4 bytes: a little-endian IEEE single; none when not finite or of another type or size.
std::optional<double> decodeFloat(const KeyValue& value);
// "si16", 2 bytes, low byte first.
std::optional<std::int16_t> decodeSigned16(const KeyValue& value);
// "ui16", 2 bytes, low byte first.
std::optional<std::uint16_t> decodeUnsigned16(const KeyValue& value);
// current × voltage in watts, signed like the current; none outside |I| ≤ 20 A, 5 V ≤ U ≤ 30 V.
std::optional<double> batteryPowerWatts(std::int16_t currentMilliamps, std::uint16_t voltageMillivolts);
// The plausibility test of a reading: the adapter power finite in 0 to 500 W and the battery
// power present with a magnitude of at most 500 W.
bool isPlausible(std::optional<double> adapterWatts, std::optional<double> batteryWatts);
// The reading, or none when it fails the plausibility test: none unless the adapter power is finite in 0 to 500 W and
// the battery power present with a magnitude of at most 500 W. Voltage and current outside their ranges become 0.
std::optional<InstantPowerReader::Telemetry> assemble(std::optional<double> adapterWatts,
                                                      std::optional<double> batteryWatts,
                                                      std::optional<double> adapterVolts,
                                                      std::optional<double> adapterAmps);

}  // namespace InstantPowerDecoding

}  // namespace voltaro::telemetry
