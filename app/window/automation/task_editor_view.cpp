/*
 * Shows the task form as a fixed-size modal dialog over a model that holds the actual values. User
 * input goes from a widget's signal into the model, and for choices and the slider refresh() then
 * redraws the form from it. refresh() itself must not trigger that input path, hence the signal
 * blockers. An edited task is loaded on the first show, so between construction and that moment
 * the fields hold defaults. Saving and dismissing share the m_closing flag, which lets just one of
 * them through.
 */
#include "app/window/automation/task_editor_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/automation/automation_controls.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"

namespace voltaro::window::automation {

namespace engine = voltaro::automation;

ChoiceRow::ChoiceRow(const platform::qt::IconProvider& icons, QString symbol, QString text, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_symbol(std::move(symbol)), m_text(std::move(text)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ChoiceRow::setSelected(bool selected) {
    m_selected = selected;
    update();
}

// The taller of text and symbol sets the height, plus 10 above and below. With a 16-high font, a
// row with a symbol is 17 + 20 = 37 high and one without is 36. The width is only a hint, as the
// row expands horizontally.
QSize ChoiceRow::sizeHint() const {
    const QFontMetricsF metrics(views::uiFont(13));
    const double content = std::max<double>(metrics.height(), m_symbol.isEmpty() ? 0 : 17);
    return QSize(200, int(std::ceil(content)) + 20);
}

void ChoiceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = m_selected ? accent : palette().color(QPalette::Base);
    // A selected row gets the accent at a flat 10 percent; an unselected one gets the base colour
    // at half of whatever alpha the palette gives it.
    fill.setAlphaF(m_selected ? 0.1 : fill.alphaF() * 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);

    const QColor secondary = secondaryLabel(palette());
    double x = 10;
    if (!m_symbol.isEmpty()) {
        // The symbol is centred in a column 24 wide, so texts line up however wide their symbols
        // are. A symbol 16 wide starts at 10 + 4 = 14 and the text at 44; without a symbol the
        // text starts at 10.
        const QSizeF size = m_icons.size(m_symbol, 14);
        m_icons.paint(painter, m_symbol,
                      QRectF(x + (24 - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()),
                      m_selected ? accent : secondary);
        x += 24 + 10;
    }
    painter.setFont(views::uiFont(13));
    painter.setPen(m_selected ? palette().color(QPalette::WindowText) : secondary);
    // The 30 on the right is kept free for the checkmark even when the row is not selected, so the
    // text area does not change with the selection.
    painter.drawText(QRectF(x, 0, width() - x - 30, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    if (m_selected) {
        const QSizeF size = m_icons.size("checkmark", 12);
        m_icons.paint(painter, "checkmark",
                      QRectF(width() - 10 - size.width(), (height() - size.height()) / 2, size.width(), size.height()),
                      accent);
    }
}

// Choosing happens on release inside the row, so dragging out before letting go cancels the click.
// A row without onChoose ignores it.
void ChoiceRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onChoose) onChoose();
}

// The wall clock is read here to preset the time of a new task; for an edited one, load() replaces
// it later.
TaskEditorView::TaskEditorView(platform::Runtime& runtime, TaskScheduler& scheduler,
                               std::optional<ScheduledTask> editingTask, std::function<void()> onDismiss,
                               const platform::qt::IconProvider& icons, QWidget* parent)
    : QDialog(parent),
      m_runtime(runtime),
      m_model(scheduler, std::move(editingTask), std::move(onDismiss), runtime.wallNow()) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    build(icons);
    setWindowTitle(m_model.title());
}

// The box has no parent until the caller adds it to a layout. Adding content to the column moves
// it from its earlier parent into the box, so the box owns it from then on.
QWidget* TaskEditorView::section(const char* label, int spacing, QWidget* content) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(makeLabel(label, 12, QFont::Medium, Tint::secondary, this));
    column->addWidget(content);
    return box;
}

void TaskEditorView::build(const platform::qt::IconProvider& icons) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(16, 16, 16, 16);
    m_title = makeLabel(m_model.title(), 13, QFont::DemiBold, std::nullopt, this);
    titleBar->addWidget(m_title);
    titleBar->addStretch(1);
    m_close = new PageButton(icons, QString(), "xmark.circle.fill", ButtonLook::plain, ButtonSize::regular, this);
    m_close->setSymbolSize(18);
    m_close->setLabelTint(Tint::secondary);
    connect(m_close, &QAbstractButton::clicked, this, [this] { reject(); });
    titleBar->addWidget(m_close);
    root->addLayout(titleBar);
    root->addWidget(makeDivider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    form->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(16, 16, 16, 16);
    sections->setSpacing(20);

    m_name = new QLineEdit(form);
    m_name->setPlaceholderText(texts::kNamePlaceholder);
    m_name->setFont(views::uiFont(13));
    // textEdited fires for typing but not for setText(), so the name written by refresh() does not
    // come back to the model as an edit.
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setTaskName(text.toStdString()); });
    sections->addWidget(section(texts::kNameLabel, 6, m_name));

    auto* actions = new QWidget(form);
    auto* actionColumn = new QVBoxLayout(actions);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(4);
    for (auto action : engine::kAllTaskActionTypes) {
        // fromUtf8() gets a bare pointer and reads up to the terminating null, so the engine's
        // names must be null-terminated.
        auto* row = new ChoiceRow(icons, QString::fromUtf8(engine::iconName(action).data()),
                                  QString::fromUtf8(engine::displayName(action).data()), actions);
        row->onChoose = [this, action] {
            m_model.chooseAction(action);
            refresh();
        };
        // Rows are stored in the order of kAllTaskActionTypes, and refresh() pairs the two by
        // index. Skipping or reordering a row here would mark the wrong action as selected.
        m_actionRows.push_back(row);
        actionColumn->addWidget(row);
    }
    sections->addWidget(section(texts::kActionLabel, 8, actions));

    m_valueSection = new QWidget(form);
    auto* valueColumn = new QVBoxLayout(m_valueSection);
    valueColumn->setContentsMargins(0, 0, 0, 0);
    valueColumn->setSpacing(8);
    auto* valueRow = new QHBoxLayout;
    m_valueLabel = makeLabel(QString(), 12, QFont::Medium, Tint::secondary, m_valueSection);
    m_valueText = makeLabel(QString(), 14, QFont::Bold, Tint::accent, m_valueSection);
    valueRow->addWidget(m_valueLabel);
    valueRow->addStretch(1);
    valueRow->addWidget(m_valueText);
    valueColumn->addLayout(valueRow);
    m_slider = new QSlider(Qt::Horizontal, m_valueSection);
    // The range is set before the signal is connected. A new slider stands at 0, and setRange()
    // moves it to 20; with the handler attached, that would overwrite the model's value and call
    // refresh() while later widgets are still null.
    m_slider->setRange(int(TaskEditorModel::kSliderMinimum), int(TaskEditorModel::kSliderMaximum));
    m_slider->setSingleStep(int(TaskEditorModel::kSliderStep));
    m_slider->setPageStep(int(TaskEditorModel::kSliderStep));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Steps of 5: a drag lands on the nearest step.
        const double step = TaskEditorModel::kSliderStep;
        // A drag to 63 gives 12.6 steps, rounds to 13 and stores 65; 62 stores 60. refresh() then
        // moves the handle itself to the rounded value.
        m_model.setSliderValue(std::round(value / step) * step);
        refresh();
    });
    valueColumn->addWidget(m_slider);
    sections->addWidget(m_valueSection);

    m_time = new QTimeEdit(form);
    m_time->setDisplayFormat("HH:mm");
    m_time->setFont(views::uiFont(13));
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Needs no refresh(), because the picker already shows the hour and minute that were just
    // stored.
    connect(m_time, &QTimeEdit::timeChanged, this,
            [this](const QTime& time) { m_model.setTimeOfDay(time.hour(), time.minute()); });
    sections->addWidget(section(texts::kTimeLabel, 8, m_time));

    auto* repeats = new QWidget(form);
    auto* repeatColumn = new QVBoxLayout(repeats);
    repeatColumn->setContentsMargins(0, 0, 0, 0);
    repeatColumn->setSpacing(4);
    for (auto repeat : engine::kAllTaskRepeatTypes) {
        auto* row = new ChoiceRow(icons, QString(), QString::fromUtf8(engine::displayName(repeat).data()), repeats);
        row->onChoose = [this, repeat] {
            m_model.chooseRepeat(repeat);
            refresh();
        };
        m_repeatRows.push_back(row);
        repeatColumn->addWidget(row);
    }
    sections->addWidget(section(texts::kRepeatLabel, 8, repeats));

    auto* enableRow = new RoundedPanel(8, 0.5, form);
    auto* enableLayout = new QHBoxLayout(enableRow);
    enableLayout->setContentsMargins(12, 12, 12, 12);
    enableLayout->addWidget(makeLabel(texts::kEnableLabel, 13, QFont::Medium, std::nullopt, enableRow));
    enableLayout->addStretch(1);
    m_enable = new views::SwitchToggle(views::SwitchSize::small, enableRow);
    connect(m_enable, &QAbstractButton::toggled, this, [this](bool on) { m_model.setEnabled(on); });
    enableLayout->addWidget(m_enable);
    sections->addWidget(enableRow);
    sections->addStretch(1);
    scroll->setWidget(form);
    root->addWidget(scroll, 1);
    root->addWidget(makeDivider(this));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->setSpacing(10);
    m_cancel = new PageButton(icons, texts::kCancelButton, QString(), ButtonLook::bordered, ButtonSize::large, this);
    m_save = new PageButton(icons, m_model.saveLabel(), QString(), ButtonLook::prominent, ButtonSize::large, this);
    // Equal stretch and an expanding policy make both buttons share the row's width.
    for (auto* button : {m_cancel, m_save}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        // A second click while the dialog is going away would otherwise add the task twice. The
        // time is read at the click, not when the dialog opened, so a one-off that came due while
        // the form was open is still moved ahead.
        if (m_closing) return;
        m_closing = true;
        m_model.saveTask(m_runtime.wallNow());
    });
    root->addLayout(buttons);
    // Has to wait until the last widget exists, as refresh() writes to the rows, slider, picker,
    // name field and switch without null checks.
    refresh();
}

void TaskEditorView::refresh() {
    for (std::size_t i = 0; i < m_actionRows.size(); ++i)
        m_actionRows[i]->setSelected(engine::kAllTaskActionTypes[i] == m_model.actionType());
    for (std::size_t i = 0; i < m_repeatRows.size(); ++i)
        m_repeatRows[i]->setSelected(engine::kAllTaskRepeatTypes[i] == m_model.repeatType());
    m_valueSection->setVisible(m_model.showsValue());
    m_valueLabel->setText(m_model.valueLabel());
    m_valueText->setText(QString::fromStdString(m_model.valueText()));
    {
        // Without the blocker, a stored value of 63 would come back through valueChanged, be
        // rounded to 65 and change the task merely by being shown. It stays 63 until the user
        // moves the slider.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(int(m_model.sliderValue()));
    }
    {
        const QSignalBlocker blocker(m_time);
        m_time->setTime(QTime(m_model.hour(), m_model.minute()));
    }
    // setText() moves the cursor to the end and drops the selection, so it runs only when the
    // field and the model differ. Otherwise picking an action would disturb the name field.
    if (m_name->text().toStdString() != m_model.taskName()) m_name->setText(QString::fromStdString(m_model.taskName()));
    m_enable->setCheckedQuietly(m_model.isEnabled());
}

// Loads only on the first show. Hiding and showing the dialog again would otherwise replace the
// user's unsaved changes with the stored task.
void TaskEditorView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_loaded) return;
    m_loaded = true;
    m_model.load();
    refresh();
}

// The close symbol, the cancel button and QDialog's Escape handling all end here. The base
// reject() is not called, so the dialog does not hide itself; taking it off screen is left to the
// onDismiss closure that cancel() runs. The flag is set before that call, so a repeated or nested
// reject() does nothing.
void TaskEditorView::reject() {
    if (m_closing) return;
    m_closing = true;
    m_model.cancel();
}

}  // namespace voltaro::window::automation
