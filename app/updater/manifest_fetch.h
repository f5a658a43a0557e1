#pragma once
// The manifest fetch of one check cycle: each address in order, each retried up to three times
// with the check pauses while the retry rule allows, parsed as it arrives; the releases of the
// first address that yields any. Pauses run on the main executor's clock, so tests run them on
// virtual time; bodies are parsed on the parsing executor. The completion runs on main.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/updater/update_release.h"
#include "platform/executor.h"
#include "platform/http.h"

namespace voltaro::updater {

inline constexpr const char* kNoUpdateInformation = "未找到可用的更新信息";
inline constexpr const char* kUpdaterUserAgent = "Voltaro-Updater";
inline constexpr const char* kManifestAccept = "application/json, application/xml, */*";
// The longest silence of a manifest request, and its longest whole transfer: a server that
// drips a byte now and then cannot hold a check (and the manual one waiting behind it) for ever.
inline constexpr auto kManifestTimeout = std::chrono::seconds(15);
inline constexpr auto kManifestTotalTimeout = std::chrono::seconds(30);
// A manifest is a few kilobytes; a larger answer is no manifest.
inline constexpr std::int64_t kMaxManifestBytes = 4 << 20;

using FetchResult = std::variant<std::vector<UpdateReleaseInfo>, platform::NetworkError>;

// includePrerelease is asked each time a body is parsed. The run keeps the transport alive until
// it ends, also when its caller is gone.
void fetchManifestWithFallback(std::shared_ptr<platform::HttpTransport> transport, platform::Executor& main,
                               platform::Executor& parsing, std::vector<std::string> urls,
                               std::function<bool()> includePrerelease, std::function<void(FetchResult)> completion);

platform::HttpRequest manifestRequest(const std::string& url);

}  // namespace voltaro::updater
