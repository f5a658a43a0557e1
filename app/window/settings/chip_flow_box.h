#pragma once
// ChipFlowBox: the QLayout that carries ChipFlowLayout: its items at their size hints, wrapped
// into left-aligned rows, with the height for a width.
#include <QLayout>
#include <QList>

#include "app/window/settings/chip_flow_layout.h"

namespace voltaro::window::settings {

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

}  // namespace voltaro::window::settings
