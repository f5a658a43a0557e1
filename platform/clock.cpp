#include "platform/clock.h"

namespace platform {

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

// Virtual time starts at an arbitrary fixed point so tests are repeatable: monotonic at
// 1000 s, the wall clock on 2026-06-01T12:00:00Z.
VirtualClock::VirtualClock()
    : m_mono(MonoTime(std::chrono::seconds(1000))),
      m_wallAtMono(dateFromSeconds1970(1780315200.0)),
      m_monoAtWall(m_mono) {}

MonoTime VirtualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_mono;
}

Date VirtualClock::wallNow() const {
    std::lock_guard lock(m_mutex);
    return m_wallAtMono + std::chrono::duration_cast<Date::duration>(m_mono - m_monoAtWall);
}

void VirtualClock::advance(Duration d) {
    std::lock_guard lock(m_mutex);
    if (d > Duration::zero()) m_mono += d;
}

void VirtualClock::setNow(MonoTime t) {
    std::lock_guard lock(m_mutex);
    if (t > m_mono) m_mono = t;
}

void VirtualClock::setWallNow(Date wall) {
    std::lock_guard lock(m_mutex);
    m_wallAtMono = wall;
    m_monoAtWall = m_mono;
}

}  // namespace platform
