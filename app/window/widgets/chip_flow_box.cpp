/*
 * Two Qt layouts that keep their own item lists and wrap items into rows by width. The first turns
 * size hints into plain sizes and leaves measuring and placing to its flow object. The second does
 * both in arrange, as a dry pass for a height or a real one that moves the items. Both leave out
 * items that report themselves empty when they place the rest.
 */
#include "app/window/widgets/chip_flow_box.h"

#include <QWidget>
#include <cmath>

namespace voltaro::window {

ChipFlowBox::ChipFlowBox(double spacing, QWidget* parent) : QLayout(parent), m_flow{spacing} {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
ChipFlowBox::~ChipFlowBox() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ChipFlowBox::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* ChipFlowBox::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

std::vector<ChipSize> ChipFlowBox::sizes() const {
    std::vector<ChipSize> out;
    out.reserve(std::size_t(m_items.size()));
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint();
        out.push_back({double(hint.width()), double(hint.height())});
    }
    return out;
}

int ChipFlowBox::heightForWidth(int width) const {
    auto chips = sizes();
    return int(std::ceil(m_flow.sizeThatFits(double(width), chips).height));
}

QSize ChipFlowBox::sizeHint() const {
    auto chips = sizes();
    ChipSize one = m_flow.sizeThatFits(std::nullopt, chips);
    return {int(std::ceil(one.width)), int(std::ceil(one.height))};
}

QSize ChipFlowBox::minimumSize() const {
    int widest = 0;
    for (QLayoutItem* item : m_items) widest = std::max(widest, item->sizeHint().width());
    return {std::min(widest, 120), heightForWidth(std::max(widest, 120))};
}

void ChipFlowBox::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    auto chips = sizes();
    std::vector<ChipOrigin> origins(chips.size());
    m_flow.placeSubviews({double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())}, chips,
                         origins);
    std::size_t i = 0;
    for (QLayoutItem* item : m_items) {
        // i counts only non-empty items, because sizes() left out the same ones; skipping
        // differently here would hand a chip its neighbour's place.
        if (item->isEmpty()) continue;
        item->setGeometry(
            QRect(QPoint(int(origins[i].x), int(origins[i].y)), QSize(int(chips[i].width), int(chips[i].height))));
        ++i;
    }
}

}  // namespace voltaro::window

namespace voltaro::window {

namespace {
constexpr int kGridSpacing = 8;
constexpr int kGridMinimum = 120;
constexpr int kGridMaximum = 240;
}  // namespace

AdaptiveGridBox::AdaptiveGridBox(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridBox::~AdaptiveGridBox() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QLayoutItem* AdaptiveGridBox::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

int AdaptiveGridBox::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void AdaptiveGridBox::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridBox::arrange(const QRect& rect, bool apply) const {
    // Each column takes 120 plus a gap but the last needs no gap, hence the added 8: width 300
    // gives 308 / 128 = 2 columns, width 247 gives 1.
    const int columns = std::max(1, (rect.width() + kGridSpacing) / (kGridMinimum + kGridSpacing));
    // Width 300 gives (300 - 8) / 2 = 146. The upper limit matters only with a single column, at
    // widths 241 to 247; under 120 the cell stays at 120.
    const int cell = std::clamp((rect.width() - kGridSpacing * (columns - 1)) / columns, kGridMinimum, kGridMaximum);
    int y = rect.y();
    int rowHeight = 0;
    int column = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint();
        // Wrapping waits for the next item, so a full last row adds no trailing gap to the height.
        if (column == columns) {
            y += rowHeight + kGridSpacing;
            rowHeight = 0;
            column = 0;
        }
        if (apply)
            item->setGeometry(
                QRect(rect.x() + column * (cell + kGridSpacing), y, std::min(hint.width(), cell), hint.height()));
        rowHeight = std::max(rowHeight, hint.height());
        ++column;
    }
    return y + rowHeight - rect.y();
}

}  // namespace voltaro::window
