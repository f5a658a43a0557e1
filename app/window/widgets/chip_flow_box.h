#pragma once
// ChipFlowBox: the QLayout that carries ChipFlowLayout: its items at their size hints, wrapped
// into left-aligned rows, with the height for a width.
#include <QLayout>
#include <QList>

#include "app/window/widgets/chip_flow_layout.h"

namespace voltaro::window {

class ChipFlowBox final : public QLayout {
public:
    explicit ChipFlowBox(double spacing, QWidget* parent = nullptr);
    ~ChipFlowBox() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<ChipSize> sizes() const;

    ChipFlowLayout m_flow;
    QList<QLayoutItem*> m_items;
};

}  // namespace voltaro::window

namespace voltaro::window {

// The fallback grid below macOS 13: one adaptive column, as many columns of 120 to 240 pt as
// fit the width, 8 pt apart, leading-aligned.
class AdaptiveGridBox final : public QLayout {
public:
    explicit AdaptiveGridBox(QWidget* parent = nullptr);
    ~AdaptiveGridBox() override;

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    QSize minimumSize() const override { return {120, heightForWidth(120)}; }
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> m_items;
};

}  // namespace voltaro::window
