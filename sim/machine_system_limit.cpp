// The system charge limit's firmware behaviour: the dead zone under the limit, and a limit
// that another tool set outside the range the system settings allow.
#include "sim/machine.h"

namespace sim {

platform::Status Machine::setForeignSystemChargeLimit(int percent) {
    if (percent < 0 || percent > 100) return platform::makeError("a charge limit is 0 to 100");
    m_systemChargeLimit = percent;
    stepOnce(0.001);
    return platform::success();
}

platform::Status Machine::setSystemLimitBand(int points) {
    if (points < 0 || points > 10) return platform::makeError("the limit band is 0 to 10 points");
    m_systemLimitBand = points;
    stepOnce(0.001);
    return platform::success();
}

void Machine::updateSystemLimitHold() {
    const bool connectedNow = m_adapterConnected && !m_systemLimitSawAdapter;
    m_systemLimitSawAdapter = m_adapterConnected;
    const int limit = m_systemChargeLimit;
    if (!m_preset.systemChargeLimitSupported || limit >= 100) {
        m_heldBySystemLimit = false;
        return;
    }
    const double level = m_battery.levelPercent();
    const double resume = limit - m_systemLimitBand;
    if (level >= limit || (connectedNow && level >= resume)) m_heldBySystemLimit = true;
    if (m_heldBySystemLimit && level < resume) m_heldBySystemLimit = false;
}

}  // namespace sim
