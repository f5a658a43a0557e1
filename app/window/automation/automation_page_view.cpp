/*
 * Keeps a page of widgets in step with an AutomationPageModel. Clicks on tabs, buttons and task
 * cards go to the model rather than to the widgets; its change reports gather as bits in
 * m_pendingChanges, and one posted refresh() re-reads the model, updates the list on show, lays
 * the content out and opens or closes the dialogs the model asks for. Tasks and history share one
 * scroll area, each through a LazyColumn whose callbacks read the model by index. The row heights
 * and m_cardsNow must be set before a column reloads, since those callbacks use them.
 */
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
#include <algorithm>
#include <utility>

#include "app/core/settings_manager.h"
#include "app/views/confirmation.h"
#include "app/views/ui_fonts.h"
#include "app/window/automation/automation_controls.h"
#include "app/window/automation/lazy_column.h"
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
    m_cardHeight = TaskCardView::heightFor(false, m_icons);
    m_cardWithNextRunHeight = TaskCardView::heightFor(true, m_icons);
    m_rowHeight = HistoryRowView::rowHeight(m_icons);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* lists = new QVBoxLayout(m_content);
    lists->setContentsMargins(0, 0, 0, 0);
    lists->setSpacing(0);
    lists->addWidget(buildTaskList(), 1);
    lists->addWidget(buildHistoryList(), 1);
    m_scroll->setWidget(m_content);

    // The model reports inside a card's or a dialog's own click: update after it returns, once
    // for everything reported meanwhile.
    QPointer<AutomationView> self(this);
    // A non-zero m_pendingChanges means a refresh is already posted, so a tasks report followed by
    // a history report gives one post and one refresh carrying both bits. The posted closure holds
    // only the QPointer, as the view may be gone by the time it runs.
    m_model->setOnChange([this, self](PageChange change) {
        const bool posted = m_pendingChanges != 0;
        m_pendingChanges |= static_cast<unsigned>(change);
        if (posted) return;
        m_runtime.main().post([self] {
            if (!self) return;
            // The bits are cleared before the refresh, so a change reported while it runs posts
            // another one instead of being lost.
            const unsigned changes = std::exchange(self->m_pendingChanges, 0u);
            self->refresh(changes);
        });
    });
    // m_shownTab is still empty here and so differs from any selected tab, which sends this first
    // refresh through showTab() to fill the list.
    refresh(kAllPageChanges);
}

AutomationView::~AutomationView() {
    // The callback is dropped first, so the model no longer reaches this view while it comes
    // apart. The dialogs go next, while m_model still exists, because their callbacks call into
    // it. Either pointer may be null, which delete accepts.
    m_model->setOnChange(nullptr);
    delete m_editor;
    delete m_confirmation;
}

// Clicks here leave the widgets alone: the tab highlight and the enabled states change later, when
// the model's report reaches updateTabBar(). m_tabs is filled in the order of kAllAutomationTabs,
// which updateTabBar() relies on to match buttons with tabs by index.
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
    // popup() returns at once, unlike exec(), so no nested event loop runs here. The point (0,
    // height) is the button's lower left corner, so the menu opens just under it.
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
    // Past the list's bound nothing more is added; the notice above the cards says why.
    m_presets->setEnabled(m_scheduler.canAddTask());
    m_newTask->setEnabled(m_scheduler.canAddTask());
    m_deleteAll->setLabelTint(Tint::red);
}

// The bits only decide whether the shown list is read again. A change to the other tab's list is
// not applied here: with the history showing, a tasks report leaves the cards as they are, and
// showTab() reads them when that tab is selected. The tab bar, layout and dialogs are brought up
// to date each time, the layout after the lists because their heights feed it.
void AutomationView::refresh(unsigned changes) {
    auto has = [changes](PageChange c) { return (changes & static_cast<unsigned>(c)) != 0; };
    updateTabBar();
    if (m_shownTab != m_model->selectedTab()) {
        showTab();
    } else if (m_model->selectedTab() == AutomationTab::tasks) {
        if (has(PageChange::tasks) || has(PageChange::minute)) updateTaskList();
    } else if (has(PageChange::history)) {
        updateHistoryList();
    }
    layOutContent();
    syncDialogs();
}

// The list's height changes with its items: lay the content out now, so the scroll range (and
// the rows the columns place from it) follow at once rather than at the next layout pass.
void AutomationView::layOutContent() {
    m_content->layout()->invalidate();
    m_content->layout()->activate();
    const int width = m_scroll->viewport()->width();
    const int height =
        m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->minimumSizeHint().height();
    // The position is read before the resize, which may move the bar, and put back once the range
    // is set; setValue() clamps it. With a viewport of 600 and content shrinking from 900 to 700,
    // the range's end goes from 300 to 100, and a position of 250 ends at 100.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The content is at least as high as the viewport, which gives an empty state room to centre
    // itself; the scroll range is then 0.
    m_content->resize(width, std::max(height, m_scroll->viewport()->height()));
    m_scroll->verticalScrollBar()->setRange(0, std::max(0, m_content->height() - m_scroll->viewport()->height()));
    m_scroll->verticalScrollBar()->setValue(scrolled);
    // The tab's list may have moved inside the content (the other tab's went away above it).
    m_cards->viewMoved();
    m_rows->viewMoved();
}

void AutomationView::showTab() {
    m_shownTab = m_model->selectedTab();
    const bool tasks = m_shownTab == AutomationTab::tasks;
    m_historyList->setVisible(!tasks);
    m_taskList->setVisible(tasks);
    // Another tab starts at the top.
    m_scroll->verticalScrollBar()->setValue(0);
    if (tasks) {
        updateTaskList();
    } else {
        updateHistoryList();
    }
}

void AutomationView::updateTaskList() {
    const bool empty = m_model->tasks().empty();
    m_noTasks->setVisible(empty);
    m_cards->setVisible(!empty);
    m_taskLimit->setVisible(!m_scheduler.canAddTask());
    // One moment is fixed for the whole pass before reload(). The height, make and update
    // callbacks all read it, so the space kept for a card and the next-run line shown on it are
    // decided for the same time; asking the clock in each callback could let them disagree.
    m_cardsNow = m_model->now();
    m_cards->reload();
}

void AutomationView::updateHistoryList() {
    const bool empty = m_model->history().empty();
    m_noHistory->setVisible(empty);
    // No clear button at all while there is nothing to clear.
    if (empty) {
        // Deleting the header also takes it out of the layout. The pointer is cleared so that the
        // next non-empty history builds a new one.
        delete m_historyHeader;
        m_historyHeader = nullptr;
    } else if (!m_historyHeader) {
        m_historyHeader = buildHistoryHeader();
        static_cast<QVBoxLayout*>(m_historyList->layout())->insertWidget(0, m_historyHeader);
    }
    m_rows->setVisible(!empty);
    m_rows->reload();
}

// isHidden() reports a widget's own state and not that of its parents, so cards are returned even
// while the page itself is off screen. With the other tab selected or no tasks the result is
// empty. The cast holds because this column's make callback creates nothing but TaskCardView.
std::vector<TaskCardView*> AutomationView::taskCards() const {
    std::vector<TaskCardView*> cards;
    if (m_taskList->isHidden() || m_cards->isHidden()) return cards;
    for (QWidget* row : m_cards->builtRows()) cards.push_back(static_cast<TaskCardView*>(row));
    return cards;
}

std::vector<HistoryRowView*> AutomationView::historyRows() const {
    std::vector<HistoryRowView*> rows;
    if (m_historyList->isHidden() || m_rows->isHidden()) return rows;
    for (QWidget* row : m_rows->builtRows()) rows.push_back(static_cast<HistoryRowView*>(row));
    return rows;
}

QWidget* AutomationView::buildTaskList() {
    m_taskList = new QWidget;
    m_taskList->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_taskList);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* catchUp = new QWidget(m_taskList);
    auto* catchUpBox = new QVBoxLayout(catchUp);
    catchUpBox->setContentsMargins(20, 12, 20, 0);
    catchUpBox->addWidget(buildCatchUpCard(catchUp));
    column->addWidget(catchUp);
    m_taskLimit = makeLabel(voltaro::automation::kTaskLimitText, 12, QFont::Medium, Tint::orange, m_taskList);
    m_taskLimit->setWordWrap(true);
    m_taskLimit->setContentsMargins(20, 12, 20, 0);
    m_taskLimit->hide();
    column->addWidget(m_taskLimit);

    LazyColumn::Source source;
    source.count = [this] { return m_model->tasks().size(); };
    source.key = [this](std::size_t i) { return m_model->tasks()[i].id.text(); };
    // Worked out from the task and m_cardsNow alone, since the column needs heights for rows that
    // have no widget.
    source.height = [this](std::size_t i) {
        return hasNextRunLine(m_model->tasks()[i], m_cardsNow) ? m_cardWithNextRunHeight : m_cardHeight;
    };
    source.make = [this](std::size_t i, QWidget* parent) -> QWidget* {
        TaskCardActions actions{
            .onToggle = [this](const ScheduledTask& task) { m_model->toggleTask(task); },
            .onEdit = [this](const ScheduledTask& task) { m_model->editTask(task); },
            .onDelete = [this](const ScheduledTask& task) { m_model->deleteTask(task); },
            .onRunNow = [this](const ScheduledTask& task) { m_model->runTaskNow(task); },
        };
        return new TaskCardView(m_model->tasks()[i], m_cardsNow, std::move(actions), m_icons, parent);
    };
    source.update = [this](QWidget* row, std::size_t i) {
        static_cast<TaskCardView*>(row)->setTask(m_model->tasks()[i], m_cardsNow);
    };
    // m_scroll must exist by now, because the column connects to its scroll bar on construction.
    m_cards = new LazyColumn(*m_scroll, 8, QMargins(20, 20, 20, 20), std::move(source), m_taskList);
    column->addWidget(m_cards);
    m_noTasks = buildEmptyState(m_taskList, "timer", texts::kNoTasks, texts::kNoTasksHint, true);
    column->addWidget(m_noTasks, 1);
    column->addStretch(0);
    return m_taskList;
}

QWidget* AutomationView::buildCatchUpCard(QWidget* parent) {
    auto* card = new RoundedPanel(10, 1.0, parent);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    auto* toggle = new ToggleRow(texts::kCatchUpTitle, texts::kCatchUpSubtitle, card);
    // The toggle is bound straight to the model's setting, so no click handler is connected and
    // updateTaskList() leaves it alone.
    toggle->bind(m_model->catchUpSetting());
    m_catchUp = toggle;
    box->addWidget(toggle);
    auto* note = makeLabel(texts::kCatchUpNote, 10, QFont::Normal, Tint::secondary, card);
    note->setWordWrap(true);
    box->addWidget(note);
    return card;
}

// The stretches at both ends centre the group vertically in whatever height the layout gives it.
// The button is optional because only the task list has something to create.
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
    // Added without an alignment, so the label takes the full width and has room to wrap; the
    // label centres its own text.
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

// Called each time the history goes from empty to filled, so the button is connected here rather
// than once in the constructor. The click only makes a request; syncDialogs() shows the question
// once the model's flag is set.
QWidget* AutomationView::buildHistoryHeader() {
    auto* header = new QWidget(m_historyList);
    auto* clearRow = new QHBoxLayout(header);
    clearRow->setContentsMargins(20, 12, 20, 0);
    clearRow->addStretch(1);
    auto* clear =
        new PageButton(m_icons, texts::kClearHistory, "trash", ButtonLook::plain, ButtonSize::regular, header);
    clear->setObjectName("clearHistory");
    clear->setLabelTint(Tint::red);
    connect(clear, &QAbstractButton::clicked, this, [this] { m_model->requestClearHistory(); });
    clearRow->addWidget(clear);
    return header;
}

QWidget* AutomationView::buildHistoryList() {
    m_historyList = new QWidget;
    m_historyList->setAutoFillBackground(false);
    m_historyList->hide();
    auto* column = new QVBoxLayout(m_historyList);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    LazyColumn::Source source;
    source.count = [this] { return m_model->history().size(); };
    source.key = [this](std::size_t i) { return m_model->history()[i].id.text(); };
    source.height = [this](std::size_t) { return m_rowHeight; };
    source.make = [this](std::size_t i, QWidget* parent) -> QWidget* {
        return new HistoryRowView(m_model->history()[i], m_icons, parent);
    };
    source.update = [this](QWidget* row, std::size_t i) {
        static_cast<HistoryRowView*>(row)->setRecord(m_model->history()[i]);
    };
    m_rows = new LazyColumn(*m_scroll, 6, QMargins(20, 20, 20, 20), std::move(source), m_historyList);
    column->addWidget(m_rows);
    m_noHistory = buildEmptyState(m_historyList, "clock", texts::kNoHistory, texts::kNoHistoryHint, false);
    column->addWidget(m_noHistory, 1);
    column->addStretch(0);
    return m_historyList;
}

QMessageBox* AutomationView::confirmation() const {
    return m_confirmation;
}
TaskEditorView* AutomationView::editor() const {
    return m_editor;
}

// Opens the box without waiting for the answer. The answer comes later through the lambda, which
// holds copies of both callbacks because the parameters are gone by then.
void AutomationView::askConfirmation(const Confirmation& confirmation, std::function<void()> confirmed,
                                     std::function<void()> cancelled) {
    views::OpenConfirmation open = views::openConfirmation(
        *this, {confirmation.title, confirmation.message, confirmation.destructiveButton, confirmation.cancelButton},
        views::ConfirmationAction::destructive, [confirmed, cancelled](bool yes) { yes ? confirmed() : cancelled(); });
    // The box deletes itself once closed, and m_confirmation, being a QPointer, turns null with
    // it, which lets syncDialogs() open another question later.
    open.box->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation = open.box;
}

// Compares what the model wants with what is open and acts only on a difference, so repeated
// refreshes neither stack dialogs nor reset an open one.
void AutomationView::syncDialogs() {
    if (m_model->showingAddTask() && !m_editor) {
        m_editor = new TaskEditorView(
            m_runtime, m_scheduler, m_model->editingTask(), [this] { m_model->dismissEditor(); }, m_icons, this);
        m_editor->open();
    } else if (!m_model->showingAddTask() && m_editor) {
        TaskEditorView* editor = m_editor;
        // The member is cleared before hide(), so anything that hiding sets off already finds no
        // editor. Deletion waits for the event loop, as the editor's own code may still be on the
        // stack.
        m_editor = nullptr;
        editor->hide();
        editor->deleteLater();
    }
    const bool asking = m_model->showClearAllConfirmation() || m_model->showClearHistoryConfirmation();
    if (asking && !m_confirmation) {
        // Only one box is held at a time; if both flags are set, the delete-all question is the
        // one asked.
        if (m_model->showClearAllConfirmation())
            askConfirmation(
                kDeleteAllConfirmation, [this] { m_model->confirmDeleteAll(); },
                [this] { m_model->cancelDeleteAll(); });
        else
            askConfirmation(
                kClearHistoryConfirmation, [this] { m_model->confirmClearHistory(); },
                [this] { m_model->cancelClearHistory(); });
    } else if (!asking && m_confirmation) {
        // Reached when the model's flag has dropped while the box still exists. WA_DeleteOnClose
        // may have scheduled its deletion already; a second deleteLater() does no harm.
        QMessageBox* box = m_confirmation;
        m_confirmation = nullptr;
        box->hide();
        box->deleteLater();
    }
}

void AutomationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->pageShown();
    // A minute may have passed while hidden.
    refresh(static_cast<unsigned>(PageChange::minute) | static_cast<unsigned>(PageChange::page));
}

// Pairs with pageShown() in showEvent(). The change callback stays set, so reports made while the
// page is hidden still refresh the widgets.
void AutomationView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->pageHidden();
}

}  // namespace voltaro::window::automation
