#include "helper/smc_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/format.h"
#include "platform/system_log.h"

namespace voltaro::helper {

namespace {

void log(const std::string& message) {
    platform::systemLog("SMCController", message);
}

// A field that fills all four characters needs no zero byte, and a trailing space is kept, so "BC0
// " stays four characters long.
std::string fourChars(const char* field) {
    return std::string(field, strnlen(field, 4));
}

bool finite(double v) {
    return std::isfinite(v);
}

}  // namespace

// Empty when either reading is missing or the divisor is not positive. The cast keeps the division
// from truncating: 4000 of 5000 gives 80.0. The result is not clamped, so 5100 of 5000 gives 102.
std::optional<double> SMCBatteryData::percentage() const {
    if (!remainingCapacity || !fullChargeCapacity || *fullChargeCapacity <= 0) return std::nullopt;
    return static_cast<double>(*remainingCapacity) / *fullChargeCapacity * 100.0;
}

std::optional<double> SMCBatteryData::healthPercentage() const {
    if (!fullChargeCapacity || !designCapacity || *designCapacity <= 0) return std::nullopt;
    return static_cast<double>(*fullChargeCapacity) / *designCapacity * 100.0;
}

std::string keyString(const SMCKeyData_t& data) {
    return fourChars(data.key);
}

std::string typeString(const SMCKeyData_t& data) {
    return fourChars(data.dataType);
}

std::string dataDescription(const SMCKeyData_t& data) {
    // dataSize can hold up to 255, but the record has only 32 value bytes, so the count is capped
    // before indexing.
    const std::size_t n = std::min<std::size_t>(data.dataSize, 32);
    if (n == 0) return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += platform::formatC("%02x", data.bytes[i]);
    }
    return out + "]";
}

// A map entry may be null, and a std::string must not be built from a null pointer, so null
// becomes an empty string.
std::string chargeControlKeyString(const SMCKeyMap& map) {
    return map.chargeControlKey ? std::string(map.chargeControlKey) : std::string();
}

// Leaves the connection closed. The key map is copied, with the Apple silicon map used when there
// is none for this architecture. The queue is held by reference, so the runtime must outlive the
// controller. If the model can't be read, m_machineModel stays empty.
SMCController::SMCController(platform::Runtime& runtime)
    : m_architecture(smc_get_architecture()),
      m_keyMap(smc_get_keymap() ? *smc_get_keymap() : kAppleSiliconKeyMap),
      m_serialQueue(runtime.queue(platform::QueueLabel::SmcQueue)) {
    char model[256] = {};
    if (get_machine_model(model, sizeof model) == kSMCSuccess) m_machineModel = model;
}

// Closes without writing recorded originals back; a caller that wants them restored calls
// restoreOriginalValues while still connected.
SMCController::~SMCController() {
    if (m_isConnected) smc_close(&m_conn);
}

SMCController& SMCController::shared() {
    // The instance is never deleted, so its destructor does not run at exit; the connection has to
    // be closed through disconnect or closeForExit.
    static auto* instance = new SMCController(platform::Runtime::current());
    return *instance;
}

// Probe results belong to one connection, so they are dropped before opening. Recorded originals
// are kept and can still be restored after a reconnect. A call while already connected changes
// nothing.
bool SMCController::connect() {
    if (m_isConnected) return true;
    m_hasResolvedChargeKey = false;
    m_resolvedChargeKey.reset();
    m_hasResolvedDischargeKey = false;
    m_resolvedDischargeKey.reset();
    m_isConnected = smc_open(&m_conn) == kSMCSuccess;
    return m_isConnected;
}

void SMCController::disconnect() {
    smc_close(&m_conn);
    m_isConnected = false;
}

void SMCController::closeForExit() {
    if (!m_isConnected) return;
    smc_close(&m_conn);
    m_isConnected = false;
}

std::optional<SMCKeyData_t> SMCController::readKey(const std::string& key) {
    if (!m_isConnected) return std::nullopt;
    SMCKeyData_t data;
    if (smc_read_key(&m_conn, key.c_str(), &data) != kSMCSuccess) return std::nullopt;
    return data;
}

// The common shape of the typed readers: no connection or any result code other than success gives
// an empty optional, so a value of zero stays distinct from a failed read.
template <class T>
static std::optional<T> typed(bool connected, std::int32_t (*reader)(SMCConnection*, const char*, T*),
                              SMCConnection* conn, const std::string& key) {
    if (!connected) return std::nullopt;
    T value{};
    if (reader(conn, key.c_str(), &value) != kSMCSuccess) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> SMCController::readUInt8(const std::string& key) {
    return typed<std::uint8_t>(m_isConnected, &smc_read_uint8, &m_conn, key);
}
std::optional<std::uint16_t> SMCController::readUInt16(const std::string& key) {
    return typed<std::uint16_t>(m_isConnected, &smc_read_uint16, &m_conn, key);
}
std::optional<std::uint32_t> SMCController::readUInt32(const std::string& key) {
    return typed<std::uint32_t>(m_isConnected, &smc_read_uint32, &m_conn, key);
}
std::optional<std::uint16_t> SMCController::readHex16(const std::string& key) {
    return typed<std::uint16_t>(m_isConnected, &smc_read_hex16, &m_conn, key);
}
std::optional<double> SMCController::readTemperature(const std::string& key) {
    return typed<double>(m_isConnected, &smc_read_fpe2, &m_conn, key);
}
std::optional<double> SMCController::readVoltage(const std::string& key) {
    return typed<double>(m_isConnected, &smc_read_sp78, &m_conn, key);
}
std::optional<double> SMCController::readFlt(const std::string& key) {
    return typed<double>(m_isConnected, &smc_read_flt, &m_conn, key);
}

bool SMCController::keyExists(const std::string& key) {
    return m_isConnected && smc_key_exists(&m_conn, key.c_str());
}

bool SMCController::writeUInt8(const std::string& key, std::uint8_t value) {
    if (!m_isConnected) return false;
    m_serialQueue.sync([&] {
        // Only the first successful read is kept. If a key holds 0 and is then written 2 and 8,
        // the record stays 0, so a restore goes back past all of these writes. When the read fails
        // nothing is recorded, and the write below still goes ahead.
        if (m_originalUInt8Values.count(key) || !m_conn.opened) return;
        std::uint8_t current = 0;
        if (smc_read_uint8(&m_conn, key.c_str(), &current) == kSMCSuccess) m_originalUInt8Values[key] = current;
    });
    return smc_write_uint8(&m_conn, key.c_str(), value) == kSMCSuccess;
}

// Works as writeUInt8 does, but records in its own map, because a restore must write a key back in
// the width it was read in.
bool SMCController::writeUInt16(const std::string& key, std::uint16_t value) {
    if (!m_isConnected) return false;
    m_serialQueue.sync([&] {
        if (m_originalUInt16Values.count(key) || !m_conn.opened) return;
        std::uint16_t current = 0;
        if (smc_read_uint16(&m_conn, key.c_str(), &current) == kSMCSuccess) m_originalUInt16Values[key] = current;
    });
    return smc_write_uint16(&m_conn, key.c_str(), value) == kSMCSuccess;
}

bool SMCController::hasOriginalValue(const std::string& key) {
    return m_serialQueue.syncResult(
        [&] { return m_originalUInt8Values.count(key) > 0 || m_originalUInt16Values.count(key) > 0; });
}

// Returns how many keys were written back. Without a connection it returns 0 and keeps the records
// for a later call.
int SMCController::restoreOriginalValues() {
    if (!m_isConnected) return 0;
    int count = 0;
    m_serialQueue.sync([&] {
        for (const auto& [key, value] : m_originalUInt8Values) {
            if (smc_write_uint8(&m_conn, key.c_str(), value) == kSMCSuccess) {
                ++count;
                log(platform::formatC("已恢复键 %s → 0x%02x", key.c_str(), value));
            } else {
                log("恢复键 " + key + " 失败");
            }
        }
        for (const auto& [key, value] : m_originalUInt16Values) {
            if (smc_write_uint16(&m_conn, key.c_str(), value) == kSMCSuccess) {
                ++count;
                log(platform::formatC("已恢复键 %s → 0x%04x", key.c_str(), value));
            } else {
                log("恢复键 " + key + " 失败");
            }
        }
        // Keys whose write failed are forgotten too, so a second call has nothing to do and the
        // next write to a key records its value afresh.
        m_originalUInt8Values.clear();
        m_originalUInt16Values.clear();
    });
    log(platform::formatC("原值恢复完成：%d 个键", count));
    return count;
}

// The order of the candidates is the order of preference, as the search stops at the first key
// that exists. logFormat must take exactly one string argument: the key found, or noneText.
std::optional<std::string> SMCController::resolve(const std::vector<std::string>& candidates, const char* logFormat,
                                                  const char* noneText) {
    std::optional<std::string> found;
    for (const auto& key : candidates) {
        if (smc_key_exists(&m_conn, key.c_str())) {
            found = key;
            break;
        }
    }
    log(platform::formatC(logFormat, found ? found->c_str() : noneText));
    return found;
}

// Tries the key map's own key first, then CH0C unless that is the same key. Finding none is
// remembered as well, so the probe and its log line are not repeated on each command. Before a
// connection exists it returns the map's key unprobed and remembers nothing.
std::optional<std::string> SMCController::resolvedChargeControlKey() {
    if (m_hasResolvedChargeKey) return m_resolvedChargeKey;
    if (!m_isConnected) return chargeControlKey();
    std::vector<std::string> candidates{chargeControlKey()};
    if (candidates.front() != "CH0C") candidates.push_back("CH0C");
    m_resolvedChargeKey = resolve(candidates, "充电控制键探测：%s", "无（本机禁充不可用）");
    m_hasResolvedChargeKey = true;
    return m_resolvedChargeKey;
}

// There is no default to fall back on here, so without a connection or a remembered result the
// answer is empty.
std::optional<std::string> SMCController::dischargeControlKey() {
    if (m_hasResolvedDischargeKey) return m_resolvedDischargeKey;
    if (!m_isConnected) return std::nullopt;
    m_resolvedDischargeKey = resolve(m_dischargeControlKeyCandidates, "强制放电键探测：%s", "无（本机不支持强制放电）");
    m_hasResolvedDischargeKey = true;
    return m_resolvedDischargeKey;
}

bool SMCController::enableCharging() {
    auto key = resolvedChargeControlKey();
    return key && writeUInt8(*key, 0);
}

// Writes 2 to the key in which enableCharging writes 0; isChargingEnabled reads any nonzero value
// as disabled.
bool SMCController::disableCharging() {
    auto key = resolvedChargeControlKey();
    return key && writeUInt8(*key, 2);
}

bool SMCController::enableDischarge() {
    auto key = dischargeControlKey();
    return key && writeUInt8(*key, 8);
}

// A missing key counts as success here, while enableDischarge fails on it.
bool SMCController::disableDischarge() {
    auto key = dischargeControlKey();
    return !key || writeUInt8(*key, 0);
}

// Clears the forced discharge before allowing charging. The result speaks for the charging write
// alone.
bool SMCController::setNormalMode() {
    if (auto discharge = dischargeControlKey()) writeUInt8(*discharge, 0);
    return enableCharging();
}

// Empty means the state is unknown, which callers must keep apart from false.
std::optional<bool> SMCController::isChargingEnabled() {
    auto key = resolvedChargeControlKey();
    if (!key) return std::nullopt;
    auto value = readUInt8(*key);
    if (!value) return std::nullopt;
    return *value == 0;
}

void SMCController::readFirstTaken(std::span<Candidates> groups) {
    std::vector<std::size_t> next(groups.size(), 0);
    std::vector<bool> taken(groups.size(), false);
    while (m_isConnected) {
        std::vector<std::size_t> asked;
        std::vector<const char*> keys;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (taken[g] || next[g] >= groups[g].keys.size()) continue;
            asked.push_back(g);
            keys.push_back(groups[g].keys[next[g]++].c_str());
        }
        if (asked.empty()) return;
        std::vector<SMCKeyData_t> values(keys.size());
        std::vector<std::int32_t> results(keys.size());
        smc_read_keys(&m_conn, keys.data(), keys.size(), values.data(), results.data());
        for (std::size_t n = 0; n < asked.size(); ++n)
            if (results[n] == kSMCSuccess && groups[asked[n]].take(values[n])) taken[asked[n]] = true;
    }
}

namespace {

// A 16-bit count taken when it is not zero.
std::function<bool(const SMCKeyData_t&)> nonZeroUInt16(std::optional<int>& out) {
    return [&out](const SMCKeyData_t& data) {
        std::uint16_t v = 0;
        if (smc_value_uint16(data, &v) != kSMCSuccess || v == 0) return false;
        out = static_cast<int>(v);
        return true;
    };
}

std::function<bool(const SMCKeyData_t&)> within(std::int32_t (*decode)(const SMCKeyData_t&, double*), double low,
                                                double high, std::optional<double>& out) {
    return [decode, low, high, &out](const SMCKeyData_t& data) {
        double v = 0;
        if (decode(data, &v) != kSMCSuccess || !(v > low && v < high)) return false;
        out = v;
        return true;
    };
}

std::function<bool(const SMCKeyData_t&)> anyUInt8(std::function<void(std::uint8_t)> use) {
    return [use = std::move(use)](const SMCKeyData_t& data) {
        std::uint8_t v = 0;
        if (smc_value_uint8(data, &v) != kSMCSuccess) return false;
        use(v);
        return true;
    };
}

}  // namespace

SMCBatteryData SMCController::readBatteryData() {
    SMCBatteryData data;
    std::optional<int> charging, discharging;
    std::vector<Candidates> groups{
        {m_remainingCapacityKeys, nonZeroUInt16(data.remainingCapacity)},
        {m_fullChargeCapacityKeys, nonZeroUInt16(data.fullChargeCapacity)},
        {m_designCapacityKeys, nonZeroUInt16(data.designCapacity)},
        {m_cycleCountKeys, nonZeroUInt16(data.cycleCount)},
        {m_temperatureCandidateKeys, within(&smc_value_fpe2, 0, 100, data.temperature)},
        {m_voltageCandidateKeys, within(&smc_value_sp78, 0, 20, data.voltage)},
        {m_chargingCurrentKeys, nonZeroUInt16(charging)},
        {m_dischargingCurrentKeys, nonZeroUInt16(discharging)},
        {m_adapterStatusKeys, anyUInt8([&](std::uint8_t v) { data.isPluggedIn = v != 0; })},
    };
    // The control keys' own reads: the value whatever it is, from the one resolved key.
    if (auto key = resolvedChargeControlKey())
        groups.push_back({{*key}, anyUInt8([&](std::uint8_t v) { data.isCharging = v == 0; })});
    if (auto key = dischargeControlKey())
        groups.push_back({{*key}, anyUInt8([&](std::uint8_t v) { data.forcedDischarge = v != 0; })});
    readFirstTaken(groups);
    if (charging) data.chargingCurrent = static_cast<double>(*charging);
    if (discharging) data.dischargingCurrent = static_cast<double>(*discharging);
    return data;
}

std::vector<std::optional<SMCKeyData_t>> SMCController::readKeys(const std::vector<std::string>& keys) {
    std::vector<std::optional<SMCKeyData_t>> out(keys.size());
    if (!m_isConnected || keys.empty()) return out;
    std::vector<const char*> names;
    for (const auto& key : keys) names.push_back(key.c_str());
    std::vector<SMCKeyData_t> values(keys.size());
    std::vector<std::int32_t> results(keys.size());
    smc_read_keys(&m_conn, names.data(), names.size(), values.data(), results.data());
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (results[i] == kSMCSuccess) out[i] = values[i];
    return out;
}

std::optional<double> SMCController::batteryCurrentPower(const std::optional<SMCKeyData_t>& current,
                                                         const std::optional<SMCKeyData_t>& voltage) const {
    if (m_architecture != kSMCArchitectureAppleSilicon) return std::nullopt;
    if (!current || !voltage) return std::nullopt;
    if (typeString(*current) != "si16" || typeString(*voltage) != "ui16") return std::nullopt;
    if (current->dataSize != 2 || voltage->dataSize != 2) return std::nullopt;
    const auto milliamps = static_cast<std::int16_t>(current->bytes[0] | (current->bytes[1] << 8));
    const auto millivolts = static_cast<std::uint16_t>(voltage->bytes[0] | (voltage->bytes[1] << 8));
    if (std::abs(static_cast<int>(milliamps)) > 20000) return std::nullopt;
    if (millivolts < 5000 || millivolts > 30000) return std::nullopt;
    return static_cast<double>(millivolts) * milliamps / 1'000'000.0;
}

std::optional<SMCController::SMCInstantPowerTelemetry> SMCController::readInstantPowerTelemetry() {
    if (!m_isConnected) return std::nullopt;
    // The keys of one reading in one request; "PSTR" only when "PDTR" cannot be read.
    std::vector<std::string> keys{"PDTR", "PDBR", "PBAT", "VD0R", "ID0R"};
    if (isAppleSilicon()) keys.insert(keys.end(), {"B0AC", "B0AV"});
    const auto values = readKeys(keys);
    const auto floatAt = [&](std::size_t i) -> std::optional<double> {
        double v = 0;
        if (!values[i] || smc_value_flt(*values[i], &v) != kSMCSuccess) return std::nullopt;
        return v;
    };
    auto input = floatAt(0);
    if (!input) input = readFlt("PSTR");
    if (!input || !finite(*input) || *input < 0 || *input > 500) return std::nullopt;

    const std::optional<double> none;
    const std::optional<double> candidates[] = {
        floatAt(1), isAppleSilicon() ? batteryCurrentPower(values[5], values[6]) : none, floatAt(2)};
    std::optional<double> battery;
    for (const auto& c : candidates) {
        if (c && std::fabs(*c) > 0.05) {
            battery = c;
            break;
        }
    }
    if (!battery) {
        for (const auto& c : candidates) {
            if (c) {
                battery = c;
                break;
            }
        }
    }
    const double batteryWatts = battery.value_or(0.0);
    if (!finite(batteryWatts) || std::fabs(batteryWatts) > 500) return std::nullopt;

    SMCInstantPowerTelemetry t;
    t.dcInWatts = *input;
    t.batteryWatts = batteryWatts;
    if (auto v = floatAt(3); v && finite(*v) && *v > 0 && *v < 60) t.dcInVolts = *v;
    if (auto a = floatAt(4); a && finite(*a) && *a >= 0 && *a < 20) t.dcInAmps = *a;
    return t;
}

std::vector<SMCController::KeyInfo> SMCController::scanAvailableKeys() {
    static const std::vector<std::string> kKeys = {"CH0B", "CH0C", "BC0 ", "CH0I", "CHIE", "TB0T", "TB1T", "TB2T",
                                                   "TB3T", "Th0H", "Tp0H", "Ts0S", "BV01", "BV03", "BB0V", "B0VT",
                                                   "B0RM", "BRRC", "B0RC", "BFCL", "BRMC", "B0FC", "BDSC", "B0CT",
                                                   "BRSC", "BCSC", "B0CH", "BCL1", "B0DC", "BDL1", "B0AC", "ACDC"};
    std::vector<KeyInfo> out;
    if (!m_isConnected) return out;
    const auto values = readKeys(kKeys);
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (values[i]) out.push_back({kKeys[i], typeString(*values[i]), values[i]->dataSize});
    return out;
}

}  // namespace voltaro::helper
