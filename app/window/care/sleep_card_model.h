#pragma once
// The sleep-behaviour card without widgets: its texts, the mode rows in the order of the
// sleep modes, the display-off options with their captions, the eight rows of the settings
// box, and the two-line cut of a mode description.
#include <QColor>
#include <QFont>
#include <QString>
#include <vector>

#include "app/control/sleep_service.h"
#include "app/core/setting_enums.h"

namespace voltaro::window {

inline constexpr const char* kSleepCardTitle = "睡眠行为";
inline constexpr const char* kSleepCardSubtitle = "控制系统睡眠时的充电行为";
inline constexpr const char* kSleepPreventedBanner = "已阻止系统睡眠（电量高于限制）";
// The header symbol's colour, sRGB (0.4, 0.4, 0.8).
QColor sleepHeaderColor();

struct SleepModeRow {
    control::SleepMode mode;
    QString title;
    QString description;
};
// One row per mode, in the modes' order.
const std::vector<SleepModeRow>& sleepModeRows();
// "largecircle.fill.circle" for the selected row, "circle" otherwise.
QString sleepModeSymbol(bool selected);

QString displayOffPolicyText(core::DisplayOffPolicy policy);
QString displayOffPolicyCaption(core::DisplayOffPolicy policy);

// The rows of the settings box, top to bottom.
enum class SleepSetting {
    stopChargingOnSleep,  // 1, the sleep service
    clamshell,            // 2, the helper
    completelyDisableSleep,
    stopChargingOnAppQuit,
    stopChargingWhenSleeping,
    displayOffPolicy,      // 6, the picker
    lockScreenWhenClosed,  // 7, help as a tooltip
    lockSettingsWhileSleepDisabled,
};
struct SleepSettingRow {
    SleepSetting setting;
    QString label;
    QString caption;  // empty: none
    QString help;     // the tooltip of the question mark; empty: none
    bool dividerAfter = false;
};
const std::vector<SleepSettingRow>& sleepSettingRows();
inline constexpr int kDisplayPickerWidth = 130;
inline constexpr double kSettingsDividerOpacity = 0.4;

// `text` laid out at `width` in `font`, cut after `maxLines` lines: the last kept line ends in
// an ellipsis when anything was cut. Lines are joined with '\n'.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace voltaro::window
