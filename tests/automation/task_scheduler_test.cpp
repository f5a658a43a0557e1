// The task scheduler on virtual time and virtual wall time: due and missed occurrences, the
// daylight-saving days, the run records, their 30 days, and damaged stored lists.
#include <gtest/gtest.h>

#include "app/automation/task_scheduler.h"
#include "platform/calendar.h"
#include "platform/runtime.h"
#include "tests/automation/local_zone.h"
#include "tests/automation/recording_charge_control.h"
#include "tests/support/sandbox.h"

using namespace voltaro::automation;
using voltaro::test::RecordingChargeControl;
using voltaro::test::utc;
using voltaro::test::ZoneScope;
namespace cal = platform::calendar;

namespace {

// A notification center where every delivery fails at once with an error text. The settings and
// authorization requests never answer, so a scheduler that waited for either before adding would
// never reach the failure.
class FailingCenter final : public platform::UserNotificationCenter {
public:
    void getNotificationSettings(std::function<void(platform::NotificationSettings)>) override {}
    void requestAuthorization(unsigned, std::function<void(bool, std::string)>) override {}
    void add(platform::NotificationRequest, std::function<void(std::string)> completion) override {
        if (completion) completion("拒绝");
    }
};

// The scheduler's closures read this fixture's members through `this`, so the scheduler is
// declared last and destroyed first, while the control, the flags and the runtime still exist. The
// center is built on the runtime's main queue and has to be declared after the runtime.
class TaskSchedulerTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    // In 2025 this zone skips 02:00-03:00 on 30 March and repeats it on 26 October, both at 01:00
    // UTC. Every local() time depends on it.
    ZoneScope zone{"Europe/Berlin"};
    platform::VirtualRuntime runtime;
    std::shared_ptr<RecordingChargeControl> control = std::make_shared<RecordingChargeControl>();
    std::shared_ptr<platform::RecordingUserNotificationCenter> center =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
    // Both flags are read at each call of the closures, so a test can flip them while the
    // scheduler is already running.
    bool chargeServiceRunning = true;
    bool catchUp = true;
    std::vector<std::string> printed;
    std::shared_ptr<TaskScheduler> scheduler;

    // Sets the wall clock outright. A test then either advances the runtime to let the timers come
    // round or calls checkDueTasks itself.
    void setNow(Date wall) { runtime.virtualClock().setWallNow(wall); }
    Date now() { return runtime.wallNow(); }

    // The stored lists are loaded during creation, so a test seeds UserDefaults before calling
    // this. Called again, it replaces the scheduler, and the old one is released only once the new
    // one has been created.
    void start() {
        TaskScheduler::Environment env;
        env.chargeControl = [this]() -> std::shared_ptr<ChargeControl> {
            // A null control stands for a charge service that is not running, which is a different
            // case from a control whose helper is unavailable.
            return chargeServiceRunning ? control : nullptr;
        };
        env.catchUpAllowed = [this] { return catchUp; };
        env.notificationCenter = [this]() -> std::shared_ptr<platform::UserNotificationCenter> { return center; };
        env.printLine = [this](const std::string& line) { printed.push_back(line); };
        scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    }

    // The result is dereferenced unchecked, so the arguments must form a date in the fixture's
    // zone.
    static Date local(int y, int mo, int d, int h, int mi) { return *cal::composeLenient(y, mo, d, h, mi); }

    // Leaves the id, value and enabled flag at their defaults. The creation time is a parameter
    // because occurrences before it do not count: a 09:00 task made at 10:00 has nothing to run
    // that day.
    ScheduledTask task(TaskActionType action, TaskRepeatType repeat, Date time, Date created) {
        ScheduledTask t;
        t.actionType = action;
        t.repeatType = repeat;
        t.time = time;
        t.createdAt = created;
        return t;
    }

    // A reference into the live list: copy the task before an operation that changes the list. An
    // index past the end throws.
    const ScheduledTask& stored(std::size_t i = 0) { return scheduler->tasks.get().at(i); }
    // Newest record first, so index 0 is the latest run.
    const std::vector<TaskExecutionRecord>& history() { return scheduler->executionHistory.get(); }
};

}  // namespace

TEST_F(TaskSchedulerTest, DailyTaskOnTheGapAndTheFoldDay) {
    // Ten seconds before the clocks jump from 02:00 to 03:00 local time, which is 01:00 UTC.
    setNow(utc(2025, 3, 30, 0, 59, 50));
    start();
    auto daily =
        task(TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 2, 30), local(2025, 3, 1, 0, 0));
    // Yesterday's 02:30, still in winter time and so 01:30 UTC. With it marked as run, only
    // today's occurrence is open.
    daily.lastExecuted = utc(2025, 3, 29, 1, 30);
    scheduler->addTask(daily);
    runtime.advance(std::chrono::minutes(5));
    ASSERT_EQ(history().size(), 1u);
    // 02:30 does not exist on this day. The occurrence moves to the first moment after the gap,
    // 03:00 summer time or 01:00 UTC, and is neither dropped nor counted as missed.
    EXPECT_EQ(history()[0].scheduledTime, utc(2025, 3, 30, 1, 0));
    EXPECT_FALSE(history()[0].catchUp);
    // Due tasks are found by a periodic check, so the run may come somewhat after the scheduled
    // moment, but within half a minute.
    EXPECT_GE(history()[0].executedTime, utc(2025, 3, 30, 1, 0));
    EXPECT_LT(history()[0].executedTime, utc(2025, 3, 30, 1, 0, 30));

    // On this day 02:30 comes twice, at 00:30 UTC in summer time and at 01:30 UTC in winter time.
    // Three hours from here pass both, and only the first may run.
    setNow(utc(2025, 10, 26, 0, 29, 50));
    runtime.advance(std::chrono::hours(3));
    // Once across both 02:30s; the March record has aged out of the 30 days.
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].scheduledTime, utc(2025, 10, 26, 0, 30));
    EXPECT_FALSE(history()[0].catchUp);
    // The recorded calls do not age out as the history does. Two in total show that the days
    // skipped between March and October were not run one by one.
    EXPECT_EQ(control->calls, (std::vector<std::string>{"pauseChargingByUser", "pauseChargingByUser"}));
}

TEST_F(TaskSchedulerTest, OnTimeWithinAMinuteElseCaughtUp) {
    struct Case {
        const char* name;
        Date checkAt;
        bool catchUp;
        int records;
        bool isCatchUp;
    };
    // The occurrence is 09:00. A check 59 seconds late still counts as on time, one 60 seconds
    // late is a catch-up, and with catching up turned off a missed occurrence leaves no record.
    const Case cases[] = {
        {"on_time_at_0900_59", local(2025, 6, 3, 9, 0) + std::chrono::seconds(59), true, 1, false},
        {"missed_at_0901", local(2025, 6, 3, 9, 1), true, 1, true},
        {"missed_catch_up_off", local(2025, 6, 3, 10, 0), false, 0, false},
    };
    for (const auto& c : cases) {
        // Each case needs an empty store before start(), or the new scheduler would load the task
        // saved by the case before.
        platform::UserDefaults::resetAll();
        (void)platform::UserDefaults::standard().removeAll();
        setNow(local(2025, 6, 3, 8, 0));
        catchUp = c.catchUp;
        start();
        auto daily =
            task(TaskActionType::topUp, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
        // Yesterday's run is marked as done, which leaves the 09:00 of 3 June as the one open
        // occurrence.
        daily.lastExecuted = local(2025, 6, 2, 9, 0);
        scheduler->addTask(daily);
        setNow(c.checkAt);
        // Called directly and not through the timer, so the wall clock stays exactly at checkAt
        // and lastExecuted can be compared for equality below.
        scheduler->checkDueTasks();
        ASSERT_EQ(history().size(), std::size_t(c.records)) << c.name;
        if (c.records) {
            EXPECT_EQ(history()[0].catchUp, c.isCatchUp) << c.name;
            EXPECT_EQ(history()[0].message, c.isCatchUp ? "补做：已设置充电至 100%" : "已设置充电至 100%") << c.name;
            // The record keeps the time the task was due, while the task's lastExecuted takes the
            // time it really ran.
            EXPECT_EQ(history()[0].scheduledTime, local(2025, 6, 3, 9, 0)) << c.name;
            EXPECT_EQ(stored().lastExecuted, c.checkAt) << c.name;
        }
    }
}

TEST_F(TaskSchedulerTest, StartUpCatchesUpTwoSecondsLaterAndNotifiesWithoutThePrefix) {
    setNow(local(2025, 6, 3, 10, 0));
    auto daily =
        task(TaskActionType::setChargeLimit, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    daily.actionValue = 85;
    daily.lastExecuted = local(2025, 6, 2, 9, 0);
    // Written to the store before start(), as if left by an earlier launch: the 09:00 run of today
    // was missed while nothing was running.
    const auto text = encodeTaskList({daily});
    (void)platform::UserDefaults::standard().set(TaskScheduler::kUserDefaultsKey,
                                                 platform::Data(text.begin(), text.end()));
    start();
    // The first check comes two seconds after creation: nothing at 1.9 seconds, the catch-up by
    // 2.1.
    runtime.advance(std::chrono::milliseconds(1900));
    EXPECT_TRUE(history().empty());
    runtime.advance(std::chrono::milliseconds(200));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].message, "补做：已设置充电限制为 85%");
    EXPECT_TRUE(history()[0].catchUp);
    // Lets queued work finish before the center's list is read.
    runtime.runUntilIdle();
    ASSERT_EQ(center->added().size(), 1u);
    // The catch-up prefix belongs to the history record only; the notification carries the plain
    // result.
    EXPECT_EQ(center->added()[0].content.body, "已设置充电限制为 85%");
    EXPECT_EQ(center->added()[0].content.title, "设置充电限制");
    EXPECT_TRUE(center->added()[0].content.defaultSound);
    EXPECT_TRUE(Uuid::parse(center->added()[0].identifier));
}

TEST_F(TaskSchedulerTest, CatchUpWindowIsSevenDaysInclusive) {
    const Date at = local(2025, 6, 1, 9, 0);
    // 604800 seconds are seven days, here from 1 June 09:00 to 8 June 09:00. Exactly that late the
    // task is still caught up, one second more and it is not.
    for (int extra : {0, 1}) {
        platform::UserDefaults::resetAll();
        (void)platform::UserDefaults::standard().removeAll();
        setNow(at - std::chrono::hours(1));
        start();
        scheduler->addTask(task(TaskActionType::pauseCharging, TaskRepeatType::none, at, at - std::chrono::hours(1)));
        setNow(at + std::chrono::seconds(604800 + extra));
        scheduler->checkDueTasks();
        EXPECT_EQ(history().size(), extra == 0 ? 1u : 0u) << extra;
    }
    EXPECT_TRUE(stored().isEnabled);  // the one that was not run stays on
}

TEST_F(TaskSchedulerTest, RunsSetLastExecutedAndTurnOneOffTasksOff) {
    setNow(local(2025, 6, 3, 10, 0));
    start();
    // Made at 10:00 with a clock time of 09:00: nothing today.
    scheduler->addTask(task(TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 6, 3, 9, 0), now()));
    // Created a minute before its time, so the 10:00 occurrence lies after the creation and is due
    // now, unlike that of the daily task above.
    auto once = task(TaskActionType::pauseCharging, TaskRepeatType::none, local(2025, 6, 3, 10, 0),
                     now() - std::chrono::minutes(1));
    scheduler->addTask(once);
    scheduler->checkDueTasks();
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].taskId, once.id);
    // A one-off task is switched off by its run, not removed. It sits at index 1 because tasks are
    // appended in the order they are added.
    EXPECT_FALSE(stored(1).isEnabled);
    EXPECT_EQ(stored(1).lastExecuted, now());
    EXPECT_FALSE(stored(0).lastExecuted);
    // A second check at the same moment must find nothing left to do.
    scheduler->checkDueTasks();
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(TaskSchedulerTest, OutcomesComeFromTheChargeServiceState) {
    // `prepare` puts the control into the state the case needs and may be empty. `calls` is the
    // exact sequence expected on the control, so an extra or reordered call fails as well.
    struct Case {
        const char* name;
        TaskActionType action;
        std::int64_t value;
        std::function<void(RecordingChargeControl&)> prepare;
        bool success;
        const char* message;
        std::vector<std::string> calls;
    };
    // 4294967376 is 2^32 + 80: cut to 32 bits it would pass as a valid 80, so the clamp to 100 has
    // to come before any narrowing. Without the helper no call is made at all. On battery the
    // discharge calls are made, and the refusal is then read from the resulting state.
    const Case cases[] = {
        {"limit_below_80_reads_the_applied",
         TaskActionType::setChargeLimit,
         50,
         {},
         true,
         "已设置充电限制为 80%",
         {"setChargeLimit(50)"}},
        {"limit_allowed",
         TaskActionType::setChargeLimit,
         50,
         [](auto& c) { c.allowBelow80 = true; },
         true,
         "已设置充电限制为 50%",
         {"setChargeLimit(50)"}},
        {"huge_value_clamped_first",
         TaskActionType::setChargeLimit,
         4294967376LL,
         {},
         true,
         "已设置充电限制为 100%",
         {"setChargeLimit(100)"}},
        {"discharge_to",
         TaskActionType::dischargeTo,
         85,
         {},
         true,
         "已开始放电至 85%",
         {"setChargeLimit(85)", "setAutoDischarge(true)", "enableDischarge"}},
        {"discharge_on_battery_is_declined",
         TaskActionType::dischargeTo,
         60,
         [](auto& c) { c.pluggedIn = false; },
         false,
         kDischargeNeedsPowerText,
         {"setChargeLimit(60)", "setAutoDischarge(true)", "enableDischarge"}},
        {"pause_without_helper",
         TaskActionType::pauseCharging,
         80,
         [](auto& c) { c.available = false; },
         false,
         kControlUnavailableText,
         {}},
        {"discharge_without_helper",
         TaskActionType::dischargeTo,
         60,
         [](auto& c) { c.available = false; },
         false,
         kControlUnavailableText,
         {}},
        {"calibration_started", TaskActionType::startCalibration, 80, {}, true, "已启动校准模式", {"startCalibration"}},
        {"calibration_refused",
         TaskActionType::startCalibration,
         80,
         [](auto& c) {
             // The two go together: the start fails, and the control's error text becomes the
             // message of the record.
             c.calibrationStarts = false;
             c.error = "请连接电源后再启动校准";
         },
         false,
         "请连接电源后再启动校准",
         {"startCalibration"}},
        {"calibration_not_in_engine",
         TaskActionType::startCalibration,
         80,
         [](auto& c) { c.supportsAll = false; },
         false,
         kUnsupportedOperationText,
         {}},
        {"top_up", TaskActionType::topUp, 80, {}, true, "已设置充电至 100%", {"setChargeLimit(100)", "enableCharging"}},
    };
    for (const auto& c : cases) {
        platform::UserDefaults::resetAll();
        (void)platform::UserDefaults::standard().removeAll();
        // A fresh control starts with an empty call list. The closure looks up the member at each
        // call, so the replacement is what the scheduler uses.
        control = std::make_shared<RecordingChargeControl>();
        if (c.prepare) c.prepare(*control);
        setNow(local(2025, 6, 3, 10, 0));
        start();
        auto t = task(c.action, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
        t.actionValue = c.value;
        // Only a task in the list gets its lastExecuted saved, which the last expectation of the
        // loop reads.
        scheduler->addTask(t);
        scheduler->executeTask(t, false);
        ASSERT_EQ(history().size(), 1u) << c.name;
        EXPECT_EQ(history()[0].success, c.success) << c.name;
        EXPECT_EQ(history()[0].message, c.message) << c.name;
        EXPECT_EQ(control->calls, c.calls) << c.name;
        // Holds for the refused cases too: a run that failed still counts as executed.
        EXPECT_EQ(stored().lastExecuted, now()) << c.name;
    }
}

TEST_F(TaskSchedulerTest, LowPowerRunsAreRecordedAtTheHelpersReply) {
    setNow(local(2025, 6, 3, 10, 0));
    start();
    auto on =
        task(TaskActionType::enableLowPower, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    auto off =
        task(TaskActionType::disableLowPower, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    scheduler->addTask(on);
    scheduler->addTask(off);
    scheduler->executeTask(on, false);
    scheduler->executeTask(off, false);
    // The outcome is unknown until the helper replies, so there is no record yet. lastExecuted is
    // set straight away, which marks the tasks as run while the replies are pending.
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(stored(0).lastExecuted, now());
    ASSERT_EQ(control->pendingReplies.size(), 2u);
    control->pendingReplies[0](true, "");
    control->pendingReplies[1](false, "pmset 失败");
    ASSERT_EQ(history().size(), 2u);
    // The first reply was recorded first and has been pushed to index 1 by the second.
    EXPECT_TRUE(history()[1].success);
    EXPECT_EQ(history()[1].message, "已启用低电量模式");
    EXPECT_FALSE(history()[0].success);
    EXPECT_EQ(history()[0].message, "pmset 失败");
}

TEST_F(TaskSchedulerTest, NothingRunsWithoutTheChargeService) {
    setNow(local(2025, 6, 3, 9, 0));
    chargeServiceRunning = false;
    start();
    scheduler->addTask(
        task(TaskActionType::topUp, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0)));
    // Long enough for the start-up check at two seconds. With no charge service the task is left
    // untouched, without a record or a lastExecuted, so the occurrence stays open.
    runtime.advance(std::chrono::seconds(40));
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(stored().lastExecuted);
    chargeServiceRunning = true;
    runtime.advance(std::chrono::seconds(30));
    // Seventy seconds after 09:00 the run may be on time or a catch-up, depending on when the
    // check fell, so only the number of records is tested.
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(TaskSchedulerTest, HistoryKeepsThirtyDaysCountedAtEachNewRecord) {
    setNow(local(2025, 6, 30, 10, 0));
    TaskExecutionRecord old;
    // Thirty days before 30 June 10:00 is 31 May 10:00. This record lies a minute outside that
    // limit and the next one a minute inside.
    old.executedTime = local(2025, 5, 31, 9, 59);
    TaskExecutionRecord kept;
    kept.executedTime = local(2025, 5, 31, 10, 1);
    const auto text = encodeRecordList({kept, old});
    (void)platform::UserDefaults::standard().set(TaskScheduler::kHistoryKey, platform::Data(text.begin(), text.end()));
    start();
    EXPECT_EQ(history().size(), 2u);  // loaded as stored
    auto t = task(TaskActionType::topUp, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    scheduler->executeTask(t, false);  // not in the list: recorded, nothing saved to the tasks
    // The new record and the one inside the limit: adding a record is what drops the expired one,
    // not loading.
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(history()[1].id, kept.id);
    EXPECT_TRUE(scheduler->tasks.get().empty());
    // Running a task that is not in the list must not write a task list to the store.
    EXPECT_FALSE(platform::UserDefaults::standard().contains(TaskScheduler::kUserDefaultsKey));
}

TEST_F(TaskSchedulerTest, DamagedStoredListsLoseNothing) {
    setNow(local(2025, 6, 3, 10, 0));
    auto good = task(TaskActionType::topUp, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    auto array = Json::parse(encodeTaskList({good}));
    // Valid JSON but not a valid task: the id is no UUID and the other fields are missing. Placed
    // first, it also shows that a bad element does not stop the good one after it from loading.
    const auto broken = Json::parse(R"({"id":"x","actionType":"pauseCharging"})");
    array.insert(array.begin(), broken);
    const auto text = array.dump();
    auto& defaults = platform::UserDefaults::standard();
    (void)defaults.set(TaskScheduler::kUserDefaultsKey, platform::Data(text.begin(), text.end()));
    (void)defaults.set(TaskScheduler::kHistoryKey, std::string("not json"));
    start();
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_EQ(stored(), good);
    // Unreadable text is moved to a key ending in the current time in whole seconds. The virtual
    // clock has not moved since start(), so the same name can be built here.
    const auto copyKey = std::string(TaskScheduler::kHistoryKey) + ".corrupt-" +
                         std::to_string(static_cast<long long>(platform::secondsSince1970(now())));
    EXPECT_EQ(defaults.string(copyKey), "not json");

    // Any change saves the list. The element that could not be read is written back unchanged,
    // behind the tasks that could.
    scheduler->toggleTask(good);
    auto saved = Json::parse(*defaults.data(TaskScheduler::kUserDefaultsKey));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], broken);
    EXPECT_FALSE(saved[0]["isEnabled"].get<bool>());
}

TEST_F(TaskSchedulerTest, ADamagedListIsMovedAsideOnceNotAtEveryLaunch) {
    setNow(local(2025, 6, 3, 10, 0));
    auto& defaults = platform::UserDefaults::standard();
    (void)defaults.set(TaskScheduler::kUserDefaultsKey, std::string("not json"));
    start();
    scheduler.reset();
    // The copy's key contains the time. An hour later a second copy would get a key of its own and
    // be counted below, whereas at the same second it would overwrite the first and go unnoticed.
    setNow(now() + std::chrono::hours(1));
    start();  // the next launch, before any save
    std::vector<std::string> copies;
    for (const auto& [key, value] : defaults.snapshot())
        if (key.rfind(std::string(TaskScheduler::kUserDefaultsKey) + ".corrupt-", 0) == 0) copies.push_back(key);
    ASSERT_EQ(copies.size(), 1u) << "copied aside once";
    EXPECT_EQ(defaults.string(copies[0]), "not json");
    // Moving the damaged text removes the original key, so the next launch finds nothing to copy
    // again.
    EXPECT_FALSE(defaults.contains(TaskScheduler::kUserDefaultsKey));
    EXPECT_TRUE(scheduler->tasks.get().empty());
}

TEST_F(TaskSchedulerTest, StoredNumbersOutOfRangeLoadAsTheEngineReadsThem) {
    setNow(local(2025, 6, 3, 10, 0));
    const Date time = local(2025, 6, 1, 9, 0);
    struct Case {
        const char* name;
        const char* actionValue;             // as stored
        std::optional<std::int64_t> loaded;  // none: the element is kept aside, not run
    };
    // Whole numbers are clamped to 0-100, even at both ends of the 64-bit range. Numbers with a
    // fraction or an exponent are not rounded: the whole element stays out of the list.
    const Case cases[] = {
        {"in_range", "85", 85},
        {"just_below", "-1", 0},
        {"just_above", "101", 100},
        {"plus_2_63", "9223372036854775807", 100},
        {"minus_2_63", "-9223372036854775808", 0},
        {"real", "80.5", std::nullopt},
        {"huge_real", "1e308", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults::resetAll();
        (void)platform::UserDefaults::standard().removeAll();
        auto stored = Json::parse(encodeTaskList(
            {task(TaskActionType::setChargeLimit, TaskRepeatType::daily, time, time - std::chrono::hours(1))}));
        // Replaced in the encoded JSON, because a value such as 80.5 could not pass through the
        // task's integer field.
        stored[0]["actionValue"] = Json::parse(c.actionValue);
        const auto text = stored.dump();
        (void)platform::UserDefaults::standard().set(TaskScheduler::kUserDefaultsKey,
                                                     platform::Data(text.begin(), text.end()));
        start();
        if (c.loaded) {
            ASSERT_EQ(scheduler->tasks.get().size(), 1u);
            EXPECT_EQ(scheduler->tasks.get()[0].actionValue, *c.loaded);
        } else {
            EXPECT_TRUE(scheduler->tasks.get().empty());
        }
        scheduler.reset();
    }
    // Dates past the clock's span or not finite are no dates: the element is kept aside.
    for (const char* seconds : {"1e308", "-1e308", "9.3e9"}) {
        SCOPED_TRACE(seconds);
        platform::UserDefaults::resetAll();
        (void)platform::UserDefaults::standard().removeAll();
        auto stored = Json::parse(encodeTaskList({task(TaskActionType::topUp, TaskRepeatType::daily, time, time)}));
        stored[0]["time"] = Json::parse(seconds);
        const auto text = stored.dump();
        (void)platform::UserDefaults::standard().set(TaskScheduler::kUserDefaultsKey,
                                                     platform::Data(text.begin(), text.end()));
        start();
        EXPECT_TRUE(scheduler->tasks.get().empty());
        // A task with an unknown id, while the list is empty and an element is kept aside: the
        // call has to return without failing.
        scheduler->toggleTask(ScheduledTask{});
        scheduler.reset();
    }
}

TEST_F(TaskSchedulerTest, TheListIsBoundedAndWhatIsPastTheBoundIsKeptNotRun) {
    setNow(local(2025, 6, 3, 10, 0));
    const Date time = local(2025, 6, 3, 10, 0);
    std::vector<ScheduledTask> many;
    // Five more than the bound, each due at the current time, so that any of them reaching the
    // list would also run.
    for (std::size_t i = 0; i < TaskScheduler::kMaxTasks + 5; ++i)
        many.push_back(task(TaskActionType::pauseCharging, TaskRepeatType::daily, time, time - std::chrono::hours(1)));
    const auto text = encodeTaskList(many);
    auto& defaults = platform::UserDefaults::standard();
    (void)defaults.set(TaskScheduler::kUserDefaultsKey, platform::Data(text.begin(), text.end()));
    start();
    ASSERT_EQ(scheduler->tasks.get().size(), TaskScheduler::kMaxTasks);
    EXPECT_FALSE(scheduler->canAddTask());
    EXPECT_FALSE(scheduler->addTask(many[0]));
    EXPECT_EQ(scheduler->tasks.get().size(), TaskScheduler::kMaxTasks);
    scheduler->checkDueTasks();
    EXPECT_EQ(history().size(), TaskScheduler::kMaxTasks) << "only the accepted ones run";
    // The runs changed lastExecuted and so saved the list. The five surplus elements must still be
    // in it, or loading a long list once would delete them.
    auto saved = Json::parse(*defaults.data(TaskScheduler::kUserDefaultsKey));
    EXPECT_EQ(saved.size(), many.size()) << "the rest is written back as stored";

    scheduler->deleteTask(scheduler->tasks.get()[0]);
    // A deletion frees a place for a new task; the surplus elements do not move up into it.
    EXPECT_TRUE(scheduler->canAddTask());
    EXPECT_TRUE(scheduler->addTask(many[0]));
}

TEST_F(TaskSchedulerTest, ListOperationsKeepIdentityAndRecords) {
    setNow(local(2025, 6, 3, 10, 0));
    start();
    auto a = task(TaskActionType::topUp, TaskRepeatType::daily, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    auto b =
        task(TaskActionType::pauseCharging, TaskRepeatType::weekly, local(2025, 6, 1, 9, 0), local(2025, 6, 1, 8, 0));
    scheduler->addTask(a);
    scheduler->addTask(b);
    scheduler->executeTask(a, false);
    // Copied from the list and not from `a`, because the run has set lastExecuted in the stored
    // task only, and updating replaces the whole task.
    auto edited = stored(0);
    edited.name = "早晨";
    scheduler->updateTask(edited);
    EXPECT_EQ(stored(0), edited);
    // Its id is not in the list. Updating or toggling it must change nothing, and above all not
    // insert it.
    ScheduledTask stranger;
    scheduler->updateTask(stranger);
    scheduler->toggleTask(stranger);
    EXPECT_EQ(scheduler->tasks.get().size(), 2u);
    // `a` no longer equals the stored task, which has a new name and a lastExecuted, so the
    // deletion must go by id.
    scheduler->deleteTask(a);
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_EQ(stored().id, b.id);
    // The record of a deleted task stays until the history itself is cleared.
    EXPECT_EQ(history().size(), 1u);
    scheduler->clearHistory();
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(scheduler->tasks.get().size(), 1u);
}

TEST_F(TaskSchedulerTest, AFailedNotificationIsPrinted) {
    setNow(local(2025, 6, 3, 10, 0));
    auto failing = std::make_shared<FailingCenter>();
    start();
    TaskScheduler::Environment env;
    scheduler.reset();
    // Built by hand because start() always binds the recording center. The runtime is not advanced
    // after this, so the direct run below is the only one.
    env.chargeControl = [this]() -> std::shared_ptr<ChargeControl> { return control; };
    env.notificationCenter = [failing]() -> std::shared_ptr<platform::UserNotificationCenter> { return failing; };
    env.printLine = [this](const std::string& line) { printed.push_back(line); };
    scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    scheduler->executeTask(task(TaskActionType::topUp, TaskRepeatType::daily, now(), now()), false);
    EXPECT_EQ(printed, (std::vector<std::string>{"通知发送失败: 拒绝"}));
    // The failed notification costs a printed line only; the run is recorded all the same.
    EXPECT_EQ(history().size(), 1u);
}
