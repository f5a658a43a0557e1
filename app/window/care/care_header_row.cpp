/*
 * Builds one horizontal row from a header description that it keeps, then renders the symbol as a
 * pixmap for the current palette and pixel ratio. The labels are made once in the constructor; a
 * palette change redoes just the symbol. Trailing widgets go behind the stretch, so they line up
 * in the order of the calls that add them.
 */
#include "app/window/care/care_header_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/views/switch_toggle.h"
#include "app/window/care/care_card.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window {

CareHeaderRow::CareHeaderRow(const platform::qt::IconProvider& icons, CareHeader header, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_header(std::move(header)), m_row(new QHBoxLayout(this)) {
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_row->addWidget(m_symbol, 0, Qt::AlignVCenter);

    m_title = new CareLabel(m_header.title, CareText::headline, this);
    if (m_header.subtitle.isEmpty()) {
        m_row->addWidget(m_title, 0, Qt::AlignVCenter);
    } else {
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        m_subtitle = new CareLabel(m_header.subtitle, CareText::subheadline, this);
        m_subtitle->setSecondary();
        m_subtitle->setWordWrap(true);
        texts->addWidget(m_title);
        texts->addWidget(m_subtitle);
        m_row->addLayout(texts, 1);
    }
    // Without a subtitle this stretch takes the free width and pushes trailing widgets to the end.
    // With one, the text column already has stretch 1, so this one adds nothing.
    m_row->addStretch(m_header.subtitle.isEmpty() ? 1 : 0);
    setAccessibleName(m_header.title);
    paintSymbol();
}

void CareHeaderRow::addTrailing(QWidget* widget) {
    widget->setParent(this);
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

views::SwitchToggle* CareHeaderRow::addTrailingSwitch() {
    auto* toggle = new views::SwitchToggle(views::SwitchSize::small);
    toggle->setAccessibleName(m_header.title);
    addTrailing(toggle);
    return toggle;
}

void CareHeaderRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The tint is baked into the pixmap, so a new palette needs a new rendering.
    if (event->type() == QEvent::PaletteChange) paintSymbol();
}

void CareHeaderRow::paintSymbol() {
    // A colour set by the card stays the same in both appearances; the system colour is looked up
    // for light or dark.
    const QColor tint = m_header.symbolColor.isValid()
                            ? m_header.symbolColor
                            : systemColor(m_header.symbolSystemColor, isDarkPalette(palette()));
    QImage image = m_icons.image(m_header.symbol, m_header.symbolSize, tint, devicePixelRatioF());
    m_symbol->setPixmap(QPixmap::fromImage(image));
}

}  // namespace voltaro::window
