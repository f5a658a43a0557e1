/*
 * Draws one scheduled task as a card and one past run as a row, each from a plain row value
 * computed out of the engine's record. The constructors lay out empty labels and badges, then call
 * setTask() or setRecord(), which are also the way to show different data in the same widget. The
 * card keeps a copy of its task, and each control hands that copy to a closure; nothing here
 * changes the task itself. Static helpers measure heights by building a throwaway widget, so the
 * numbers follow the real layout.
 */
#include "app/window/automation/task_card_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/views/switch_toggle.h"
#include "app/window/automation/automation_controls.h"

namespace voltaro::window::automation {

namespace {

// Scales the palette colour's own alpha instead of replacing it: a base of alpha 0.8 painted with
// opacity 0.5 comes out at 0.4. A translucent theme colour thus stays translucent at opacity 1.0.
void paintRoundedFill(QWidget& widget, double radius, double opacity) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = widget.palette().color(QPalette::Base);
    fill.setAlphaF(fill.alphaF() * opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

}  // namespace

namespace {

// Leaves a label alone when it already shows the text, so refreshing a card or row in place
// touches only the labels that differ.
void setTextIfChanged(QLabel* label, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (label->text() != value) label->setText(value);
}

}  // namespace

TaskCardView::TaskCardView(const ScheduledTask& task, Date now, TaskCardActions actions,
                           const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_task(task), m_actions(std::move(actions)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    m_badge = new SymbolView(icons, QString(), 20, QSize(36, 36), this);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = makeLabel(QString(), 14, QFont::Medium, Tint::primary, this);
    column->addWidget(m_title);
    auto* detail = new QHBoxLayout;
    detail->setSpacing(8);
    auto* clock = new SymbolView(icons, "clock", 10, QSize(10, 12), this);
    clock->setTint(Tint::secondary);
    detail->addWidget(clock);
    m_clock = makeLabel(QString(), 11, QFont::Normal, Tint::secondary, this);
    m_repeat = makeLabel(QString(), 11, QFont::Normal, Tint::secondary, this);
    detail->addWidget(m_clock);
    detail->addWidget(makeLabel(texts::kDetailSeparator, 11, QFont::Normal, Tint::secondary, this));
    detail->addWidget(m_repeat);
    detail->addStretch(1);
    column->addLayout(detail);
    m_nextRun = makeLabel(QString(), 10, QFont::Normal, Tint::secondary, this);
    column->addWidget(m_nextRun);
    layout->addLayout(column, 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(4);
    // The helper's reference captures are used only while the constructor runs. The click handler
    // outlives it, so it owns its copy of the action and reaches the task through this, which
    // makes it send whatever setTask() stored last. An empty action makes the click do nothing.
    auto makeControl = [&](const char* symbol, const char* help, std::function<void(const ScheduledTask&)> action) {
        auto* button = new PageButton(icons, QString(), symbol, ButtonLook::plain, ButtonSize::regular, this);
        button->setSymbolSize(12);
        button->setFixedSize(28, 28);
        button->setToolTip(help);
        connect(button, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
            if (action) action(m_task);
        });
        controls->addWidget(button);
        return button;
    };
    // These must read m_actions: the constructor's actions argument has already been moved from.
    m_runNow = makeControl("play.fill", texts::kRunNowHelp, m_actions.onRunNow);
    m_edit = makeControl("pencil", texts::kEditHelp, m_actions.onEdit);
    m_delete = makeControl("trash", texts::kDeleteHelp, m_actions.onDelete);
    m_delete->setLabelTint(Tint::red);
    m_switch = new views::SwitchToggle(views::SwitchSize::small, this);
    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        // The switch shows the task list, not the click: back to the task's state at once.
        const QSignalBlocker blocker(m_switch);
        // For an enabled task the click has just turned the switch off; this turns it on again,
        // and onToggle then receives the task with isEnabled still true. The callback has to work
        // out the new state itself.
        m_switch->setCheckedQuietly(m_task.isEnabled);
        if (m_actions.onToggle) m_actions.onToggle(m_task);
    });
    controls->addWidget(m_switch, 0, Qt::AlignVCenter);
    layout->addLayout(controls);
    // Needs all labels, the badge and the switch to exist, since it writes to each of them without
    // a null check.
    setTask(task, now);
}

// Stores the task before touching the widgets, so later clicks carry the new one. The time now is
// needed to work out the row, so the same task can give a different row at another moment.
void TaskCardView::setTask(const ScheduledTask& task, Date now) {
    m_task = task;
    const TaskCardRow row = makeTaskCardRow(task, now);
    m_badge->setSymbol(QString::fromStdString(row.iconName));
    m_badge->setTint(row.iconTint);
    m_badge->setBadge(row.badgeTint);
    setTextIfChanged(m_title, row.title);
    // The cast is unchecked: m_title has to be created as a TintedLabel, so replacing makeLabel()
    // with a bare QLabel in the constructor would break it.
    static_cast<TintedLabel*>(m_title)->setTint(row.titleTint);
    setTextIfChanged(m_clock, row.clockTime);
    setTextIfChanged(m_repeat, row.repeatName);
    // Without a next run the label keeps its former text and is only hidden. The layout gives a
    // hidden widget no space, so the card gets shorter.
    if (row.nextRun) setTextIfChanged(m_nextRun, *row.nextRun);
    m_nextRun->setHidden(!row.nextRun);
    if (m_switch->isChecked() != row.switchOn) m_switch->setCheckedQuietly(row.switchOn);
}

// Tests the hidden flag, not the text, because a hidden label may still hold the line of an
// earlier task.
QLabel* TaskCardView::nextRunLabel() const {
    return m_nextRun->isHidden() ? nullptr : m_nextRun;
}

// Measures a parentless card that is never shown. Setting the text and the hidden flag by hand
// after construction makes the height depend on withNextRun alone, whatever the row made from the
// sample task decided about its next run.
int TaskCardView::heightFor(bool withNextRun, const platform::qt::IconProvider& icons) {
    ScheduledTask sample;
    sample.isEnabled = withNextRun;
    sample.repeatType = voltaro::automation::TaskRepeatType::daily;
    TaskCardView card(sample, sample.time, {}, icons);
    card.m_nextRun->setText(texts::kNextRunPrefix);
    card.m_nextRun->setHidden(!withNextRun);
    return card.sizeHint().height();
}

void TaskCardView::paintEvent(QPaintEvent*) {
    paintRoundedFill(*this, 10, 1.0);
}

HistoryRowView::HistoryRowView(const TaskExecutionRecord& record, const platform::qt::IconProvider& icons,
                               QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    m_badge = new SymbolView(icons, QString(), 14, QSize(28, 28), this);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    m_name = makeLabel(QString(), 12, QFont::Medium, std::nullopt, this);
    m_message = makeLabel(QString(), 10, QFont::Normal, Tint::secondary, this);
    left->addWidget(m_name);
    left->addWidget(m_message);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    m_time = makeLabel(QString(), 11, QFont::Normal, Tint::secondary, this);
    // Green is just a starting tint; setRecord() replaces it before the constructor returns.
    m_outcome = makeLabel(QString(), 10, QFont::Normal, Tint::green, this);
    m_time->setAlignment(Qt::AlignRight);
    m_outcome->setAlignment(Qt::AlignRight);
    right->addWidget(m_time, 0, Qt::AlignRight);
    right->addWidget(m_outcome, 0, Qt::AlignRight);
    layout->addLayout(right);
    setRecord(record);
}

// One tint from the row colours the symbol, its badge and the outcome text, so the three always
// agree. The cast below relies on m_outcome having been created as a TintedLabel.
void HistoryRowView::setRecord(const TaskExecutionRecord& record) {
    const HistoryRow row = makeHistoryRow(record);
    m_badge->setSymbol(QString::fromStdString(row.iconName));
    m_badge->setTint(row.tint);
    m_badge->setBadge(row.tint);
    setTextIfChanged(m_name, row.taskName);
    setTextIfChanged(m_message, row.message);
    setTextIfChanged(m_time, row.time);
    setTextIfChanged(m_outcome, row.outcome);
    static_cast<TintedLabel*>(m_outcome)->setTint(row.tint);
}

// Builds a temporary row with short sample texts and takes its size hint, so a change to the
// margins or fonts above carries over to the list's row height.
int HistoryRowView::rowHeight(const platform::qt::IconProvider& icons) {
    TaskExecutionRecord sample;
    sample.taskName = sample.message = "样";
    return HistoryRowView(sample, icons).sizeHint().height();
}

void HistoryRowView::paintEvent(QPaintEvent*) {
    paintRoundedFill(*this, 8, 0.5);
}

}  // namespace voltaro::window::automation
