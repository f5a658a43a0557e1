/*
 * Draws the settings page and its update card into image files, in a light and a dark pass. For
 * each look renderAppearanceShots() saves the whole page, the support section after a copy and the
 * reset confirmation, then the update card in six states fed from a ShotUpdater. Images of the
 * page and the card go through onBackground(), which lends the widget a host with the right
 * palette. The recording pasteboard must be installed before a page is used and is removed at the
 * end. A failed shot turns the result false but does not stop the remaining ones.
 */
#include "tests/menubar/shot_sets.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/settings_manager.h"
#include "app/updater/update_checker.h"
#include "app/window/page_factories.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/maintenance_sections.h"
#include "app/window/settings/software_update_section.h"
#include "app/window/widgets/card_style.h"
#include "app/window/widgets/section_header_view.h"
#include "app/window/widgets/window_palette.h"
#include "platform/pasteboard.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "platform/workspace.h"
#include "tests/menubar/shot_files.h"
#include "tests/window/page_platform.h"

namespace voltaro::window::testing {

namespace {

namespace phase = updater::phase;
using settings::AppearanceSectionId;
using settings::AppearanceView;

constexpr int kPageWidth = 720;

// Borrows the widget for one picture. It comes back without a parent, and so hidden and without
// the colours it took from the host.
QImage onBackground(QWidget& widget, bool dark, QSize size) {
    QWidget host;
    host.setPalette(windowPalette(dark, QColor(0, 122, 255)));
    host.setAutoFillBackground(true);
    host.resize(size);
    widget.setParent(&host);
    widget.setGeometry(QRect(QPoint(0, 0), size));
    host.show();
    QImage image = host.grab().toImage();
    // Must happen before the host goes out of scope: a parent deletes its children, and these
    // widgets live on the callers' stacks.
    widget.setParent(nullptr);
    return image;
}

// The update state, as a checker would publish it.
struct ShotUpdater {
    platform::Published<std::string> currentVersion{std::string("2.4.0")};
    platform::Published<bool> isChecking{false};
    platform::Published<bool> isDownloading{false};
    platform::Published<std::optional<std::string>> error;
    platform::Published<updater::UpdatePhase> phase{phase::Idle{}};
    // A fixed moment instead of the current time, so the line for the last check does not change
    // from day to day.
    platform::Published<std::optional<platform::Date>> lastCheckDate{platform::dateFromSeconds1970(1798419909)};
    // The four callbacks are empty because the card is drawn here and its buttons are not pressed.
    settings::UpdateSectionSource source() {
        return {currentVersion, isChecking, isDownloading, error, phase, lastCheckDate, {}, {}, {}, {}};
    }
};

updater::UpdateReleaseInfo shotRelease() {
    updater::UpdateReleaseInfo info;
    info.version = "2.5.0";
    info.releaseNotes = "新增桌面功耗图的拖动吸附；修复合盖后充电限制偶尔失效的问题；菜单栏读数刷新更省电。";
    return info;
}

// The section in its card under its header, as the page draws it.
QImage updateCard(core::SettingsManager& store, ShotUpdater& updater, const platform::qt::IconProvider& icons,
                  platform::VirtualRuntime& runtime, bool dark) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 24, 24, 24);
    auto* card = new CardStyle(&page);
    card->body()->setSpacing(12);
    card->body()->addWidget(
        new SectionHeaderView("软件更新", "arrow.up.circle.fill", "检查并安装 Voltaro 的最新版本", icons, card));
    card->body()->addWidget(new settings::SoftwareUpdateSection(store, updater.source(), icons, card));
    column->addWidget(card);
    column->addStretch(1);
    runtime.runUntilIdle();
    // Measured after the runtime is idle, when the section already shows its state, because the
    // height of wrapped text and cards depends on it. The image is thus as tall as the state
    // needs.
    const int height = column->totalHeightForWidth(560) + 8;
    return onBackground(page, dark, QSize(560, height));
}

}  // namespace

// Returns true if each image was saved and the confirmation box appeared in both looks. The
// settings stay the caller's and must outlive the call.
bool renderAppearanceShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings) {
    PagePlatform pagePlatform(runtime);
    // The page holds the store by a shared pointer; here it only borrows it.
    std::shared_ptr<core::SettingsManager> store(std::shared_ptr<void>(), &settings);
    auto pasteboard = std::make_shared<platform::RecordingPasteboard>();
    platform::installGeneralPasteboard(pasteboard);
    updater::UpdateChecker::Dependencies deps{
        runtime,
        nullptr,
        platform::UserDefaults::standard(),
        nullptr,
        nullptr,
        [](const std::string&) {},
        platform::Dictionary{{"CFBundleShortVersionString", platform::Value("2.4.0")},
                             {"CFBundleVersion", platform::Value("240")}}};
    auto checker = std::make_shared<updater::UpdateChecker>(std::move(deps), std::nullopt, std::vector<std::string>{},
                                                            false, true, false, 86400, "");
    WindowServices services;
    services.settingsManager = store;
    services.updateChecker = checker;

    bool ok = true;
    for (bool dark : {false, true}) {
        const QString look = dark ? "-dark" : "-light";
        {
            // Declared before the page, which holds a reference to it, so the page is destroyed
            // first.
            PageTimer timer(runtime.main());
            AppearanceView page(services, pagePlatform.environment, timer);
            page.resize(kPageWidth, 900);
            page.show();
            runtime.runUntilIdle();
            QWidget* column = page.column();
            // A layout whose height does not depend on its width answers with a negative number;
            // the size hint is used then. The column is measured at 700, the page's 720 less 20.
            const int height = column->heightForWidth(kPageWidth - 20) > 0 ? column->heightForWidth(kPageWidth - 20)
                                                                           : column->sizeHint().height();
            ok &= voltaro::testing::saveShot(onBackground(page, dark, QSize(kPageWidth, height + 4)), dir,
                                             "main-other" + look);

            // Support after an action, and the reset confirmation.
            auto* support = page.slot(AppearanceSectionId::support);
            // A real click, so the feedback line appears the way a user sees it. The copied text
            // goes to the recording pasteboard and leaves the desktop's own alone.
            for (QPushButton* button : support->findChildren<QPushButton*>())
                if (button->text() == "复制诊断信息") button->click();
            runtime.runUntilIdle();
            // The page lost the host's palette when onBackground() released it, so it needs its
            // own before the section is grabbed directly.
            page.setPalette(windowPalette(dark, QColor(0, 122, 255)));
            ok &= voltaro::testing::saveShot(support->grab().toImage(), dir, "main-other-support-copied" + look);
            // Setting the flag opens the box without a click on the reset button.
            page.state().resetAllConfirmation = true;
            runtime.runUntilIdle();
            if (QMessageBox* box = settings::resetConfirmation(page)) {
                ok &= voltaro::testing::saveShot(box->grab().toImage(), dir, "main-other-reset-confirmation" + look);
                // Dismissed, not accepted: the settings are borrowed and the dark pass uses them
                // again, so they must not be reset.
                box->reject();
                runtime.runUntilIdle();
            } else {
                // A box that does not appear counts as a failed shot, not as one to skip.
                ok = false;
            }
        }

        struct State {
            const char* name;
            updater::UpdatePhase phase;
            // Kept apart from the phase because the section shows a failure through its error
            // line, so the failed state needs both.
            std::optional<std::string> error;
        };
        const State states[] = {
            {"available", phase::Available{shotRelease()}, std::nullopt},
            {"downloading", phase::Downloading{shotRelease(), 0.125}, std::nullopt},
            {"verifying", phase::Verifying{shotRelease()}, std::nullopt},
            {"ready",
             phase::ReadyToInstall{shotRelease(), "/Users/me/Library/Application Support/Voltaro/PendingUpdate"},
             std::nullopt},
            {"uptodate", phase::UpToDate{}, std::nullopt},
            {"failed", phase::Failed{"下载失败：服务器返回 503"}, std::string("下载失败：服务器返回 503")},
        };
        for (const State& state : states) {
            // A fresh updater for each state, so no error or flag carries over from the one
            // before.
            ShotUpdater updater;
            updater.phase = state.phase;
            updater.error = state.error;
            // Derived from the phase so that the check button agrees with the card: it is disabled
            // while a download runs.
            updater.isDownloading = std::holds_alternative<phase::Downloading>(state.phase);
            ok &= voltaro::testing::saveShot(updateCard(settings, updater, pagePlatform.icons, runtime, dark), dir,
                                             QString("main-other-update-") + state.name + look);
        }
    }
    platform::installGeneralPasteboard(nullptr);
    checker.reset();
    runtime.runUntilIdle();
    return ok;
}

}  // namespace voltaro::window::testing
