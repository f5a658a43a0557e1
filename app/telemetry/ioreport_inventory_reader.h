#pragma once
// The bottom two pieces of the energy-model channel reader. IOReportInventoryReader is the only
// code that touches the energy-reporting library: it opens the library at run time, subscribes
// to one channel group once and returns one sample of every channel as rows.
// EnergyDeltaCalculator turns the rows of successive samples into one delta per channel: a
// status text and, where the delta is usable, average watts over the window.
//
// Both belong to IOReportEnergyReader and run on its queue; neither is thread-safe.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/ioreport.h"

namespace voltaro::telemetry {

struct IOReportChannelRow {
    std::string group;
    std::string subgroup;
    std::string name;
    std::string unit;
    std::int32_t format = 0;
    std::optional<std::int64_t> raw;
    std::string formatNote;

    // "group|subgroup|name": rows, deltas and evidence are keyed by it.
    std::string identity() const { return group + "|" + subgroup + "|" + name; }
    bool operator==(const IOReportChannelRow&) const = default;
};

struct EnergyChannelDelta {
    std::string identity;
    std::string status;
    std::optional<double> watts;
    double windowSeconds = 0;
    bool operator==(const EnergyChannelDelta&) const = default;
};

namespace EnergyDeltaStatus {
inline constexpr const char* IdentityAmbiguous = "identityAmbiguous";
inline constexpr const char* UnsupportedFormat = "unsupportedFormat";
inline constexpr const char* UnknownUnit = "unknownUnit";
inline constexpr const char* InvalidCounter = "invalidCounter";
inline constexpr const char* Baseline = "baseline";
inline constexpr const char* ClockOrGapReset = "clockOrGapReset";
inline constexpr const char* CounterReset = "counterReset";
inline constexpr const char* AdvancedUnvalidated = "advancedUnvalidated";
inline constexpr const char* NoChangeUnvalidated = "noChangeUnvalidated";
}  // namespace EnergyDeltaStatus

class EnergyDeltaCalculator {
public:
    // The longest window between two samples that still gives watts. The battery service
    // samples every 30 s when idle, so a 30 s bound would reset about every other window on
    // timer jitter; sleep is covered by the baseline reset on wake.
    static constexpr double kMaxWindowSeconds = 65.0;

    // Divisor of a unit label to joules (exact, case-sensitive); none for an unknown unit.
    static std::optional<double> divisor(std::string_view unit);

    // One delta per row, in the order of the rows; the rows become the next baseline.
    std::vector<EnergyChannelDelta> update(const std::vector<IOReportChannelRow>& rows, std::uint64_t uptime);

private:
    std::map<std::string, IOReportChannelRow> m_previous;
    std::optional<std::uint64_t> m_previousTime;
};

class IOReportInventoryReader {
public:
    struct Snapshot {
        std::vector<IOReportChannelRow> rows;
        std::optional<std::string> error;
    };

    IOReportInventoryReader() = default;
    ~IOReportInventoryReader();
    IOReportInventoryReader(const IOReportInventoryReader&) = delete;
    IOReportInventoryReader& operator=(const IOReportInventoryReader&) = delete;

    // Rows sorted by identity, or an error text and no rows.
    Snapshot snapshot(const std::string& group);

private:
    platform::dl::Handle m_handle = nullptr;
    platform::ioreport::ObjectRef m_subscription = nullptr;
    platform::ioreport::ObjectRef m_channels = nullptr;
    std::optional<std::string> m_subscribedGroup;
};

}  // namespace voltaro::telemetry
