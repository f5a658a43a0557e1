/*
 * Keeps showing a value apart from reporting a choice in two pickers. The menu picker relies on
 * the combo box's user-only signal, while the segmented control paints itself and tests clicks
 * against the same rectangles it paints. A click on a segment reports its index but leaves the
 * highlight where it is, so the owner has to answer with showIndex to move it.
 */
#include "app/window/care/care_pickers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"

namespace voltaro::window {

CareMenuPicker::CareMenuPicker(const QStringList& options, int width, QWidget* parent) : QComboBox(parent) {
    addItems(options);
    setFixedWidth(width);
    setFont(views::uiFont(13));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Only a user's choice: activated is not emitted for setCurrentIndex.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (onChosen) onChosen(index);
    });
}

void CareMenuPicker::showIndex(int index) {
    // activated stays silent here anyway; the blocker also holds back currentIndexChanged for
    // other listeners until this returns.
    QSignalBlocker blocker(this);
    setCurrentIndex(index);
}

namespace {
constexpr int kSegmentPadX = 10;
constexpr int kSegmentHeight = 24;
}  // namespace

CareSegmentedControl::CareSegmentedControl(const QStringList& segments, QWidget* parent)
    : QWidget(parent), m_segments(segments) {
    setFont(views::uiFont(12));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void CareSegmentedControl::showIndex(int index) {
    // The index is not checked against the segments: one outside them, such as the initial -1,
    // highlights nothing.
    if (index == m_index) return;
    m_index = index;
    update();
}

QSize CareSegmentedControl::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    // Segments share one width, so the widest text sets it for all: three segments with a widest
    // text of 30 give 3 * (30 + 20) + 4 = 154.
    for (const auto& s : m_segments) widest = std::max(widest, metrics.horizontalAdvance(s));
    return {int(m_segments.size()) * (widest + 2 * kSegmentPadX) + 4, kSegmentHeight};
}

QSize CareSegmentedControl::minimumSizeHint() const {
    // Narrower than the texts may need; painting then elides them.
    return {int(m_segments.size()) * 40, kSegmentHeight};
}

// Equal widths across the whole control, 2 pt inside its rim.
QRect CareSegmentedControl::segmentRect(int index) const {
    // At least 1, so that an empty list does not divide by zero.
    const int n = std::max<int>(1, int(m_segments.size()));
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    // Both edges come from the running product, not from a rounded width, so neighbours meet
    // without gaps and the remainder is spread: an inner width of 100 in three parts has edges at
    // 0, 33, 66 and 100.
    const int left = inner.left() + inner.width() * index / n;
    const int right = inner.left() + inner.width() * (index + 1) / n;
    return QRect(left, inner.top(), right - left, inner.height());
}

void CareSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(dark ? 0.12 : 0.07);
    QPainterPath rim;
    rim.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(rim, track);
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRect r = segmentRect(i);
        if (i == m_index) {
            QPainterPath selected;
            selected.addRoundedRect(QRectF(r), 5, 5);
            QColor fill = dark ? QColor(99, 99, 102) : QColor(Qt::white);
            p.fillPath(selected, fill);
            QColor edge = palette().color(QPalette::WindowText);
            edge.setAlphaF(0.1);
            p.setPen(QPen(edge, 0.5));
            p.drawPath(selected);
        } else if (i > 0 && i != m_index + 1) {
            // The line stands on the segment's left edge. The first segment has none, and the
            // selected one has none on either side, as its own outline marks them.
            QColor sep = palette().color(QPalette::WindowText);
            sep.setAlphaF(0.15);
            p.setPen(QPen(sep, 1));
            p.drawLine(QPointF(r.left(), r.top() + 5), QPointF(r.left(), r.bottom() - 5));
        }
        p.setPen(palette().color(QPalette::WindowText));
        // Leaves 4 free on each side of the text.
        const QString text = fontMetrics().elidedText(m_segments[i], Qt::ElideRight, r.width() - 8);
        p.drawText(r, Qt::AlignCenter, text);
    }
}

void CareSegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (int i = 0; i < m_segments.size(); ++i) {
        if (!segmentRect(i).contains(event->position().toPoint())) continue;
        // Also runs for the segment already selected, so the owner may receive the index it is
        // showing.
        if (onChosen) onChosen(i);
        return;
    }
}

}  // namespace voltaro::window
