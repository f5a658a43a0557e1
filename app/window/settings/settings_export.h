#pragma once
// The quick actions' two files for the user, never read back: the settings export (every
// setting the store hands out, filtered to what JSON can hold) in Downloads, and the debug file
// (version and diagnostics) on the Desktop. Each is one JSON object, keys sorted by bytes at
// every level, pretty-printed UTF-8, written atomically into a folder that must exist.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace voltaro::window::settings {

// The value when JSON can hold it: texts, numbers, Booleans, and arrays and text-keyed
// dictionaries of them (recursively, keeping emptied ones); dates, data and none are dropped.
std::optional<platform::Value> jsonSafe(const platform::Value& value);
// Leaves out the system's own keys: "Apple", "NS", "AK", "CF", "kCF", case-sensitive.
bool passesExportKeyFilter(std::string_view key);
// Every setting the store hands out: the standard domain over ".GlobalPreferences" of the
// same folder (when that file exists); the standard domain wins.
platform::Dictionary completeDefaultsView();
// The bundle's text value of `key`, else the fallback.
std::string bundleText(const platform::Dictionary& info, std::string_view key, std::string_view fallback);

// "2026-12-28T01:05:09Z": UTC, no fraction.
std::string internetDateTime(platform::Date date);
// "20261228-020509": local time (the current zone).
std::string fileStamp(platform::Date date);
// Pretty-printed, keys sorted; none when a double is not finite (JSON has no such number).
std::optional<std::string> sortedJSON(const platform::Dictionary& object);

struct ExportOutcome {
    std::string feedback;
    // The file written; none when nothing was written.
    std::optional<std::string> path;
};

// What the two files are made of. generatedAt and stampTime are two readings of the clock.
struct ExportInputs {
    platform::Dictionary bundleInfo;
    platform::Date generatedAt;
    platform::Date stampTime;
    std::string home;  // paths::home() as text
};

inline constexpr const char* kSettingsExportMiddle = "/Downloads/Voltaro-设置-";
inline constexpr const char* kDebugFileMiddle = "/Desktop/Voltaro-调试-";

ExportOutcome exportSettingsDomain(const platform::Dictionary& defaults, const ExportInputs& inputs);
ExportOutcome saveDebugBundle(const std::string& diagnostics, const ExportInputs& inputs);

}  // namespace voltaro::window::settings
