// The other page's own sections as widgets, offscreen, on the real settings store in a
// sandbox with the simulated Mac in process: what each control writes and which service it
// reaches, the reset confirmation answered as a user would, the feedback lines, the log usage
// on the virtual clock, and the software-update section over a stand-in updater.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/core/app_logger.h"
#include "app/core/launch_at_login_service.h"
#include "app/menubar/appearance_overrides.h"
#include "app/views/switch_toggle.h"
#include "app/window/main_content_view.h"
#include "app/window/main_window_controller.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/maintenance_sections.h"
#include "app/window/settings/section_rows.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/settings/software_update_section.h"
#include "app/window/settings/support_feedback.h"
#include "app/window/widgets/toggle_row.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/darwin_notify.h"
#include "platform/files.h"
#include "platform/linux/xdg_login_item.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/paths.h"
#include "platform/user_notifications.h"
#include "sim/in_process_machine.h"
#include "tests/window/window_fixture.h"

using namespace voltaro;
using namespace voltaro::window;
using namespace voltaro::window::settings;
namespace fs = std::filesystem;
namespace phase = voltaro::updater::phase;

namespace {

// The cast is unchecked, so W must match the widget's real class. A name that is not found gives
// null, which passes through the cast unchanged, and most tests use the result without looking at
// it.
template <class W = QWidget>
W* named(QWidget* root, const char* name) {
    // The page's widgets have no meta-object of their own: find by name, cast by the caller.
    return static_cast<W*>(root->findChild<QWidget*>(QString::fromLatin1(name)));
}

// The caption must match exactly: "恢复默认" does not find "恢复默认设置". The first match wins, and without
// a match the result is null, which click() turns into a test failure.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Compares whole label texts, not fragments. isVisibleTo(root) asks whether the label would show
// if root did, so text left in a hidden label does not count.
bool showsText(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root)) return true;
    return false;
}

// Member order matters here: members are destroyed in reverse, so a page goes before the timer,
// the login service and the simulated Mac beneath it. Each test sets its store values or its login
// service first and then calls build(), because the page receives its services at that moment.
class AppearanceSectionsTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    ::sim::InProcessMachine mac{runtime};
    core::AppLogger defaultLogger{&runtime};
    // Opened on the standard domain, which is why the tests can check a switch twice: through the
    // store's property and through the key in UserDefaults::standard().
    std::shared_ptr<core::SettingsManager> store =
        std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, defaultLogger);
    // Authorized from the start, so no permission step stands between an action and its recorded
    // notice.
    std::shared_ptr<platform::RecordingUserNotificationCenter> notices =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main(),
                                                                    platform::AuthorizationStatus::Authorized);
    std::shared_ptr<platform::RecordingPasteboard> pasteboard = std::make_shared<platform::RecordingPasteboard>();
    // Null except in the test of the failed registration. It has to be set before build(), since
    // pageServices() hands out the raw pointer as it is then.
    std::unique_ptr<core::LaunchAtLoginService> login;
    std::unique_ptr<PageTimer> timer = std::make_unique<PageTimer>(runtime.main());
    std::unique_ptr<QWidget> page;

    void SetUp() override {
        mac.install();
        platform::setUserNotificationCenter(notices);
        platform::installGeneralPasteboard(pasteboard);
    }
    void TearDown() override {
        // The page goes first, while the services it may still use are installed. The last
        // runUntilIdle() then drains queued work while the fixture's members are still alive.
        page.reset();
        platform::installGeneralPasteboard(nullptr);
        platform::setUserNotificationCenter(nullptr);
        runtime.runUntilIdle();
    }

    // Fills in just the two services these sections need and leaves the other fields of
    // WindowServices at their defaults.
    WindowServices pageServices() {
        WindowServices s;
        s.settingsManager = store;
        s.launchAtLoginService = login.get();
        return s;
    }
    AppearanceView& build() {
        // A page keeps working with the timer it was given by reference, so the old page must be
        // gone before its timer is replaced. Calling build() a second time therefore acts as a new
        // visit to the page.
        page.reset();
        timer = std::make_unique<PageTimer>(runtime.main());
        // The page comes from the same factory the main window uses, and the unique_ptr takes
        // ownership of the pointer it returns.
        page.reset(makeWindowPages().build(PageContext{SidebarSection::other, pageServices(), environment, *timer}));
        auto* view = dynamic_cast<AppearanceView*>(page.get());
        EXPECT_TRUE(view);
        view->resize(720, 900);
        view->show();
        runtime.runUntilIdle();
        return *view;
    }
    // Needs a page from build(). The cast is unchecked because build() has already tested the
    // type.
    QWidget* slotOf(AppearanceSectionId id) { return static_cast<AppearanceView&>(*page).slot(id); }
    // Takes any QAbstractButton, so it serves push buttons, switches and picker segments alike.
    // The assertion for null leaves this helper, not the calling test. The runtime is drained
    // after the click so that queued work is done before the caller checks results.
    void click(QAbstractButton* b) {
        ASSERT_TRUE(b);
        b->click();
        runtime.runUntilIdle();
    }
    // Drains the runtime before reading, so notices still in the queue are included. The
    // identifiers come back in the order in which the notices were added.
    std::vector<std::string> noticeIds() {
        runtime.runUntilIdle();
        std::vector<std::string> ids;
        for (const auto& r : notices->added()) ids.push_back(r.identifier);
        return ids;
    }
};

TEST_F(AppearanceSectionsTest, ExportAndDebugFileLandInTheirFoldersWithTheirNotices) {
    // The sandbox's home has no such folders of its own, and the export does not create them, as
    // the next test shows.
    fs::create_directories(platform::paths::home() / "Downloads");
    fs::create_directories(platform::paths::home() / "Desktop");
    // A recognisable value to look for in the exported file.
    store->chargeLimit = 77;
    AppearanceView& view = build();
    QWidget* actions = slotOf(AppearanceSectionId::quickActions);
    click(button(actions, "导出设置文件"));
    // The feedback line is the prefix followed by the full path, so the test learns from it where
    // the file went.
    const auto exported = view.state().quickActionFeedback.get();
    ASSERT_TRUE(exported && exported->starts_with("已导出到「下载」：")) << exported.value_or("none");
    EXPECT_TRUE(showsText(actions, QString::fromStdString(*exported)));
    // Both strings are UTF-8 bytes, so the prefix's byte count cuts exactly at the start of the
    // path, although the prefix holds multi-byte characters.
    const std::string path = exported->substr(std::string("已导出到「下载」：").size());
    EXPECT_EQ(fs::path(path).parent_path(), platform::paths::home() / "Downloads");
    EXPECT_NE(platform::files::readFile(path)->find("\"chargeLimit\": 77"), std::string::npos);

    click(button(actions, "保存调试文件"));
    // Both quick actions write the same feedback state, so the second outcome replaces the first
    // in the label.
    const auto saved = view.state().quickActionFeedback.get();
    ASSERT_TRUE(saved && saved->starts_with("已保存：" + (platform::paths::home() / "Desktop").string()));
    EXPECT_FALSE(showsText(actions, QString::fromStdString(*exported))) << "only the last outcome shows";
    EXPECT_NE(platform::files::readFile(saved->substr(std::string("已保存：").size()))
                  ->find("- 系统：Version 15.5 (Build 24F74)"),
              std::string::npos);
    // One notice for each action, in click order. An extra or repeated notice would fail the
    // comparison too.
    EXPECT_EQ(noticeIds(), (std::vector<std::string>{"settings-exported", "debug-saved"}));
}

TEST_F(AppearanceSectionsTest, AMissingDownloadsFolderFailsWithoutAFileOrNotice) {
    // No Downloads folder is made here, which is what makes the export fail. The checks after the
    // click make sure that the failed export leaves no folder behind and posts no notice.
    AppearanceView& view = build();
    click(button(slotOf(AppearanceSectionId::quickActions), "导出设置文件"));
    EXPECT_TRUE(view.state().quickActionFeedback.get()->starts_with("导出失败："));
    EXPECT_FALSE(fs::exists(platform::paths::home() / "Downloads"));
    EXPECT_TRUE(noticeIds().empty());
}

TEST_F(AppearanceSectionsTest, TheResetAsksFirstAndCancelChangesNothing) {
    // Both settings are moved away from the value a reset gives them, false, so that a reset by
    // mistake would show up after the cancel.
    store->diagnosticLogging = true;
    store->showDesktopPowerGraph = true;
    AppearanceView& view = build();
    // Planted by hand: a cancelled reset must leave the earlier feedback line as it was.
    view.state().quickActionFeedback = std::string("earlier");
    click(button(slotOf(AppearanceSectionId::quickActions), "恢复默认设置"));
    // click() has returned although the box is still open, so the box does not run a nested event
    // loop. A blocking dialog would hang the test here.
    QMessageBox* box = resetConfirmation(view);
    ASSERT_TRUE(box) << "the confirmation shows without blocking";
    EXPECT_EQ(box->text(), "恢复默认设置？");
    click(button(box, "取消"));
    EXPECT_FALSE(resetConfirmation(view));
    // The confirmation is driven by this state flag. It has to fall back to false with the box, or
    // the next click on the reset button would change nothing and open no box.
    EXPECT_FALSE(view.state().resetAllConfirmation.get());
    EXPECT_TRUE(store->diagnosticLogging.get());
    EXPECT_TRUE(store->showDesktopPowerGraph.get());
    EXPECT_EQ(view.state().quickActionFeedback.get(), "earlier");

    click(button(slotOf(AppearanceSectionId::quickActions), "恢复默认设置"));
    ASSERT_TRUE(resetConfirmation(view));
    // The search covers the box's own buttons only, and the exact match keeps "恢复默认" apart from
    // the page's "恢复默认设置".
    click(button(resetConfirmation(view), "恢复默认"));
    EXPECT_FALSE(store->diagnosticLogging.get());
    EXPECT_FALSE(store->showDesktopPowerGraph.get());
    EXPECT_EQ(view.state().quickActionFeedback.get(), "已恢复默认设置（充电限制等硬件状态需在对应页面重新设定）");
    // The page is not rebuilt after the reset, so these two checks show that the switches follow
    // the store and not just their own clicks.
    EXPECT_FALSE(named<ToggleRow>(slotOf(AppearanceSectionId::diagnosticLog), "diagnosticLoggingToggle")->isOn());
    EXPECT_FALSE(
        named<views::SwitchToggle>(slotOf(AppearanceSectionId::desktopGraph), "desktopGraphToggle")->isChecked());
}

TEST_F(AppearanceSectionsTest, TheLogSwitchWritesLinesAndTheUsageFollowsOnTheVirtualClock) {
    AppearanceView& view = build();
    QWidget* section = slotOf(AppearanceSectionId::diagnosticLog);
    // The label is looked up once and read again later, which also shows that the section updates
    // it in place.
    auto* usage = named<QLabel>(section, "logUsage");
    EXPECT_EQ(usage->text(), "当前占用：0.0 MB / 100 MB（0 个文件）");
    click(named<ToggleRow>(section, "diagnosticLoggingToggle")->toggle());
    EXPECT_TRUE(store->diagnosticLogging.get());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("diagnosticLogging"));
    // This is the logger the store was built with, so a line it writes shows that the switch
    // reached the logger and not merely the setting.
    defaultLogger.log("page test line", "App");
    runtime.runUntilIdle();
    const fs::path file = core::AppLogger::logDirectory() / "voltaro.log";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(platform::files::readFile(file)->find("page test line"), std::string::npos);
    // While logging is on, every tick measures again.
    runtime.advance(platform::seconds(5));
    runtime.runUntilIdle();
    // file_size() is unsigned while the state holds a signed count, hence the cast.
    EXPECT_EQ(view.state().logUsageBytes.get(), static_cast<std::int64_t>(fs::file_size(file)));
    EXPECT_EQ(view.state().logFileCount.get(), 1);
    {
        // 1572864 bytes are 1.5 × 1024 × 1024, which the label shows as 1.5 MB. Both streams are
        // temporaries that close at the end of their statement, so the bytes are on disk before
        // the next tick measures them.
        std::ofstream(core::AppLogger::logDirectory() / "older.log") << std::string(1572864, 'x');
        std::ofstream(core::AppLogger::logDirectory() / "notes.txt") << "not a log";
    }
    runtime.advance(platform::seconds(5));
    runtime.runUntilIdle();
    // At least, not exactly, because voltaro.log adds its own few bytes. The count is 2 and not 3
    // because notes.txt does not end in .log.
    EXPECT_GE(view.state().logUsageBytes.get(), 1572864);
    EXPECT_EQ(view.state().logFileCount.get(), 2);
    EXPECT_TRUE(usage->text().startsWith("当前占用：1.5 MB")) << usage->text().toStdString();

    click(named<ToggleRow>(section, "diagnosticLoggingToggle")->toggle());
    // Taken after the switch went off. The new file of 4096 bytes would raise the sum if one of
    // the ticks in the next ten seconds still measured.
    const auto off = view.state().logUsageBytes.get();
    std::ofstream(core::AppLogger::logDirectory() / "third.log") << std::string(4096, 'y');
    runtime.advance(platform::seconds(10));
    runtime.runUntilIdle();
    EXPECT_EQ(view.state().logUsageBytes.get(), off) << "no refresh on a tick while logging is off";
    store->diagnosticLogging = true;  // from elsewhere
    runtime.runUntilIdle();
    // The clock has not moved since the setting changed, so turning logging on measures at once
    // instead of waiting for a tick. The three files are voltaro.log, older.log and third.log.
    EXPECT_EQ(view.state().logFileCount.get(), 3);
    EXPECT_TRUE(named<ToggleRow>(section, "diagnosticLoggingToggle")->isOn());

    click(button(section, "打开日志文件夹"));
    // The simulated Mac lists what it was asked to open, so the test reads the folder's URL there
    // without a real file manager.
    const auto opened = mac.machine().state()["ui"]["opened"];
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], platform::folderURL(core::AppLogger::logDirectory().string()));
}

TEST_F(AppearanceSectionsTest, TheGraphSwitchWritesItsSettingBothWays) {
    build();
    // This section holds a bare SwitchToggle, not a ToggleRow, so it is clicked directly and asked
    // with isChecked().
    auto* toggle = named<views::SwitchToggle>(slotOf(AppearanceSectionId::desktopGraph), "desktopGraphToggle");
    click(toggle);
    EXPECT_TRUE(store->showDesktopPowerGraph.get());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("showDesktopPowerGraph"));
    // The graph's own close button sets the setting back.
    store->showDesktopPowerGraph = false;
    runtime.runUntilIdle();
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(AppearanceSectionsTest, SupportOpensTheFormOrFallsBackToThePasteboard) {
    AppearanceView& view = build();
    QWidget* section = slotOf(AppearanceSectionId::support);
    auto* picker = named<SegmentedPicker>(section, "supportCategory");
    auto* hint = named<QLabel>(section, "supportHint");
    EXPECT_EQ(hint->text(), "使用方法、兼容性、功能咨询等一般性问题");
    // Segments count from 0, and the second one is the bug report. The hint below the picker
    // changes with it.
    click(picker->segment(1));
    EXPECT_EQ(hint->text(), "请尽量写清复现步骤与期望行为，诊断信息会帮你省去来回追问");
    EXPECT_EQ(view.state().supportCategory.get(), SupportCategory::bug);

    click(button(section, "打开反馈页面"));
    auto opened = mac.machine().state()["ui"]["opened"];
    ASSERT_EQ(opened.size(), 1u);
    const std::string url = opened[0];
    // rfind() with position 0 can match at the very start only, so this is a test for the prefix.
    EXPECT_EQ(url.rfind(std::string(supportIssueFormAddress()) + "?title=", 0), 0u) << url;
    // Percent-encoding works byte by byte, so an encoded fragment appears unchanged inside the
    // encoded whole and can be searched for on its own.
    EXPECT_NE(url.find(platform::percentEncode("[错误报告] （请补充简短描述）")), std::string::npos);
    EXPECT_NE(url.find(platform::percentEncode("### 类目\n错误报告\n")), std::string::npos);
    EXPECT_TRUE(showsText(section, "已在浏览器打开 GitHub Issues，粘贴诊断信息即可提交"));
    // While the browser opens, the pasteboard is left alone; it is written on the fallback path
    // below.
    EXPECT_TRUE(pasteboard->writes.empty());
    click(picker->segment(2));
    EXPECT_TRUE(showsText(section, "已在浏览器打开 GitHub Issues，粘贴诊断信息即可提交"))
        << "switching the category keeps the feedback";

    // The first fault makes opening the address fail, which forces the fallback. The second
    // removes the processor's name, so the same click also shows what the diagnostics say for a
    // value that cannot be read.
    mac.ctl({"fault", "open-fails", "on"});
    mac.ctl({"fault", "missing-sysctl:machdep.cpu.brand_string", "on"});
    click(button(section, "打开反馈页面"));
    ASSERT_EQ(pasteboard->writes.size(), 1u);
    const std::string lines = pasteboard->writes[0];
    // Three line feeds make four lines, app, system, model and processor, with no feed after the
    // last.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_TRUE(lines.starts_with("- App：Voltaro "));
    EXPECT_NE(lines.find("\n- 系统：Version 15.5 (Build 24F74)\n- 机型：Mac15,6\n"), std::string::npos) << lines;
    EXPECT_TRUE(lines.ends_with("\n- 处理器：未知"));
    EXPECT_TRUE(view.state().supportFeedback.get()->starts_with("无法打开浏览器，诊断信息已复制到剪贴板，可手动访问 "));
    click(button(section, "复制诊断信息"));
    EXPECT_TRUE(showsText(section, "诊断信息已复制到剪贴板"));
    // The list has grown since the fallback's write: one entry from there and one from the copy
    // button.
    EXPECT_EQ(pasteboard->writes.size(), 2u);

    // A new visit starts without feedback, on the first category.
    build();
    EXPECT_FALSE(showsText(slotOf(AppearanceSectionId::support), "诊断信息已复制到剪贴板"));
    EXPECT_EQ(named<QLabel>(slotOf(AppearanceSectionId::support), "supportHint")->text(),
              "使用方法、兼容性、功能咨询等一般性问题");
}

TEST_F(AppearanceSectionsTest, AFailedLoginRegistrationSpringsBackInOrange) {
    // A file where the autostart folder should be: the registration cannot be written.
    fs::create_directories(platform::paths::autostartDir().parent_path());
    // A plain file takes the folder's path, so no entry can be written below it. Its parent has to
    // exist first, or this stream could not create the file.
    std::ofstream(platform::paths::autostartDir()) << "in the way";
    auto item = std::make_shared<platform::linux_backend::XdgLoginItem>("com.voltaro.Voltaro", "Voltaro",
                                                                        platform::paths::home() / "Voltaro");
    // Must come before build(), which passes the service on to the page.
    login = std::make_unique<core::LaunchAtLoginService>(core::LaunchAtLoginService::Environment{
        core::LaunchAtLoginService::Path::loginItem, item, {}, platform::paths::home() / "Voltaro"});
    build();
    QWidget* section = slotOf(AppearanceSectionId::systemIntegration);
    auto* row = named<ToggleRow>(section, "launchAtLoginToggle");
    click(row->toggle());
    // Two truths are kept apart: the switch springs back to what the service reports, while the
    // setting keeps what the user asked for.
    EXPECT_FALSE(row->isOn()) << "the switch shows the service";
    EXPECT_TRUE(store->autoLaunch.get());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("autoLaunch"));
    auto* status = named<QWidget>(section, "launchAtLoginStatus");
    EXPECT_TRUE(status->isVisibleTo(section));
    auto* text = named<LineLimitedLabel>(section, "launchAtLoginStatusText");
    EXPECT_TRUE(text->text().startsWith("启用失败：")) << text->text().toStdString();
    EXPECT_EQ(text->role(), TextRole::orange);

    // However long the message, it wraps inside the section and the page keeps the window's width.
    auto* view = dynamic_cast<AppearanceView*>(page.get());
    ASSERT_TRUE(view);
    // Three kinds of text in one message: characters that can wrap anywhere, a path without
    // spaces, and 120 letters with no place to break. The last would push the section wider if the
    // label broke at words alone.
    const QString longMessage = QStringLiteral("启用失败：") + QString(40, QChar(0x6587)) +
                                QStringLiteral("/a/very/long/path/without/any/space") + QString(120, QChar('x'));
    // The status is set on the service itself, so the long text takes the same way to the label as
    // a real failure.
    login->status = core::LaunchAtLoginStatus::error(longMessage.toStdString());
    runtime.runUntilIdle();
    // Qt posts its layout requests to its own event queue, so that queue is drained as well before
    // the geometry is read.
    QApplication::processEvents();
    // The view scrolls: widget() is the content and viewport() the visible part, so a wider
    // content would mean scrolling sideways.
    EXPECT_LE(view->widget()->width(), view->viewport()->width()) << "the page is no wider than its window";
    EXPECT_LE(status->geometry().right(), section->width()) << "the status line stays inside its section";
    const QStringList lines = text->shownLines();
    EXPECT_GT(lines.size(), 1) << "the message wraps";
    EXPECT_LE(lines.size(), 3);
    EXPECT_EQ(text->toolTip(), longMessage) << "the whole text in the tooltip";
    for (ToggleRow* other : section->findChildren<ToggleRow*>())
        EXPECT_LE(other->geometry().right(), section->width()) << "every switch stays on screen";
}

TEST_F(AppearanceSectionsTest, SwitchesWriteTheirKeysAndTheSystemPercentageReachesTheBatteryMenu) {
    // This local counter hides the fixture's recording center of the same name for the whole test.
    // The observer is added before the click, so the one change is counted.
    int notices = 0;
    auto watch = platform::distributedNotifications().addObserver(
        "com.apple.menuextra.battery.ShowPercentDidChange", runtime.main(),
        [&](const platform::DistributedNotification&) { ++notices; });
    build();
    QWidget* system = slotOf(AppearanceSectionId::systemIntegration);
    click(named<ToggleRow>(system, "systemMenuBarShowsPercentageToggle")->toggle());
    // This switch writes to the system battery menu's own domain, not to the app's, and the
    // notification tells that menu to read it again.
    EXPECT_TRUE(platform::UserDefaults::domain("com.apple.menuextra.battery").boolean("ShowPercent"));
    EXPECT_EQ(notices, 1);
    click(named<ToggleRow>(system, "showDockIconToggle")->toggle());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("showDockIcon"));
    click(named<ToggleRow>(system, "showWindowOnLaunchToggle")->toggle());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("showWindowOnLaunch"));

    QWidget* effects = slotOf(AppearanceSectionId::visualEffects);
    click(named<ToggleRow>(effects, "reduceTransparencyToggle")->toggle());
    EXPECT_TRUE(store->reduceTransparency.get());
    auto* appearance = named<SegmentedPicker>(effects, "appearanceBlockPicker");
    // The segments used here are 0 for following the system and 2 for dark. The key holds the mode
    // as a word, not as the segment's index.
    click(appearance->segment(2));
    EXPECT_EQ(platform::UserDefaults::standard().string("appearance"), "dark");
    EXPECT_TRUE(showsText(effects, "始终使用深色模式显示应用界面"));
    click(appearance->segment(0));
    EXPECT_EQ(store->appearance.get(), core::AppearanceMode::system);
    auto* language = named<SegmentedPicker>(effects, "languageBlockPicker");
    click(language->segment(1));
    EXPECT_EQ(platform::UserDefaults::standard().string("appLanguage"), "en");
    EXPECT_TRUE(showsText(effects, "选择应用的显示语言"));
}

TEST_F(AppearanceSectionsTest, DarkFromThePageDarkensTheMainWindowAtOnce) {
    // Declared before the controller, as are the services, so that both outlive it. The fixture's
    // own page stays empty here, because the page under test belongs to the controller's content
    // view.
    platform::NotificationCenter notifications;
    WindowServices services = pageServices();
    MainWindowController controller(
        services, MainWindowDependencies{runtime, workspace, platform::UserDefaults::standard(), notifications, {}, {}},
        makeWindowPages());
    controller.content().select(SidebarSection::other);
    runtime.runUntilIdle();
    auto* view = dynamic_cast<AppearanceView*>(controller.content().currentPage());
    ASSERT_TRUE(view);
    EXPECT_FALSE(controller.isDark());
    auto* picker = named<SegmentedPicker>(view->slot(AppearanceSectionId::visualEffects), "appearanceBlockPicker");
    click(picker->segment(2));
    EXPECT_TRUE(controller.isDark());
    // Checked besides isDark(), because the flag alone would not show that the content view
    // received the dark colours.
    EXPECT_TRUE(isDarkPalette(controller.content().palette()));
    click(picker->segment(0));
    EXPECT_FALSE(controller.isDark()) << "跟随系统 hands the look back to the light desktop";
}

TEST_F(AppearanceSectionsTest, ReduceTransparencyReachesTheLookThePopoverDrawsWith) {
    platform::CancellableSet tokens;
    // The test makes the link itself: the click changes the store, and this connection carries the
    // change on to the look. The tokens are kept in scope until the test ends.
    menubar::followAppearanceSettings(*store, appearance, tokens);
    build();
    EXPECT_FALSE(appearance.reduceTransparency());
    click(named<ToggleRow>(slotOf(AppearanceSectionId::visualEffects), "reduceTransparencyToggle")->toggle());
    EXPECT_TRUE(appearance.reduceTransparency()) << "the popover's backgrounds go opaque";
    // The setting is laid over the system's value and does not write back to it.
    EXPECT_FALSE(workspace.look.reduceTransparency) << "the system's own switch is untouched";
}

// The updater's state and operations, set and counted by the test.
struct FakeUpdater {
    platform::Published<std::string> currentVersion{std::string("2.4.0")};
    platform::Published<bool> isChecking{false};
    platform::Published<bool> isDownloading{false};
    platform::Published<std::optional<std::string>> error;
    platform::Published<updater::UpdatePhase> phase{phase::Idle{}};
    platform::Published<std::optional<platform::Date>> lastCheckDate;
    // Counts by operation. An entry appears with its first call, so comparing the whole map also
    // proves that no other operation ran.
    std::map<std::string, int> calls;
    // The order of the values is the order of the source's fields, and the four callbacks have the
    // same shape, so a swap would still compile. They capture this, so the updater must stay in
    // place and outlive the section.
    UpdateSectionSource source() {
        return {currentVersion,
                isChecking,
                isDownloading,
                error,
                phase,
                lastCheckDate,
                [this] { ++calls["check"]; },
                [this] { ++calls["download"]; },
                [this] { ++calls["skip"]; },
                [this] { ++calls["install"]; }};
    }
};

// Newer than the fake's current 2.4.0. Tests pass their own notes to try long, many-lined or empty
// text.
updater::UpdateReleaseInfo offered(std::string notes = "修复了若干问题") {
    updater::UpdateReleaseInfo info;
    info.version = "2.5.0";
    info.releaseNotes = notes;
    return info;
}

class SoftwareUpdateSectionTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    // Declared before the section and therefore destroyed after it, since the section holds
    // callbacks into the updater.
    FakeUpdater updater;
    std::unique_ptr<SoftwareUpdateSection> section;
    void SetUp() override {
        section = std::make_unique<SoftwareUpdateSection>(*settings, updater.source(), icons);
        section->resize(560, section->sizeHint().height());
        section->show();
        runtime.runUntilIdle();
    }
    // Sets the phase and drains the runtime, so the section has caught up when the caller looks at
    // it. Other properties changed just before are delivered by the same drain.
    void publish(updater::UpdatePhase p) {
        updater.phase = std::move(p);
        runtime.runUntilIdle();
    }
};

TEST_F(SoftwareUpdateSectionTest, EachPhaseShowsItsElementAndEachButtonMakesItsOneCall) {
    EXPECT_EQ(section->shownElement(), UpdateStatusElement::none);
    EXPECT_EQ(section->versionLabel()->text(), "2.4.0");
    EXPECT_EQ(section->lastCheckLabel()->text(), "从未检查");
    section->checkButton()->click();
    EXPECT_EQ(updater.calls, (std::map<std::string, int>{{"check", 1}}));

    publish(phase::Available{offered()});
    EXPECT_EQ(section->shownElement(), UpdateStatusElement::offerCard);
    // The fake counts calls and changes no phase, so the offer card stays up and both of its
    // buttons can be pressed in turn.
    section->skipButton()->click();
    section->downloadButton()->click();
    EXPECT_EQ(updater.calls, (std::map<std::string, int>{{"check", 1}, {"skip", 1}, {"download", 1}}));

    publish(phase::Downloading{offered(), 0.125});
    EXPECT_EQ(section->shownElement(), UpdateStatusElement::downloadBlock);
    // 0.125 is 12.5 percent, which is rounded up to 13; cutting off the fraction would show 12.
    EXPECT_EQ(section->percentLabel()->text(), "13%");
    publish(phase::Verifying{offered()});
    EXPECT_EQ(section->shownElement(), UpdateStatusElement::verificationLine);
    publish(phase::ReadyToInstall{offered(), "/staged/Voltaro.app"});
    EXPECT_EQ(section->shownElement(), UpdateStatusElement::readyCard);
    section->installButton()->click();
    EXPECT_EQ(updater.calls["install"], 1);
    publish(phase::UpToDate{});
    EXPECT_EQ(section->shownElement(), UpdateStatusElement::upToDateLine);
    // These three phases have no element of their own. A failure's text reaches the user through
    // the separate error property, which the next test covers.
    for (updater::UpdatePhase p : {updater::UpdatePhase(phase::Failed{"x"}), updater::UpdatePhase(phase::Idle{}),
                                   updater::UpdatePhase(phase::Checking{})}) {
        publish(p);
        EXPECT_EQ(section->shownElement(), UpdateStatusElement::none);
    }
    EXPECT_EQ(updater.calls.size(), 4u);
}

TEST_F(SoftwareUpdateSectionTest, ChecksDownloadsAndErrorsSetTheButtonAndTheErrorLine) {
    // The runs of 40 and 200 letters have no place to break inside them, so the text is certain to
    // need more than the two lines allowed.
    updater.error = std::string("无法连接到更新服务器。") + std::string(40, 'x') + " " + std::string(200, 'y');
    runtime.runUntilIdle();
    EXPECT_TRUE(section->errorLine()->isVisibleTo(section.get()));
    EXPECT_LE(section->errorText()->shownLines().size(), 2);
    EXPECT_TRUE(section->errorText()->shownLines().back().endsWith(QChar(0x2026))) << "cut with an ellipsis";
    // The error is still set. Its line hides because a check is running, not because the text was
    // cleared.
    updater.isChecking = true;
    runtime.runUntilIdle();
    EXPECT_FALSE(section->errorLine()->isVisibleTo(section.get()));
    EXPECT_EQ(section->checkButton()->text(), "检查中...");
    EXPECT_FALSE(section->checkButton()->isEnabled());
    updater.isChecking = false;
    // A download disables the button as a check does, but the caption goes back to the usual one.
    updater.isDownloading = true;
    runtime.runUntilIdle();
    EXPECT_EQ(section->checkButton()->text(), "检查更新");
    EXPECT_FALSE(section->checkButton()->isEnabled());

    QString longNotes;
    // Twelve sentences without a line feed form one long paragraph, so the limit of four lines is
    // reached by wrapping alone.
    for (int i = 0; i < 12; ++i) longNotes += QString("第 %1 项修复，让电池读数更准确。").arg(i);
    publish(phase::Available{offered(longNotes.toStdString())});
    EXPECT_EQ(section->offerNotes()->shownLines().size(), 4);
    publish(phase::Available{offered("")});
    EXPECT_FALSE(section->offerNotes()->isVisibleTo(section.get())) << "no notes, no notes text";
    updater.lastCheckDate = platform::dateFromSeconds1970(1798419909);
    runtime.runUntilIdle();
    EXPECT_NE(section->lastCheckLabel()->text(), "从未检查");
}

// Notes of short lines keep their line feeds: each line stands on its own, the fifth and
// sixth are cut with the ellipsis on the fourth; the error line stops at two the same way.
TEST_F(SoftwareUpdateSectionTest, NotesAndErrorsBreakAtTheirLineFeedsBeforeTheyAreCut) {
    const std::string sixLines = "- 修复充电限制\n- 新增航海模式\n- 更快的启动\n- 更准的读数\n- 新图标\n- 其他改进";
    publish(phase::Available{offered(sixLines)});
    const QStringList offer = section->offerNotes()->shownLines();
    ASSERT_EQ(offer.size(), 4) << offer.join('|').toStdString();
    EXPECT_EQ(offer[0], "- 修复充电限制");
    EXPECT_EQ(offer[1], "- 新增航海模式");
    EXPECT_EQ(offer[2], "- 更快的启动");
    EXPECT_EQ(offer[3], QString::fromUtf8("- 更准的读数…")) << "cut at four lines with the ellipsis";

    publish(phase::ReadyToInstall{offered("第一行\n第二行"), "/staged/Voltaro.app"});
    EXPECT_EQ(section->readyNotes()->shownLines(), (QStringList{"第一行", "第二行"})) << "short notes are not cut";

    updater.error = std::string("下载失败\n网络连接已中断。\n请稍后重试");
    // Publishing the idle phase also drains the runtime, which brings the error set above to its
    // label. Of its three lines two are shown, and the ellipsis goes after the second.
    publish(phase::Idle{});
    const QStringList error = section->errorText()->shownLines();
    ASSERT_EQ(error.size(), 2) << error.join('|').toStdString();
    EXPECT_EQ(error[0], "下载失败");
    EXPECT_EQ(error[1], QString::fromUtf8("网络连接已中断。…"));
}

TEST_F(SoftwareUpdateSectionTest, TheIntervalRowFollowsTheSwitchAndNeverRewritesAStrangeValue) {
    // A value that matches no entry of the picker. The picker shows no selection, index -1, and
    // must not replace the stored number with one of its own.
    settings->updateCheckInterval = 12345;
    runtime.runUntilIdle();
    EXPECT_EQ(section->intervalPicker()->currentIndex(), -1);
    EXPECT_EQ(platform::UserDefaults::standard().integer("updateCheckInterval"), 12345);
    // Automatic checks start switched on, so the first click turns them off and hides the interval
    // row, and the second brings it back.
    section->autoCheckRow()->toggle()->click();
    runtime.runUntilIdle();
    EXPECT_FALSE(settings->automaticallyCheckForUpdates.get());
    EXPECT_FALSE(section->intervalRow()->isVisibleTo(section.get()));
    section->autoCheckRow()->toggle()->click();
    runtime.runUntilIdle();
    EXPECT_TRUE(section->intervalRow()->isVisibleTo(section.get()));
    // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so the signal
    // is sent by hand. Sending it does not move the box, so the index of 2 read below comes from
    // the stored setting.
    emit section->intervalPicker()->activated(2);
    runtime.runUntilIdle();
    // 2592000 is 30 × 86400, the number of seconds in thirty days.
    EXPECT_EQ(platform::UserDefaults::standard().integer("updateCheckInterval"), 2592000);
    EXPECT_EQ(section->intervalPicker()->currentIndex(), 2);
    section->betaRow()->toggle()->click();
    section->autoInstallRow()->toggle()->click();
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("acceptBetaUpdates"));
    EXPECT_FALSE(settings->automaticallyInstallUpdates.get());
}

}  // namespace
