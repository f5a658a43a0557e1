#pragma once
// TaskScheduler: the scheduled tasks and their run history, kept in the standard user defaults.
// Every 30 seconds (and once 2 s after it is made) it runs each enabled task whose most recent
// occurrence has not been run: on time within a minute, else as a catch-up within seven days
// when catch-up is allowed. Each run is recorded (30 days kept) and notified.
//
// A run's success and message come from the charge service's state right after the calls (the
// limit it applied, the calibration it started); low-power runs are recorded at the helper's
// reply. Main queue only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/automation/charge_control.h"
#include "app/automation/scheduled_task.h"
#include "platform/executor.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/user_notifications.h"

namespace voltaro::automation {

class TaskScheduler : public std::enable_shared_from_this<TaskScheduler> {
public:
    struct Environment {
        // The live charge control, read at every run; null while the charge service is gone.
        std::function<std::shared_ptr<ChargeControl>()> chargeControl;
        // autoCatchUpMissedTasks; absent: allowed.
        std::function<bool()> catchUpAllowed;
        std::function<std::shared_ptr<platform::UserNotificationCenter>()> notificationCenter;
        // Where a failed notification is reported (standard output in the application).
        std::function<void(const std::string&)> printLine;
    };

    static constexpr const char* kUserDefaultsKey = "scheduledTasks";
    static constexpr const char* kHistoryKey = "taskExecutionHistory";
    static constexpr double kMaxCatchUpWindow = 604800;
    static constexpr double kOnTimeWindow = 60;
    static constexpr platform::Duration kCheckInterval = std::chrono::seconds(30);
    static constexpr platform::Duration kFirstCheckDelay = std::chrono::seconds(2);
    static constexpr int kHistoryDays = 30;
    static constexpr const char* kNotificationFailurePrefix = "通知发送失败: ";
    // The editor makes tasks one at a time; past this many the list only costs the main thread
    // (every check walks it, the page lays it out).
    static constexpr std::size_t kMaxTasks = 300;

    // Loads both lists and starts the checks.
    static std::shared_ptr<TaskScheduler> create(platform::Runtime& runtime, platform::UserDefaults& defaults,
                                                 Environment environment);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    platform::Published<std::vector<ScheduledTask>> tasks;
    platform::Published<std::vector<TaskExecutionRecord>> executionHistory;

    void saveTasks();
    void saveHistory();
    // False, and nothing changes, when the list already holds kMaxTasks.
    bool addTask(ScheduledTask task);
    bool canAddTask() const { return tasks.get().size() < kMaxTasks; }
    void clearHistory();
    void updateTask(const ScheduledTask& task);
    void deleteTask(const ScheduledTask& task);
    void toggleTask(const ScheduledTask& task);
    void executeTask(const ScheduledTask& task, bool catchUp);
    void checkDueTasks();

private:
    struct Outcome {
        bool success = false;
        std::string message;
    };
    TaskScheduler(platform::Runtime& runtime, platform::UserDefaults& defaults, Environment environment);
    void startScheduler();
    void loadTasks();
    void loadHistory();
    void boundLoadedTasks(std::vector<ScheduledTask>& loaded);
    void finishRun(const ScheduledTask& task, bool catchUp, platform::Date scheduled, platform::Date executed,
                   const Outcome& outcome);
    void addExecutionRecord(TaskExecutionRecord record);
    void sendNotification(const ScheduledTask& task, const std::string& message);
    // The stored bytes under `key`; empty when the value is no data; absent when none is stored.
    std::optional<std::string> storedList(const char* key);
    void keepCorruptCopy(const char* key);

    platform::Runtime& m_runtime;
    platform::UserDefaults& m_defaults;
    Environment m_environment;
    std::vector<Json> m_undecodableTasks;
    std::vector<Json> m_undecodableHistory;
    platform::WorkItem m_timer;
    platform::WorkItem m_firstCheck;
};

// The texts of a run.
inline constexpr const char* kControlUnavailableText =
    "特权帮助程序未连接，无法执行充电控制。请到 设置 → 其他 → 特权辅助工具 安装/连接";
inline constexpr const char* kUnsupportedOperationText = "此版本的 Voltaro 尚不支持该操作";
inline constexpr const char* kCatchUpPrefix = "补做：";
inline constexpr const char* kTaskLimitText = "定时任务已达上限（300 个），请先删除不再需要的任务。";
// When the engine declined without saying why.
inline constexpr const char* kCalibrationNotStartedText = "校准模式未能启动";
inline constexpr const char* kSailingNotStartedText = "航海模式未能开启";

}  // namespace voltaro::automation
