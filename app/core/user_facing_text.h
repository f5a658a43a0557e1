#pragma once
// The one mapping from a failure's text to what a surface shows. A surface (a view, a
// notification, an automation's answer) shows our own Chinese texts and the helper's messages,
// never the platform's: a transport's wording, the file system's, a tool's output or a path.
// userFacingText keeps a text that is for the user, keeps our prefix ("启用失败：") and turns
// the platform's detail after it into a Chinese description, and otherwise shows the caller's
// fallback, the Part's text for that surface. What it does not show goes to the system log.
//
// Not for: texts that are no failures (titles, values), or translating our own texts.
#include <string>
#include <string_view>

namespace voltaro::core {

// The text itself when it is one for the user: it holds Chinese and neither a path nor the
// platform's wording (a transport's or the system's error phrases, an English sentence).
bool isUserText(std::string_view text);

// Whether a text carries the platform's own failure wording or a path: what no surface shows.
bool containsPlatformDetail(std::string_view text);

// A platform detail ("Permission denied", "connection interrupted: ...") as a short Chinese
// description of its kind ("权限不足", "连接已中断"); a detail that is already for the user
// is kept; anything else is "未知错误".
std::string describeSystemError(std::string_view detail);

// What a surface shows for `text`: `text` when it is for the user; our prefix up to the first
// "：" followed by the description of the rest when only the rest is the platform's; else
// `fallback` (its description when `fallback` is empty). A text it changes is logged under
// `component` with its original.
std::string userFacingText(std::string_view text, std::string_view fallback, std::string_view component);

}  // namespace voltaro::core
