/*
 * Turns the popover's stored order, flags and status values into what the widgets show, with no
 * changing state of its own. Card selection parses each stored key and passes it through the
 * visibility rule; the keys that remain are the form the layout signature takes, so a change of
 * cards changes that string. Names and chip symbols come from one table, which the help texts
 * reuse. The banner and power-mode functions map plain inputs to texts and choices and carry out
 * no action themselves.
 */
#include "app/menubar/popover_widget_list_model.h"

namespace voltaro::menubar {

namespace {

struct KeyText {
    PopoverWidgetKey key;
    const char* name;
    const char* chip;
};

// Lookup goes by key, so row order matters only for the first row, which entry() falls back to. A
// new key needs a row here for its texts and a place in editRows() to be offered as a chip.
constexpr KeyText kKeys[] = {
    {PopoverWidgetKey::highUsage, "高功耗应用程序", "cpu"}, {PopoverWidgetKey::specs, "规格", "waveform.path.ecg"},
    {PopoverWidgetKey::powerMode, "电源模式", "bolt"},      {PopoverWidgetKey::health, "电池健康", "info.circle"},
    {PopoverWidgetKey::ports, "接口", "cable.connector"},   {PopoverWidgetKey::levelGraph, "电池电量", "battery.100"},
    {PopoverWidgetKey::tempGraph, "电池温度", "flame"},     {PopoverWidgetKey::wattsGraph, "功耗", "bolt.fill"},
    {PopoverWidgetKey::capacityGraph, "最大容量", "heart"},
};

const KeyText& entry(PopoverWidgetKey key) {
    for (const auto& e : kKeys)
        if (e.key == key) return e;
    // A key without a row gets the first row's texts, so the returned reference is valid for any
    // input.
    return kKeys[0];
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ',';
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string widgetDisplayName(PopoverWidgetKey key) {
    return entry(key).name;
}

std::string widgetChipSymbol(PopoverWidgetKey key) {
    return entry(key).chip;
}

bool shouldDisplayWidget(PopoverWidgetKey key, const WidgetListState& state) {
    // An empty isEnabled counts as every key being off, since calling an empty std::function would
    // throw. The stored flag outranks edit mode: a disabled ports card stays hidden even while
    // editing.
    if (!state.isEnabled || !state.isEnabled(key)) return false;
    if (key != PopoverWidgetKey::ports) return true;
    return state.editMode || state.hasConnectedPorts;
}

std::vector<PopoverWidgetKey> displayedWidgets(const WidgetListState& state) {
    std::vector<PopoverWidgetKey> out;
    for (const auto& raw : state.order) {
        auto key = core::fromRawValue<PopoverWidgetKey>(raw);
        // Strings that do not parse are skipped and the rest keep their order. Duplicates pass
        // through, so the order has to arrive with each key once.
        if (key && shouldDisplayWidget(*key, state)) out.push_back(*key);
    }
    return out;
}

std::string popoverLayoutSignature(const std::vector<std::string>& topRankedAppIDs,
                                   const std::vector<PopoverWidgetKey>& displayed, bool updateReadyToInstall,
                                   bool silentNoticeDismissed) {
    // The minimum keeps the end iterator inside the vector: two IDs give both, five give the first
    // three. A change below third place therefore leaves the signature as it was.
    std::vector<std::string> apps(topRankedAppIDs.begin(),
                                  topRankedAppIDs.begin() + std::min<size_t>(3, topRankedAppIDs.size()));
    std::vector<std::string> keys;
    for (auto key : displayed) keys.emplace_back(core::rawValue(key));
    // IDs a, b, c and d with no cards and a dismissed update give "a,b,c||0". The bars stay when a
    // part is empty, so each part keeps its place.
    return joined(apps) + "|" + joined(keys) + "|" + (updateReadyToInstall && !silentNoticeDismissed ? "1" : "0");
}

std::vector<SystemCheckItem> filteredSystemCheckItems(const std::vector<SystemCheckItem>& items,
                                                      bool nativeControlReady) {
    std::vector<SystemCheckItem> out;
    for (const auto& item : items)
        if (!(nativeControlReady && item.title == kChargeLimitCheckTitle)) out.push_back(item);
    return out;
}

bool hasWarnings(const std::vector<SystemCheckItem>& items) {
    for (const auto& item : items)
        if (item.isWarning) return true;
    return false;
}

bool showsUpdateBanner(bool readyToInstall, bool dismissed, const std::optional<std::string>& version) {
    return readyToInstall && !dismissed && version.has_value();
}

std::string updateBannerText(const std::string& version) {
    return "v" + version + " 已就绪，重启即可应用";
}

const std::array<EditRow, 2>& editRows() {
    static const std::array<EditRow, 2> rows{{
        {"添加小工具",
         {PopoverWidgetKey::specs, PopoverWidgetKey::highUsage, PopoverWidgetKey::powerMode, PopoverWidgetKey::health,
          PopoverWidgetKey::ports}},
        {"添加图表",
         {PopoverWidgetKey::levelGraph, PopoverWidgetKey::tempGraph, PopoverWidgetKey::wattsGraph,
          PopoverWidgetKey::capacityGraph}},
    }};
    return rows;
}

// isEnabled is called without a check here, so unlike in shouldDisplayWidget() it must hold a
// function.
std::vector<PopoverWidgetKey> chipsFor(const EditRow& row, const std::function<bool(PopoverWidgetKey)>& isEnabled) {
    std::vector<PopoverWidgetKey> out;
    for (auto key : row.keys)
        if (!isEnabled(key)) out.push_back(key);
    return out;
}

std::string chipHelp(PopoverWidgetKey key, bool enabled) {
    return std::string(enabled ? "点击移除「" : "点击添加「") + widgetDisplayName(key) + "」";
}

std::string removeButtonHelp(PopoverWidgetKey key) {
    return "移除「" + widgetDisplayName(key) + "」小工具";
}

PowerModeRow powerModeRow(bool systemLowPowerMode) {
    return {systemLowPowerMode ? "低电量模式已开启" : "已关闭", systemLowPowerMode};
}

PowerModeAction powerModeAction(bool systemLowPowerMode) {
    return systemLowPowerMode ? PowerModeAction::disable : PowerModeAction::enable;
}

HelperBannerModel helperBanner(const HelperBannerInputs& in) {
    HelperBannerModel out;
    if (in.installed) {
        out.text = "特权辅助工具已部署但未连上（当前：" + in.daemonStatusText + "），正在重试…";
        out.buttons = {HelperBannerButton::retry, HelperBannerButton::reinstall};
    } else {
        out.text = "放电与 SMC 充电控制需要特权辅助工具（当前：" + in.daemonStatusText + "）";
        out.buttons = {HelperBannerButton::install, HelperBannerButton::installWithAdmin};
    }
    // This button is appended to either pair, giving three buttons instead of two. The status
    // counts only while service management is available.
    if (in.serviceManagementAvailable && in.serviceManagementStatus == 2)
        out.buttons.push_back(HelperBannerButton::openSettings);
    return out;
}

std::string helperBannerButtonTitle(HelperBannerButton button) {
    switch (button) {
        case HelperBannerButton::retry:
            return "立即重试";
        case HelperBannerButton::reinstall:
            return "重新安装";
        case HelperBannerButton::install:
            return "安装";
        case HelperBannerButton::installWithAdmin:
            return "用管理员密码安装";
        case HelperBannerButton::openSettings:
            return "打开系统设置";
    }
    return {};
}

}  // namespace voltaro::menubar
