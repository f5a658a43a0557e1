#pragma once
// The task editor without a display: the form's six values, their initial state and the load of
// an edited task, the action choice with its two defaults, the slider's conversion, the time of
// day, and saving through the scheduler. The editor never runs a task.
//
// A one-off task is saved at the engine's one-off time (seconds zeroed; a time that is not after
// the moment of saving moves to the same clock time tomorrow), so it can neither be dead when
// saved nor run at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/automation/task_scheduler.h"

namespace voltaro::window::automation {

using voltaro::automation::Date;
using voltaro::automation::ScheduledTask;
using voltaro::automation::TaskActionType;
using voltaro::automation::TaskRepeatType;
using voltaro::automation::TaskScheduler;

namespace texts {
inline constexpr const char* kNewTaskTitle = "新建任务";
inline constexpr const char* kEditTaskTitle = "编辑任务";
inline constexpr const char* kCreateButton = "创建";
inline constexpr const char* kSaveButton = "保存";
inline constexpr const char* kCancelButton = "取消";
inline constexpr const char* kNameLabel = "任务名称";
inline constexpr const char* kNamePlaceholder = "输入任务名称（可选）";
inline constexpr const char* kActionLabel = "执行操作";
inline constexpr const char* kTimeLabel = "执行时间";
inline constexpr const char* kRepeatLabel = "重复周期";
inline constexpr const char* kEnableLabel = "启用此任务";
inline constexpr const char* kChargeLimitValueLabel = "充电限制";
inline constexpr const char* kDischargeValueLabel = "放电目标";
}  // namespace texts

class TaskEditorModel {
public:
    static constexpr double kSliderMinimum = 20;
    static constexpr double kSliderMaximum = 100;
    static constexpr double kSliderStep = 5;
    static constexpr std::int64_t kChargeLimitDefault = 80;
    static constexpr std::int64_t kDischargeDefault = 50;

    // `builtAt`: the moment the editor is built, the initial time.
    TaskEditorModel(TaskScheduler& scheduler, std::optional<ScheduledTask> editingTask, std::function<void()> onDismiss,
                    Date builtAt);

    // When the sheet shows: the edited task's values, set directly (no action choice).
    void load();

    bool isEditing() const { return m_editingTask.has_value(); }
    const char* title() const { return isEditing() ? texts::kEditTaskTitle : texts::kNewTaskTitle; }
    const char* saveLabel() const { return isEditing() ? texts::kSaveButton : texts::kCreateButton; }

    const std::string& taskName() const { return m_taskName; }
    TaskActionType actionType() const { return m_actionType; }
    std::int64_t actionValue() const { return m_actionValue; }
    Date selectedTime() const { return m_selectedTime; }
    TaskRepeatType repeatType() const { return m_repeatType; }
    bool isEnabled() const { return m_isEnabled; }

    void setTaskName(std::string name) { m_taskName = std::move(name); }
    // Sets the action; "设置充电限制" puts the value at 80 and "放电至" at 50, on every choice.
    void chooseAction(TaskActionType action);
    void chooseRepeat(TaskRepeatType repeat) { m_repeatType = repeat; }
    void setEnabled(bool on) { m_isEnabled = on; }

    // The value section: present for the two actions that read the value.
    bool showsValue() const;
    // "充电限制" or "放电目标"; empty without a value section.
    const char* valueLabel() const;
    // The value as "63%".
    std::string valueText() const;
    double sliderValue() const { return static_cast<double>(m_actionValue); }
    // The slider's write: truncated toward zero.
    void setSliderValue(double value);

    // Hours and minutes of the time picker; the date (and seconds) of the time stay.
    int hour() const;
    int minute() const;
    void setTimeOfDay(int hour, int minute);

    // Appends a new task and saves once, or updates the edited one; then onDismiss. `now`: the
    // moment of saving.
    void saveTask(Date now);
    // The close symbol and "取消".
    void cancel();

private:
    TaskScheduler& m_scheduler;
    std::optional<ScheduledTask> m_editingTask;
    std::function<void()> m_onDismiss;
    std::string m_taskName;
    TaskActionType m_actionType = TaskActionType::setChargeLimit;
    std::int64_t m_actionValue = kChargeLimitDefault;
    Date m_selectedTime;
    TaskRepeatType m_repeatType = TaskRepeatType::none;
    bool m_isEnabled = true;
};

}  // namespace voltaro::window::automation
