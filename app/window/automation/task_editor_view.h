#pragma once
// TaskEditorView: the 400 × 600 sheet in which a task is created or edited, drawn from its
// TaskEditorModel: title bar with the close symbol, then name, action rows, the value slider
// (for the two actions that take a value), the time of day, repeat rows and the enable switch,
// and the bar of "取消" and "创建"/"保存". It is window-modal over the automation page; closing
// it any way but the save button changes nothing.
#include <QDialog>
#include <memory>
#include <vector>

#include "app/window/automation/task_editor_model.h"

class QLabel;
class QLineEdit;
class QSlider;
class QTimeEdit;
class QVBoxLayout;

namespace platform {
class Runtime;
}
namespace platform::qt {
class IconProvider;
}
namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window::automation {

class PageButton;

// A row of the action or repeat list: an optional symbol, the text and, while selected, the
// checkmark, on a rounded fill (the accent at 10 % when selected).
class ChoiceRow : public QWidget {
public:
    ChoiceRow(const platform::qt::IconProvider& icons, QString symbol, QString text, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    std::function<void()> onChoose;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    QString m_symbol;
    QString m_text;
    bool m_selected = false;
};

class TaskEditorView : public QDialog {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 600;

    TaskEditorView(platform::Runtime& runtime, TaskScheduler& scheduler, std::optional<ScheduledTask> editingTask,
                   std::function<void()> onDismiss, const platform::qt::IconProvider& icons, QWidget* parent = nullptr);

    TaskEditorModel& model() { return m_model; }
    QLabel* titleLabel() const { return m_title; }
    PageButton* closeButton() const { return m_close; }
    QLineEdit* nameField() const { return m_name; }
    const std::vector<ChoiceRow*>& actionRows() const { return m_actionRows; }
    const std::vector<ChoiceRow*>& repeatRows() const { return m_repeatRows; }
    QWidget* valueSection() const { return m_valueSection; }
    QLabel* valueLabel() const { return m_valueLabel; }
    QLabel* valueText() const { return m_valueText; }
    QSlider* slider() const { return m_slider; }
    QTimeEdit* timePicker() const { return m_time; }
    views::SwitchToggle* enableSwitch() const { return m_enable; }
    PageButton* cancelButton() const { return m_cancel; }
    PageButton* saveButton() const { return m_save; }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the window's close are the close symbol.
    void reject() override;

private:
    void build(const platform::qt::IconProvider& icons);
    QWidget* section(const char* label, int spacing, QWidget* content);
    // Shows the model's values on every control, without their change signals.
    void refresh();

    platform::Runtime& m_runtime;
    TaskEditorModel m_model;
    bool m_loaded = false;
    bool m_closing = false;
    QLabel* m_title = nullptr;
    PageButton* m_close = nullptr;
    QLineEdit* m_name = nullptr;
    std::vector<ChoiceRow*> m_actionRows;
    std::vector<ChoiceRow*> m_repeatRows;
    QWidget* m_valueSection = nullptr;
    QLabel* m_valueLabel = nullptr;
    QLabel* m_valueText = nullptr;
    QSlider* m_slider = nullptr;
    QTimeEdit* m_time = nullptr;
    views::SwitchToggle* m_enable = nullptr;
    PageButton* m_cancel = nullptr;
    PageButton* m_save = nullptr;
};

}  // namespace voltaro::window::automation
