// The wheel rule on every slider and picker of the main window's pages, as the pages stand on
// the whole charge path in one process (tests/window/care_machine_fixture.h) with the real
// settings store, sleep service, task scheduler and updater: a wheel over any of them, while
// the page has the focus elsewhere, leaves the control and every stored setting as they were.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QWheelEvent>

#include "app/automation/task_scheduler.h"
#include "app/control/charge_service_bindings.h"
#include "app/control/sleep_service.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/updater/download_run.h"
#include "app/updater/update_checker.h"
#include "app/views/wheel_rule.h"
#include "app/views/window_look.h"
#include "app/window/care/sleep_behavior_card.h"
#include "platform/backends.h"
#include "platform/user_notifications.h"
#include "tests/support/scripted_http_transport.h"
#include "tests/window/care_machine_fixture.h"

namespace voltaro::window {
namespace {

using namespace std::chrono_literals;

// Extends the care machine with what the pages need on top of it: settings and sleep through the
// base's helper, then a task scheduler and an update checker put into `services`. A test calls
// start() once, then open() for one section after another; `page` and `timer` hold just the
// current one.
class PagesOnTheMachine : public testing::CareMachineTest {
protected:
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    // Shared by the update checker and its downloader, so both speak to the same scripted
    // transport.
    std::shared_ptr<voltaro::testing::ScriptedHttpTransport> transport =
        std::make_shared<voltaro::testing::ScriptedHttpTransport>(runtime.main());

    void start() {
        views::installWheelRule(voltaro::testing::guiApplication());
        views::installWindowLook(voltaro::testing::guiApplication());
        startMachine(sim::kDefaultPreset, 70);
        // A fatal assertion in startMachine leaves just that function, so control comes back here
        // even after a failure. Going on would build services on a machine that did not start; the
        // test repeats the check after start() for the same reason.
        if (HasFatalFailure()) return;
        addSettingsAndSleep(logger);
        automation::TaskScheduler::Environment environment;
        environment.printLine = [](const std::string&) {};
        services.taskScheduler =
            automation::TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(environment));
        auto notices = std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
        const std::string running = (sandbox.home() / "Voltaro.app").string();
        updater::UpdateChecker::Dependencies deps{
            runtime,
            transport,
            platform::UserDefaults::standard(),
            notices,
            std::make_shared<updater::UpdateDownloader>(runtime, transport, running, "com.voltaro.app"),
            [](const std::string&) {},
            {{"CFBundleShortVersionString", platform::Value("1.0.0")}},
            running,
            {},
            {},
            [](const std::string&) { return true; }};
        services.updateChecker =
            std::make_shared<updater::UpdateChecker>(std::move(deps), "https://updates.test/latest.json",
                                                     std::vector<std::string>{}, false, false, false, 86400, "");
        runtime.advance(1s);
    }
    // Takes things down in reverse order of use: the page was built from `services`, so it goes
    // before the updater and the scheduler, and the base's machine goes last.
    void TearDown() override {
        page.reset();
        services.updateChecker.reset();
        services.taskScheduler.reset();
        CareMachineTest::TearDown();
    }
    // Builds the page of a section and returns a borrowed pointer, valid until the next open() or
    // TearDown. It is null when the factories build no page for the section.
    QWidget* open(SidebarSection section) {
        // The old page was given a reference to the old timer, so it must be gone before the next
        // line replaces that timer.
        page.reset();
        timer = std::make_unique<PageTimer>(runtime.main());
        page.reset(makeWindowPages().build(PageContext{section, services, pagePlatform->environment, *timer}));
        if (!page) return nullptr;
        page->setPalette(windowPalette(true, QColor(0, 122, 255)));
        page->resize(900, 700);
        page->show();
        runtime.advance(2s);
        return page.get();
    }
};

// Reads a control's value as text so that one comparison serves all three kinds; a time field
// counts as a spin box here. Any other kind gives an empty string before and after, which leaves
// the comparison of the stored settings to judge it.
QString valueOf(QWidget& control) {
    if (auto* slider = qobject_cast<QAbstractSlider*>(&control)) return QString::number(slider->value());
    if (auto* picker = qobject_cast<QComboBox*>(&control)) return picker->currentText();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(&control)) return spin->text();
    return {};
}

QString nameOf(QWidget& control) {
    return QString::fromUtf8(control.metaObject()->className()) + " " + control.objectName();
}

// Every page with sliders or pickers, and how many of them it shows at the least.
struct PageWithControls {
    // A minimum of 0 still has the page opened and any control found on it tested. The minimums
    // add up to 5 + 1 + 2 + 0 + 0 + 2 + 3 = 13, the total asked for at the end.
    SidebarSection section;
    const char* name;
    int atLeast;
};

TEST_F(PagesOnTheMachine, AWheelOverEverySliderAndPickerOfThePagesStoresNothing) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<PageWithControls> pages = {
        {SidebarSection::chargeControl, "charge", 5}, {SidebarSection::sleepBehavior, "sleep", 1},
        {SidebarSection::energyUsage, "energy", 2},   {SidebarSection::schedule, "schedule", 0},
        {SidebarSection::flipDock, "flip dock", 0},   {SidebarSection::menuBar, "menu bar", 2},
        {SidebarSection::other, "other", 3},
    };
    int governed = 0;
    for (const PageWithControls& entry : pages) {
        SCOPED_TRACE(entry.name);
        QWidget* shown = open(entry.section);
        ASSERT_TRUE(shown) << "no page";
        // Focus goes to the page itself, since a control that holds the focus may take the wheel.
        shown->setFocus();
        int onThisPage = 0;
        for (QWidget* control : shown->findChildren<QWidget*>()) {
            if (!views::wheelRuleGoverns(*control) || !control->isVisibleTo(shown)) continue;
            SCOPED_TRACE(nameOf(*control).toStdString());
            ++onThisPage;
            // Taken anew for each control, so a stored change is reported under the control that
            // caused it.
            const platform::Dictionary stored = platform::UserDefaults::standard().snapshot();
            const QString before = valueOf(*control);
            // One notch up and two down do not cancel out: a slider at 50 moving by one would go
            // 51, 50, 49 and be caught by the comparison below, where one of each would bring it
            // back to 50.
            for (int direction : {1, -1, -1}) {
                const QPointF at = QPointF(control->rect().center());
                QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(control, &wheel);
                // A wheel event starts out accepted, so false means that it was explicitly ignored
                // on its way to the control.
                EXPECT_FALSE(wheel.isAccepted()) << "the control kept the wheel from the page";
            }
            // Gives a delayed write two seconds to reach the store before the snapshots are
            // compared.
            runtime.advance(2s);
            EXPECT_EQ(valueOf(*control), before);
            EXPECT_TRUE(platform::UserDefaults::standard().snapshot() == stored) << "a setting was stored";
        }
        // Without a minimum, a page that came up with no controls would pass, as the loop above
        // would have checked nothing.
        EXPECT_GE(onThisPage, entry.atLeast);
        governed += onThisPage;
    }
    EXPECT_GE(governed, 13);
}

}  // namespace
}  // namespace voltaro::window
