#include "app/window/automation/automation_page_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/core/settings_manager.h"
#include "app/views/confirmation.h"
#include "app/views/ui_fonts.h"
#include "app/window/automation/automation_controls.h"
#include "app/window/automation/task_card_view.h"
#include "app/window/automation/task_editor_view.h"
#include "app/window/widgets/toggle_row.h"
#include "app/window/widgets/window_palette.h"
#include "platform/runtime.h"

namespace voltaro::window::automation {

AutomationView::AutomationView(platform::Runtime& runtime, TaskScheduler& taskScheduler,
                               core::SettingsManager& settingsManager, const platform::qt::IconProvider& icons,
                               QWidget* parent)
    : QWidget(parent),
      m_runtime(runtime),
      m_scheduler(taskScheduler),
      m_icons(icons),
      m_model(std::make_unique<AutomationPageModel>(runtime, taskScheduler, settingsManager.autoCatchUpMissedTasks)) {
    setWindowTitle(kAutomationTitle);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    buildTabBar(root);
    root->addWidget(makeDivider(this));
    m_scroll = makePageScroll(this);
    root->addWidget(m_scroll, 1);

    // The model reports inside a card's or a dialog's own click: rebuild after it returns.
    QPointer<AutomationView> self(this);
    m_model->setOnChange([this, self] {
        if (m_rebuildPending) return;
        m_rebuildPending = true;
        m_runtime.main().post([self] {
            if (!self) return;
            self->m_rebuildPending = false;
            self->rebuild();
        });
    });
    rebuild();
}

AutomationView::~AutomationView() {
    m_model->setOnChange(nullptr);
    delete m_editor;
    delete m_confirmation;
}

void AutomationView::buildTabBar(QVBoxLayout* root) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 8, 0, 0);
    bar->setSpacing(0);
    for (auto tab : kAllAutomationTabs) {
        auto* button = new TabButton(QString::fromUtf8(tabText(tab).data(), int(tabText(tab).size())), this);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { m_model->selectTab(tab); });
        m_tabs.push_back(button);
        bar->addWidget(button, 0, Qt::AlignBottom);
    }
    bar->addStretch(1);

    m_taskActions = new QWidget(this);
    auto* actions = new QHBoxLayout(m_taskActions);
    actions->setContentsMargins(0, 0, 20, 0);
    actions->setSpacing(10);
    m_presets = new PageButton(m_icons, texts::kPresets, "doc.on.doc", ButtonLook::bordered, ButtonSize::regular,
                               m_taskActions);
    m_presetsMenu = new QMenu(m_presets);
    const auto& presets = TaskTemplate::presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        m_presetsMenu->addAction(QString::fromStdString(presets[i].name), this,
                                 [this, i] { m_model->choosePreset(i); });
    }
    connect(m_presets, &QAbstractButton::clicked, this,
            [this] { m_presetsMenu->popup(m_presets->mapToGlobal(QPoint(0, m_presets->height()))); });
    actions->addWidget(m_presets);

    m_deleteAll =
        new PageButton(m_icons, texts::kDeleteAll, "trash", ButtonLook::plain, ButtonSize::regular, m_taskActions);
    connect(m_deleteAll, &QAbstractButton::clicked, this, [this] { m_model->requestDeleteAll(); });
    actions->addWidget(m_deleteAll);

    m_newTask = new PageButton(m_icons, texts::kNewTask, "plus.circle.fill", ButtonLook::prominent, ButtonSize::small,
                               m_taskActions);
    m_newTask->setSymbolSize(16);
    connect(m_newTask, &QAbstractButton::clicked, this, [this] { m_model->openNewTask(); });
    actions->addWidget(m_newTask);
    bar->addWidget(m_taskActions, 0, Qt::AlignVCenter);
    root->addLayout(bar);
}

void AutomationView::updateTabBar() {
    for (std::size_t i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setSelected(kAllAutomationTabs[i] == m_model->selectedTab());
    m_taskActions->setVisible(m_model->showsTaskActions());
    m_deleteAll->setEnabled(m_model->deleteAllEnabled());
    m_deleteAll->setLabelTint(Tint::red);
}

void AutomationView::rebuild() {
    updateTabBar();
    m_cards.clear();
    m_rows.clear();
    m_catchUp = nullptr;
    const bool sameTab = m_builtTab == m_model->selectedTab();
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_builtTab = m_model->selectedTab();
    QWidget* content = m_builtTab == AutomationTab::tasks ? buildTaskList() : buildHistoryList();
    m_scroll->setWidget(content);  // deletes the previous list
    if (sameTab) {
        // A refresh of the same list keeps the place the user scrolled to: lay the new list
        // out at once so the range is there to restore into.
        const int width = m_scroll->viewport()->width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        content->resize(width, std::max(height, m_scroll->viewport()->height()));
        m_scroll->verticalScrollBar()->setRange(0, std::max(0, content->height() - m_scroll->viewport()->height()));
        m_scroll->verticalScrollBar()->setValue(scrolled);
    }
    syncDialogs();
}

QWidget* AutomationView::buildTaskList() {
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* catchUp = new QWidget(list);
    auto* catchUpBox = new QVBoxLayout(catchUp);
    catchUpBox->setContentsMargins(20, 12, 20, 0);
    catchUpBox->addWidget(buildCatchUpCard(catchUp));
    column->addWidget(catchUp);

    const auto& tasks = m_model->tasks();
    if (tasks.empty()) {
        column->addWidget(buildEmptyState(list, "timer", texts::kNoTasks, texts::kNoTasksHint, true), 1);
        return list;
    }
    auto* cards = new QWidget(list);
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    cardColumn->setSpacing(8);
    const Date now = m_model->now();
    for (const auto& task : tasks) {
        TaskCardActions actions{
            .onToggle = [this, task] { m_model->toggleTask(task); },
            .onEdit = [this, task] { m_model->editTask(task); },
            .onDelete = [this, task] { m_model->deleteTask(task); },
            .onRunNow = [this, task] { m_model->runTaskNow(task); },
        };
        m_cards.push_back(new TaskCardView(task, now, std::move(actions), m_icons, cards));
        cardColumn->addWidget(m_cards.back());
    }
    column->addWidget(cards);
    column->addStretch(1);
    return list;
}

QWidget* AutomationView::buildCatchUpCard(QWidget* parent) {
    auto* card = new RoundedPanel(10, 1.0, parent);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    auto* toggle = new ToggleRow(texts::kCatchUpTitle, texts::kCatchUpSubtitle, card);
    toggle->bind(m_model->catchUpSetting());
    m_catchUp = toggle;
    box->addWidget(toggle);
    auto* note = makeLabel(texts::kCatchUpNote, 10, QFont::Normal, Tint::secondary, card);
    note->setWordWrap(true);
    box->addWidget(note);
    return card;
}

QWidget* AutomationView::buildEmptyState(QWidget* parent, const char* symbol, const char* title, const char* hint,
                                         bool createButton) {
    auto* empty = new QWidget(parent);
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addStretch(1);
    auto* icon = new SymbolView(m_icons, symbol, 48, QSize(56, 56), empty);
    icon->setTint(Tint::secondary);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* titleLabel = makeLabel(title, 15, QFont::Normal, Tint::secondary, empty);
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* hintLabel = makeLabel(hint, 11, QFont::Normal, Tint::secondary, empty);
    hintLabel->setAlignment(Qt::AlignHCenter);
    hintLabel->setWordWrap(true);
    column->addWidget(hintLabel);
    if (createButton) {
        auto* create =
            new PageButton(m_icons, texts::kCreateTask, QString(), ButtonLook::prominent, ButtonSize::large, empty);
        create->setObjectName("createTask");
        connect(create, &QAbstractButton::clicked, this, [this] { m_model->openNewTask(); });
        column->addWidget(create, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return empty;
}

QWidget* AutomationView::buildHistoryList() {
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto& history = m_model->history();
    if (history.empty()) {
        column->addWidget(buildEmptyState(list, "clock", texts::kNoHistory, texts::kNoHistoryHint, false), 1);
        return list;
    }
    auto* clearRow = new QHBoxLayout;
    clearRow->setContentsMargins(20, 12, 20, 0);
    clearRow->addStretch(1);
    auto* clear = new PageButton(m_icons, texts::kClearHistory, "trash", ButtonLook::plain, ButtonSize::regular, list);
    clear->setObjectName("clearHistory");
    clear->setLabelTint(Tint::red);
    connect(clear, &QAbstractButton::clicked, this, [this] { m_model->requestClearHistory(); });
    clearRow->addWidget(clear);
    column->addLayout(clearRow);
    auto* rows = new QWidget(list);
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(20, 20, 20, 20);
    rowColumn->setSpacing(6);
    for (const auto& record : history) {
        m_rows.push_back(new HistoryRowView(record, m_icons, rows));
        rowColumn->addWidget(m_rows.back());
    }
    column->addWidget(rows);
    column->addStretch(1);
    return list;
}

QMessageBox* AutomationView::confirmation() const {
    return m_confirmation;
}
TaskEditorView* AutomationView::editor() const {
    return m_editor;
}

void AutomationView::askConfirmation(const Confirmation& confirmation, std::function<void()> confirmed,
                                     std::function<void()> cancelled) {
    views::OpenConfirmation open = views::openConfirmation(
        *this, {confirmation.title, confirmation.message, confirmation.destructiveButton, confirmation.cancelButton},
        views::ConfirmationAction::destructive, [confirmed, cancelled](bool yes) { yes ? confirmed() : cancelled(); });
    open.box->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation = open.box;
}

void AutomationView::syncDialogs() {
    if (m_model->showingAddTask() && !m_editor) {
        m_editor = new TaskEditorView(
            m_runtime, m_scheduler, m_model->editingTask(), [this] { m_model->dismissEditor(); }, m_icons, this);
        m_editor->open();
    } else if (!m_model->showingAddTask() && m_editor) {
        TaskEditorView* editor = m_editor;
        m_editor = nullptr;
        editor->hide();
        editor->deleteLater();
    }
    const bool asking = m_model->showClearAllConfirmation() || m_model->showClearHistoryConfirmation();
    if (asking && !m_confirmation) {
        if (m_model->showClearAllConfirmation())
            askConfirmation(
                kDeleteAllConfirmation, [this] { m_model->confirmDeleteAll(); },
                [this] { m_model->cancelDeleteAll(); });
        else
            askConfirmation(
                kClearHistoryConfirmation, [this] { m_model->confirmClearHistory(); },
                [this] { m_model->cancelClearHistory(); });
    } else if (!asking && m_confirmation) {
        QMessageBox* box = m_confirmation;
        m_confirmation = nullptr;
        box->hide();
        box->deleteLater();
    }
}

void AutomationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->pageShown();
    rebuild();
}

void AutomationView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->pageHidden();
}

}  // namespace voltaro::window::automation
