/*
 * Builds a settings row from two labels and a switch, and carries a boolean between the switch and
 * its owner. A user's click goes out through onToggled, while a value from outside comes in
 * through setOn, which does not report back, so bind can join both directions without a loop. The
 * subtitle's colour is derived from the row's palette and computed again when that palette
 * changes.
 */
#include "app/window/widgets/toggle_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"

namespace voltaro::window {

ToggleRow::ToggleRow(QString title, QString subtitle, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    // Plain text keeps markup characters in a title literal; QLabel would otherwise guess the
    // format.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(views::uiFont(13, QFont::Medium));
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(views::uiFont(11));
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_toggle = new views::SwitchToggle(views::SwitchSize::small, this);
    m_toggle->setAccessibleName(title);
    row->addWidget(m_toggle, 0, Qt::AlignTop);
    // onToggled is looked up at click time, so it may be set or replaced later, and an empty one
    // is skipped.
    connect(m_toggle, &QAbstractButton::clicked, this, [this](bool on) {
        if (onToggled) onToggled(on);
    });
    tintSubtitle();
}

bool ToggleRow::isOn() const {
    return m_toggle->isChecked();
}

void ToggleRow::setOn(bool on) {
    m_toggle->setCheckedQuietly(on);
}

void ToggleRow::bind(core::Setting<bool>& setting) {
    setOn(setting.get());
    // The current value was shown just above, so the sink drops its first delivery.
    m_binding = setting.sink([this](const bool& on) { setOn(on); }, {.dropFirst = true});
    // Replaces any earlier onToggled and keeps a reference, so the setting must outlive the row's
    // use of it.
    onToggled = [&setting](bool on) { setting.set(on); };
}

void ToggleRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) tintSubtitle();
}

void ToggleRow::tintSubtitle() {
    QPalette p = m_subtitle->palette();
    // Read from the row and set on the label alone, so the row gets no further PaletteChange from
    // it.
    p.setColor(QPalette::WindowText, secondaryLabel(palette()));
    m_subtitle->setPalette(p);
}

}  // namespace voltaro::window
