#pragma once
// StatusEnrichment: the four steps that complete a freshly read BatteryStatus before the battery
// service publishes it. The port list comes from a 5 s cache (forced anew when the popover
// opens; a list that vanishes for less than 30 s is kept), each port gets its measured output on
// every call, the component breakdown and its energy channels are copied in, and the
// battery-supplying flag settles with hysteresis (two readings below -0.8 W on mains to begin,
// above -0.15 W to end). While no view shows the ports, the service attaches the list as last
// attached instead, and no registry is read for it.
//
// Install it into the service's steps before creating the service; the steps keep it alive.
// The port steps run on "com.voltaro.battery" or the main thread under the port-cache lock,
// which is taken before the port service's own output-hold lock, never after it. The breakdown
// and the flag run on the main thread only.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/telemetry/battery_service.h"
#include "app/telemetry/energy_breakdown_reader.h"
#include "app/telemetry/type_c_port_service.h"

namespace voltaro::telemetry {

class StatusEnrichment {
public:
    static constexpr platform::Duration kPortCacheAge = std::chrono::seconds(5);
    static constexpr platform::Duration kEmptyPortListHold = std::chrono::seconds(30);
    static constexpr double kActiveOutputWatts = 0.5;
    static constexpr double kSupplyingBeginWatts = -0.8;
    static constexpr double kSupplyingEndWatts = -0.15;
    static constexpr int kSupplyingReadings = 2;

    // The energy reader's last classification and its time, read together.
    struct Assessment {
        std::vector<PowerChannelReading> channels;
        std::optional<platform::Date> at;
    };
    using AssessmentSource = std::function<Assessment()>;

    StatusEnrichment(const platform::Clock& clock, TypeCPortService& ports, EnergyBreakdownReader& breakdown,
                     AssessmentSource assessment);
    // The application's steps: on the shared port service, breakdown reader and energy reader.
    static std::shared_ptr<StatusEnrichment> forApplication(const platform::Clock& clock);

    // Fills applyTypeCPortsIfDue, applyLastTypeCPorts, forceTypeCPortRefresh, applyPowerBreakdown
    // and updateBatterySupplyingFlag.
    static void install(BatteryRefreshSteps& steps, std::shared_ptr<StatusEnrichment> enrichment);

    void applyTypeCPortsIfDue(BatteryStatus& record);
    // The list exactly as last attached, measured output included, with no registry read; the
    // first call, and one after forceTypeCPortRefresh, reads as applyTypeCPortsIfDue does.
    void applyLastTypeCPorts(BatteryStatus& record);
    void forceTypeCPortRefresh();
    std::vector<TypeCPortInfo> attachMeasuredOutbound(std::vector<TypeCPortInfo> ports);
    void applyPowerBreakdown(BatteryStatus& record);
    void updateBatterySupplyingFlag(BatteryStatus& record);

private:
    void attachTypeCPorts(BatteryStatus& record);

    const platform::Clock& m_clock;
    TypeCPortService& m_ports;
    EnergyBreakdownReader& m_breakdown;
    AssessmentSource m_assessment;

    std::mutex m_typeCPortLock;
    std::optional<platform::MonoTime> m_lastTypeCPortReadAt;  // none: the distant past
    std::vector<TypeCPortInfo> m_lastTypeCPorts;
    std::optional<platform::MonoTime> m_lastTypeCPortNonEmptyAt;
    bool m_forceTypeCPortRefresh = false;
    std::optional<std::vector<TypeCPortInfo>> m_lastAttachedTypeCPorts;

    // Main thread only.
    bool m_isBatterySupplyingStable = false;
    int m_batterySupplyingCandidateCount = 0;
};

}  // namespace voltaro::telemetry
