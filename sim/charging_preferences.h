#pragma once
// The system's charging preferences file as the power-management daemon keeps it
// ("/Library/Preferences/com.apple.powerd.charging.plist", under the system root): a property
// list whose "policies" holds a keyed archive of "ChargeCtrlPolicy" objects ("reason",
// "soclimit", "terminated"). The daemon writes it from the machine's system charge limit
// ("manualChargeLimit") and optimised charging ("smartChargingLearning") whenever they change,
// when the system root is a sandbox's.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace sim {

struct ChargingPolicies {
    int systemChargeLimit = 100;  // 100: no limit policy
    bool optimizedCharging = false;
    bool operator==(const ChargingPolicies&) const = default;
};

struct ChargePolicyRecord {
    std::string reason;
    int socLimit = 0;
    bool terminated = false;
    bool operator==(const ChargePolicyRecord&) const = default;
};

// What `ctl charging-policies` makes of the file: the machine's settings ("follow") or written
// policies, in a file of the given kind.
struct ChargingPreferencesSetting {
    enum class File { Normal, Missing, Garbage, NoPolicies, OtherClass, UidOutOfRange, Cycle, Xml };
    bool follow = true;
    std::vector<ChargePolicyRecord> policies;
    File file = File::Normal;
    bool operator==(const ChargingPreferencesSetting&) const = default;
};

// The file's bytes (a binary property list).
std::string chargingPreferencesFile(const ChargingPolicies& policies);
// The policies the machine's settings give.
std::vector<ChargePolicyRecord> followedPolicies(const ChargingPolicies& policies);
// The file's bytes for these policies in a file of this kind; none for File::Missing.
std::optional<std::string> chargingPreferencesFile(const std::vector<ChargePolicyRecord>& policies,
                                                   ChargingPreferencesSetting::File kind);
// The file as the setting makes it, from the machine's settings while it follows them.
std::optional<std::string> chargingPreferencesContents(const ChargingPreferencesSetting& setting,
                                                       const ChargingPolicies& machine);
platform::Status writeChargingPreferences(const std::filesystem::path& file, const ChargingPolicies& policies);
// Writes the bytes atomically, or removes the file for none.
platform::Status writeChargingPreferences(const std::filesystem::path& file, const std::optional<std::string>& bytes);
std::filesystem::path chargingPreferencesPath();

}  // namespace sim
