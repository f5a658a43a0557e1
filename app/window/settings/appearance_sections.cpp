/*
 * Holds the page's sections as a constant table and answers lookups by position, by id and by
 * member name. AppearanceView walks the table to create its slots, so row order is display order.
 * The row order must also match the enum, because the lookup by id uses the enumerator's value as
 * an index. The rows and their strings have static storage, which lets slots keep references to
 * them.
 */
#include "app/window/settings/appearance_sections.h"

#include <algorithm>

namespace voltaro::window::settings {

namespace {

using Id = AppearanceSectionId;
using H = SectionHeaderKind;
using C = SectionCard;

// Row n must describe the enumerator with value n: rightClick is the eleventh enumerator, value
// 10, so its row stands at index 10. Moving a section therefore means moving it in the enum as
// well. The array size is fixed by kAppearanceSectionCount: an extra row fails to compile, but a
// missing one would leave a value-initialised row at the end.
constexpr std::array<AppearanceSection, kAppearanceSectionCount> kSections{{
    {Id::privilegedHelper, "privilegedHelperSection", "特权辅助工具", "lock.shield",
     "放电、SMC 充电控制与合盖禁睡依赖它以 root 身份运行", 12, H::page, C::page},
    {Id::systemIntegration, "systemIntegrationSection", "系统集成", "gearshape.2.fill", "与 macOS 系统功能的集成设置",
     12, H::page, C::page},
    {Id::visualEffects, "visualEffectsSection", "视觉效果", "eye.fill", "调整应用的视觉呈现效果", 12, H::page, C::page},
    {Id::magsafeLED, "magsafeLEDSection", "MagSafe LED", "lightbulb.fill", "控制 MacBook 充电指示灯的显示模式", 12,
     H::page, C::page},
    {Id::mainIconOptions, "mainIconOptionsSection", "主图标选项", "photo.fill", "菜单栏固定为 iOS 风格电池图标", 12,
     H::page, C::page},
    {Id::batteryHealthDisplay, "batteryHealthDisplaySection", "电池健康显示项", "heart.fill",
     "选择在下拉面板中显示的电池健康信息", 12, H::page, C::page},
    {Id::batterySpecDisplay, "batterySpecDisplaySection", "电池规格显示项", "info.circle.fill",
     "选择在下拉面板中显示的电池规格信息", 12, H::page, C::page},
    {Id::adapterInfo, "adapterInfoSection", "电源适配器", "powerplug.fill", "显示电源适配器连接信息", 12, H::page,
     C::page},
    {Id::tidecapStatus, "tidecapStatusSection", "Tidecap 状态显示项", "bolt.shield.fill",
     "选择在下拉面板中显示的 Tidecap 状态", 12, H::page, C::page},
    {Id::menuBarLayout, "menuBarLayoutSection", "菜单栏布局", "slider.horizontal.3", "调整下拉面板的布局和更新频率", 16,
     H::page, C::page},
    {Id::rightClick, "rightClickSection", "右键行为", "computermouse.fill", "设置右键点击菜单栏图标的行为", 12, H::page,
     C::page},
    {Id::flipDock, "flipDockSection", "翻盖 Dock", "arrow.up.doc.fill", "在 Dock 栏上方显示翻盖式电池指示器", 12,
     H::shared, C::own},
    {Id::quickActions, "quickActionsSection", "快捷功能", "wand.and.stars", "常用维护操作", 12, H::shared, C::page},
    {Id::diagnosticLog, "diagnosticLogSection", "诊断日志", "doc.text.magnifyingglass",
     "排查能耗与异常时开启；写入 ~/Library/Logs/Voltaro/", 10, H::shared, C::page},
    {Id::desktopGraph, "desktopGraphSection", "桌面图表", "chart.xyaxis.line", "在桌面常驻一张可拖动的功耗浮动图", 10,
     H::shared, C::page},
    {Id::accentColor, "accentColorSection", "强调色", "paintpalette.fill", "选择应用的强调颜色", 12, H::page, C::none},
    {Id::softwareUpdate, "softwareUpdateSection", "软件更新", "arrow.up.circle.fill", "检查并安装 Voltaro 的最新版本",
     12, H::page, C::page},
    {Id::support, "supportSection", "支持", "questionmark.circle", "按类目反馈问题或建议，会附上版本与系统诊断信息", 12,
     H::shared, C::page},
}};

}  // namespace

const std::array<AppearanceSection, kAppearanceSectionCount>& appearanceSections() {
    return kSections;
}

// Indexes without a range check, so the id must be one of the declared enumerators; a value cast
// from an arbitrary integer could read past the table.
const AppearanceSection& appearanceSection(AppearanceSectionId id) {
    return kSections[static_cast<std::size_t>(id)];
}

// Scans the rows for an exact, case-sensitive match: "flipDockSection" gives flipDock, while
// "flipDock" alone matches no row and gives nullopt.
std::optional<AppearanceSectionId> appearanceSectionFromMember(std::string_view member) {
    auto it = std::find_if(kSections.begin(), kSections.end(), [&](const auto& s) { return s.member == member; });
    if (it == kSections.end()) return std::nullopt;
    return it->id;
}

}  // namespace voltaro::window::settings
