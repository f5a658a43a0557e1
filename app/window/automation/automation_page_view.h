#pragma once
// AutomationView: the page of the schedule section ("自动化"): the tab bar with the task
// actions, then the task list (catch-up card, one card per task or the empty state) or the
// run history, in a scroll area. It lays out an AutomationPageModel. Both lists are built once
// and hold only the rows in view (LazyColumn): a change of the tasks or the history updates the
// rows in place, and the minute tick only the next-run lines; the editor is a window-modal
// TaskEditorView and both confirmations are non-blocking message boxes (open(), never exec()).
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/window/automation/automation_page_model.h"

class QLabel;
class QMenu;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class SettingsManager;
}
namespace voltaro::window {
class ToggleRow;
}

namespace voltaro::window::automation {

class LazyColumn;
class PageButton;
class TabButton;
class TaskCardView;
class HistoryRowView;
class TaskEditorView;

class AutomationView : public QWidget {
public:
    AutomationView(platform::Runtime& runtime, TaskScheduler& taskScheduler, core::SettingsManager& settingsManager,
                   const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    ~AutomationView() override;

    AutomationPageModel& model() { return *m_model; }

    const std::vector<TabButton*>& tabButtons() const { return m_tabs; }
    PageButton* presetsButton() const { return m_presets; }
    QMenu* presetsMenu() const { return m_presetsMenu; }
    PageButton* deleteAllButton() const { return m_deleteAll; }
    PageButton* newTaskButton() const { return m_newTask; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The rows built now (those in view), top to bottom.
    std::vector<TaskCardView*> taskCards() const;
    std::vector<HistoryRowView*> historyRows() const;
    // Shown past the task list's bound, where "新建任务" and the presets stop adding.
    QLabel* taskLimitNotice() const { return m_taskLimit; }
    voltaro::window::ToggleRow* catchUpRow() const { return m_catchUp; }
    // The open confirmation or editor; null when none shows.
    QMessageBox* confirmation() const;
    TaskEditorView* editor() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTabBar(QVBoxLayout* root);
    void refresh(unsigned changes);
    QWidget* buildTaskList();
    QWidget* buildHistoryList();
    QWidget* buildHistoryHeader();
    void showTab();
    void layOutContent();
    void updateTaskList();
    void updateHistoryList();
    QWidget* buildCatchUpCard(QWidget* parent);
    QWidget* buildEmptyState(QWidget* parent, const char* symbol, const char* title, const char* hint,
                             bool createButton);
    void updateTabBar();
    void syncDialogs();
    void askConfirmation(const Confirmation& confirmation, std::function<void()> confirmed,
                         std::function<void()> cancelled);

    platform::Runtime& m_runtime;
    TaskScheduler& m_scheduler;
    const platform::qt::IconProvider& m_icons;
    std::unique_ptr<AutomationPageModel> m_model;
    std::vector<TabButton*> m_tabs;
    QWidget* m_taskActions = nullptr;
    PageButton* m_presets = nullptr;
    QMenu* m_presetsMenu = nullptr;
    PageButton* m_deleteAll = nullptr;
    PageButton* m_newTask = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;  // the scroll area's widget: both lists, one shown
    QWidget* m_taskList = nullptr;
    QWidget* m_historyList = nullptr;
    LazyColumn* m_cards = nullptr;
    LazyColumn* m_rows = nullptr;
    QWidget* m_noTasks = nullptr;
    QWidget* m_historyHeader = nullptr;
    QWidget* m_noHistory = nullptr;
    QLabel* m_taskLimit = nullptr;
    voltaro::window::ToggleRow* m_catchUp = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QPointer<TaskEditorView> m_editor;
    unsigned m_pendingChanges = 0;
    std::optional<AutomationTab> m_shownTab;
    // Measured once: the rows' heights do not depend on their texts.
    int m_cardHeight = 0;
    int m_cardWithNextRunHeight = 0;
    int m_rowHeight = 0;
    Date m_cardsNow;  // the moment the task list was last read at
};

}  // namespace voltaro::window::automation
