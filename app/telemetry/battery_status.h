#pragma once
// BatteryStatus: one battery and power reading as a plain value: identity, capacities, levels,
// health, cycles, temperature, voltage and current, the adapter, the live power split, the
// component breakdown with its energy channels, the ports, the flags, the remaining times and
// when it was taken. Only the battery service builds records for publication; everything else
// reads them. isDifferent() decides whether a new reading is worth publishing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/power_channel_classifier.h"
#include "app/telemetry/sample_time.h"
#include "app/telemetry/type_c_port_info.h"

namespace voltaro::telemetry {

struct BatteryStatus {
    static constexpr std::int64_t kDefaultDesignCycleCount = 1000;

    // The record with every default and the time stamp taken from the process's runtime clock
    // (the epoch when no runtime exists yet).
    BatteryStatus();
    // The same, stamped with the given clock.
    explicit BatteryStatus(const platform::Clock& clock);

    std::string deviceName;
    std::string manufacturer;
    std::string serialNumber;
    std::int64_t currentCapacity = 0;  // mAh
    std::int64_t maxCapacity = 0;      // mAh
    std::int64_t designCapacity = 0;   // mAh
    std::int64_t nominalCapacity = 0;  // mAh
    double percentage = 0;             // macOSPercentage when above 0, else hardwarePercentage
    double macOSPercentage = 0;
    double hardwarePercentage = 0;
    bool hasBatterySample = false;
    double healthPercentage = 0;
    std::int64_t cycleCount = 0;
    std::int64_t designCycleCount = kDefaultDesignCycleCount;
    double temperature = 0;           // °C
    double voltage = 0;               // V
    std::int64_t amperage = 0;        // mA, negative while discharging
    double power = 0;                 // W, signed like amperage
    std::int64_t adapterWattage = 0;  // W
    std::string adapterDescription;
    double adapterInputPower = 0;    // W
    double adapterInputVoltage = 0;  // V
    double systemLoadPower = 0;      // W
    double batteryChargePower = 0;   // W, positive while charging
    bool hasLivePowerTelemetry = false;
    std::vector<TypeCPortInfo> typeCPorts;
    bool isBatterySupplyingSystem = false;
    std::optional<SampleTime> powerSampleAt;
    std::optional<SampleTime> powerBreakdownSampleAt;
    std::vector<PowerChannelReading> powerChannels;
    std::optional<SampleTime> powerChannelsSampleAt;
    double displayPower = 0;
    double socPower = 0;
    double usbPower = 0;
    double cpuPower = 0;
    double gpuPower = 0;
    bool hasCPUPower = false;
    bool hasGPUPower = false;
    bool hasSoCPower = false;
    bool hasDisplayPower = false;
    bool hasUSBPower = false;
    double otherPower = 0;
    bool hasPowerBreakdown = false;
    bool powerBreakdownIsEstimated = false;
    // The system load the breakdown split (W): the total its shares belong to, which may be an
    // earlier reading's than systemLoadPower. 0 with no breakdown.
    double powerBreakdownLoad = 0;
    double adapterVoltage = 0;  // V
    double adapterCurrent = 0;  // A
    bool isCharging = false;
    bool isPluggedIn = false;
    bool isFullyCharged = false;
    bool isLowPowerMode = false;
    std::int64_t timeToFull = 0;   // minutes, 0 when unknown
    std::int64_t timeToEmpty = 0;  // minutes, 0 when unknown
    SampleTime timestamp;

    // True when the records differ in a way worth publishing; symmetric.
    bool isDifferent(const BatteryStatus& other) const;

    // The remaining time as the menu bar shows it ("2h5m") and as a Chinese phrase ("2 小时 5 分").
    std::string menubarTimeText() const;
    std::string chineseTimeText() const;
    // The minutes both texts show, none when they show "--".
    std::optional<std::int64_t> remainingMinutes() const;

    // power = amperage × voltage / 1000, as every refresh path sets it.
    void updatePower() { power = static_cast<double>(amperage) * voltage / 1000.0; }
};

namespace StatusTolerance {
inline constexpr double Voltage = 0.01;     // V
inline constexpr double Power = 0.1;        // W, the four live powers and the components
inline constexpr double Temperature = 0.5;  // °C
}  // namespace StatusTolerance

}  // namespace voltaro::telemetry
