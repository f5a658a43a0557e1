#pragma once
// AutomationView: the page of the schedule section ("自动化"): the tab bar with the task
// actions, then the task list (catch-up card, one card per task or the empty state) or the
// run history, in a scroll area. It lays out an AutomationPageModel and rebuilds its list at
// every change the model reports; the editor is a window-modal TaskEditorView and both
// confirmations are non-blocking message boxes (open(), never exec()).
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/window/automation/automation_page_model.h"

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
    // The list as last built.
    const std::vector<TaskCardView*>& taskCards() const { return m_cards; }
    const std::vector<HistoryRowView*>& historyRows() const { return m_rows; }
    voltaro::window::ToggleRow* catchUpRow() const { return m_catchUp; }
    // The open confirmation or editor; null when none shows.
    QMessageBox* confirmation() const;
    TaskEditorView* editor() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTabBar(QVBoxLayout* root);
    void rebuild();
    QWidget* buildTaskList();
    QWidget* buildHistoryList();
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
    std::vector<TaskCardView*> m_cards;
    std::vector<HistoryRowView*> m_rows;
    voltaro::window::ToggleRow* m_catchUp = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QPointer<TaskEditorView> m_editor;
    bool m_rebuildPending = false;
    std::optional<AutomationTab> m_builtTab;
};

}  // namespace voltaro::window::automation
