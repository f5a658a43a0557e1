#pragma once
// The text colours of the popover's widget cards and the views inside them: the primary and
// the secondary label, white on dark and black on light at the label opacities. The dark
// secondary is a little stronger than the system's 55 %, which on a dark card comes out
// under 4.5:1 at these small sizes.
#include <QColor>

namespace voltaro::views {

inline QColor popoverPrimaryText(bool dark) {
    return dark ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 217);
}

inline QColor popoverSecondaryText(bool dark) {
    return dark ? QColor(255, 255, 255, 160) : QColor(0, 0, 0, 128);
}

}  // namespace voltaro::views
