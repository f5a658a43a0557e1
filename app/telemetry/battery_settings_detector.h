#pragma once
// Whether the system applies a manual charge limit of its own and whether its optimised battery
// charging is on, found without privileges: the system's charging preferences file (a keyed
// archive of the power-management daemon's policies) and the PowerUI smart-charge client's
// `status`. Every call reads its sources afresh; none means undetermined. Callable from any
// thread: the onboarding asks on the main thread while the system check asks on a global queue.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voltaro::telemetry {

struct ChargeLimitDetectionResult {
    bool enabled = false;
    std::optional<int> limit;  // 1 to 99 when enabled
    std::optional<std::string> reason;
    std::string source;
    bool operator==(const ChargeLimitDetectionResult&) const = default;
};

struct OptimizedChargingDetectionResult {
    bool enabled = false;
    std::string source;
    bool operator==(const OptimizedChargingDetectionResult&) const = default;
};

// One policy of the preferences file; only ever decoded.
struct PowerdChargePolicy {
    std::string reason;
    long long socLimit = 0;
    bool terminated = false;
    bool operator==(const PowerdChargePolicy&) const = default;
};

class BatterySettingsDetector {
public:
    BatterySettingsDetector() = delete;

    static constexpr const char* kPreferencesPath = "/Library/Preferences/com.apple.powerd.charging.plist";
    static constexpr const char* kClientName = "Voltaro";
    // A file above 1 MiB or with more policies is refused whole.
    static constexpr std::size_t kMaxPolicies = 1024;

    static std::optional<ChargeLimitDetectionResult> detectViaPowerdPlist();
    static std::optional<OptimizedChargingDetectionResult> detectOptimizedCharging();

    // The preferences file under the system root.
    static std::filesystem::path preferencesFile();
    // The file's bytes as a list of policies; none for anything but the expected shape.
    static std::optional<std::vector<PowerdChargePolicy>> decodePolicies(std::string_view fileBytes);
};

}  // namespace voltaro::telemetry
