/*
 * Builds the texts of a support request and carries out the two actions that use them. One table
 * maps each category to its raw text and hint, and lookups in both directions go through it. The
 * caller makes the diagnostics text and hands it in; it ends the issue body, which is escaped into
 * the form's address together with the title. If that address can't be built or opened, the same
 * diagnostics go to the pasteboard instead. No state is kept here, and the two actions return the
 * text to show as feedback.
 */
#include "app/window/settings/support_feedback.h"

#include "platform/pasteboard.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace voltaro::window::settings {

namespace {

struct CategoryTexts {
    SupportCategory category;
    std::string_view raw;
    std::string_view hint;
};

constexpr std::array<CategoryTexts, 3> kCategoryTexts{{
    {SupportCategory::general, "一般性问题", "使用方法、兼容性、功能咨询等一般性问题"},
    {SupportCategory::bug, "错误报告", "请尽量写清复现步骤与期望行为，诊断信息会帮你省去来回追问"},
    {SupportCategory::feature, "功能建议", "想要的功能或改进建议，说说你的使用场景"},
}};

// A value without a row gets the first one, general. The table is static, so the views taken from
// the returned row stay valid for the whole run.
const CategoryTexts& textsOf(SupportCategory category) {
    for (const auto& texts : kCategoryTexts)
        if (texts.category == category) return texts;
    return kCategoryTexts[0];
}

std::string sysctlText(platform::Sysctl& sysctl, std::string_view name) {
    // A failed read and an empty text are treated alike, so a line of the diagnostics never ends
    // up blank.
    auto value = sysctl.string(name);
    if (!value || value->empty()) return "未知";
    return *value;
}

constexpr std::string_view kHttps = "https://";

}  // namespace

std::string_view rawValue(SupportCategory category) {
    return textsOf(category).raw;
}

std::optional<SupportCategory> supportCategoryFromRawValue(std::string_view raw) {
    // Compares exact bytes and, unlike textsOf(), has no fallback: an unknown text gives nothing
    // rather than general.
    for (const auto& texts : kCategoryTexts)
        if (texts.raw == raw) return texts.category;
    return std::nullopt;
}

std::string_view supportHint(SupportCategory category) {
    return textsOf(category).hint;
}

std::string supportDiagnostics(const platform::Dictionary& bundleInfo, platform::Sysctl& sysctl) {
    auto text = [&](std::string_view key) {
        auto it = bundleInfo.find(key);
        if (it != bundleInfo.end())
            if (const std::string* value = it->second.stringPtr()) return *value;
        return std::string("?");
    };
    // With version "1.2" and build "34" the first line reads "- App：Voltaro 1.2 (build 34)".
    return "- App：Voltaro " + text("CFBundleShortVersionString") + " (build " + text("CFBundleVersion") + ")\n" +
           "- 系统：Version " + sysctlText(sysctl, platform::SysctlName::OsProductVersion) + " (Build " +
           sysctlText(sysctl, "kern.osversion") + ")\n" + "- 机型：" + sysctlText(sysctl, platform::SysctlName::Model) +
           "\n" + "- 处理器：" + sysctlText(sysctl, platform::SysctlName::CpuBrand);
}

std::string supportIssueTitle(SupportCategory category) {
    return "[" + std::string(rawValue(category)) + "] （请补充简短描述）";
}

std::string supportIssueBody(SupportCategory category, const std::string& diagnostics) {
    return "### 类目\n" + std::string(rawValue(category)) +
           "\n\n### 描述\n（在这里补充：做了什么 / 期望什么 / 实际发生什么）\n\n### 诊断信息\n" + diagnostics;
}

std::optional<std::string> supportIssueURL(std::string_view formAddress, const std::string& title,
                                           const std::string& body) {
    if (!formAddress.starts_with(kHttps)) return std::nullopt;
    std::string_view rest = formAddress.substr(kHttps.size());
    // The query items replace whatever query or fragment the address had.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    if (rest.empty() || slash == 0) return std::nullopt;
    // The unsigned type matters: as negative chars, UTF-8 bytes would fall under 0x20 and be
    // refused as control characters.
    for (unsigned char c : rest)
        if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    // Escaping is essential, since the body begins with "###" and a bare "#" would start the
    // fragment and cut the query off there.
    return std::string(kHttps) + std::string(rest) + "?title=" + platform::percentEncode(title) +
           "&body=" + platform::percentEncode(body);
}

std::string supportIssueListText(std::string_view formAddress) {
    std::string_view list = formAddress;
    if (list.starts_with(kHttps)) list.remove_prefix(kHttps.size());
    if (list.ends_with("/new")) list.remove_suffix(4);
    return std::string(list);
}

std::string_view supportIssueFormAddress() {
    return VOLTARO_SUPPORT_ISSUE_FORM;
}
std::string_view productPageAddress() {
    return VOLTARO_PRODUCT_PAGE;
}

std::string openSupportIssue(SupportCategory category, const std::string& diagnostics, std::string_view formAddress,
                             const OpenURL& openURL, platform::Pasteboard& pasteboard) {
    auto url = supportIssueURL(formAddress, supportIssueTitle(category), supportIssueBody(category, diagnostics));
    // The order guards each step: an address must exist, and an empty std::function would throw if
    // called. A false result from the opener leads to the same fallback.
    if (url && openURL && openURL(*url)) return "已在浏览器打开 GitHub Issues，粘贴诊断信息即可提交";
    pasteboard.setString(diagnostics);
    return "无法打开浏览器，诊断信息已复制到剪贴板，可手动访问 " + supportIssueListText(formAddress);
}

std::string copySupportDiagnostics(const std::string& diagnostics, platform::Pasteboard& pasteboard) {
    pasteboard.setString(diagnostics);
    return "诊断信息已复制到剪贴板";
}

}  // namespace voltaro::window::settings
