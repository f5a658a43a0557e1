/*
 * Writes two kinds of JSON file, the stored settings and a diagnostics text, and returns a
 * message, with the path only when the write succeeded. Both go the same way: a header with time,
 * version and build, one entry for the content, sorted JSON, then an atomic write. Settings first
 * pass a key filter at the top level and a value filter at every depth. The defaults are an
 * argument, so the caller chooses which view of them is exported.
 */
#include "app/window/settings/settings_export.h"

#include <cmath>
#include <ctime>

#include "app/core/user_facing_text.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"

namespace voltaro::window::settings {

using platform::Dictionary;
using platform::Value;

// Copies a value without the parts that have no JSON form here. A dropped array element closes the
// gap: 1, a date and "a" become 1 and "a". Containers left empty stay as empty containers.
std::optional<Value> jsonSafe(const Value& value) {
    switch (value.type()) {
        case Value::Type::String:
        case Value::Type::Int:
        case Value::Type::Double:
        case Value::Type::Bool:
            return value;
        case Value::Type::Array: {
            platform::Array out;
            for (const auto& element : *value.arrayPtr())
                if (auto safe = jsonSafe(element)) out.push_back(std::move(*safe));
            return Value(std::move(out));
        }
        case Value::Type::Dictionary: {
            Dictionary out;
            for (const auto& [key, element] : *value.dictionaryPtr())
                if (auto safe = jsonSafe(element)) out.emplace(key, std::move(*safe));
            return Value(std::move(out));
        }
        // No value tells the caller to leave the entry out; nothing is written as null in its
        // place.
        case Value::Type::None:
        case Value::Type::Data:
        case Value::Type::Date:
            return std::nullopt;
    }
    return std::nullopt;
}

// Case-sensitive and by prefix alone, so a setting of the app's own whose key began with "NS"
// would be left out too. "kCF" is listed because a key starting with "k" does not match "CF".
bool passesExportKeyFilter(std::string_view key) {
    for (std::string_view prefix : {"Apple", "NS", "AK", "CF", "kCF"})
        if (key.starts_with(prefix)) return false;
    return true;
}

Dictionary completeDefaultsView() {
    Dictionary view;
    const std::string global = ".GlobalPreferences";
    // With an error code the check does not throw; a missing file or a failed check leaves the
    // view to start empty.
    if (std::error_code ec; std::filesystem::exists(platform::paths::preferencesFile(global), ec))
        view = platform::UserDefaults::domain(global).snapshot();
    // Added second and overwriting, so the app's own value wins over a global one under the same
    // key.
    for (auto& [key, value] : platform::UserDefaults::standard().snapshot()) view.insert_or_assign(key, value);
    return view;
}

std::string bundleText(const Dictionary& info, std::string_view key, std::string_view fallback) {
    auto it = info.find(key);
    // A value of another type counts as absent: a build number stored as an integer gives the
    // fallback.
    if (it != info.end())
        if (const std::string* text = it->second.stringPtr()) return *text;
    return std::string(fallback);
}

std::string internetDateTime(platform::Date date) {
    // Floored to whole seconds first, so a fraction is dropped towards the past, also for dates
    // before 1970.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    // Fails when the year does not fit the struct; the result is then an empty string.
    if (!::gmtime_r(&seconds, &utc)) return {};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
    return platform::formatC("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                             utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Local time, unlike the UTC text in the header: 4 March 2025, 09:05:07 gives 20250304-090507. Two
// files of one kind stamped within the same second get the same name.
std::string fileStamp(platform::Date date) {
    auto local = platform::calendar::localFields(date);
    if (!local) return internetDateTime(date);
    return platform::formatC("%04d%02d%02d-%02d%02d%02d", local->year, local->month, local->day, local->hour,
                             local->minute, local->second);
}

namespace {

// JSON has no NaN or infinity. A single one at any depth makes sortedJSON return nothing, so the
// whole export fails instead of losing that value.
bool allFinite(const Value& value) {
    switch (value.type()) {
        case Value::Type::Double:
            return std::isfinite(*value.asDouble());
        case Value::Type::Array:
            for (const auto& element : *value.arrayPtr())
                if (!allFinite(element)) return false;
            return true;
        case Value::Type::Dictionary:
            for (const auto& [key, element] : *value.dictionaryPtr())
                if (!allFinite(element)) return false;
            return true;
        default:
            return true;
    }
}

Dictionary header(const ExportInputs& inputs) {
    return Dictionary{{"generatedAt", Value(internetDateTime(inputs.generatedAt))},
                      {"appVersion", Value(bundleText(inputs.bundleInfo, "CFBundleShortVersionString", "-"))},
                      {"build", Value(bundleText(inputs.bundleInfo, "CFBundleVersion", "-"))}};
}

ExportOutcome write(const std::optional<std::string>& json, const std::string& path, const char* generationFailed,
                    const char* writeFailed, const char* written) {
    // Checked before the disk is touched, so failed generation leaves no file.
    if (!json) return {generationFailed, std::nullopt};
    // Ends the file with a line feed. Mode 0644 lets the owner write and everyone read.
    auto status = platform::files::writeAtomically(path, *json + "\n", 0644, platform::files::ParentFolders::mustExist);
    if (!status)
        return {core::userFacingText(std::string(writeFailed) + status.errorMessage(), writeFailed, "AppearanceView"),
                std::nullopt};
    return {std::string(written) + path, path};
}

}  // namespace

std::optional<std::string> sortedJSON(const Dictionary& object) {
    const Value root(object);
    if (!allFinite(root)) return std::nullopt;
    // A platform Dictionary is ordered by the bytes of its keys, and toJson keeps that order.
    return platform::json::dump(platform::json::toJson(root), 2);
}

ExportOutcome exportSettingsDomain(const Dictionary& defaults, const ExportInputs& inputs) {
    Dictionary settings;
    for (const auto& [key, value] : defaults) {
        // Applies to top-level keys only; keys inside a kept dictionary are not filtered.
        if (!passesExportKeyFilter(key)) continue;
        if (auto safe = jsonSafe(value)) settings.emplace(key, std::move(*safe));
    }
    Dictionary object = header(inputs);
    object.emplace("settings", Value(std::move(settings)));
    // The name uses stampTime and the header generatedAt, two separate inputs, so they match only
    // if the caller passes the same moment.
    const std::string path = inputs.home + kSettingsExportMiddle + fileStamp(inputs.stampTime) + ".json";
    return write(sortedJSON(object), path, "设置文件生成失败", "导出失败：", "已导出到「下载」：");
}

ExportOutcome saveDebugBundle(const std::string& diagnostics, const ExportInputs& inputs) {
    Dictionary object = header(inputs);
    // The text goes in as one string, so neither filter is needed, and with only strings in the
    // object the finite check passes.
    object.emplace("diagnostics", Value(diagnostics));
    const std::string path = inputs.home + kDebugFileMiddle + fileStamp(inputs.stampTime) + ".json";
    return write(sortedJSON(object), path, "调试文件生成失败", "保存失败：", "已保存：");
}

}  // namespace voltaro::window::settings
