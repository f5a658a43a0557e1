#pragma once
// MenuBarIconRenderer: the status item's battery glyph. A rounded body filled to the charge
// level, a terminal cap, the charge number inside (when the user shows it) and a mark at the
// body's right end: a bolt while charging, a minus bar while discharging, a plug when the
// adapter is connected and the battery idles or helps.
//
// Drawing is split in two: plan() decides every length, colour, shift and mark (pure, in the
// glyph's own frame: points, origin bottom-left, y up), and image() paints a plan into a bitmap
// of twice the point size. The renderer keeps nothing between calls; the status item caches.
#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <optional>

namespace voltaro::menubar {

// A rectangle in the glyph's frame (origin bottom-left, y up) with its corner radius.
struct IconRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;

    double right() const { return x + width; }
    double centerX() const { return x + width / 2; }
    double centerY() const { return y + height / 2; }
    bool operator==(const IconRect&) const = default;
};

struct MenuBarIconInput {
    double percentage = 0;  // 0 to 100; a non-finite level draws an empty glyph without a number
    bool isCharging = false;
    bool isPluggedIdle = false;
    bool isLowPower = false;
    bool isDischarging = false;
    bool isSupplementing = false;
    bool isAdapterPresent = false;
    bool menuBarIsDark = false;
    // The number inside the body. Without it a low battery fills the body with the warning
    // colour, so the red state stays visible.
    bool showsPercentage = false;
};

// The level as the glyph shows it: rounded half away from zero (far-off levels clamped first so
// the integer conversion stays defined); none for a non-finite level.
std::optional<long> roundedPercent(double percentage);

enum class IconMark { none, minus, bolt, plug };

struct MenuBarIconPlan {
    double width = 27;   // points; the bitmap is twice this
    double height = 15;  // points
    IconRect body;
    IconRect cap;
    QColor base;
    QColor track;
    QColor fill;
    QColor accent;
    QColor numberColor;
    QColor capColor;
    double fillFraction = 0;
    std::optional<IconRect> fillRect;  // none when too thin to draw (0.4 pt or less)
    std::optional<QString> number;     // the rounded level, when shown
    double numberShift = 0;            // dx of the number
    IconMark mark = IconMark::none;
    IconRect markRect;  // the mark's rectangle (minus bar, bolt box or plug box)
    QColor markColor;
};

class MenuBarIconRenderer {
public:
    enum class Style { glyph };

    // The orange the status item also uses for its discharge text.
    static const QColor& dischargeColor();
    static constexpr double kNumberPixels = 9.2;

    static MenuBarIconPlan plan(Style style, const MenuBarIconInput& input);
    static QImage image(Style style, const MenuBarIconInput& input);
    // Paints the plan on an image of 2w x 2h pixels at device pixel ratio 2.
    static QImage paint(const MenuBarIconPlan& plan);

    // The plug's four rounded rectangles (body, two prongs, cord) inside its box; filled as one
    // non-zero union.
    static std::array<IconRect, 4> plugParts(const IconRect& box);
    // The bolt's polygon inside its box, as points of the glyph's frame.
    static std::array<std::pair<double, double>, 8> boltPoints(const IconRect& box);
};

}  // namespace voltaro::menubar
