#pragma once
// What the live power views show: the status to display, how old its live power is, and whether
// the component breakdown shown is held from an older sample. Produced by the display pipeline
// (power_display_pipeline.h) and published by the battery service as powerDisplay.
#include "app/telemetry/battery_status.h"

namespace voltaro::telemetry {

enum class PowerDataFreshness {
    unavailable,  // no valid live reading since start or since the plug state last changed
    fresh,        // the held live reading is at most 3 s old
    held,         // older than 3 s and at most 15 s
    expired,      // a live reading was taken, but it is older than 15 s
};

// The power-flow diagram shows live values only while the data is fresh or held.
inline bool permitsLiveValues(PowerDataFreshness freshness) {
    return freshness == PowerDataFreshness::fresh || freshness == PowerDataFreshness::held;
}

struct PowerDisplayState {
    BatteryStatus status;
    PowerDataFreshness freshness = PowerDataFreshness::unavailable;
    bool breakdownHeld = false;  // the breakdown shown is older than 3 s
};

}  // namespace voltaro::telemetry
