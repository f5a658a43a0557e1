/*
 * Runs stored tasks on the charge control when their time comes and records what came of them.
 * create loads both lists and then starts the timers; each check hands due tasks to executeTask,
 * whose outcome goes through finishRun into the history and a notification. Task edits and runs
 * write the whole list back to user defaults, along with the entries that could not be decoded, so
 * loading has to come before any save. Timer and reply callbacks hold the scheduler weakly and do
 * nothing once it is gone.
 */
#include "app/automation/task_scheduler.h"

#include <algorithm>
#include <cmath>

#include "platform/calendar.h"
#include "platform/format.h"
#include "platform/system_log.h"

namespace voltaro::automation {

namespace {

void log(const std::string& message) {
    platform::systemLog("TaskScheduler", message);
}

std::string percentText(const char* prefix, int value) {
    return prefix + std::to_string(value) + "%";
}

double secondsBetween(platform::Date from, platform::Date to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Starting is left out of the constructor because weak_from_this is empty until a shared_ptr owns
// the object, and the timers would then never reach it.
std::shared_ptr<TaskScheduler> TaskScheduler::create(platform::Runtime& runtime, platform::UserDefaults& defaults,
                                                     Environment environment) {
    std::shared_ptr<TaskScheduler> scheduler(new TaskScheduler(runtime, defaults, std::move(environment)));
    scheduler->loadTasks();
    scheduler->loadHistory();
    scheduler->startScheduler();
    return scheduler;
}

TaskScheduler::TaskScheduler(platform::Runtime& runtime, platform::UserDefaults& defaults, Environment environment)
    : m_runtime(runtime), m_defaults(defaults), m_environment(std::move(environment)) {}

TaskScheduler::~TaskScheduler() {
    m_timer.cancel();
    m_firstCheck.cancel();
}

void TaskScheduler::startScheduler() {
    // A strong pointer in the repeating timer, which the scheduler itself holds, would keep the
    // object alive and its destructor from running.
    std::weak_ptr<TaskScheduler> weak = weak_from_this();
    auto check = [weak] {
        if (auto self = weak.lock()) self->checkDueTasks();
    };
    m_timer = m_runtime.main().scheduleRepeating(kCheckInterval, check);
    m_firstCheck = m_runtime.main().postAfter(kFirstCheckDelay, check);
}

// Looks only at the latest occurrence of each task, so however many were missed, a task runs at
// most once per check.
void TaskScheduler::checkDueTasks() {
    const auto now = m_runtime.wallNow();
    const bool catchUpAllowed = m_environment.catchUpAllowed ? m_environment.catchUpAllowed() : true;
    // A copy, because executeTask replaces the list while this loop is going through it.
    const auto snapshot = tasks.get();
    for (const auto& task : snapshot) {
        if (!task.isEnabled) continue;
        auto occurrence = task.mostRecentOccurrence(now);
        if (!occurrence) continue;
        // A last run at 08:00:12 for an 08:00 occurrence means done, until the next occurrence
        // moves past that time. The line after keeps a daily 08:00 task created at 09:00 from
        // running for a time before it existed.
        if (task.lastExecuted && *task.lastExecuted >= *occurrence) continue;
        if (*occurrence < task.createdAt) continue;
        const double late = std::max(0.0, secondsBetween(*occurrence, now));
        // Exactly kOnTimeWindow late already counts as catch-up, and exactly kMaxCatchUpWindow is
        // still within reach. While catch-up is not allowed the task is passed over without a mark
        // or a record, so a later check inside the window can still pick it up.
        if (late < kOnTimeWindow) {
            executeTask(task, false);
        } else if (late <= kMaxCatchUpWindow && catchUpAllowed) {
            executeTask(task, true);
        }
    }
}

void TaskScheduler::executeTask(const ScheduledTask& task, bool catchUp) {
    auto control = m_environment.chargeControl ? m_environment.chargeControl() : nullptr;
    // Leaves the task unmarked, so a later check can try again once the service is there.
    if (!control) return;
    const auto now = m_runtime.wallNow();
    const auto scheduled = task.mostRecentOccurrence(now).value_or(now);

    // The task is marked run at once, so a reply that takes longer than a check interval cannot
    // run the same occurrence twice; a failed run counts as run too.
    auto list = tasks.get();
    auto stored = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == task.id; });
    if (stored != list.end()) {
        stored->lastExecuted = now;
        if (task.repeatType == TaskRepeatType::none) stored->isEnabled = false;
        tasks = std::move(list);
        saveTasks();
    }

    // Everything is captured by value because a low power reply can arrive after this call has
    // returned. The captured now makes executedTime the start of the run, not the time of the
    // reply.
    auto finish = [weak = weak_from_this(), task, catchUp, scheduled, now](Outcome outcome) {
        if (auto self = weak.lock()) self->finishRun(task, catchUp, scheduled, now, outcome);
    };
    const bool available = control->isControlAvailable();
    auto refuseUnavailable = [&] { finish({false, kControlUnavailableText}); };

    switch (task.actionType) {
        case TaskActionType::topUp: {
            control->setChargeLimit(100);
            control->enableCharging();
            // The limit is read back, since the engine may hold another one than asked: at 80 the
            // record says 80% and the run counts as failed.
            const bool full = control->chargeLimit() >= 100;
            return finish(
                {full, full ? "已设置充电至 100%" : percentText("已设置充电限制为 ", control->chargeLimit())});
        }
        case TaskActionType::pauseCharging:
            if (!available) return refuseUnavailable();
            control->pauseChargingByUser();
            return finish({true, "已暂停充电"});
        case TaskActionType::startCalibration:
            if (!available) return refuseUnavailable();
            if (!control->supports(ChargeOperation::startCalibration))
                return finish({false, kUnsupportedOperationText});
            control->startCalibration();
            if (control->isCalibrating()) return finish({true, "已启动校准模式"});
            return finish({false, control->lastError().value_or(kCalibrationNotStartedText)});
        case TaskActionType::setChargeLimit:
            control->setChargeLimit(task.actionPercent());
            return finish({true, percentText("已设置充电限制为 ", control->chargeLimit())});
        case TaskActionType::dischargeTo:
            if (!available) return refuseUnavailable();
            // The limit comes first because enableDischarge takes no target; the success text then
            // names the limit the engine holds.
            control->setChargeLimit(task.actionPercent());
            control->setAutoDischarge(true);
            control->enableDischarge();
            if (auto refusal = control->dischargeRefusal()) return finish({false, *refusal});
            return finish({true, percentText("已开始放电至 ", control->chargeLimit())});
        case TaskActionType::enableLowPower:
        case TaskActionType::disableLowPower: {
            if (!available) return refuseUnavailable();
            if (!control->supports(ChargeOperation::lowPowerMode)) return finish({false, kUnsupportedOperationText});
            const bool enable = task.actionType == TaskActionType::enableLowPower;
            // Finishes the run from the engine's callback, so the record and the notification wait
            // for the outcome. A failure without a reason gets a fixed text for the direction
            // asked.
            auto reply = [finish, enable](bool ok, std::string failure) {
                if (ok) return finish({true, enable ? "已启用低电量模式" : "已禁用低电量模式"});
                finish({false, failure.empty() ? std::string(enable ? "启用低电量模式失败" : "禁用低电量模式失败")
                                               : std::move(failure)});
            };
            if (enable) {
                control->enableLowPowerMode(reply);
            } else {
                control->disableLowPowerMode(reply);
            }
            return;
        }
    }
}

void TaskScheduler::finishRun(const ScheduledTask& task, bool catchUp, platform::Date scheduled,
                              platform::Date executed, const Outcome& outcome) {
    TaskExecutionRecord record;
    record.taskId = task.id;
    record.taskName = task.title();
    record.actionType = task.actionType;
    record.scheduledTime = scheduled;
    record.executedTime = executed;
    record.success = outcome.success;
    // The prefix goes into the history only; the notification below gets the plain message.
    record.message = catchUp ? kCatchUpPrefix + outcome.message : outcome.message;
    record.catchUp = catchUp;
    addExecutionRecord(std::move(record));
    sendNotification(task, outcome.message);
}

void TaskScheduler::addExecutionRecord(TaskExecutionRecord record) {
    const auto now = m_runtime.wallNow();
    const auto cutoff =
        platform::calendar::calendarAdd(platform::calendar::Unit::day, -kHistoryDays, now).value_or(now);
    auto history = executionHistory.get();
    // The latest to finish goes first. Pruning by age happens only here, when a new record comes
    // in, and one executed exactly at the cutoff stays.
    history.insert(history.begin(), std::move(record));
    std::erase_if(history, [&](const auto& r) { return r.executedTime < cutoff; });
    executionHistory = std::move(history);
    saveHistory();
}

void TaskScheduler::sendNotification(const ScheduledTask& task, const std::string& message) {
    auto center = m_environment.notificationCenter ? m_environment.notificationCenter() : nullptr;
    if (!center) return;
    platform::NotificationRequest request;
    request.identifier = Uuid::random().text();
    request.content.title = task.title();
    request.content.body = message;
    request.content.defaultSound = true;
    auto print = m_environment.printLine;
    center->add(std::move(request), [print](std::string error) {
        if (!error.empty() && print) print(kNotificationFailurePrefix + error);
    });
}

bool TaskScheduler::addTask(ScheduledTask task) {
    if (!canAddTask()) return false;
    tasks.modify([&](auto& list) { list.push_back(std::move(task)); });
    saveTasks();
    return true;
}

// Clears the decoded records only: saveHistory still writes back the entries that could not be
// read.
void TaskScheduler::clearHistory() {
    executionHistory = std::vector<TaskExecutionRecord>{};
    saveHistory();
}

// Replaces the whole stored task, lastExecuted included, so the caller needs a current copy: an
// older one can make an occurrence that has run look due again. An unknown id changes and saves
// nothing.
void TaskScheduler::updateTask(const ScheduledTask& task) {
    auto list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == task.id; });
    if (it == list.end()) return;
    *it = task;
    tasks = std::move(list);
    saveTasks();
}

void TaskScheduler::deleteTask(const ScheduledTask& task) {
    tasks.modify([&](auto& list) { std::erase_if(list, [&](const auto& t) { return t.id == task.id; }); });
    saveTasks();
}

// Flips the stored state and not the passed copy's, which may be out of date.
void TaskScheduler::toggleTask(const ScheduledTask& task) {
    auto list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == task.id; });
    if (it == list.end()) return;
    it->isEnabled = !it->isEnabled;
    tasks = std::move(list);
    saveTasks();
}

void TaskScheduler::saveTasks() {
    const auto text = encodeTaskList(tasks.get(), m_undecodableTasks);
    (void)m_defaults.set(kUserDefaultsKey, platform::Data(text.begin(), text.end()));
}

void TaskScheduler::saveHistory() {
    const auto text = encodeRecordList(executionHistory.get(), m_undecodableHistory);
    (void)m_defaults.set(kHistoryKey, platform::Data(text.begin(), text.end()));
}

// No value means the key is absent and the loader leaves its list empty. Text that does not decode
// sends the loader to keepCorruptCopy instead.
std::optional<std::string> TaskScheduler::storedList(const char* key) {
    if (!m_defaults.contains(key)) return std::nullopt;
    if (auto bytes = m_defaults.data(key)) return std::string(bytes->begin(), bytes->end());
    return std::string();  // not a data value: no array
}

// Names the copy after whole seconds, so 1234.9 gives the suffix .corrupt-1234. The original is
// removed only after the copy has been set, so a failed write leaves it in place.
void TaskScheduler::keepCorruptCopy(const char* key) {
    const auto seconds = static_cast<long long>(std::floor(platform::secondsSince1970(m_runtime.wallNow())));
    const std::string copy = std::string(key) + ".corrupt-" + std::to_string(seconds);
    // Moved, not copied: the next launch finds no damaged list to copy aside again.
    if (auto value = m_defaults.object(key); value && m_defaults.set(copy, *value)) (void)m_defaults.remove(key);
    log(std::string("存储的列表无法读取，已另存为 ") + copy);
}

void TaskScheduler::loadTasks() {
    auto text = storedList(kUserDefaultsKey);
    if (!text) return;
    auto list = decodeTaskList(*text);
    if (!list) return keepCorruptCopy(kUserDefaultsKey);
    for (const auto& raw : list->undecodable) log("无法读取的任务已原样保留: " + platform::escapeForLog(raw.dump()));
    // Set before boundLoadedTasks, which appends the surplus tasks to this list; assigned
    // afterwards it would wipe them out.
    m_undecodableTasks = std::move(list->undecodable);
    boundLoadedTasks(list->items);
    tasks = std::move(list->items);
}

// Tasks past the bound are kept as stored, beside the list, and never run; values out of the
// editor's range are brought into it as the engine would read them.
void TaskScheduler::boundLoadedTasks(std::vector<ScheduledTask>& loaded) {
    std::size_t clamped = 0;
    for (auto& task : loaded) {
        if (task.actionValue == task.actionPercent()) continue;
        task.actionValue = task.actionPercent();
        ++clamped;
    }
    if (clamped) log("任务的操作数值超出 0-100，已按范围读取: " + std::to_string(clamped) + " 个");
    if (loaded.size() <= kMaxTasks) return;
    const std::size_t kept = loaded.size() - kMaxTasks;
    // Encoded before the resize below discards them. From m_undecodableTasks they go back to the
    // store with each saveTasks, but checkDueTasks does not see them.
    for (auto it = loaded.begin() + kMaxTasks; it != loaded.end(); ++it) m_undecodableTasks.push_back(encode(*it));
    loaded.resize(kMaxTasks);
    log("存储的任务超过上限 " + std::to_string(kMaxTasks) + " 个，其余 " + std::to_string(kept) +
        " 个原样保留，不会执行");
}

// Age is not checked on loading, so records past kHistoryDays stay in the list until the next run
// is recorded.
void TaskScheduler::loadHistory() {
    auto text = storedList(kHistoryKey);
    if (!text) return;
    auto list = decodeRecordList(*text);
    if (!list) return keepCorruptCopy(kHistoryKey);
    for (const auto& raw : list->undecodable) log("无法读取的记录已原样保留: " + platform::escapeForLog(raw.dump()));
    m_undecodableHistory = std::move(list->undecodable);
    executionHistory = std::move(list->items);
}

}  // namespace voltaro::automation
