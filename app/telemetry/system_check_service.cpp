/*
 * Reads three outside conditions that can work against the app's charging, turns each into an item
 * with a status, and publishes them as one result. performCheck() starts on the main queue, hands
 * the source calls to a global queue and posts the finished result back. A generation number taken
 * at the start ties the timeout and the result to their check, so a superseded check changes
 * nothing when it returns. In an item, enabled stands for a conflict, and that is the status the
 * warning functions look for.
 */
#include "app/telemetry/system_check_service.h"

namespace voltaro::telemetry {

std::string rawValue(SystemCheckStatus status) {
    switch (status) {
        case SystemCheckStatus::enabled:
            return "开启";
        case SystemCheckStatus::disabled:
            return "关闭";
        case SystemCheckStatus::uncertain:
            return "未知";
    }
    return "未知";
}

// Inverts rawValue() by trying each status, so the texts are kept in one place and must stay
// distinct. A new status has to join this list as well, or its text gives none.
std::optional<SystemCheckStatus> systemCheckStatus(std::string_view raw) {
    for (auto s : {SystemCheckStatus::enabled, SystemCheckStatus::disabled, SystemCheckStatus::uncertain})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

bool SystemCheckResult::hasWarnings() const {
    for (const auto& item : items)
        if (item.status == SystemCheckStatus::enabled) return true;
    return false;
}

std::string SystemCheckResult::warningSummary() const {
    std::vector<const SystemCheckItem*> warnings;
    for (const auto& item : items)
        if (item.status == SystemCheckStatus::enabled) warnings.push_back(&item);
    if (warnings.empty()) return {};
    // A lone warning without its own summary falls through to the title form, as in 「充电上限」已开启.
    // With two or more warnings the titles are joined by 、 and summaryText is not used.
    if (warnings.size() == 1 && warnings.front()->summaryText) return *warnings.front()->summaryText;
    std::string titles;
    for (const auto* w : warnings) titles += (titles.empty() ? "" : "、") + w->title;
    return "「" + titles + "」已开启，可能影响充电控制";
}

std::shared_ptr<SystemCheckService> SystemCheckService::create(platform::Runtime& runtime, Sources sources) {
    std::shared_ptr<SystemCheckService> service(new SystemCheckService(runtime, std::move(sources)));
    // Must follow the construction of the shared_ptr: weak_from_this() is empty until one owns the
    // object. No ownership provider can be set yet, so this first check counts the limit as not
    // owned by the app.
    service->performCheck();
    return service;
}

void SystemCheckService::performCheck() {
    // If check 2 starts while check 1 is still reading, the counter is 2 and the result of check
    // 1, carrying 1, is dropped.
    const int generation = ++m_checkGeneration;
    m_isChecking = true;
    m_timeoutWorkItem.cancel();
    std::weak_ptr<SystemCheckService> weak = weak_from_this();
    // The timeout leaves the generation alone, which is why a late result still passes the test
    // further down.
    m_timeoutWorkItem = m_runtime.main().postAfter(kTimeout, [weak, generation] {
        auto self = weak.lock();
        if (self && self->m_checkGeneration == generation) self->m_isChecking = false;
    });
    // Asked here, before the work is queued, so the provider is not called from the global queue.
    const bool ownedByApp = m_nativeLimitOwnershipProvider ? m_nativeLimitOwnershipProvider() : false;
    // Captured by reference so the work needs no service to reach it; the runtime must outlive the
    // queued work.
    platform::Runtime& runtime = m_runtime;
    // The work takes its own copy of the sources and never owns the service, so the service is
    // only ever released on the main thread.
    runtime.global(platform::QoS::UserInitiated).post([weak, generation, ownedByApp, &runtime, sources = m_sources] {
        // Saves reading the sources for a service that is gone. It may still go away after this
        // test, so the main-queue step locks again.
        if (weak.expired()) return;
        SystemCheckResult result{
            {chargeLimitItem(sources.chargeLimit(), ownedByApp), optimizedChargingItem(sources.optimizedCharging()),
             otherToolsItem(sources.runningApplications())},
            runtime.wallNow()};
        runtime.main().post([weak, generation, result = std::move(result)] {
            auto self = weak.lock();
            if (!self || self->m_checkGeneration != generation) return;  // a newer check is running
            self->m_timeoutWorkItem.cancel();
            // Set before the flag, so whoever sees the check end already finds its result.
            self->m_checkResult = result;
            self->m_isChecking = false;
        });
    });
}

void SystemCheckService::openSystemBatterySettings() {
    platform::openURL(kBatterySettingsURL);
}

// Ownership is tested before the limit itself: a system limit of 80 that the app set is disabled
// and raises no warning, while the same 80 from elsewhere follows the detector's enabled flag. No
// detection stays uncertain, which is not a warning either.
SystemCheckItem SystemCheckService::chargeLimitItem(const std::optional<ChargeLimitDetectionResult>& detection,
                                                    bool ownedByApp) {
    SystemCheckItem item{"充电上限", "系统级充电上限设置", SystemCheckStatus::uncertain,
                         "系统充电上限低于 100% 会与 Voltaro 的充电限制冲突", std::nullopt};
    if (!detection) return item;
    if (ownedByApp) {
        item.description = "已由 Voltaro 接管";
        if (detection->limit) item.description += "（当前 " + std::to_string(*detection->limit) + "%）";
        item.status = SystemCheckStatus::disabled;
    } else if (detection->limit) {
        item.description = "当前系统充电上限 " + std::to_string(*detection->limit) + "%";
        item.status = detection->enabled ? SystemCheckStatus::enabled : SystemCheckStatus::disabled;
    } else if (detection->enabled) {
        item.description = "系统设置了低于 100% 的充电上限";
        item.status = SystemCheckStatus::enabled;
    } else {
        item.description = "充电上限为 100%（无限制）";
        item.status = SystemCheckStatus::disabled;
    }
    return item;
}

SystemCheckItem SystemCheckService::optimizedChargingItem(
    const std::optional<OptimizedChargingDetectionResult>& detection) {
    SystemCheckStatus status = !detection           ? SystemCheckStatus::uncertain
                               : detection->enabled ? SystemCheckStatus::enabled
                                                    : SystemCheckStatus::disabled;
    return {"优化电池充电", "macOS 优化电池充电功能", status, "优化电池充电可能延迟充电，影响充电控制准确性",
            std::nullopt};
}

SystemCheckItem SystemCheckService::otherToolsItem(const std::vector<platform::RunningApplicationInfo>& running) {
    for (const auto& app : running) {
        // The identifier must match exactly, including case.
        if (app.bundleIdentifier != kOtherToolBundleIdentifier) continue;
        return {"其他充电管理工具", "检测到 Tidecap 等充电管理工具正在运行", SystemCheckStatus::enabled,
                "它们会持续改写系统充电上限（含航海余量浮动），与本应用的限额互相冲突",
                "检测到其他充电管理工具正在运行，可能与本应用争抢充电控制"};
    }
    return {"其他充电管理工具", "未检测到冲突的充电管理工具", SystemCheckStatus::disabled,
            "它们会持续改写系统充电上限，与本应用的限额互相冲突", std::nullopt};
}

}  // namespace voltaro::telemetry
