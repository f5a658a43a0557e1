#pragma once
// Clock: monotonic and wall time. Everything above platform/ asks a Clock for the time, so
// the same code runs on real time in the programs and on virtual time in tests.
// Ages, freshness and time-outs use the monotonic clock; only stored dates use the wall clock.
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/value.h"

namespace platform {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;

using namespace std::chrono_literals;

inline Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime now() const = 0;
    virtual Date wallNow() const = 0;
};

class SystemClock final : public Clock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
    Date wallNow() const override { return std::chrono::system_clock::now(); }
    static SystemClock& instance();
};

// Virtual time for tests. The monotonic time only moves forward; the wall clock follows it
// and can also be set independently (to show a wall clock set back cannot fool an age).
class VirtualClock final : public Clock {
public:
    VirtualClock();
    MonoTime now() const override;
    Date wallNow() const override;
    void advance(Duration d);
    void setNow(MonoTime t);
    void setWallNow(Date wall);

private:
    mutable std::mutex m_mutex;
    MonoTime m_mono;
    Date m_wallAtMono;
    MonoTime m_monoAtWall;
};

}  // namespace platform
