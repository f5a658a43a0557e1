#pragma once
// PowerFlowDetailsView: the small window the diagram's other-hardware tile opens: the measured
// total of the other-hardware share and OtherHardwareView, the fixed list of the hardware that
// share stands for. Read-only; the diagram rebuilds the total from every new status.
#include <QWidget>
#include <optional>

#include "app/telemetry/power_flow.h"
#include "app/views/power_flow_sankey_model.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

class OtherHardwareView final : public QWidget {
public:
    OtherHardwareView(const platform::qt::IconProvider& icons, std::vector<OtherHardwareItem> items,
                      QWidget* parent = nullptr);
    void setDark(bool dark);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    std::vector<OtherHardwareItem> m_items;
    bool m_dark = false;
};

class PowerFlowDetailsView final : public QWidget {
public:
    static constexpr int kWidth = 280;

    PowerFlowDetailsView(const platform::qt::IconProvider& icons, const telemetry::PowerFlowComponents& components,
                         std::optional<telemetry::PowerFlowNode> focus, QWidget* parent = nullptr);
    void setComponents(const telemetry::PowerFlowComponents& components);
    void setDark(bool dark);
    QString totalText() const { return m_total; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    OtherHardwareView* m_list;
    QString m_total;
    bool m_dark = false;
};

}  // namespace voltaro::views
