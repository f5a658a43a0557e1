/*
 * Builds a row from an icon label and two stacked text labels, then colours it from the widget's
 * palette. The layout is set up once in the constructor. The colours come from paintIcon, which
 * runs at the end of construction and again on each palette change.
 */
#include "app/window/widgets/section_header_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/icon_provider.h"

namespace voltaro::window {

// Only a reference to icons is kept and later repaints use it, so the provider must outlive this
// widget.
SectionHeaderView::SectionHeaderView(QString title, QString icon, QString description,
                                     const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_iconName(std::move(icon)), m_icons(icons) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setFixedWidth(20);
    m_icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(views::uiFont(14, QFont::DemiBold));
    m_description = new QLabel(description, this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setFont(views::uiFont(11));
    m_description->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_description);
    row->addLayout(texts, 1);
    // Comes last because it uses both m_icon and m_description.
    paintIcon();
}

void SectionHeaderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintIcon();
}

void SectionHeaderView::paintIcon() {
    // The changed palette goes to the label alone, so setting it doesn't trigger this widget's
    // changeEvent again.
    QPalette secondary = m_description->palette();
    secondary.setColor(QPalette::WindowText, secondaryLabel(palette()));
    m_description->setPalette(secondary);
    double ratio = devicePixelRatioF();
    // The colour is fixed in the pixels, so a new highlight colour needs a new image.
    QImage image = m_icons.image(m_iconName, 16, palette().color(QPalette::Highlight), ratio);
    m_icon->setPixmap(QPixmap::fromImage(image));
}

}  // namespace voltaro::window
