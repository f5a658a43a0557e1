#pragma once
// The application's fonts. One point of our documents is one logical pixel, so sizes are given
// in pixels; fractional sizes go through the paint device's dpi. The face is DejaVu Sans, whose
// digits all share one advance (the tabular figures Qt 6.4 cannot ask for), with WenQuanYi
// Micro Hei behind it for Chinese text.
#include <QFont>
#include <QStringList>

class QGuiApplication;
class QPaintDevice;

namespace voltaro::views {

inline constexpr const char* kUIFontFamily = "DejaVu Sans";
inline constexpr const char* kCJKFontFamily = "WenQuanYi Micro Hei";

// The face with its CJK fallback.
QStringList uiFontFamilies();
// A font of `pixels` logical pixels for text drawn on `device` (the primary screen's dpi when
// null).
QFont uiFont(double pixels, QFont::Weight weight = QFont::Normal, const QPaintDevice* device = nullptr);
// Sets the application font: the face at 13 px.
void installApplicationFont(QGuiApplication& application);

}  // namespace voltaro::views
