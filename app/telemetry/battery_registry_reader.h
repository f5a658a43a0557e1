#pragma once
// Reads the battery's registry entry (the AppleSmartBattery service) into a fresh BatteryStatus:
// identity, capacities and cycles with their raw and nested sources, the derived levels, the
// measurements, the adapter details and the registry's own power telemetry, the flags and the
// remaining times. Stateless; safe from any thread at once (the registry backend is).
#include <optional>

#include "app/telemetry/battery_status.h"
#include "platform/clock.h"
#include "platform/iokit.h"
#include "platform/value.h"

namespace voltaro::telemetry {

// A loosely typed registry number as a double: an integer converted, a double unchanged, a
// Boolean number object as 0 or 1; anything else (and none) gives none.
std::optional<double> numericValue(const platform::Value* value);
inline std::optional<double> numericValue(const platform::Value& value) {
    return numericValue(&value);
}

// The fresh record, or none when the entry cannot be found or read.
std::optional<BatteryStatus> readFromIOKit(platform::iokit::Registry& registry, const platform::Clock& clock);

// The filling step alone, over properties already read.
BatteryStatus batteryStatusFromProperties(const platform::Dictionary& properties, const platform::Clock& clock);

namespace RegistryLimits {
inline constexpr double kMaxSystemMilliwatts = 1'000'000;  // SystemPowerIn and SystemLoad
inline constexpr double kMaxBatteryMilliwatts = 500'000;   // |BatteryPower|
inline constexpr std::int64_t kUnknownMinutes = 65535;     // AvgTimeToFull / AvgTimeToEmpty
}  // namespace RegistryLimits

}  // namespace voltaro::telemetry
