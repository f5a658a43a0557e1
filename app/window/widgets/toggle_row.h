#pragma once
// ToggleRow: a setting as a row: the title (13 pt medium) over its subtitle (11 pt, secondary,
// wrapping onto as many lines as it needs, so a long subtitle makes the row taller), then the
// small switch at the trailing edge; top-aligned, 12 pt apart, 2 pt above and below.
//
// Two-way: bind(setting) shows the setting and writes it on a click; or read and set isOn and
// take onToggled for a value of your own.
#include <QString>
#include <QWidget>
#include <functional>

#include "app/core/setting.h"
#include "platform/cancellable.h"

class QLabel;

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

class ToggleRow : public QWidget {
public:
    ToggleRow(QString title, QString subtitle, QWidget* parent = nullptr);

    bool isOn() const;
    // Shows the value without calling onToggled.
    void setOn(bool on);
    // Called with the new value when the user flips the switch.
    std::function<void(bool)> onToggled;
    // Follows the setting and writes it on every flip, while the row lives.
    void bind(core::Setting<bool>& setting);

    views::SwitchToggle* toggle() const { return m_toggle; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void tintSubtitle();

    QLabel* m_title;
    QLabel* m_subtitle;
    views::SwitchToggle* m_toggle;
    platform::Cancellable m_binding;
};

}  // namespace voltaro::window
