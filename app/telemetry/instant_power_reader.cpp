/*
 * Turns raw SMC key bytes into checked adapter and battery figures. A reading runs from
 * readTelemetry() through readFloat() or appleSiliconBatteryPower() to readKey(), which uses
 * call() for its exchanges, and then through the free decode functions, isPlausible() and
 * assemble(). readTelemetry() and readKeyValue() take m_lock and open the connection; the private
 * methods rely on both having been done and share m_connection, m_keyInfo and m_isAppleSilicon
 * under that lock. Absence travels as an empty optional, so a missing key, a wrong type and a
 * failed call look alike to the caller.
 */
#include "app/telemetry/instant_power_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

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

// An empty result means that the exchange itself failed. A reply can still carry a refusal from
// the controller, so callers check result() as well.
std::optional<platform::smc::CallRecord> InstantPowerReader::call(std::uint32_t key, std::uint8_t command,
                                                                  std::uint32_t dataSize) {
    if (!m_connection) return std::nullopt;
    platform::smc::CallRecord request;
    request.setKey(key);
    request.setCommand(command);
    request.setDataSize(dataSize);
    auto reply = platform::smc::call(*m_connection, request);
    if (!reply) return std::nullopt;
    return *reply;
}

std::optional<KeyValue> InstantPowerReader::readKey(std::string_view key) {
    if (key.size() != 4) return std::nullopt;
    const std::uint32_t code = platform::smc::fourCharCode(key);
    auto known = m_keyInfo.find(code);
    if (known == m_keyInfo.end()) {
        const auto info = call(code, kSelectorGetKeyInfo, 0);
        if (!info || info->result() != kSmcResultSuccess) return std::nullopt;
        // Only the low byte of the reported size counts, so 0x0104 would be taken as 4. The range
        // check below keeps the later copy within the value's byte array, and a size that fails it
        // is not remembered.
        const std::uint32_t size = info->dataSize() & 0xFF;
        if (size < 1 || size > platform::smc::kMaxValueBytes) return std::nullopt;
        known = m_keyInfo.emplace(code, KeyInfo{size, info->dataType()}).first;
    }
    const KeyInfo info = known->second;
    const auto read = call(code, kSelectorReadKey, info.size);
    if (!read || read->result() != kSmcResultSuccess) {
        // The controller may have changed under us: ask for every key's info again.
        m_keyInfo.clear();
        return std::nullopt;
    }
    KeyValue value;
    value.size = info.size;
    value.type = info.type;
    const auto bytes = read->value();
    // Bytes beyond the key's size stay zero from the initialiser of KeyValue.
    std::copy_n(bytes.begin(), info.size, value.bytes.begin());
    return value;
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

// One missing or undecodable half gives no result at all, which makes readTelemetry() fall back to
// "PBAT".
std::optional<double> InstantPowerReader::appleSiliconBatteryPower() {
    if (!isAppleSilicon()) return std::nullopt;
    const auto currentBytes = readKey("B0AC");
    const auto voltageBytes = readKey("B0AV");
    if (!currentBytes || !voltageBytes) return std::nullopt;
    const auto current = InstantPowerDecoding::decodeSigned16(*currentBytes);
    const auto voltage = InstantPowerDecoding::decodeUnsigned16(*voltageBytes);
    if (!current || !voltage) return std::nullopt;
    return InstantPowerDecoding::batteryPowerWatts(*current, *voltage);
}

std::optional<InstantPowerReader::Telemetry> InstantPowerReader::readTelemetry() {
    std::lock_guard lock(m_lock);
    if (!ensureConnection()) return std::nullopt;
    const auto adapterWatts = readFloat("PDTR");
    auto batteryWatts = appleSiliconBatteryPower();
    if (!batteryWatts) batteryWatts = readFloat("PBAT");
    // An absent adapter or battery power fails this test too, so a failed "PDTR" read also closes
    // the connection.
    if (!InstantPowerDecoding::isPlausible(adapterWatts, batteryWatts)) {
        // A controller that answers nonsense gets a fresh connection on the next call.
        closeConnection();
        return std::nullopt;
    }
    // Read after the test because they have no part in it: if either fails, the powers are still
    // returned.
    const auto adapterVolts = readFloat("VD0R");
    const auto adapterAmps = readFloat("ID0R");
    return InstantPowerDecoding::assemble(adapterWatts, batteryWatts, adapterVolts, adapterAmps);
}

}  // namespace voltaro::telemetry
