#pragma once
// The application's one wheel rule: a slider or a picker (a combo box, a spin box or a date and
// time field) inside a scroll area takes the wheel only while it has focus. Without focus the
// wheel goes on to the scroll area, so scrolling a page over its controls never changes a
// setting; a click or Tab gives a control focus, and then the wheel steps it as usual.
// Installed once on the application; it also keeps the wheel from giving these controls focus
// (Qt gives combo and spin boxes wheel focus), which would defeat the rule.
class QApplication;
class QWidget;

namespace voltaro::views {

// Installs the rule on the application; again does nothing. Beside installApplicationFont.
void installWheelRule(QApplication& application);

// True for the widgets the rule governs: sliders (not scroll bars) and pickers.
bool wheelRuleGoverns(const QWidget& widget);

}  // namespace voltaro::views
