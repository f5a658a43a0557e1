#pragma once
// TaskCardView and HistoryRowView: one task of the automation page (action badge, title, time
// and repeat, next run; run-now, edit, delete and its switch) and one run of the history
// (badge, name and message, time and outcome). Both only show their row model; the card's
// controls call the page's closures, and its switch never latches: a click calls onToggle and
// the switch goes back to the task's state until the page builds the card with the new task.
#include <QWidget>
#include <functional>

#include "app/window/automation/task_rows.h"

class QLabel;

namespace platform::qt {
class IconProvider;
}
namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window::automation {

class PageButton;
class SymbolView;

// Each is called with the task the card shows at the moment of the click.
struct TaskCardActions {
    std::function<void(const ScheduledTask&)> onToggle;
    std::function<void(const ScheduledTask&)> onEdit;
    std::function<void(const ScheduledTask&)> onDelete;
    std::function<void(const ScheduledTask&)> onRunNow;
};

class TaskCardView : public QWidget {
public:
    TaskCardView(const ScheduledTask& task, Date now, TaskCardActions actions, const platform::qt::IconProvider& icons,
                 QWidget* parent = nullptr);

    // Shows another task, or the same one changed, in place; texts that did not change stay.
    void setTask(const ScheduledTask& task, Date now);
    const ScheduledTask& task() const { return m_task; }
    // The card's height for a task with or without a next-run line (the list's row heights).
    static int heightFor(bool withNextRun, const platform::qt::IconProvider& icons);
    SymbolView* badge() const { return m_badge; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* clockLabel() const { return m_clock; }
    QLabel* repeatLabel() const { return m_repeat; }
    // Null without a next run.
    QLabel* nextRunLabel() const;
    PageButton* runNowButton() const { return m_runNow; }
    PageButton* editButton() const { return m_edit; }
    PageButton* deleteButton() const { return m_delete; }
    views::SwitchToggle* enableSwitch() const { return m_switch; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScheduledTask m_task;
    TaskCardActions m_actions;
    SymbolView* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_clock = nullptr;
    QLabel* m_repeat = nullptr;
    QLabel* m_nextRun = nullptr;
    PageButton* m_runNow = nullptr;
    PageButton* m_edit = nullptr;
    PageButton* m_delete = nullptr;
    views::SwitchToggle* m_switch = nullptr;
};

class HistoryRowView : public QWidget {
public:
    HistoryRowView(const TaskExecutionRecord& record, const platform::qt::IconProvider& icons,
                   QWidget* parent = nullptr);
    void setRecord(const TaskExecutionRecord& record);
    static int rowHeight(const platform::qt::IconProvider& icons);

    SymbolView* badge() const { return m_badge; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* outcomeLabel() const { return m_outcome; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolView* m_badge = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_outcome = nullptr;
};

}  // namespace voltaro::window::automation
