#pragma once
// CareHeaderRow: the header every battery-care card starts with, one row centred vertically:
// the card's symbol at its point size in its colour, the title in the headline style (or the
// title over a subtitle, 2 pt apart, the subtitle secondary), a flexible space, and the
// trailing control the card adds (a switch, a badge, a value), if any.
#include <QString>
#include <QWidget>

#include "app/window/widgets/window_palette.h"

class QHBoxLayout;
class QLabel;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {
class SwitchToggle;
}

namespace voltaro::window {

class CareLabel;

struct CareHeader {
    QString symbol;
    double symbolSize = 20;
    QColor symbolColor;  // when unset: `symbolSystemColor`
    SystemColor symbolSystemColor = SystemColor::blue;
    QString title;
    QString subtitle;  // none when empty
};

class CareHeaderRow final : public QWidget {
public:
    CareHeaderRow(const platform::qt::IconProvider& icons, CareHeader header, QWidget* parent = nullptr);

    // Puts `widget` at the trailing end (after the ones added before).
    void addTrailing(QWidget* widget);
    // Puts the card's small switch, named after the title, at the trailing end.
    views::SwitchToggle* addTrailingSwitch();

    CareLabel* titleLabel() const { return m_title; }
    CareLabel* subtitleLabel() const { return m_subtitle; }
    QLabel* symbolLabel() const { return m_symbol; }
    const CareHeader& header() const { return m_header; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintSymbol();

    const platform::qt::IconProvider& m_icons;
    CareHeader m_header;
    QHBoxLayout* m_row;
    QLabel* m_symbol;
    CareLabel* m_title;
    CareLabel* m_subtitle = nullptr;
};

}  // namespace voltaro::window
