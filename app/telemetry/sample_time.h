#pragma once
// SampleTime: when a reading was taken, on both clocks. The wall date is what the user sees and
// what the history file stores; the monotonic instant is what every age and freshness test
// uses, so a wall clock set back cannot make an old reading look new.
#include "platform/clock.h"

namespace voltaro::telemetry {

struct SampleTime {
    platform::Date wall{};
    platform::MonoTime mono{};

    static SampleTime now(const platform::Clock& clock) { return {clock.wallNow(), clock.now()}; }

    // Age on the monotonic clock; negative when the stamp lies in the future.
    platform::Duration age(const platform::Clock& clock) const { return clock.now() - mono; }

    bool operator==(const SampleTime&) const = default;
};

}  // namespace voltaro::telemetry
