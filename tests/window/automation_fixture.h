/*
 * Sets up scheduling for a test without real time, charging or notifications. A test picks the
 * wall time with setNow(), calls startScheduler() and may then call countPublications(), which
 * reads the scheduler and so needs it to exist. Changes made through the scheduler land in the
 * standard user defaults, and storedTasks() and storedHistory() decode them from there, so a test
 * can compare what is in memory with what was saved. The static task() and record() builders just
 * fill in values and touch no shared state.
 */
#pragma once
// The automation pages' ground in one process: a sandbox, a fixed time zone, virtual time and
// wall time, the settings store and a task scheduler on a recording charge control.
#include <chrono>
#include <memory>
#include <vector>

#include "app/automation/task_scheduler.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "platform/calendar.h"
#include "platform/runtime.h"
#include "platform/user_notifications.h"
#include "tests/automation/local_zone.h"
#include "tests/automation/recording_charge_control.h"
#include "tests/support/sandbox.h"

namespace voltaro::window::testing {

using voltaro::automation::Date;
using voltaro::automation::ScheduledTask;
using voltaro::automation::TaskActionType;
using voltaro::automation::TaskExecutionRecord;
using voltaro::automation::TaskRepeatType;
using voltaro::automation::TaskScheduler;

// Destruction runs from the bottom up: the subscriptions go first, then the scheduler, and the
// zone, sandbox and runtime they depend on last.
class AutomationGround {
public:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    voltaro::test::ZoneScope zone{"Europe/Berlin"};
    voltaro::core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    voltaro::core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    std::shared_ptr<voltaro::test::RecordingChargeControl> control =
        std::make_shared<voltaro::test::RecordingChargeControl>();
    std::shared_ptr<platform::RecordingUserNotificationCenter> center =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
    std::shared_ptr<TaskScheduler> scheduler;

    // Local wall time of the test's zone.
    static Date local(int y, int mo, int d, int h, int mi, int s = 0) {
        // composeLenient() is given no seconds, so they are added afterwards: local(2025, 3, 10,
        // 8, 59, 30) is 08:59 plus 30 seconds.
        return *platform::calendar::composeLenient(y, mo, d, h, mi) + std::chrono::seconds(s);
    }
    void setNow(Date wall) { runtime.virtualClock().setWallNow(wall); }
    Date now() { return runtime.wallNow(); }

    void startScheduler() {
        TaskScheduler::Environment env;
        // The closures capture this and are asked at use, so the setting's current value counts;
        // the scheduler must not outlive this object.
        env.chargeControl = [this]() -> std::shared_ptr<voltaro::automation::ChargeControl> { return control; };
        env.catchUpAllowed = [this] { return settings.autoCatchUpMissedTasks.get(); };
        env.notificationCenter = [this]() -> std::shared_ptr<platform::UserNotificationCenter> { return center; };
        env.printLine = [](const std::string&) {};
        scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    }

    // The tasks as stored under "scheduledTasks" (empty when nothing is stored).
    std::vector<ScheduledTask> storedTasks() {
        // Nothing stored and data that does not decode both give an empty list, so pair a check
        // for emptiness with one on the scheduler or the page.
        auto data = platform::UserDefaults::standard().data(TaskScheduler::kUserDefaultsKey);
        if (!data) return {};
        auto list = voltaro::automation::decodeTaskList(std::string(data->begin(), data->end()));
        return list ? list->items : std::vector<ScheduledTask>{};
    }
    std::vector<TaskExecutionRecord> storedHistory() {
        auto data = platform::UserDefaults::standard().data(TaskScheduler::kHistoryKey);
        if (!data) return {};
        auto list = voltaro::automation::decodeRecordList(std::string(data->begin(), data->end()));
        return list ? list->items : std::vector<TaskExecutionRecord>{};
    }

    // Each publication of the task list and of the history: every scheduler change publishes
    // once and saves once, so these count the saves the page caused.
    int taskPublications = 0;
    int historyPublications = 0;
    void countPublications() {
        // dropFirst leaves out the value sent on subscribing, so both counters start from later
        // changes.
        m_counters.push_back(scheduler->tasks.sink([this](const auto&) { ++taskPublications; }, {.dropFirst = true}));
        m_counters.push_back(
            scheduler->executionHistory.sink([this](const auto&) { ++historyPublications; }, {.dropFirst = true}));
    }

    static ScheduledTask task(std::string name, TaskActionType action, TaskRepeatType repeat, Date time,
                              bool enabled = true) {
        ScheduledTask t;
        t.name = std::move(name);
        t.actionType = action;
        t.repeatType = repeat;
        t.time = time;
        // Thirty days before its time, so the task is older than its first occurrence: one set for
        // 1 March was created on 30 January.
        t.createdAt = time - std::chrono::hours(24 * 30);
        t.isEnabled = enabled;
        return t;
    }

    static TaskExecutionRecord record(std::string name, TaskActionType action, Date executed, bool success,
                                      std::string message) {
        TaskExecutionRecord r;
        r.taskName = std::move(name);
        r.actionType = action;
        // Run exactly on schedule; a test that wants a late or caught-up run changes the record
        // afterwards.
        r.scheduledTime = executed;
        r.executedTime = executed;
        r.success = success;
        r.message = std::move(message);
        return r;
    }

private:
    std::vector<platform::Cancellable> m_counters;
};

}  // namespace voltaro::window::testing
