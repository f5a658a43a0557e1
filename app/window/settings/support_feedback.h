#pragma once
// The support section's rules: the three categories with their hints, the four-line
// diagnostics, the issue form's title, body and address, and the two actions with the
// feedback each leaves. Opening the form falls back to the diagnostics on the pasteboard.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/window/settings/appearance_page_state.h"
#include "platform/value.h"

namespace platform {
class Pasteboard;
class Sysctl;
}  // namespace platform

namespace voltaro::window::settings {

inline constexpr std::array<SupportCategory, 3> kSupportCategories = {SupportCategory::general, SupportCategory::bug,
                                                                      SupportCategory::feature};
// The segment's title, also the raw value.
std::string_view rawValue(SupportCategory category);
std::optional<SupportCategory> supportCategoryFromRawValue(std::string_view raw);
std::string_view supportHint(SupportCategory category);

// Four lines: app version and build ("?" when not a text), system version and build, model,
// processor; a name the machine lacks reads "未知".
std::string supportDiagnostics(const platform::Dictionary& bundleInfo, platform::Sysctl& sysctl);

std::string supportIssueTitle(SupportCategory category);
std::string supportIssueBody(SupportCategory category, const std::string& diagnostics);
// The form address with "title" and "body" in its query, every byte outside the unreserved set
// escaped; none when the address is not an https address with a host.
std::optional<std::string> supportIssueURL(std::string_view formAddress, const std::string& title,
                                           const std::string& body);
// The issue list without the scheme: the form address less "https://" and "/new".
std::string supportIssueListText(std::string_view formAddress);

// The build's addresses (see CMakeLists.txt).
std::string_view supportIssueFormAddress();
std::string_view productPageAddress();

using OpenURL = std::function<bool(const std::string&)>;
// Opens the form with the category's title and body; the feedback it leaves.
std::string openSupportIssue(SupportCategory category, const std::string& diagnostics, std::string_view formAddress,
                             const OpenURL& openURL, platform::Pasteboard& pasteboard);
// Puts the diagnostics alone on the pasteboard; the feedback it leaves.
std::string copySupportDiagnostics(const std::string& diagnostics, platform::Pasteboard& pasteboard);

}  // namespace voltaro::window::settings
