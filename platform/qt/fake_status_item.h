#pragma once
// FakeStatusItem: a StatusItem that draws nothing and records what its owner assigned, for
// tests of the item's controller: every assignment counts, so a test can tell "set again with
// the same value" from "left alone". click() plays a press as the user would make it.
#include <utility>

#include "platform/qt/status_item.h"

namespace platform::qt {

class FakeStatusItem final : public StatusItem {
public:
    using StatusItem::StatusItem;

    void setImage(const QImage& image) override {
        m_image = image;
        ++imageAssignments;
    }
    QImage image() const override { return m_image; }
    void setTitle(const StatusItemTitle& title) override {
        m_title = title;
        ++titleAssignments;
    }
    StatusItemTitle title() const override { return m_title; }
    void setToolTip(const QString& toolTip) override {
        m_toolTip = toolTip;
        ++toolTipAssignments;
    }
    QString toolTip() const override { return m_toolTip; }
    void setVisible(bool visible) override {
        m_visible = visible;
        ++visibleAssignments;
    }
    bool isVisible() const override { return m_visible; }

    QRectF anchorRect() const override { return m_anchor; }
    void setAnchorRect(const QRectF& anchor) { m_anchor = anchor; }
    QWindow* itemWindow() const override { return m_window; }
    void setItemWindow(QWindow* window) { m_window = window; }
    bool pressesArriveAsOutsidePresses() const override { return m_outsidePresses; }
    void setPressesArriveAsOutsidePresses(bool on) { m_outsidePresses = on; }

    void click(StatusItemButton button, QPointF position = {}) { emit clicked(StatusItemClick{button, position}); }

    int imageAssignments = 0;
    int titleAssignments = 0;
    int toolTipAssignments = 0;
    int visibleAssignments = 0;

private:
    QImage m_image;
    StatusItemTitle m_title;
    QString m_toolTip;
    bool m_visible = true;
    QRectF m_anchor{1300, 876, 30, 24};
    QWindow* m_window = nullptr;
    bool m_outsidePresses = false;
};

}  // namespace platform::qt
