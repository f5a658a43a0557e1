#pragma once
// The power-channel classifier: turns the per-channel energy figures of one energy-model sample
// into readings that say what each channel is, how far its value can be trusted and whether it
// counts toward the component sums. Root and child channels, PCIe root and port channels and
// per-die copies cover the same energy; only the chosen ones are included, so a sum never counts
// energy twice. Pure functions, no state; callable from any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace voltaro::telemetry {

enum class PowerChannelCategory {
    cpu,
    gpu,
    ane,
    memory,
    display,
    peripheral,
    media,
    system,
    network,
    audio,
    storage,
    unknown
};

enum class PowerChannelState { fresh, noChange, baseline, reset, unsupported, invalid };

const std::vector<PowerChannelCategory>& allPowerChannelCategories();
std::string_view rawValue(PowerChannelCategory category);
std::string_view rawValue(PowerChannelState state);
std::optional<PowerChannelCategory> powerChannelCategoryFromRaw(std::string_view raw);
std::optional<PowerChannelState> powerChannelStateFromRaw(std::string_view raw);

// One channel of one sample, as the energy reader hands it in.
struct PowerChannelEvidence {
    std::string id;
    std::string name;
    std::string unit;
    std::optional<double> watts;
    std::string deltaState;
};

// One classified channel.
struct PowerChannelReading {
    std::string id;
    std::string name;
    PowerChannelCategory category = PowerChannelCategory::unknown;
    std::optional<double> watts;
    PowerChannelState state = PowerChannelState::invalid;
    bool included = false;
    std::string selectionNote;
    std::string unit;
    std::string normalized;
    std::string die;

    bool operator==(const PowerChannelReading&) const = default;
};

// Coding with keys equal to the field names; "watts" is left out when absent.
nlohmann::ordered_json toJson(const PowerChannelReading& reading);
platform::Result<PowerChannelReading> powerChannelReadingFromJson(const nlohmann::ordered_json& json);

namespace SelectionNote {
inline constexpr const char* ClassifiedOnly = "仅分类，测量范围尚未确认";
inline constexpr const char* RootChannel = "采用根通道，系统能量模型差分";
inline constexpr const char* ChildOrOverlap = "子项或重叠候选，不重复累加";
inline constexpr const char* DisplayController = "主机显示控制器，不是某块屏幕的独立功率";
inline constexpr const char* PeripheralIncluded = "主机控制器域，非外设电表";
inline constexpr const char* PeripheralExcluded = "可能与PCIe根通道重叠，不重复累加";
}  // namespace SelectionNote

namespace PowerChannelClassifier {

// One reading per evidence, sorted by id.
std::vector<PowerChannelReading> classify(const std::vector<PowerChannelEvidence>& evidence);
// Sum of the included, fresh readings of the given categories; 0 when none qualifies.
double watts(const std::vector<PowerChannelReading>& readings, const std::set<PowerChannelCategory>& categories);
PowerChannelCategory categoryFor(std::string_view name);

}  // namespace PowerChannelClassifier

}  // namespace voltaro::telemetry
