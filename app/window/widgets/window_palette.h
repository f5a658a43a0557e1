#pragma once
// The main window's palette, light or dark, with the accent as highlight: what the window
// sets on its whole tree, so every page and widget paints from one place. The label colours
// follow the system's label hierarchy (primary, secondary as placeholder text).
#include <QColor>
#include <QPalette>

namespace voltaro::window {

QPalette windowPalette(bool dark, const QColor& accent);

// The secondary label colour of a palette made by windowPalette.
inline QColor secondaryLabel(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}
// True when the palette is the dark one (its window colour is dark).
bool isDarkPalette(const QPalette& palette);

// The system's named colours, in their light or dark variant.
enum class SystemColor { blue, purple, orange, green, red, yellow };
QColor systemColor(SystemColor color, bool dark);

}  // namespace voltaro::window
