/*
 * Turns the updater's state and the update settings into what the section shows, without touching
 * a widget. One function wires a checker's published values and operations into a source; inputs
 * gathered from such a source and the settings go through the derivation, which builds a fresh
 * model on each call and keeps nothing between calls. The small text functions supply its wording.
 */
#include "app/window/settings/software_update_model.h"

#include <cmath>

#include "app/updater/update_checker.h"
#include "platform/calendar.h"
#include "platform/format.h"

namespace voltaro::window::settings {

namespace phase = updater::phase;

// The published values are bound by reference, so the checker must stay alive while the source is
// in use; the weak pointer guards only the four operations.
UpdateSectionSource updateSectionSource(updater::UpdateChecker& checker) {
    // The checker outlives the page; the operations are reached through it only while it does.
    std::weak_ptr<updater::UpdateChecker> weak = checker.weak_from_this();
    auto call = [weak](void (*operation)(updater::UpdateChecker&)) {
        // The locked pointer keeps the checker alive until the operation returns; once the checker
        // is gone, the call does nothing.
        return [weak, operation] {
            if (auto strong = weak.lock()) operation(*strong);
        };
    };
    return UpdateSectionSource{
        checker.currentVersion,
        checker.isChecking,
        checker.isDownloading,
        checker.error,
        checker.phase,
        checker.lastCheckDate,
        call([](updater::UpdateChecker& c) { c.checkForUpdates(); }),
        call([](updater::UpdateChecker& c) { c.downloadCurrentUpdate(); }),
        call([](updater::UpdateChecker& c) { c.skipCurrentUpdate(); }),
        call([](updater::UpdateChecker& c) { c.installAndRelaunchNow(); }),
    };
}

// Exact matches only: 604800 gives 1, 3600 gives none.
std::optional<std::size_t> updateIntervalIndex(std::int64_t seconds) {
    for (std::size_t i = 0; i < kUpdateIntervals.size(); ++i)
        if (kUpdateIntervals[i].seconds == seconds) return i;
    return std::nullopt;
}

// lround returns a long, as %ld expects. 0.994 gives "99%", and 0.996 already gives "100%".
std::string updatePercentText(double progress) {
    return platform::formatC("%ld%%", std::lround(progress * 100));
}

std::string lastCheckText(const std::optional<platform::Date>& date) {
    if (!date) return "从未检查";
    return platform::calendar::mediumDateShortTimeText(*date);
}

UpdateSectionModel deriveUpdateSection(const UpdateSectionInputs& in) {
    UpdateSectionModel m;
    m.intervalRowShown = in.automaticallyCheckForUpdates;
    m.intervalIndex = updateIntervalIndex(in.updateCheckInterval);
    m.currentVersion = in.currentVersion;
    m.lastCheckText = lastCheckText(in.lastCheckDate);
    m.checkSpinning = in.isChecking;
    m.checkButtonText = in.isChecking ? "检查中..." : "检查更新";
    // Also off during a download, although the button then keeps its usual text.
    m.checkEnabled = !in.isChecking && !in.isDownloading;
    // An earlier error is hidden while a check runs and shows again afterwards if it is still set.
    if (in.error && !in.isChecking) m.errorLine = in.error;

    // Run for the four phases that carry a release; in the others version and notes stay empty.
    auto release = [&](const updater::UpdateReleaseInfo& info) {
        m.releaseVersion = "v" + info.version;
        m.notes = info.displayNotes();
    };
    if (const auto* available = std::get_if<phase::Available>(&in.phase)) {
        m.element = UpdateStatusElement::offerCard;
        release(available->release);
    } else if (const auto* downloading = std::get_if<phase::Downloading>(&in.phase)) {
        m.element = UpdateStatusElement::downloadBlock;
        release(downloading->release);
        m.progress = downloading->progress;
        m.downloadTitle = "正在下载 v" + downloading->release.version + "…";
        m.percentText = updatePercentText(downloading->progress);
    } else if (const auto* verifying = std::get_if<phase::Verifying>(&in.phase)) {
        m.element = UpdateStatusElement::verificationLine;
        release(verifying->release);
        m.verificationText = "正在校验 v" + verifying->release.version + " 安装包与代码签名…";
    } else if (const auto* ready = std::get_if<phase::ReadyToInstall>(&in.phase)) {
        m.element = UpdateStatusElement::readyCard;
        release(ready->release);
        // Replacement at quit happens only while automatic installation is on.
        m.readyNote = in.automaticallyInstallUpdates
                          ? "已完成校验，点击「立即重启更新」或下次退出/重启应用时将自动完成替换。"
                          : "已完成校验，点击「立即重启更新」即可完成替换。";
    } else if (std::holds_alternative<phase::UpToDate>(in.phase)) {
        m.element = UpdateStatusElement::upToDateLine;
    }
    // Idle matches no branch, so its element stays none.
    return m;
}

// Megabytes of 1024 * 1024 bytes: 1572864 reads as 1.5 MB. The 100 MB is fixed text.
std::string logUsageText(std::int64_t bytes, int files) {
    return platform::formatC("当前占用：%.1f MB / 100 MB（%d 个文件）", static_cast<double>(bytes) / 1024.0 / 1024.0,
                             files);
}

}  // namespace voltaro::window::settings
