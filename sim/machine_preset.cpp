/*
 * Builds the fixed set of simulated machines and looks them up by name. Three builder functions
 * each fill a MachinePreset; machinePresets() gathers them once into a shared list, and
 * presetNamed() searches that list and hands back a copy.
 */
#include "sim/machine_preset.h"

namespace sim {

namespace {

MachinePreset appleSilicon() {
    MachinePreset p;
    p.name = "apple-silicon";
    p.appleSilicon = true;
    p.machine = "arm64";
    p.model = "Mac15,6";
    p.cpuBrand = "Apple M3 Pro";
    p.osVersion = "15.5";
    p.osRelease = "24.5.0";
    p.osBuild = "24F74";
    p.deviceName = "bq40z651";
    p.serial = "F8Y3215004PQ9GMA8";
    p.designCapacityMah = 6249;  // 72.4 Wh at 11.58 V
    p.cellCount = 3;
    p.cellMaxVoltage = 4.35;
    p.internalResistanceOhm = 0.09;
    p.maxChargeRateC = 1.0;
    p.adapterWatts = 96;
    p.chargeControlKey = "CH0B";
    p.extraChargeControlKeys = {"CH0C"};
    p.dischargeKey = "CHIE";
    p.ledKey = "MSLE";
    return p;
}

// Starts from the appleSilicon() preset, so a field not set here, such as the SMC key names or
// cell limits, follows a change made there.
MachinePreset appleSilicon264() {
    MachinePreset p = appleSilicon();
    p.name = "apple-silicon-26.4";
    p.model = "Mac16,6";
    p.cpuBrand = "Apple M4 Pro";
    p.osVersion = "26.4";
    p.osRelease = "25.4.0";
    p.osBuild = "25E246";
    p.serial = "F8Y4402113KQ9HNA1";
    p.designCapacityMah = 6075;
    p.systemChargeLimitSupported = true;
    return p;
}

MachinePreset intel() {
    MachinePreset p;
    p.name = "intel";
    p.appleSilicon = false;
    p.machine = "x86_64";
    p.model = "MacBookPro16,1";
    p.cpuBrand = "Intel(R) Core(TM) i9-9980HK CPU @ 2.40GHz";
    p.osVersion = "14.7.1";
    p.osRelease = "23.6.0";
    p.osBuild = "23H222";
    p.deviceName = "bq20z451";
    p.serial = "D869423A0QQK2LMA5";
    p.designCapacityMah = 8790;  // 100 Wh at 11.4 V
    p.cellCount = 3;
    p.cellMaxVoltage = 4.3;
    p.internalResistanceOhm = 0.08;
    p.maxChargeRateC = 0.7;
    p.adapterWatts = 96;
    // The trailing space belongs to the four-character key name; without it the lookup would be
    // for another key.
    p.chargeControlKey = "BC0 ";
    p.extraChargeControlKeys = {"CH0C"};
    p.dischargeKey = "CH0I";
    p.ledKey = "MSSN";
    // This machine's system offers no optimised charging: the client says it is unsupported.
    p.optimizedChargingSupported = false;
    return p;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<MachinePreset>& machinePresets() {
    static const std::vector<MachinePreset> presets = {appleSilicon(), appleSilicon264(), intel()};
    return presets;
}

// The match is exact and case-sensitive; an unknown name gives nullopt, not a default.
std::optional<MachinePreset> presetNamed(std::string_view name) {
    for (const auto& p : machinePresets())
        if (p.name == name) return p;
    return std::nullopt;
}

}  // namespace sim
