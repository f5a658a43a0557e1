// Automation: one scheduler check over 100 enabled tasks of mixed rules (aim: under 1 ms), and
// one voltaro-shortcuts run against the running application (aim: 20 ms), beside the spawn of
// /bin/true as the bare reference of starting a program.
//
// The automation page with 100 tasks and 3 000 runs (aim: one minute tick under 5 ms of main
// thread, its paint included; showing the page with 300 tasks, the bound, under 50 ms), beside a
// bare QListWidget given the same rows' texts in the same run: built whole, and its task rows'
// texts set again as a tick would.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <filesystem>

#include "app/automation/intents_server.h"
#include "app/automation/task_scheduler.h"
#include "app/window/automation/automation_page_view.h"
#include "app/window/automation/task_rows.h"
#include "app/window/widgets/window_palette.h"
#include "platform/calendar.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "tests/support/gui_application.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"
#include "tests/window/automation_fixture.h"

using namespace voltaro::automation;
using namespace std::chrono_literals;

namespace {

void BM_CheckDueTasks100(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().set("TZ", "Europe/Berlin");
    platform::VirtualRuntime runtime;
    const auto now = *platform::calendar::composeLenient(2025, 6, 3, 10, 0);
    runtime.virtualClock().setWallNow(now);
    TaskScheduler::Environment env;
    auto scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    std::vector<ScheduledTask> tasks;
    for (int i = 0; i < 100; ++i) {
        ScheduledTask t;
        t.repeatType = kAllTaskRepeatTypes[static_cast<std::size_t>(i) % kAllTaskRepeatTypes.size()];
        t.time = now - std::chrono::hours(24 * (i % 40)) - std::chrono::minutes(i);
        t.createdAt = t.time - 24h * 60;
        t.lastExecuted = now;  // every occurrence already run: the check only searches
        tasks.push_back(t);
    }
    scheduler->tasks = tasks;
    for (auto _ : state) scheduler->checkDueTasks();
    benchmark::DoNotOptimize(scheduler->executionHistory.get().size());
}
BENCHMARK(BM_CheckDueTasks100)->Unit(benchmark::kMicrosecond);

void runProgram(benchmark::State& state, const std::filesystem::path& program, std::vector<std::string> args,
                const std::filesystem::path& log) {
    for (auto _ : state) {
        voltaro::testing::Process p(program, args, log);
        if (p.waitExit(5000ms).value_or(-1) != 0) state.SkipWithError("the program failed");
    }
}

void BM_SpawnTrue(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    runProgram(state, "/bin/true", {}, sandbox.root() / "true.log");
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

void BM_ShortcutsGetChargeLimit(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().unset("VOLTARO_TOOLS_DIR");
    sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
    auto sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }, 15s)) {
        return state.SkipWithError("no simulator");
    }
    voltaro::testing::Process app(voltaro::testing::appBinary(), {}, sandbox.root() / "app.log");
    auto served = [] {
        auto socket = intentsSocketPath();
        return socket && std::filesystem::exists(*socket);
    };
    if (!voltaro::testing::eventually(served, 20s)) {
        return state.SkipWithError("no intents socket");
    }
    runProgram(state, voltaro::testing::buildDir() / "app/shortcuts/voltaro-shortcuts",
               {"run", "GetChargeLimitIntent", "--value"}, sandbox.root() / "client.log");
    app.stop();
    sim->stop();
}
BENCHMARK(BM_ShortcutsGetChargeLimit)->Unit(benchmark::kMillisecond);

// The page's ground: 100 enabled tasks of every rule, none due during the run, and 3 000 runs.
class PageGround : public voltaro::window::testing::AutomationGround {
public:
    explicit PageGround(std::size_t taskCount, std::size_t recordCount = 3000) {
        voltaro::testing::guiApplication();
        setNow(local(2025, 3, 10, 8, 0, 30));
        startScheduler();
        std::vector<ScheduledTask> tasks;
        for (std::size_t i = 0; i < taskCount; ++i) {
            auto t = task("任务 " + std::to_string(i), kAllTaskActionTypes[i % kAllTaskActionTypes.size()],
                          kAllTaskRepeatTypes[i % kAllTaskRepeatTypes.size()],
                          local(2025, 3, 1 + static_cast<int>(i % 28), static_cast<int>(i % 24), 5));
            t.lastExecuted = now() + std::chrono::hours(24 * 365);  // no occurrence runs meanwhile
            tasks.push_back(t);
        }
        scheduler->tasks = tasks;
        std::vector<TaskExecutionRecord> records;
        for (std::size_t i = 0; i < recordCount; ++i)
            records.push_back(record("任务 " + std::to_string(i % 100), TaskActionType::pauseCharging,
                                     now() - std::chrono::minutes(10 * i), i % 7 != 0, "已暂停充电"));
        scheduler->executionHistory = records;
        runtime.runUntilIdle();
    }
    std::unique_ptr<voltaro::window::automation::AutomationView> openPage() {
        auto page = std::make_unique<voltaro::window::automation::AutomationView>(runtime, *scheduler, settings, icons);
        page->setPalette(voltaro::window::windowPalette(false, QColor(0, 122, 255)));
        page->resize(720, 640);
        page->show();
        runtime.runUntilIdle();
        QApplication::processEvents();
        return page;
    }
    platform::qt::IconProvider icons;
};

// From one full minute to the next: the page's refresh, the scheduler's two checks, the paint.
void BM_AutomationPageMinuteTick(benchmark::State& state) {
    PageGround ground(100);
    auto page = ground.openPage();
    for (auto _ : state) {
        ground.runtime.advance(std::chrono::seconds(60));
        QApplication::processEvents();
    }
    benchmark::DoNotOptimize(page->taskCards().size());
    state.counters["cards built"] = static_cast<double>(page->taskCards().size());
}
BENCHMARK(BM_AutomationPageMinuteTick)->Unit(benchmark::kMillisecond);

// The same tick with the history tab shown: the runs do not depend on the time.
void BM_AutomationPageMinuteTickOnHistory(benchmark::State& state) {
    PageGround ground(100);
    auto page = ground.openPage();
    page->model().selectTab(voltaro::window::automation::AutomationTab::history);
    ground.runtime.runUntilIdle();
    QApplication::processEvents();
    for (auto _ : state) {
        ground.runtime.advance(std::chrono::seconds(60));
        QApplication::processEvents();
    }
    state.counters["rows built"] = static_cast<double>(page->historyRows().size());
}
BENCHMARK(BM_AutomationPageMinuteTickOnHistory)->Unit(benchmark::kMillisecond);

// Showing the page at the task bound (300) with 3 000 runs, then its history tab.
void BM_AutomationPageShowAtTheBound(benchmark::State& state) {
    PageGround ground(TaskScheduler::kMaxTasks);
    for (auto _ : state) {
        auto page = ground.openPage();
        page->model().selectTab(voltaro::window::automation::AutomationTab::history);
        ground.runtime.runUntilIdle();
        QApplication::processEvents();
        benchmark::DoNotOptimize(page->historyRows().size());
    }
}
BENCHMARK(BM_AutomationPageShowAtTheBound)->Unit(benchmark::kMillisecond);

// The bare reference: one QListWidget holding the texts of the same 100 cards and 3 000 rows.
struct BareRows {
    std::vector<QString> tasks;
    std::vector<QString> runs;
};
BareRows bareRows(PageGround& ground) {
    BareRows rows;
    for (const auto& t : ground.scheduler->tasks.get()) {
        const auto row = voltaro::window::automation::makeTaskCardRow(t, ground.now());
        rows.tasks.push_back(QString::fromStdString(row.title + " " + row.clockTime + " · " + row.repeatName + " " +
                                                    row.nextRun.value_or("")));
    }
    for (const auto& r : ground.scheduler->executionHistory.get()) {
        const auto row = voltaro::window::automation::makeHistoryRow(r);
        rows.runs.push_back(
            QString::fromStdString(row.taskName + " " + row.message + " " + row.time + " " + row.outcome));
    }
    return rows;
}

// Filled, shown at the page's size and painted once.
void showBareList(QListWidget& list, const BareRows& rows) {
    for (const auto& text : rows.tasks) list.addItem(text);
    for (const auto& text : rows.runs) list.addItem(text);
    list.resize(720, 640);
    list.show();
    QApplication::processEvents();
}

void BM_BareQtListBuildOfTheSameRows(benchmark::State& state) {
    PageGround ground(100);
    const auto rows = bareRows(ground);
    for (auto _ : state) {
        QListWidget list;
        showBareList(list, rows);
    }
}
BENCHMARK(BM_BareQtListBuildOfTheSameRows)->Unit(benchmark::kMillisecond);

void BM_BareQtListTickOfTheSameRows(benchmark::State& state) {
    PageGround ground(100);
    const auto rows = bareRows(ground);
    QListWidget list;
    showBareList(list, rows);
    int flip = 0;
    for (auto _ : state) {
        // Every task row's text set anew, as a tick that changes each next-run line.
        ++flip;
        for (int i = 0; i < static_cast<int>(rows.tasks.size()); ++i)
            list.item(i)->setText(rows.tasks[static_cast<std::size_t>(i)] + (flip % 2 ? " " : ""));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BareQtListTickOfTheSameRows)->Unit(benchmark::kMillisecond);

}  // namespace
