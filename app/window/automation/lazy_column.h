#pragma once
// LazyColumn: a column of rows of known heights inside a scroll area that builds only the rows
// in view (and a little around it). Rows are keyed, so a change of the list updates the rows
// that stay in place instead of building them again, and rows that scroll out are reused for
// those that scroll in. The page of thousands of tasks or runs holds a screenful of widgets.
//
// Not for rows whose height depends on their width or that must all exist (a form).
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QScrollArea;

namespace voltaro::window::automation {

class LazyColumn : public QWidget {
public:
    struct Source {
        std::function<std::size_t()> count;
        // Stays with the item while the list changes around it.
        std::function<std::string(std::size_t)> key;
        std::function<int(std::size_t)> height;
        std::function<QWidget*(std::size_t, QWidget* parent)> make;
        // Shows item `index` on a row built for another item or an older copy of this one.
        std::function<void(QWidget*, std::size_t)> update;
    };

    LazyColumn(QScrollArea& scroll, int spacing, QMargins margins, Source source, QWidget* parent = nullptr);

    // Reads the list again: heights, and every built row that stays in view is updated in place.
    void reload();
    // Places the rows again after something above it moved it within the scroll area (the
    // scroll bar and its own size it follows by itself).
    void viewMoved();
    // The rows built, top to bottom.
    std::vector<QWidget*> builtRows() const;
    // Rows past the view on either side that are built as well, so a small scroll shows rows at
    // once.
    static constexpr int kOverscan = 200;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Builds the rows that came into view, drops (keeps for reuse) those that left.
    void placeRows(bool updateAll);
    QRect viewInColumn() const;

    QScrollArea& m_scroll;
    int m_spacing;
    QMargins m_margins;
    Source m_source;
    std::vector<int> m_tops;  // of each item, with the top margin
    std::vector<int> m_heights;
    std::vector<std::string> m_keys;
    std::map<std::string, QPointer<QWidget>> m_built;
    std::vector<QPointer<QWidget>> m_spare;
};

}  // namespace voltaro::window::automation
