/*
 * Keeps the wheel from changing unfocused sliders, combo boxes and spin boxes inside a scroll
 * area, so that the area scrolls instead. One application-wide event filter adjusts the focus
 * policy when a widget is polished and then diverts its wheel events.
 */
#include "app/views/wheel_rule.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace voltaro::views {

namespace {

constexpr const char* kFilterName = "voltaroWheelRule";

bool insideScrollArea(const QWidget& widget) {
    // The search ends at the widget's own window, so a scroll area beyond it does not count. The
    // area is tested first, so one that is itself a window does count.
    for (const QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(w)) return true;
        if (w->isWindow()) return false;
    }
    return false;
}

class WheelRuleFilter final : public QObject {
public:
    explicit WheelRuleFilter(QObject* parent) : QObject(parent) { setObjectName(kFilterName); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel && event->type() != QEvent::Polish) return false;
        if (!watched->isWidgetType()) return false;
        auto& widget = *static_cast<QWidget*>(watched);
        if (!wheelRuleGoverns(widget)) return false;
        if (event->type() == QEvent::Polish) {
            // Under WheelFocus a turn of the wheel would itself focus the widget, which would then
            // pass the hasFocus test below. StrongFocus keeps Tab and click.
            if (widget.focusPolicy() == Qt::WheelFocus) widget.setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget.hasFocus() || !insideScrollArea(widget)) return false;
        // Ignored and taken: Qt hands an ignored wheel event on to the parent, up to the scroll area.
        event->ignore();
        return true;
    }
};

}  // namespace

bool wheelRuleGoverns(const QWidget& widget) {
    // QScrollBar derives from QAbstractSlider, so it must be excluded first or scroll bars would
    // ignore the wheel.
    if (qobject_cast<const QScrollBar*>(&widget)) return false;
    return qobject_cast<const QAbstractSlider*>(&widget) || qobject_cast<const QComboBox*>(&widget) ||
           qobject_cast<const QAbstractSpinBox*>(&widget);
}

void installWheelRule(QApplication& application) {
    // The filter is found by its object name, so a second call adds nothing.
    if (application.findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly)) return;
    application.installEventFilter(new WheelRuleFilter(&application));
}

}  // namespace voltaro::views
