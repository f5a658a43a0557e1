#pragma once
// The machines the simulator can be: identity (sysctl answers, OS version), battery size,
// adapter, and which SMC keys exist. A preset is data only; the model reads it at creation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct MachinePreset {
    std::string name;  // "apple-silicon", "apple-silicon-26.4", "intel"
    bool appleSilicon = true;
    std::string machine;     // hw.machine
    std::string model;       // hw.model
    std::string cpuBrand;    // machdep.cpu.brand_string
    std::string osVersion;   // kern.osproductversion
    std::string osRelease;   // kern.osrelease
    std::string osBuild;     // kern.osversion
    std::string deviceName;  // the battery's "DeviceName"
    std::string serial;      // the battery's "Serial"
    int designCapacityMah = 0;
    int cellCount = 3;
    double cellMaxVoltage = 4.3;  // the constant-voltage phase holds the pack at cells x this
    double internalResistanceOhm = 0.09;
    double maxChargeRateC = 1.0;  // constant-current phase, in multiples of the capacity
    int adapterWatts = 96;
    bool systemChargeLimitSupported = false;          // macOS 26.4 and later on Apple silicon
    bool optimizedChargingSupported = true;           // the system's optimised battery charging
    std::string chargeControlKey;                     // "CH0B" or "BC0 "
    std::vector<std::string> extraChargeControlKeys;  // "CH0C"
    std::string dischargeKey;                         // "CHIE" or "CH0I"
    std::string ledKey;                               // "MSLE" or "MSSN"
};

const std::vector<MachinePreset>& machinePresets();
std::optional<MachinePreset> presetNamed(std::string_view name);
inline constexpr const char* kDefaultPreset = "apple-silicon";

}  // namespace sim
