#pragma once
// PopoverInfoView: the health and specs widgets' body, painted from their rows
// (popover_info_rows.h): a secondary header (symbol 9 pt, title 10 pt medium), then two
// top-aligned columns 14 pt apart, three rows each (label 9.5 pt secondary, value 9.5 pt
// medium), 4 pt between rows.
#include <QWidget>

#include "app/views/popover_info_rows.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

class PopoverInfoView final : public QWidget {
public:
    PopoverInfoView(const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    void setRows(const InfoWidgetRows& rows, bool dark);
    const InfoWidgetRows& rows() const { return m_rows; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    InfoWidgetRows m_rows;
    bool m_dark = false;
};

}  // namespace voltaro::views
