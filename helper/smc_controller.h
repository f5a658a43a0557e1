#pragma once
// SMCController: the helper's one owner of the SMC connection. It resolves which charge-control
// and forced-discharge keys the machine has, reads keys into typed values, writes 8- and
// 16-bit keys while recording each key's first-seen value, writes those originals back on
// request, gathers battery readings from candidate keys and reads the instantaneous power
// telemetry. It decides no policy: which value to write and when is its callers' business.
// Callers use it from the helper's state queue (the main queue) only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "helper/smc_access.h"
#include "platform/runtime.h"

namespace voltaro::helper {

struct SMCBatteryData {
    std::optional<int> remainingCapacity;
    std::optional<int> fullChargeCapacity;
    std::optional<int> designCapacity;
    std::optional<int> cycleCount;
    std::optional<double> temperature;
    std::optional<double> voltage;
    std::optional<double> chargingCurrent;
    std::optional<double> dischargingCurrent;
    std::optional<bool> isPluggedIn;
    std::optional<bool> isCharging;
    // The forced-discharge key holds a discharge; absent without a readable key.
    std::optional<bool> forcedDischarge;

    std::optional<double> percentage() const;
    std::optional<double> healthPercentage() const;
};

// The four characters of the record's key and type up to the first zero byte, and its value
// bytes as "[0a ff]".
std::string keyString(const SMCKeyData_t& data);
std::string typeString(const SMCKeyData_t& data);
std::string dataDescription(const SMCKeyData_t& data);
std::string chargeControlKeyString(const SMCKeyMap& map);

class SMCController {
public:
    struct SMCInstantPowerTelemetry {
        double dcInWatts = 0;
        double dcInVolts = 0;
        double dcInAmps = 0;
        double batteryWatts = 0;
    };
    struct KeyInfo {
        std::string key;
        std::string type;
        int size = 0;
    };

    explicit SMCController(platform::Runtime& runtime);
    ~SMCController();
    SMCController(const SMCController&) = delete;
    SMCController& operator=(const SMCController&) = delete;

    // The process's instance, created on first use on the current runtime; not connected.
    static SMCController& shared();

    bool connect();
    void disconnect();
    bool isConnected() const { return m_isConnected; }

    std::optional<SMCKeyData_t> readKey(const std::string& key);
    std::optional<std::uint8_t> readUInt8(const std::string& key);
    std::optional<std::uint16_t> readUInt16(const std::string& key);
    std::optional<std::uint32_t> readUInt32(const std::string& key);
    std::optional<std::uint16_t> readHex16(const std::string& key);
    std::optional<double> readTemperature(const std::string& key);  // fpe2
    std::optional<double> readVoltage(const std::string& key);      // sp78
    std::optional<double> readFlt(const std::string& key);
    bool keyExists(const std::string& key);

    bool writeUInt8(const std::string& key, std::uint8_t value);
    bool writeUInt16(const std::string& key, std::uint16_t value);
    int restoreOriginalValues();
    // Whether a first-seen value is recorded for the key (either width).
    bool hasOriginalValue(const std::string& key);

    std::string chargeControlKey() const { return chargeControlKeyString(m_keyMap); }
    std::optional<std::string> resolvedChargeControlKey();
    std::optional<std::string> dischargeControlKey();

    bool enableCharging();
    bool disableCharging();
    bool setPassthroughMode() { return disableCharging(); }
    bool enableDischarge();
    bool disableDischarge();
    bool setNormalMode();
    std::optional<bool> isChargingEnabled();

    SMCBatteryData readBatteryData();
    std::optional<SMCInstantPowerTelemetry> readInstantPowerTelemetry();
    std::vector<KeyInfo> scanAvailableKeys();

    SMCArchitecture architecture() const { return m_architecture; }
    bool isAppleSilicon() const { return m_architecture == kSMCArchitectureAppleSilicon; }
    const std::string& machineModel() const { return m_machineModel; }
    const SMCKeyMap& keyMap() const { return m_keyMap; }

    // Closes the connection just before the process exits (uninstall).
    void closeForExit();

private:
    std::optional<std::string> resolve(const std::vector<std::string>& candidates, const char* logFormat,
                                       const char* noneText);
    // Keys tried in turn until one's value is taken.
    struct Candidates {
        std::vector<std::string> keys;
        std::function<bool(const SMCKeyData_t&)> take;
    };
    // Every group's first key whose value is taken, read in rounds: each round reads the next
    // key of every group still looking in one batch, so the keys read are those of one group
    // after another.
    void readFirstTaken(std::span<Candidates> groups);
    // The keys' records as readKey gives each, in one request where the backend can.
    std::vector<std::optional<SMCKeyData_t>> readKeys(const std::vector<std::string>& keys);
    std::optional<double> batteryCurrentPower(const std::optional<SMCKeyData_t>& current,
                                              const std::optional<SMCKeyData_t>& voltage) const;

    bool m_isConnected = false;
    SMCConnection m_conn;
    SMCArchitecture m_architecture;
    std::string m_machineModel;
    SMCKeyMap m_keyMap;
    platform::DispatchQueue& m_serialQueue;
    std::map<std::string, std::uint8_t> m_originalUInt8Values;
    std::map<std::string, std::uint16_t> m_originalUInt16Values;
    std::optional<std::string> m_resolvedChargeKey;
    bool m_hasResolvedChargeKey = false;
    std::vector<std::string> m_dischargeControlKeyCandidates{"CHIE", "CH0I"};
    std::optional<std::string> m_resolvedDischargeKey;
    bool m_hasResolvedDischargeKey = false;
    std::vector<std::string> m_temperatureCandidateKeys{"TB0T", "TB1T", "TB2T", "TB3T", "Th0H", "Tp0H", "Ts0S"};
    std::vector<std::string> m_voltageCandidateKeys{"BV01", "BV03", "BB0V", "B0VT"};
    std::vector<std::string> m_remainingCapacityKeys{"B0RM", "BRRC", "B0RC"};
    std::vector<std::string> m_fullChargeCapacityKeys{"BFCL", "BRMC", "B0FC"};
    std::vector<std::string> m_designCapacityKeys{"B0FC", "BDSC", "B0DC"};
    std::vector<std::string> m_cycleCountKeys{"B0CT", "BRSC", "BCSC"};
    std::vector<std::string> m_chargingCurrentKeys{"B0CH", "BCL1"};
    std::vector<std::string> m_dischargingCurrentKeys{"B0DC", "BDL1"};
    std::vector<std::string> m_adapterStatusKeys{"B0AC", "ACDC"};
};

}  // namespace voltaro::helper
