#pragma once
// The system's charging preferences file as the power-management daemon keeps it
// ("/Library/Preferences/com.apple.powerd.charging.plist", under the system root): a property
// list whose "policies" holds a keyed archive of "ChargeCtrlPolicy" objects ("reason",
// "soclimit", "terminated"). The daemon writes it from the machine's system charge limit
// ("manualChargeLimit") and optimised charging ("smartChargingLearning") whenever they change,
// when the system root is a sandbox's.
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace sim {

struct ChargingPolicies {
    int systemChargeLimit = 100;  // 100: no limit policy
    bool optimizedCharging = false;
    bool operator==(const ChargingPolicies&) const = default;
};

// The file's bytes (a binary property list).
std::string chargingPreferencesFile(const ChargingPolicies& policies);
platform::Status writeChargingPreferences(const std::filesystem::path& file, const ChargingPolicies& policies);
std::filesystem::path chargingPreferencesPath();

}  // namespace sim
