#pragma once
// The Shortcuts page without a display: the sixteen actions it names, the texts of both cards
// for the system version at each draw, and opening the Shortcuts application with its one
// failure state. It runs no action and changes no setting.
#include <array>
#include <functional>
#include <string>

#include "platform/sysctl.h"

namespace voltaro::window::automation {

struct ShortcutEntry {
    const char* symbol;
    const char* title;
    const char* description;
};

inline constexpr std::array<ShortcutEntry, 16> kShortcutEntries = {{
    {"battery.100.bolt", "充满至 100%", "清掉系统原生上限，交回系统默认策略充到满"},
    {"pause.circle", "暂停充电", "暂停电池充电"},
    {"bolt.battery.charging", "开始放电", "启动主动放电（需要特权辅助工具）"},
    {"wrench.and.screwdriver", "启动校准模式", "开始电池校准流程"},
    {"speedometer", "设置充电限制", "把充电上限设为 20%–100% 的任意值"},
    {"leaf", "启用低电量模式", "开启系统低电量模式"},
    {"leaf.slash", "禁用低电量模式", "关闭系统低电量模式"},
    {"sailboat", "启用航海模式", "在上下限之间循环使用电池"},
    {"sailboat.slash", "禁用航海模式", "退出航海模式"},
    {"battery.75", "获取电量百分比", "读出当前电量，供自动化条件判断"},
    {"gauge.with.needle", "获取充电限制", "读出当前充电上限"},
    {"waveform.path.ecg", "获取当前状态", "电量 + 是否充电 / 是否插电"},
    {"thermometer.medium", "获取温度", "读出当前电池温度"},
    {"leaf.arrow.triangle.circlepath", "设定低耗电模式",
     "将低电量模式设为「始终关闭」「始终开启」「仅使用电池」或「仅使用电源适配器」"},
    {"lightbulb", "设置 MagSafe LED", "控制 MagSafe 充电 LED 指示灯（仅部分 Intel 机型支持）"},
    {"gauge.high", "设定高功率模式",
     "硬件限制：高功率模式仅 Mac Studio 与部分 16 英寸 MacBook Pro 支持，当前机型不可用"},
}};

namespace texts {
inline constexpr const char* kShortcutsTitle = "捷径";
inline constexpr const char* kHeaderTitle = "快捷指令";
inline constexpr const char* kHeaderIcon = "bolt.horizontal.circle";
inline constexpr const char* kHeaderDescription = "用 macOS 的「快捷指令」自动执行 Voltaro 的常用动作";
inline constexpr const char* kRegistered =
    "以下动作已注册到系统「快捷指令」，可以在快捷指令 App 里拖入自动化、绑定到 Siri，或放到菜单栏。";
inline constexpr const char* kNeedsMacOS13 = "「快捷指令」集成需要 macOS 13 或更高版本，当前系统版本下不可用。";
inline constexpr const char* kActionsTitle = "可用动作";
inline constexpr const char* kActionsIcon = "list.bullet";
inline constexpr const char* kActionsDescription = "在快捷指令 App 中搜索「Voltaro」即可使用";
inline constexpr const char* kUnsupported = "当前系统不支持。";
inline constexpr const char* kOpenButton = "打开快捷指令";
inline constexpr const char* kOpenButtonIcon = "arrow.up.forward.app";
inline constexpr const char* kOpenFailed = "无法打开「快捷指令」，请手动从「应用程序」文件夹启动。";
}  // namespace texts

inline constexpr const char* kShortcutsURL = "shortcuts://";

class ShortcutsPageModel {
public:
    using OpenURL = std::function<bool(const std::string& url)>;
    using SystemVersion = std::function<platform::OperatingSystemVersion()>;

    // The workspace's URL opener and the machine's version, each asked at every use.
    ShortcutsPageModel(OpenURL openURL, SystemVersion systemVersion);

    // Read at every draw.
    bool actionsAvailable() const;
    const char* headerText() const;

    bool openFailed() const { return m_openFailed; }
    // Clears the failure first, so an earlier one disappears at once; sets it when this attempt
    // is refused.
    void openShortcutsApp();

private:
    OpenURL m_openURL;
    SystemVersion m_systemVersion;
    bool m_openFailed = false;
};

}  // namespace voltaro::window::automation
