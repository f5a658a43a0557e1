#pragma once
// FlipDockContentView: the badge itself: a rounded HUD backdrop with the battery symbol tinted
// by the level, the percentage beside it and, in edit mode, a dashed blue border. It turns the
// pointer into the badge's click, long press and pan (FlipDockGestures) and hands them to its
// callbacks. Made in code only; its controller sets its height during the flips.
#include <QWidget>
#include <functional>

#include "app/window/flip_dock/flip_dock_gestures.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::window {

class FlipDockContentView : public QWidget {
public:
    FlipDockContentView(platform::Executor& main, platform::qt::IconProvider& icons, QWidget* parent = nullptr);

    std::function<void()> onLongPress;
    std::function<void()> onClick;
    std::function<void(PanState, QPointF translation)> onPan;

    void updateBattery(double percentage, bool isCharging, bool showsPercentage);
    void showEditBorder(bool shown);
    void setDark(bool dark);
    // The flips fade the badge in and out.
    void setContentOpacity(double opacity);

    double percentage() const { return m_percentage; }
    bool isCharging() const { return m_isCharging; }
    bool showsPercentage() const { return m_showsPercentage; }
    bool isEditing() const { return m_isEditing; }
    double contentOpacity() const { return m_opacity; }
    QString symbolName() const;
    QColor symbolTint() const;
    // Empty while the percentage is hidden.
    QString percentageLabelText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    platform::qt::IconProvider& m_icons;
    FlipDockGestures m_gestures;
    double m_percentage = 0;
    bool m_isCharging = false;
    bool m_showsPercentage = true;
    bool m_isEditing = false;
    bool m_dark = false;
    double m_opacity = 1;
};

}  // namespace voltaro::window
