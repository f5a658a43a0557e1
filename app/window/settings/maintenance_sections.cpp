/*
 * Fills three settings sections and carries out the exports behind two of their buttons. Handlers
 * write to the page state or the settings store, and subscriptions kept by the slot bring the
 * changes back to labels, switches and the reset box. Resetting goes through a flag: the button
 * raises it, a subscription opens the box, and the answer acts on the settings and lowers the
 * flag, which removes the box. Log usage is measured when the section appears, when logging is
 * switched and on timer ticks while logging is on.
 */
#include "app/window/settings/maintenance_sections.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/app_logger.h"
#include "app/core/notification_service.h"
#include "app/core/settings_manager.h"
#include "app/views/confirmation.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/settings/settings_export.h"
#include "app/window/settings/software_update_model.h"
#include "app/window/settings/support_feedback.h"
#include "app/window/widgets/toggle_row.h"
#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"

namespace voltaro::window::settings {

namespace {

// Qt makes push buttons inside a dialog auto-default, which lets the Enter key press them. Turning
// that off keeps a reset or an export from starting that way.
QPushButton* actionButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(views::uiFont(12, QFont::Medium));
    button->setAutoDefault(false);
    return button;
}

// Shows the optional text of a page-state field, hidden while it holds none.
void followFeedback(AppearanceSectionSlot& slot, platform::Published<std::optional<std::string>>& field,
                    RoleLabel* label) {
    auto show = [label](const std::optional<std::string>& text) {
        label->setText(text ? QString::fromStdString(*text) : QString());
        label->setVisible(text.has_value());
    };
    // Shows the current value directly, because the subscription drops its first one. The lambda
    // holds a plain pointer to the label, so the label has to live as long as the slot keeps the
    // subscription.
    show(field.get());
    slot.keep(field.sink(show, {.dropFirst = true}));
}

// Gathers what the file writers need from their surroundings, so that they take bundle data, times
// and the home folder as plain values. The times come from the page's runtime rather than straight
// from the system clock.
ExportInputs exportInputs(AppearanceView& page) {
    auto& runtime = page.environment().runtime;
    ExportInputs inputs;
    inputs.bundleInfo = platform::Bundle::main().info();
    inputs.generatedAt = runtime.wallNow();
    inputs.stampTime = runtime.wallNow();
    inputs.home = platform::paths::home().string();
    return inputs;
}

// Runs a function of the slot whenever it comes on screen.
class ShowWatcher final : public QObject {
public:
    // The watched widget becomes the QObject parent and deletes the watcher with itself, so the
    // creator need not store the pointer.
    ShowWatcher(QWidget* watched, std::function<void()> onShow) : QObject(watched), m_onShow(std::move(onShow)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) m_onShow();
        // Returning false passes the event on, so the widget still handles its own show event.
        return false;
    }

private:
    std::function<void()> m_onShow;
};

}  // namespace

void exportSettingsDomain(AppearanceView& page) {
    // The qualified call reaches the overload that takes the defaults and the inputs and returns
    // an outcome; the function around it is the page overload of the same name. Feedback is stored
    // whatever the outcome, while the notification needs a path.
    const ExportOutcome outcome = settings::exportSettingsDomain(completeDefaultsView(), exportInputs(page));
    page.state().quickActionFeedback = outcome.feedback;
    if (outcome.path) core::NotificationService::shared().settingsExported(*outcome.path);
}

void saveDebugBundle(AppearanceView& page) {
    const std::string diagnostics = supportDiagnostics(platform::Bundle::main().info(), platform::sysctl());
    const ExportOutcome outcome = settings::saveDebugBundle(diagnostics, exportInputs(page));
    page.state().quickActionFeedback = outcome.feedback;
    if (outcome.path) core::NotificationService::shared().debugInfoSaved(*outcome.path);
}

QMessageBox* resetConfirmation(const AppearanceView& page) {
    auto* slot = page.slot(AppearanceSectionId::quickActions);
    // Looked up by object name instead of through a stored pointer, so nothing is left dangling
    // after the box is deleted. fillQuickActionsSection() assigns this name when it opens the box
    // and clears it when it dismisses it; the strings have to stay equal.
    auto* box = slot ? slot->findChild<QMessageBox*>(QStringLiteral("resetAllConfirmation")) : nullptr;
    return box && box->isVisible() ? box : nullptr;
}

void fillQuickActionsSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    QWidget* parent = slot.body()->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* reset = actionButton(QStringLiteral("恢复默认设置"), parent);
    auto* exportButton = actionButton(QStringLiteral("导出设置文件"), parent);
    auto* debug = actionButton(QStringLiteral("保存调试文件"), parent);
    row->addWidget(reset);
    row->addWidget(exportButton);
    row->addWidget(debug);
    row->addStretch(1);
    slot.body()->addLayout(row);
    auto* feedback = new RoleLabel(QString(), 11, QFont::Normal, TextRole::secondary, true, parent);
    slot.body()->addWidget(feedback);
    followFeedback(slot, page.state().quickActionFeedback, feedback);

    // The click just raises the flag. Opening the box is left to the subscription below, so
    // raising the flag from elsewhere has the same effect.
    QObject::connect(reset, &QPushButton::clicked, &slot, [&page] { page.state().resetAllConfirmation = true; });
    QObject::connect(exportButton, &QPushButton::clicked, &slot, [&page] { exportSettingsDomain(page); });
    QObject::connect(debug, &QPushButton::clicked, &slot, [&page] { saveDebugBundle(page); });

    // The confirmation follows resetAllConfirmation; answering it sets the flag back.
    auto present = [&page, &slot](const bool& shown) {
        auto* box = slot.findChild<QMessageBox*>(QStringLiteral("resetAllConfirmation"));
        if (!shown) {
            // Renamed as it goes, so the page finds only a box that is asking.
            if (box) {
                box->setObjectName(QString());
                box->hide();
                // Deletion is deferred because this code can run inside the box's own answer
                // callback: the callback lowers the flag, the subscription calls present(false),
                // and the box is still in use further up the stack.
                box->deleteLater();
            }
            return;
        }
        // A box that is already asking stays as it is, so a repeated true does not stack a second
        // one on top.
        if (box) return;
        box =
            views::openConfirmation(
                slot,
                {QStringLiteral("恢复默认设置？"),
                 QStringLiteral(
                     "所有偏好设置（外观、菜单栏显示项、自动化选项等）将回到出厂默认值，定时任务与历史记录不受影响。"),
                 QStringLiteral("恢复默认"), QStringLiteral("取消")},
                views::ConfirmationAction::destructive,
                [&page](bool confirmed) {
                    if (confirmed) {
                        if (auto settings = page.services().settingsManager) settings->resetToDefaults();
                        page.state().quickActionFeedback =
                            std::string("已恢复默认设置（充电限制等硬件状态需在对应页面重新设定）");
                    }
                    // Lowered for both answers, cancel included. This leads to the dismissing
                    // branch above, so the callback does not have to close the box itself.
                    page.state().resetAllConfirmation = false;
                })
                .box;
        box->setObjectName(QStringLiteral("resetAllConfirmation"));
    };
    slot.keep(page.state().resetAllConfirmation.sink(present, {.dropFirst = true}));
}

void fillDiagnosticLogSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    QWidget* parent = slot.body()->parentWidget();
    auto settings = page.services().settingsManager;
    auto* toggle =
        new ToggleRow(QStringLiteral("记录运行日志"),
                      QStringLiteral("记录刷新、状态切换与异常。默认关闭；排查完请关掉以免持续产生 I/O。"), parent);
    toggle->setObjectName(QStringLiteral("diagnosticLoggingToggle"));
    slot.body()->addWidget(toggle);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Starts with the text for zero bytes and zero files, which stands until a measurement changes
    // the page state.
    auto* usage = new RoleLabel(QString::fromStdString(logUsageText(0, 0)), 11, QFont::Normal, TextRole::secondary,
                                false, parent);
    usage->setObjectName(QStringLiteral("logUsage"));
    row->addWidget(usage);
    row->addStretch(1);
    auto* open = actionButton(QStringLiteral("打开日志文件夹"), parent);
    row->addWidget(open);
    slot.body()->addLayout(row);
    QObject::connect(open, &QPushButton::clicked, &slot,
                     [] { platform::openURL(platform::folderURL(core::AppLogger::logDirectory().string())); });

    auto& state = page.state();
    // Ignores the value it is handed and reads both fields from the state, so one lambda can serve
    // two subscriptions of different types and the text combines size and count.
    auto show = [usage, &state](const auto&) {
        usage->setText(QString::fromStdString(logUsageText(state.logUsageBytes.get(), state.logFileCount.get())));
    };
    slot.keep(state.logUsageBytes.sink(show, {.dropFirst = true}));
    slot.keep(state.logFileCount.sink(show, {.dropFirst = true}));
    // The rest needs the settings manager. Without one the switch stays unbound and nothing here
    // measures the logs, but the folder button works.
    if (!settings) return;

    toggle->bind(settings->diagnosticLogging);
    core::AppLogger& logger = settings->logger();
    auto refresh = [&state, &logger] {
        const auto measured = logger.currentUsage();
        state.logUsageBytes = measured.bytes;
        state.logFileCount = measured.files;
    };
    // Measures on each show even while logging is off, since files from earlier logging may still
    // take up space.
    new ShowWatcher(&slot, refresh);
    // Switching off also triggers a measurement, which gives the text a last update before the
    // timer ticks stop measuring.
    slot.keep(settings->diagnosticLogging.sink([refresh](const bool&) { refresh(); }, {.dropFirst = true}));
    slot.keep(page.logUsageTimer().subscribe([refresh, settings] {
        if (settings->diagnosticLogging.get()) refresh();
    }));
}

void fillDesktopGraphSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    QWidget* parent = slot.body()->parentWidget();
    auto* row = new QHBoxLayout;
    row->addWidget(
        new RoleLabel(QStringLiteral("在桌面显示功耗图表"), 12, QFont::Normal, TextRole::primary, false, parent));
    row->addStretch(1);
    auto* toggle = new views::SwitchToggle(views::SwitchSize::small, parent);
    toggle->setObjectName(QStringLiteral("desktopGraphToggle"));
    toggle->setAccessibleName(QStringLiteral("在桌面显示功耗图表"));
    row->addWidget(toggle);
    slot.body()->addLayout(row);
    slot.body()->addWidget(
        new RoleLabel(QStringLiteral("图表悬浮在所有窗口之上，可拖动到任意位置；数据与弹层功耗图同源（最近 2 "
                                     "分钟采样）。点击图表右上角 × 可关闭。"),
                      10, QFont::Normal, TextRole::secondary, true, parent));
    auto settings = page.services().settingsManager;
    // Without a settings manager there is nothing to read or write, so the switch is disabled and
    // left unconnected.
    if (!settings) {
        toggle->setEnabled(false);
        return;
    }
    auto& setting = settings->showDesktopPowerGraph;
    toggle->setCheckedQuietly(setting.get());
    // Qt emits clicked for a press or click(), not for setChecked(). Connecting to it rather than
    // to toggled keeps changes that arrive from the store from being written back. The lambda
    // refers to the setting itself, which has to outlive the slot.
    QObject::connect(toggle, &QAbstractButton::clicked, &slot, [&setting](bool on) { setting.set(on); });
    slot.keep(setting.sink([toggle](const bool& on) { toggle->setCheckedQuietly(on); }, {.dropFirst = true}));
}

}  // namespace voltaro::window::settings
