/*
 * Supplies the sleep card's fixed content as plain data: a colour, the texts for modes and
 * display-off policies, and two row tables that a view can walk top to bottom. Both tables are
 * built on first use and handed out by const reference, so callers may keep the reference but
 * can't edit the rows. Nothing here holds changing state. The one real computation is the line
 * cut, which measures text with the caller's font and width.
 */
#include "app/window/care/sleep_card_model.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace voltaro::window {

QColor sleepHeaderColor() {
    return QColor::fromRgbF(0.4f, 0.4f, 0.8f, 1.0f);
}

const std::vector<SleepModeRow>& sleepModeRows() {
    using control::SleepMode;
    static const std::vector<SleepModeRow> rows{
        {SleepMode::continue_, "保持原有行为", "睡眠时保持当前充电行为不变"},
        {SleepMode::stopCharging, "睡眠时停止充电", "进入睡眠后停止充电，唤醒后自动恢复"},
        {SleepMode::preventSleep, "阻止睡眠直到达标", "电量高于充电限制时阻止系统睡眠，降至限制以下后允许睡眠"},
    };
    return rows;
}

QString sleepModeSymbol(bool selected) {
    return selected ? "largecircle.fill.circle" : "circle";
}

QString displayOffPolicyText(core::DisplayOffPolicy policy) {
    return policy == core::DisplayOffPolicy::keepOn ? "保持常亮" : "镜像 macOS";
}

QString displayOffPolicyCaption(core::DisplayOffPolicy policy) {
    return policy == core::DisplayOffPolicy::keepOn ? "本应用运行期间阻止显示器因空闲而关闭"
                                                    : "跟随系统节能设置，不干预显示器息屏";
}

const std::vector<SleepSettingRow>& sleepSettingRows() {
    static const std::vector<SleepSettingRow> rows{
        {SleepSetting::stopChargingOnSleep,
         "睡眠时停止充电",
         "进入睡眠后停止充电，唤醒后自动恢复，防止睡眠期间过充",
         {}},
        {SleepSetting::clamshell,
         "合盖时不睡眠（外接显示器可用）",
         "使用 macOS 私有电源接口。关闭 App 或卸载 Helper 时会自动恢复系统默认行为。",
         {},
         true},
        {SleepSetting::completelyDisableSleep,
         "完全禁用睡眠",
         "阻止系统空闲睡眠，充电控制、放电与航海模式得以持续运行。建议配合「不活动时关闭显示屏」使用；"
         "合盖睡眠请用上方「合盖时不睡眠」开关。",
         {},
         true},
        {SleepSetting::stopChargingOnAppQuit,
         "应用程序关闭时停止充电",
         "退出本应用时解除充电限制，恢复系统默认充电行为",
         {}},
        {SleepSetting::stopChargingWhenSleeping,
         "睡眠时不充电",
         "进入睡眠后自动停止充电（即使未到充电限额），唤醒后恢复入睡前的充电行为。校准运行中不介入。",
         {}},
        {SleepSetting::displayOffPolicy, "不活动时关闭显示屏", {}, {}},
        {SleepSetting::lockScreenWhenClosed,
         "在睡眠功能已禁用且盖子关闭时锁定屏幕",
         {},
         "建议同时开启「合盖时不睡眠」。合上盖子会立即锁屏（通过启动屏幕保护并配合系统「立即要求密码」实现）。"},
        {SleepSetting::lockSettingsWhileSleepDisabled,
         "完全禁用睡眠期间锁定设置",
         "「完全禁用睡眠」开启时锁定设置界面，防止他人改动充电限额。点击锁定横幅中的按钮可临时解锁。",
         {}},
    };
    return rows;
}

// Lays the text out one line past the limit, because only a further valid line proves that
// something was left over. With maxLines 2, lines one and two are kept, the third sets cut, and
// lastStart still points at the start of line two. The result is then line one plus everything
// from line two on, elided to the width. Text that fits comes back without an ellipsis; a width or
// limit of zero or less gives an empty string.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (width <= 0 || maxLines <= 0) return {};
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    bool cut = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == maxLines) {
            cut = true;
            break;
        }
        // Recorded only for kept lines, so the later elision starts from the last line that stays.
        lastStart = line.textStart();
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (!cut) return lines.join('\n');
    // The last kept line takes the rest of the text, cut to the width with an ellipsis.
    lines.last() = QFontMetricsF(font).elidedText(text.mid(lastStart), Qt::ElideRight, width);
    return lines.join('\n');
}

}  // namespace voltaro::window
