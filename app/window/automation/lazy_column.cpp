/*
 * Places keyed row widgets at precomputed positions and keeps only those near the viewport.
 * reload() reads the source into parallel arrays of tops, heights and keys; placeRows() then finds
 * the range in view, retires rows outside it to m_spare and fills the gaps from there before
 * making new ones. Scrolling, resizing and showing run placeRows() on the stored arrays, so a
 * changed list needs reload() first.
 */
#include "app/window/automation/lazy_column.h"

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <set>

namespace voltaro::window::automation {

namespace {
// More spare rows than this are deleted rather than kept.
constexpr std::size_t kMaxSpare = 8;
}  // namespace

LazyColumn::LazyColumn(QScrollArea& scroll, int spacing, QMargins margins, Source source, QWidget* parent)
    : QWidget(parent), m_scroll(scroll), m_spacing(spacing), m_margins(margins), m_source(std::move(source)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_scroll.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(false); });
}

void LazyColumn::reload() {
    const std::size_t count = m_source.count();
    m_tops.resize(count);
    m_heights.resize(count);
    m_keys.resize(count);
    std::map<std::string, int> seen;  // a damaged list may hold one key twice: each gets a row
    int y = m_margins.top();
    for (std::size_t i = 0; i < count; ++i) {
        m_tops[i] = y;
        m_heights[i] = m_source.height(i);
        m_keys[i] = m_source.key(i);
        // The suffix keeps keys unique, as m_built holds one widget per key: three items keyed "a"
        // become "a", "a#1" and "a#2".
        if (const int n = seen[m_keys[i]]++; n > 0) m_keys[i] += "#" + std::to_string(n);
        y += m_heights[i] + (i + 1 < count ? m_spacing : 0);
    }
    // The arrays are complete before this call, since a new height can bring a resizeEvent() that
    // places rows from them. Two rows of 60 with spacing 8 and margins of 20 give 20 + 60 + 8 + 60
    // + 20 = 168.
    setFixedHeight(count ? y + m_margins.bottom() : 0);
    placeRows(true);
}

QRect LazyColumn::viewInColumn() const {
    const QWidget* viewport = m_scroll.viewport();
    // mapFrom() requires the viewport to be an ancestor, so the column must sit inside this scroll
    // area's content.
    const QPoint origin = mapFrom(viewport, QPoint(0, 0));
    return QRect(origin, viewport->size()).adjusted(0, -kOverscan, 0, kOverscan);
}

void LazyColumn::viewMoved() {
    placeRows(false);
}

void LazyColumn::placeRows(bool updateAll) {
    const QRect view = viewInColumn();
    const int width = std::max(0, this->width() - m_margins.left() - m_margins.right());
    // The items in view: the first whose bottom is below the view's top, to the last whose top
    // is above the view's bottom.
    std::size_t first = 0;
    std::size_t last = 0;
    if (!m_tops.empty()) {
        // With tops 20, 88, 156 and 224 and a view from 100 to 200, the first search stops at 156
        // and steps back to index 1, the row that began at 88. The second stops at 224, so last is
        // 3, exclusive, and rows 1 and 2 are wanted.
        auto above = std::upper_bound(m_tops.begin(), m_tops.end(), view.top());
        first = above == m_tops.begin() ? 0 : static_cast<std::size_t>(above - m_tops.begin()) - 1;
        auto below = std::upper_bound(m_tops.begin(), m_tops.end(), view.bottom());
        last = static_cast<std::size_t>(below - m_tops.begin());
    }
    std::set<std::string> wanted;
    for (std::size_t i = first; i < last; ++i) wanted.insert(m_keys[i]);
    // Rows that left are retired before any are built, so the loop below can reuse them in the
    // same pass.
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (wanted.count(it->first) && it->second) {
            ++it;
            continue;
        }
        if (it->second) {
            it->second->hide();
            m_spare.push_back(it->second);
        }
        it = m_built.erase(it);
    }
    for (std::size_t i = first; i < last; ++i) {
        QWidget* row = nullptr;
        if (auto found = m_built.find(m_keys[i]); found != m_built.end()) {
            row = found->second;
            if (updateAll) m_source.update(row, i);
        } else if (!m_spare.empty()) {
            row = m_spare.back();
            m_spare.pop_back();
            if (!row) continue;
            m_source.update(row, i);
        } else {
            row = m_source.make(i, this);
        }
        m_built[m_keys[i]] = row;
        row->setGeometry(m_margins.left(), m_tops[i], width, m_heights[i]);
        if (row->isHidden()) row->show();
    }
    while (m_spare.size() > kMaxSpare) {
        delete m_spare.back();
        m_spare.pop_back();
    }
}

std::vector<QWidget*> LazyColumn::builtRows() const {
    std::vector<std::pair<int, QWidget*>> rows;
    for (const auto& [key, row] : m_built)
        if (row) rows.emplace_back(row->y(), row.data());
    // m_built is ordered by key, so the rows are sorted by their y position.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> out;
    for (const auto& [y, row] : rows) out.push_back(row);
    return out;
}

void LazyColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows(false);
}

void LazyColumn::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeRows(false);
}

}  // namespace voltaro::window::automation
