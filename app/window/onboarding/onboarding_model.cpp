/*
 * Turns the onboarding step, the settings check and the stored preset into button texts, rows and
 * selections that a view can draw. The queries work from their arguments and constant tables
 * alone. perform() and setAutoLaunch() are the two that change state: the first moves or ends
 * onboarding through the manager, the second asks the login-item service and then stores the
 * setting.
 */
#include "app/window/onboarding/onboarding_model.h"

#include "app/core/launch_at_login_service.h"
#include "app/core/settings_manager.h"

namespace voltaro::window {

bool stepDotFilled(int dot, int currentStep) {
    // At step 1, dots 0 and 1 are filled and dots 2 and 3 are not.
    return dot <= currentStep;
}

BottomBarButton leftButton(int currentStep) {
    if (currentStep > 0) return {QStringLiteral("上一步"), false, BottomBarAction::back};
    return {QStringLiteral("跳过"), false, BottomBarAction::skip};
}

BottomBarButton rightButton(int currentStep) {
    // Step 3 is the last of the four, counted from 0; any other value gets the forward button.
    if (currentStep == 3) return {QStringLiteral("开始使用"), true, BottomBarAction::complete};
    return {QStringLiteral("继续"), true, BottomBarAction::forward};
}

void perform(BottomBarAction action, OnboardingManager& manager) {
    const int step = manager.currentStep.get();
    switch (action) {
        case BottomBarAction::skip:
            return manager.skipOnboarding();
        case BottomBarAction::back:
            if (step > 0) manager.setStep(step - 1);
            return;
        case BottomBarAction::forward:
            // From step 2 this moves to 3; at 3 it does nothing, so onboarding ends through
            // complete or skip, not by stepping past the end.
            if (step <= 2) manager.setStep(step + 1);
            return;
        case BottomBarAction::complete:
            return manager.completeOnboarding();
    }
}

const std::array<SymbolRow, 3>& welcomeFeatures() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::array<SymbolRow, 3> rows{{
        {QStringLiteral("speedometer"), QStringLiteral("智能充电限制"), QStringLiteral("设置充电上限，保护电池健康")},
        {QStringLiteral("chart.bar"), QStringLiteral("详细电池数据"), QStringLiteral("实时监控电池状态与健康度")},
        {QStringLiteral("moon.zzz"), QStringLiteral("睡眠行为控制"), QStringLiteral("优化睡眠时的充电策略")},
    }};
    return rows;
}

bool checkHasIssues(const SystemSettingsStatus& status) {
    return status.hasSystemChargeLimit || status.hasOptimizedBatteryCharging;
}

std::vector<WarningRow> warningRows(const SystemSettingsStatus& status) {
    std::vector<WarningRow> rows;
    if (status.hasSystemChargeLimit)
        rows.push_back({QStringLiteral("系统充电上限已开启"), QStringLiteral("请在系统设置中将充电上限设为 100%"),
                        WarningTint::orange});
    if (status.hasOptimizedBatteryCharging)
        rows.push_back({QStringLiteral("优化电池充电已开启"), QStringLiteral("建议关闭以获得更精确的充电控制"),
                        WarningTint::yellow});
    return rows;
}

const std::array<PresetCard, 3>& presetCards() {
    using core::PopoverStylePreset;
    static const std::array<PresetCard, 3> cards{{
        {PopoverStylePreset::minimalist, QStringLiteral("circle.dashed"), QStringLiteral("极简主义"),
         QStringLiteral("状态、功率流和关键电池数据")},
        {PopoverStylePreset::powerUser, QStringLiteral("gauge.open.with.lines.needle.84percent"),
         QStringLiteral("高级用户"), QStringLiteral("完整数据、功率流、图表及充电器信息")},
        {PopoverStylePreset::healthFocused, QStringLiteral("heart.text.square"), QStringLiteral("关注健康"),
         QStringLiteral("电池健康状况、容量、状态及循环次数的追踪")},
    }};
    return cards;
}

bool presetSelected(core::PopoverStylePreset preset, const std::string& storedPreset) {
    // An exact text match: a stored string that equals none of the raw values leaves all cards
    // unselected.
    return storedPreset == core::rawValue(preset);
}

AutoLaunchOutcome setAutoLaunch(bool on, core::LaunchAtLoginService& service, core::SettingsManager& settings) {
    // The service goes first, so a failed change leaves the stored setting as it was.
    const bool done = on ? service.enable() : service.disable();
    if (done) {
        settings.autoLaunch.set(on);
        return {on, std::nullopt};
    }
    const auto& status = service.status.get();
    std::optional<QString> text;
    // An empty message becomes no text at all, so the view adds no blank label.
    if (!status.message.empty()) text = QString::fromStdString(status.message);
    return {settings.autoLaunch.get(), text};
}

}  // namespace voltaro::window
