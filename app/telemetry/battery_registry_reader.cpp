/*
 * Turns the battery's registry properties into a BatteryStatus. readFromIOKit looks up the battery
 * service and hands its dictionary to batteryStatusFromProperties, which builds a fresh status and
 * fills it in five passes. The passes write separate fields and read none of each other's results,
 * but the first depends on its own order because its ratios use the capacities it has just stored.
 * Most missing keys leave a field as the constructor set it; capacities and times become 0
 * instead.
 */
#include "app/telemetry/battery_registry_reader.h"

#include <cmath>

#include "app/telemetry/registry_properties.h"

namespace voltaro::telemetry {

namespace {

using platform::Dictionary;
using platform::Value;

// nested() returns a reference to this, so it has to outlive the call; a local dictionary would
// dangle.
const Dictionary kEmpty;

// A missing key gives nullopt rather than false, so the caller can leave its field untouched.
std::optional<bool> boolean(const Dictionary& d, std::string_view key) {
    const Value* v = propertyAt(d, key);
    return v ? v->asBool() : std::nullopt;
}

// A nested dictionary, or the empty one when the key is missing or holds something else.
const Dictionary& nested(const Dictionary& d, std::string_view key) {
    const Dictionary* inner = dictionaryAt(d, key);
    return inner ? *inner : kEmpty;
}

// The first of the nested key, the raw top-level key and the plain top-level key that holds an
// integer; 0 when none does.
std::int64_t capacity(const Dictionary& top, const Dictionary& batteryData, std::string_view nestedKey,
                      std::string_view rawKey, std::string_view plainKey) {
    // An integer 0 counts as found and ends the search: a nested 0 with a raw 4500 gives 0.
    if (auto v = integerAt(batteryData, nestedKey)) return *v;
    if (auto v = integerAt(top, rawKey)) return *v;
    if (auto v = integerAt(top, plainKey)) return *v;
    return 0;
}

void readIdentityAndCapacities(const Dictionary& p, BatteryStatus& s) {
    if (auto v = stringAt(p, "DeviceName")) s.deviceName = *v;
    if (auto v = stringAt(p, "Serial")) s.serialNumber = *v;
    const Dictionary& data = nested(p, "BatteryData");
    s.maxCapacity = capacity(p, data, "FullChargeCapacity", "AppleRawMaxCapacity", "FullChargeCapacity");
    s.designCapacity = capacity(p, data, "DesignCapacity", "AppleRawDesignCapacity", "DesignCapacity");
    s.currentCapacity = capacity(p, data, "RemainingCapacity", "AppleRawCurrentCapacity", "RemainingCapacity");
    s.nominalCapacity =
        capacity(p, data, "NominalChargeCapacity", "AppleRawNominalChargeCapacity", "NominalChargeCapacity");
    // Kept as an optional because a reported level of 0 still counts as a battery sample further
    // down.
    auto osLevel = integerAt(p, "CurrentCapacity");
    if (osLevel) s.macOSPercentage = static_cast<double>(*osLevel);
    if (auto v = integerAt(p, "CycleCount")) s.cycleCount = *v;
    if (auto v = integerAt(p, "DesignCycleCount9C")) s.designCycleCount = *v;

    // Both must be positive, which also rules out a division by zero; 3000 of 4000 gives 75.
    if (s.currentCapacity > 0 && s.maxCapacity > 0)
        s.hardwarePercentage = static_cast<double>(s.currentCapacity) / static_cast<double>(s.maxCapacity) * 100.0;
    // A system level of 0 falls back to the capacity ratio: 50 of 5000 then shows as 1%.
    s.percentage = s.macOSPercentage > 0 ? s.macOSPercentage : s.hardwarePercentage;
    s.hasBatterySample = osLevel.has_value() || s.maxCapacity > 0;
    // Not capped at 100: a maximum of 5100 against a design of 5000 gives 102.
    if (s.maxCapacity > 0 && s.designCapacity > 0)
        s.healthPercentage = static_cast<double>(s.maxCapacity) / static_cast<double>(s.designCapacity) * 100.0;
}

void readMeasurements(const Dictionary& p, BatteryStatus& s) {
    if (auto v = integerAt(p, "Temperature"))
        s.temperature = static_cast<double>(*v) / 100.0;                                 // hundredths of a degree
    if (auto v = integerAt(p, "Voltage")) s.voltage = static_cast<double>(*v) / 1000.0;  // mV
    if (auto v = integerAt(p, "Amperage")) s.amperage = *v;
}

void readAdapter(const Dictionary& p, BatteryStatus& s) {
    const Dictionary* adapter = dictionaryAt(p, "AdapterDetails");
    if (!adapter) return;
    // Once the adapter dictionary exists, a missing wattage or description is reset to 0 or empty,
    // unlike the voltage and current below.
    s.adapterWattage = integerAt(*adapter, "Watts").value_or(0);
    s.adapterDescription = stringAt(*adapter, "Description").value_or("");
    auto volts = numericValue(propertyAt(*adapter, "AdapterVoltage"));
    // Tried only when the first key is absent or not numeric; a numeric 0 there is kept and then
    // fails the test for a positive value.
    if (!volts) volts = numericValue(propertyAt(*adapter, "Voltage"));
    if (volts && *volts > 0) s.adapterVoltage = *volts / 1000.0;
    auto current = numericValue(propertyAt(*adapter, "Current"));
    if (current && *current > 0) s.adapterCurrent = *current / 1000.0;
}

// Both bounds are inclusive; an empty optional, NaN or an infinity fails.
bool within(const std::optional<double>& v, double low, double high) {
    return v && std::isfinite(*v) && *v >= low && *v <= high;
}

void readPowerTelemetry(const Dictionary& p, BatteryStatus& s, const platform::Clock& clock) {
    const Dictionary* telemetry = dictionaryAt(p, "PowerTelemetryData");
    if (!telemetry) return;
    auto in = numericValue(propertyAt(*telemetry, "SystemPowerIn"));
    auto load = numericValue(propertyAt(*telemetry, "SystemLoad"));
    auto battery = numericValue(propertyAt(*telemetry, "BatteryPower"));
    using namespace RegistryLimits;
    // The three powers are taken together or not at all, so they share one sample time. Only
    // battery power may be negative.
    if (within(in, 0, kMaxSystemMilliwatts) && within(load, 0, kMaxSystemMilliwatts) &&
        within(battery, -kMaxBatteryMilliwatts, kMaxBatteryMilliwatts)) {
        s.adapterInputPower = *in / 1000.0;
        s.systemLoadPower = *load / 1000.0;
        s.batteryChargePower = *battery / 1000.0;
        s.hasLivePowerTelemetry = true;
        s.powerSampleAt = SampleTime::now(clock);
    }
    // Judged apart from the three powers, so it can be set even when they are rejected.
    auto volts = numericValue(propertyAt(*telemetry, "SystemVoltageIn"));
    if (volts && std::isfinite(*volts) && *volts > 0) s.adapterInputVoltage = *volts / 1000.0;
}

// A missing key and the unknown marker both become 0, so callers see a single value for "no
// estimate".
std::int64_t minutes(const Dictionary& p, std::string_view key) {
    auto v = integerAt(p, key);
    if (!v || *v == RegistryLimits::kUnknownMinutes) return 0;
    return *v;
}

void readFlagsAndTimes(const Dictionary& p, BatteryStatus& s) {
    if (auto v = boolean(p, "IsCharging")) s.isCharging = *v;
    if (auto v = boolean(p, "ExternalConnected")) s.isPluggedIn = *v;
    if (auto v = boolean(p, "FullyCharged")) s.isFullyCharged = *v;
    s.timeToFull = minutes(p, "AvgTimeToFull");
    s.timeToEmpty = minutes(p, "AvgTimeToEmpty");
}

}  // namespace

// Accepts null, so a propertyAt result can be passed straight in. The type is checked before each
// dereference; a Boolean counts as 1 or 0.
std::optional<double> numericValue(const platform::Value* value) {
    if (!value) return std::nullopt;
    switch (value->type()) {
        case Value::Type::Int:
            return static_cast<double>(*value->asInt());
        case Value::Type::Double:
            return *value->asDouble();
        case Value::Type::Bool:
            return *value->asBool() ? 1.0 : 0.0;
        default:
            return std::nullopt;
    }
}

BatteryStatus batteryStatusFromProperties(const platform::Dictionary& properties, const platform::Clock& clock) {
    BatteryStatus s(clock);
    readIdentityAndCapacities(properties, s);
    readMeasurements(properties, s);
    readAdapter(properties, s);
    readPowerTelemetry(properties, s, clock);
    readFlagsAndTimes(properties, s);
    return s;
}

// nullopt means no battery service was found; a service with no properties still yields a status,
// with hasBatterySample false.
std::optional<BatteryStatus> readFromIOKit(platform::iokit::Registry& registry, const platform::Clock& clock) {
    auto found = registry.firstServiceProperties(platform::iokit::kSmartBatteryClass, {});
    if (!found) return std::nullopt;
    return batteryStatusFromProperties(found->properties, clock);
}

}  // namespace voltaro::telemetry
