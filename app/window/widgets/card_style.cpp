/*
 * Draws a rounded, outlined panel as the widget's own background, while the content sits in a
 * vertical layout whose margins keep it off the border.
 */
#include "app/window/widgets/card_style.h"

#include <QPainter>
#include <QVBoxLayout>

namespace voltaro::window {

CardStyle::CardStyle(QWidget* parent) : QWidget(parent), m_body(new QVBoxLayout(this)) {
    m_body->setContentsMargins(kCardStylePadding, kCardStylePadding, kCardStylePadding, kCardStylePadding);
    m_body->setSpacing(10);
}

CardStyle* CardStyle::wrap(QWidget* content, QWidget* parent) {
    auto* card = new CardStyle(parent);
    card->body()->addWidget(content);
    return card;
}

void CardStyle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 1 wide and centred on the path: at width 100 the path runs from 0.5 to 99.5 and
    // the stroke from 0 to 100, unclipped.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(palette().color(QPalette::Base));
    p.setPen(QPen(QColor::fromRgbF(0.5, 0.5, 0.5, 0.1), 1));
    p.drawRoundedRect(r, kCardStyleRadius, kCardStyleRadius);
}

}  // namespace voltaro::window
