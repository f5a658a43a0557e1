#pragma once
// BatteryPercentageBar: the wide capsule under the popover's charge header. It fills to the
// battery level in the colour of the charge state, prints the level, shows the state's glyph in
// the middle and carries the white limit marker the user drags; the new limit is handed over
// once, when the pointer is released (a press without movement counts). One accessibility
// element with a value and increment / decrement actions. Rules: battery_percentage_bar_model.h.
#include <QWidget>
#include <functional>
#include <optional>

#include "app/telemetry/battery_status.h"
#include "app/views/battery_percentage_bar_model.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

class BatteryPercentageBar final : public QWidget {
public:
    struct Inputs {
        telemetry::BatteryStatus status;
        bool isDischarging = false;
        std::optional<bool> adapterPresent;
        int chargeLimit = 80;
        LimitRange limitRange;
        bool isSailing = false;
        bool dark = false;
    };

    BatteryPercentageBar(const platform::qt::IconProvider& icons, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    std::function<void(int)> onLimitChange;
    std::function<void(std::optional<int>)> onLimitPreviewChange;

    MenuBarChargeState chargeState() const;
    int shownLimit() const { return m_draggingLimit.value_or(m_inputs.chargeLimit); }
    std::optional<int> draggingLimit() const { return m_draggingLimit; }
    void accessibilityIncrement();
    void accessibilityDecrement();

    // The widget is the bar grown by 4 pt on every side (its hit area); the bar lies inside.
    QSize sizeHint() const override;
    QRectF barRect() const;
    // The help shown at a point: the state's text over the state glyph, "航海模式已激活" over
    // the sailing icon, the bar's own help elsewhere (as last painted).
    QString helpAt(const QPointF& point) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragChanged(double x);
    void dragEnded(double x);
    void refreshToolTip();
    void paintGlyph(QPainter& painter, const QRectF& bar) const;

    const platform::qt::IconProvider& m_icons;
    Inputs m_inputs;
    std::optional<int> m_draggingLimit;
    bool m_dragging = false;
    // Where the last paint put the state glyph and the sailing icon.
    mutable QRectF m_glyphRect;
    mutable std::optional<QRectF> m_sailRect;
};

// Registers the bar's accessibility element (label, value, increment and decrement); once per
// process. Every bar calls it when it is made.
void installBatteryPercentageBarAccessibility();

}  // namespace voltaro::views
