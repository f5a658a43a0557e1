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

TaskCardView::TaskCardView(const ScheduledTask& task, Date now, TaskCardActions actions,
                           const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_task(task), m_actions(std::move(actions)) {
    const TaskCardRow row = makeTaskCardRow(task, now);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    m_badge = new SymbolView(icons, QString::fromStdString(row.iconName), 20, QSize(36, 36), this);
    m_badge->setTint(row.iconTint);
    m_badge->setBadge(row.badgeTint);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = makeLabel(QString::fromStdString(row.title), 14, QFont::Medium, row.titleTint, this);
    column->addWidget(m_title);
    auto* detail = new QHBoxLayout;
    detail->setSpacing(8);
    detail->addWidget(new SymbolView(icons, "clock", 10, QSize(10, 12), this));
    m_clock = makeLabel(QString::fromStdString(row.clockTime), 11, QFont::Normal, Tint::secondary, this);
    m_repeat = makeLabel(QString::fromStdString(row.repeatName), 11, QFont::Normal, Tint::secondary, this);
    detail->addWidget(m_clock);
    detail->addWidget(makeLabel(texts::kDetailSeparator, 11, QFont::Normal, Tint::secondary, this));
    detail->addWidget(m_repeat);
    detail->addStretch(1);
    for (int i = 0; i < detail->count(); ++i)
        if (auto* symbol = dynamic_cast<SymbolView*>(detail->itemAt(i)->widget())) symbol->setTint(Tint::secondary);
    column->addLayout(detail);
    if (row.nextRun) {
        m_nextRun = makeLabel(QString::fromStdString(*row.nextRun), 10, QFont::Normal, Tint::secondary, this);
        column->addWidget(m_nextRun);
    }
    layout->addLayout(column, 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(4);
    auto makeControl = [&](const char* symbol, const char* help, std::function<void()> action) {
        auto* button = new PageButton(icons, QString(), symbol, ButtonLook::plain, ButtonSize::regular, this);
        button->setSymbolSize(12);
        button->setFixedSize(28, 28);
        button->setToolTip(help);
        connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
            if (action) action();
        });
        controls->addWidget(button);
        return button;
    };
    m_runNow = makeControl("play.fill", texts::kRunNowHelp, m_actions.onRunNow);
    m_edit = makeControl("pencil", texts::kEditHelp, m_actions.onEdit);
    m_delete = makeControl("trash", texts::kDeleteHelp, m_actions.onDelete);
    m_delete->setLabelTint(Tint::red);
    m_switch = new views::SwitchToggle(views::SwitchSize::small, this);
    m_switch->setCheckedQuietly(row.switchOn);
    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        // The switch shows the task list, not the click: back to the task's state at once.
        const QSignalBlocker blocker(m_switch);
        m_switch->setCheckedQuietly(m_task.isEnabled);
        if (m_actions.onToggle) m_actions.onToggle();
    });
    controls->addWidget(m_switch, 0, Qt::AlignVCenter);
    layout->addLayout(controls);
}

void TaskCardView::paintEvent(QPaintEvent*) {
    paintRoundedFill(*this, 10, 1.0);
}

HistoryRowView::HistoryRowView(const TaskExecutionRecord& record, const platform::qt::IconProvider& icons,
                               QWidget* parent)
    : QWidget(parent) {
    const HistoryRow row = makeHistoryRow(record);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    m_badge = new SymbolView(icons, QString::fromStdString(row.iconName), 14, QSize(28, 28), this);
    m_badge->setTint(row.tint);
    m_badge->setBadge(row.tint);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    m_name = makeLabel(QString::fromStdString(row.taskName), 12, QFont::Medium, std::nullopt, this);
    m_message = makeLabel(QString::fromStdString(row.message), 10, QFont::Normal, Tint::secondary, this);
    left->addWidget(m_name);
    left->addWidget(m_message);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    m_time = makeLabel(QString::fromStdString(row.time), 11, QFont::Normal, Tint::secondary, this);
    m_outcome = makeLabel(QString::fromStdString(row.outcome), 10, QFont::Normal, row.tint, this);
    m_time->setAlignment(Qt::AlignRight);
    m_outcome->setAlignment(Qt::AlignRight);
    right->addWidget(m_time, 0, Qt::AlignRight);
    right->addWidget(m_outcome, 0, Qt::AlignRight);
    layout->addLayout(right);
}

void HistoryRowView::paintEvent(QPaintEvent*) {
    paintRoundedFill(*this, 8, 0.5);
}

}  // namespace voltaro::window::automation
