#include "app/telemetry/instant_power_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/backends.h"

namespace voltaro::telemetry {

namespace InstantPowerDecoding {

namespace {

// Compared with the type the controller reports for a key; the trailing space in "flt " is part of
// the four characters.
const std::uint32_t kTypeFloat = platform::smc::fourCharCode("flt ");
const std::uint32_t kTypeSigned16 = platform::smc::fourCharCode("si16");
const std::uint32_t kTypeUnsigned16 = platform::smc::fourCharCode("ui16");

// The controller's multi-byte values arrive low byte first.
std::uint32_t littleEndian(const KeyValue& value, std::size_t count) {
    std::uint32_t out = 0;
    // The cast comes before the shift because a byte promotes to signed int, where a high bit
    // moved by 24 would land in the sign. The count may be 4 at most; bytes 10 27 (hex) give
    // 0x2710, which is 10000.
    for (std::size_t i = 0; i < count; ++i) out |= static_cast<std::uint32_t>(value.bytes[i]) << (8 * i);
    return out;
}

}  // namespace

std::optional<double> decodeFloat(const KeyValue& value) {
    if (value.size != 4 || value.type != kTypeFloat) return std::nullopt;
    // Bytes 00 00 48 42 (hex) assemble to 0x42480000, the bit pattern of 50.0.
    const double decoded = std::bit_cast<float>(littleEndian(value, 4));
    if (!std::isfinite(decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::int16_t> decodeSigned16(const KeyValue& value) {
    if (value.size != 2 || value.type != kTypeSigned16) return std::nullopt;
    // bit_cast needs equal sizes, hence the narrowing to 16 bits first. Bytes 18 FC (hex) give
    // 0xFC18, which reads as -1000.
    return std::bit_cast<std::int16_t>(static_cast<std::uint16_t>(littleEndian(value, 2)));
}

std::optional<std::uint16_t> decodeUnsigned16(const KeyValue& value) {
    if (value.size != 2 || value.type != kTypeUnsigned16) return std::nullopt;
    return static_cast<std::uint16_t>(littleEndian(value, 2));
}

std::optional<double> batteryPowerWatts(std::int16_t currentMilliamps, std::uint16_t voltageMillivolts) {
    // Taken as int, the magnitude of -32768 is representable, so the lowest 16-bit value is
    // rejected like other excessive currents.
    if (std::abs(static_cast<int>(currentMilliamps)) > kMaxBatteryCurrentMilliamps) return std::nullopt;
    if (voltageMillivolts < kMinBatteryVoltageMillivolts || voltageMillivolts > kMaxBatteryVoltageMillivolts) {
        return std::nullopt;
    }
    // Milliamps times millivolts are microwatts: -1500 mA at 12000 mV is -18,000,000, so -18 W.
    // The current and voltage limits together still admit 600 W, which isPlausible() then turns
    // down.
    return static_cast<double>(currentMilliamps) * static_cast<double>(voltageMillivolts) / 1'000'000.0;
}

bool isPlausible(std::optional<double> adapterWatts, std::optional<double> batteryWatts) {
    // The finite test is needed for NaN, which is neither below 0 nor above the maximum and would
    // pass both comparisons.
    if (!adapterWatts || !std::isfinite(*adapterWatts) || *adapterWatts < 0 || *adapterWatts > kMaxAdapterWatts) {
        return false;
    }
    return batteryWatts && std::isfinite(*batteryWatts) && std::fabs(*batteryWatts) <= kMaxBatteryWatts;
}

std::optional<InstantPowerReader::Telemetry> assemble(std::optional<double> adapterWatts,
                                                      std::optional<double> batteryWatts,
                                                      std::optional<double> adapterVolts,
                                                      std::optional<double> adapterAmps) {
    // Passing this test also proves that both power optionals hold a value, which the dereferences
    // below depend on.
    if (!isPlausible(adapterWatts, batteryWatts)) return std::nullopt;
    InstantPowerReader::Telemetry telemetry;
    telemetry.dcInWatts = *adapterWatts;
    telemetry.batteryWatts = *batteryWatts;
    // Volts and amps are optional extras: a bad one keeps its default 0 and does not spoil the
    // reading. The upper limits are exclusive, so exactly 60 V is stored as 0.
    if (adapterVolts && *adapterVolts > 0 && *adapterVolts < kMaxAdapterVolts) telemetry.dcInVolts = *adapterVolts;
    if (adapterAmps && *adapterAmps >= 0 && *adapterAmps < kMaxAdapterAmps) telemetry.dcInAmps = *adapterAmps;
    return telemetry;
}

}  // namespace InstantPowerDecoding

using InstantPowerDecoding::KeyValue;

InstantPowerReader::InstantPowerReader(platform::iokit::Registry& registry, platform::Sysctl& sysctl)
    : m_registry(&registry), m_sysctl(&sysctl) {}

InstantPowerReader& InstantPowerReader::shared() {
    // Never destroyed: it may be read from a queue until the process ends.
    static auto* reader = new InstantPowerReader();
    return *reader;
}

bool InstantPowerReader::ensureConnection() {
    if (m_connection) return true;
    auto& registry = m_registry ? *m_registry : platform::iokit::registry();
    auto opened = platform::smc::openConnection(registry);
    if (!opened) return false;
    m_connection = std::move(*opened);
    // Guards against an open that reports success yet hands over an empty client.
    return m_connection != nullptr;
}

void InstantPowerReader::closeConnection() {
    m_connection.reset();
    m_keyInfo.clear();
    // The next connection may lead to another controller; ask for the architecture again.
    m_isAppleSilicon.reset();
}

namespace {

platform::smc::CallRecord request(std::uint32_t key, std::uint8_t command, std::uint32_t dataSize) {
    platform::smc::CallRecord record;
    record.setKey(key);
    record.setCommand(command);
    record.setDataSize(dataSize);
    return record;
}

bool succeeded(const platform::Result<platform::smc::CallRecord>& reply) {
    return reply && reply->result() == InstantPowerReader::kSmcResultSuccess;
}

}  // namespace

std::vector<std::optional<KeyValue>> InstantPowerReader::readKeys(std::span<const std::string_view> keys) {
    std::vector<std::optional<KeyValue>> values(keys.size());
    if (!m_connection) return values;
    // The sizes and types not yet known, asked in one request.
    std::vector<std::uint32_t> asked;
    std::vector<platform::smc::CallRecord> requests;
    for (auto key : keys) {
        if (key.size() != 4) continue;
        const std::uint32_t code = platform::smc::fourCharCode(key);
        if (m_keyInfo.count(code) || std::count(asked.begin(), asked.end(), code)) continue;
        asked.push_back(code);
        requests.push_back(request(code, kSelectorGetKeyInfo, 0));
    }
    const auto infos = platform::smc::callAll(*m_connection, requests);
    for (std::size_t n = 0; n < asked.size(); ++n) {
        if (!succeeded(infos[n])) continue;
        const std::uint32_t size = infos[n]->dataSize() & 0xFF;
        if (size >= 1 && size <= platform::smc::kMaxValueBytes)
            m_keyInfo.emplace(asked[n], KeyInfo{size, infos[n]->dataType()});
    }
    // Then every value whose size is known, in one more.
    std::vector<std::size_t> reading;
    std::vector<KeyInfo> readingInfo;
    requests.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].size() != 4) continue;
        const std::uint32_t code = platform::smc::fourCharCode(keys[i]);
        const auto known = m_keyInfo.find(code);
        if (known == m_keyInfo.end()) continue;
        reading.push_back(i);
        readingInfo.push_back(known->second);
        requests.push_back(request(code, kSelectorReadKey, known->second.size));
    }
    const auto reads = platform::smc::callAll(*m_connection, requests);
    bool failed = false;
    for (std::size_t n = 0; n < reading.size(); ++n) {
        if (!succeeded(reads[n])) {
            failed = true;
            continue;
        }
        KeyValue value;
        value.size = readingInfo[n].size;
        value.type = readingInfo[n].type;
        std::copy_n(reads[n]->value().begin(), value.size, value.bytes.begin());
        values[reading[n]] = value;
    }
    // The controller may have changed under us: ask for every key's info again.
    if (failed) m_keyInfo.clear();
    return values;
}

std::optional<KeyValue> InstantPowerReader::readKey(std::string_view key) {
    return readKeys(std::span(&key, 1)).front();
}

std::optional<KeyValue> InstantPowerReader::readKeyValue(std::string_view key) {
    // Tested before the lock and the connection, so a malformed key neither waits nor opens
    // anything.
    if (key.size() != 4) return std::nullopt;
    // The mutex is not recursive: code that already holds it must use readKey(), as
    // readTelemetry() does by way of its helpers.
    std::lock_guard lock(m_lock);
    if (!ensureConnection()) return std::nullopt;
    return readKey(key);
}

std::optional<double> InstantPowerReader::readFloat(std::string_view key) {
    const auto value = readKey(key);
    if (!value) return std::nullopt;
    return InstantPowerDecoding::decodeFloat(*value);
}

bool InstantPowerReader::isAppleSilicon() {
    if (m_isAppleSilicon) return *m_isAppleSilicon;
    auto& sysctl = m_sysctl ? *m_sysctl : platform::sysctl();
    const auto arm64 = sysctl.integer(platform::SysctlName::OptionalArm64);
    if (!arm64) return false;  // asked again next time: the answer may not be there yet
    // Both answers are remembered until the connection closes, so a 0 settles the matter just as a
    // 1 does.
    m_isAppleSilicon = *arm64 == 1;
    return *m_isAppleSilicon;
}

std::optional<double> InstantPowerReader::appleSiliconBatteryPower(const std::optional<KeyValue>& current,
                                                                   const std::optional<KeyValue>& voltage) {
    if (!current || !voltage) return std::nullopt;
    const auto milliamps = InstantPowerDecoding::decodeSigned16(*current);
    const auto millivolts = InstantPowerDecoding::decodeUnsigned16(*voltage);
    if (!milliamps || !millivolts) return std::nullopt;
    return InstantPowerDecoding::batteryPowerWatts(*milliamps, *millivolts);
}

std::optional<InstantPowerReader::Telemetry> InstantPowerReader::readTelemetry() {
    std::lock_guard lock(m_lock);
    if (!ensureConnection()) return std::nullopt;
    // One request for the power keys of the reading (one more the first time, for their sizes).
    const bool appleSilicon = isAppleSilicon();
    static constexpr std::string_view kAppleSiliconKeys[] = {"PDTR", "VD0R", "ID0R", "B0AC", "B0AV"};
    static constexpr std::string_view kOtherKeys[] = {"PDTR", "VD0R", "ID0R", "PBAT"};
    const auto values = readKeys(appleSilicon ? std::span<const std::string_view>(kAppleSiliconKeys)
                                              : std::span<const std::string_view>(kOtherKeys));
    const auto floatAt = [&](std::size_t i) {
        return values[i] ? InstantPowerDecoding::decodeFloat(*values[i]) : std::nullopt;
    };
    const auto adapterWatts = floatAt(0);
    auto batteryWatts = appleSilicon ? appleSiliconBatteryPower(values[3], values[4]) : floatAt(3);
    if (!batteryWatts && appleSilicon) batteryWatts = readFloat("PBAT");
    if (!InstantPowerDecoding::isPlausible(adapterWatts, batteryWatts)) {
        // A controller that answers nonsense gets a fresh connection on the next call.
        closeConnection();
        return std::nullopt;
    }
    return InstantPowerDecoding::assemble(adapterWatts, batteryWatts, floatAt(1), floatAt(2));
}

}  // namespace voltaro::telemetry
