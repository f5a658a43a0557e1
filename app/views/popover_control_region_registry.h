#pragma once
// The frames of the popover's interactive controls, so that a long press on one of them never
// starts the widget edit mode. Frames are in the "popoverContent" space: the popover's padded
// content, origin top left, y down. Controls register themselves with a region reporter
// (region_reporter.h) while they are on screen. Main thread only; one instance per process.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <map>

namespace voltaro::views {

// A rectangle holds the points on its minimum edges but not those on its maximum edges
// (QRectF::contains holds both).
bool containsHalfOpen(const QRectF& rect, const QPointF& point);

inline constexpr const char* kChargeHeaderRegion = "chargeHeader";
inline constexpr const char* kBatteryBarRegion = "batteryBar";
inline constexpr const char* kSilentUpdateBannerRegion = "silentUpdateBanner";
inline constexpr const char* kPowerModeButtonRegion = "powerModeButton";
inline constexpr const char* kSankeyDeviceNodeRegion = "sankeyDeviceNode";
inline constexpr const char* kSankeyPortNodeRegion = "sankeyPortNode";
inline constexpr const char* kSankeyOtherNodeRegion = "sankeyOtherNode";
inline constexpr const char* kPortsControlsRegion = "portsControls";

class PopoverControlRegionRegistry {
public:
    static PopoverControlRegionRegistry& shared();

    std::map<QString, QRectF> frames;

    bool contains(const QPointF& point) const;
};

}  // namespace voltaro::views
