#pragma once
// The common look of the dashboard cards, as plain values: the fixed colour of each chart
// metric, the card surface (tint and rim per colour scheme) and the hover lift's end states
// with its spring. The card widget (dashboard_card.h) paints from these; tests read them.
#include <QColor>

namespace voltaro::window {

namespace DashboardPalette {
const QColor& level();
const QColor& temperature();
const QColor& watts();
const QColor& capacity();
const QColor& cycle();
// The dashed reference line inside a chart.
const QColor& dashedRule();
}  // namespace DashboardPalette

inline constexpr double kCardPadding = 12;
inline constexpr double kCardCornerRadius = 14;
inline constexpr double kCardRimWidth = 0.5;
// The hover scales in use: the chart, data-table and high-usage cards; the wide power-flow card.
inline constexpr double kCardHoverScale = 1.05;
inline constexpr double kWideCardHoverScale = 1.02;

struct CardSurface {
    QColor tint;  // the fill over the material
    QColor rim;   // the 0.5 pt outline
};
CardSurface cardSurface(bool dark);

// What the hover lift draws at one moment.
struct HoverLift {
    double scale = 1;
    double shadowOpacity = 0;  // of black
    double shadowBlur = 0;
    double shadowOffsetY = 0;
    int zIndex = 0;
    bool operator==(const HoverLift&) const = default;
};
// The end state for a hover flag: scaled only with motion allowed; the shadow follows the flag
// in any case.
HoverLift hoverLiftTarget(double scale, bool hovering, bool dark, bool reduceMotion);
// Between two states at progress p (0 to 1, may overshoot a little on the spring).
HoverLift interpolate(const HoverLift& from, const HoverLift& to, double p);

// The lift's spring (response 0.32 s, damping fraction 0.82) as an easing function: progress at
// t seconds after the change, 0 at 0 and settling at 1.
inline constexpr double kHoverSpringResponse = 0.32;
inline constexpr double kHoverSpringDamping = 0.82;
double hoverSpring(double seconds);
// How long the spring runs before it is taken as settled (within 0.1 %).
double hoverSpringDuration();

}  // namespace voltaro::window
