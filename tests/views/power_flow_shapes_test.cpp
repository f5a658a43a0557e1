/*
 * Checks the outlines the power flow diagram is drawn with and the lookup of its node symbols. A
 * shape is built from plain numbers and asked for its path in a rectangle, and the stored elements
 * of that path are read back by index or searched for a point. Indices hold only while the
 * expected curves are present, since a missing corner curve shifts whatever follows it. The band
 * and the tile take just the size from the rectangle, whereas the plug glyph is placed at its
 * origin. The connector probe keeps its answer for the whole process, so its test depends on what
 * ran before it.
 */
#include <gtest/gtest.h>

#include <QPainterPath>
#include <cmath>
#include <vector>

#include "app/views/power_flow_shapes.h"
#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"

using namespace voltaro::views;
using voltaro::telemetry::PowerFlowNode;

namespace {

struct Element {
    QPainterPath::ElementType type;
    double x, y;
};

// Flattens a path into its stored elements. A cubic curve takes three entries, its two control
// points and then its end point, so one curve moves the index of everything after it by three.
std::vector<Element> elements(const QPainterPath& p) {
    std::vector<Element> out;
    for (int i = 0; i < p.elementCount(); ++i) out.push_back({p.elementAt(i).type, p.elementAt(i).x, p.elementAt(i).y});
    return out;
}

// Qt stores a quadratic curve as a cubic one: its two control points lie 2/3 of the way from
// each end towards the quadratic's control point.
QPointF quadControl(QPointF from, QPointF c1) {
    // Inverts c1 = from + (q - from) * 2/3. With from at (0, 8) and the corner at (0, 6), Qt
    // stores c1.y = 6.667, and 8 + (6.667 - 8) * 1.5 gives 6 again.
    return from + (c1 - from) * 1.5;
}

constexpr double kEps = 1e-9;

// Qt drops a curve whose points all coincide (a corner of radius 0), so points are looked up,
// not indexed.
bool hasPoint(const QPainterPath& p, double x, double y) {
    for (int i = 0; i < p.elementCount(); ++i)
        if (std::abs(p.elementAt(i).x - x) < 1e-9 && std::abs(p.elementAt(i).y - y) < 1e-9) return true;
    return false;
}

TEST(SmoothPowerBand, OutlineFollowsTheDocumentedSegments) {
    // The values are fromY, toY, left thickness, toThickness and capRadius. The edges lie half a
    // thickness from the centre line: 10 - 4 = 6 and 14 on the left, 30 - 2 = 28 and 32 on the
    // right.
    SmoothPowerBand band{10, 30, 8, 4, 2};
    auto e = elements(band.path(QRectF(50, 50, 100, 60)));
    // move, quad(3), cubic(3), quad(3), line, quad(3), cubic(3), quad(3), closing line.
    ASSERT_GE(e.size(), 20u);
    EXPECT_EQ(e[0].type, QPainterPath::MoveToElement);
    EXPECT_NEAR(e[0].x, 0, kEps);  // the rectangle's origin is not used
    EXPECT_NEAR(e[0].y, 6 + 2, kEps);
    // The first corner: a quadratic to (cs, ts) whose control point is the corner (0, ts).
    QPointF c = quadControl({e[0].x, e[0].y}, {e[1].x, e[1].y});
    EXPECT_NEAR(c.x(), 0, 1e-6);
    EXPECT_NEAR(c.y(), 6, 1e-6);
    EXPECT_NEAR(e[3].x, 2, kEps);
    EXPECT_NEAR(e[3].y, 6, kEps);
    // The S-curve's control points sit at 38 % and 62 % of the width, on their own end's edge.
    EXPECT_NEAR(e[4].x, 38, kEps);
    EXPECT_NEAR(e[4].y, 6, kEps);
    EXPECT_NEAR(e[5].x, 62, kEps);
    EXPECT_NEAR(e[5].y, 28, kEps);
    EXPECT_NEAR(e[6].x, 100 - 1.99, kEps);  // the end cap: min(2, 2 - 0.01, 50)
    EXPECT_NEAR(e[6].y, 28, kEps);
}

// The halves are half the thickness expected after clamping, the caps the corner radii expected
// after clamping. The test derives the edges and corner points from them.
struct BandCase {
    const char* name;
    SmoothPowerBand band;
    double width;
    double startHalf, endHalf, startCap, endCap;
};

TEST(SmoothPowerBand, ThicknessAndCapEdgeCases) {
    // A toThickness of at most 0.5 gives way to the left thickness, and only then is a thickness
    // raised to at least 1. In the other order 0.5 would become 1, and the second row would end
    // with a half of 0.5 instead of 3. A cap is the smallest of the radius, the half thickness
    // less 0.01 and half the width: min(100, 4.99, 3) = 3 in the last row.
    const BandCase cases[] = {
        {"zero thickness is drawn 1 pt thick with caps under 0.5", {0, 0, 0, 0, 10}, 100, 0.5, 0.5, 0.49, 0.49},
        {"toThickness 0.5 keeps the left thickness", {0, 0, 6, 0.5, 0}, 100, 3, 3, 0, 0},
        {"toThickness 0.51 is used, then raised to 1", {0, 0, 6, 0.51, 0}, 100, 3, 0.5, 0, 0},
        {"a big cap on a 10 pt band stops at 4.99", {0, 0, 10, 0, 100}, 100, 5, 5, 4.99, 4.99},
        {"a 6 pt wide rectangle holds caps of at most 3", {0, 0, 10, 0, 100}, 6, 5, 5, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPainterPath path = c.band.path(QRectF(0, 0, c.width, 40));
        double ts = c.band.fromY - c.startHalf, te = c.band.toY - c.endHalf;
        double bs = c.band.fromY + c.startHalf, be = c.band.toY + c.endHalf;
        EXPECT_NEAR(path.elementAt(0).y, ts + c.startCap, 1e-9);  // the start (0, ts + cs)
        EXPECT_TRUE(hasPoint(path, c.startCap, ts));
        EXPECT_TRUE(hasPoint(path, c.width - c.endCap, te));
        EXPECT_TRUE(hasPoint(path, c.width, te + c.endCap));
        EXPECT_TRUE(hasPoint(path, c.width, be - c.endCap));
        EXPECT_TRUE(hasPoint(path, c.startCap, bs));
        EXPECT_TRUE(hasPoint(path, 0, bs - c.startCap));
        // Each control point of the S-curve shares the y of its own end, so the curve does not
        // rise above the higher end. In the 0.51 row that is min(-3, -0.5) = -3.
        EXPECT_NEAR(path.boundingRect().top(), std::min(ts, te), 1e-9);
    }
}

TEST(SmoothPowerBand, AStraightBandKeepsItsControlPointsOnItsEdges) {
    SmoothPowerBand band{20, 20, 10, 10, 3};
    auto e = elements(band.path(QRectF(0, 0, 200, 40)));
    EXPECT_NEAR(e[4].y, 15, kEps);
    EXPECT_NEAR(e[5].y, 15, kEps);
    // The lower edge runs back with its control points at 62 % then 38 %.
    EXPECT_NEAR(e[14].x, 0.62 * 200, kEps);
    EXPECT_NEAR(e[14].y, 25, kEps);
    EXPECT_NEAR(e[15].x, 0.38 * 200, kEps);
    EXPECT_NEAR(e[15].y, 25, kEps);
}

TEST(SmoothPowerBand, AnimatableDataIsTheFourValuesWithoutTheRadius) {
    SmoothPowerBand band{1, 2, 3, 4, 5};
    EXPECT_EQ(band.animatableData(), (SmoothPowerBand::AnimatableData{1, 2, 3, 4}));
    // Overwrites the four values in the order they are read out and leaves the radius as built,
    // hence the 5 below.
    band.setAnimatableData({9, 8, 7, 6});
    EXPECT_EQ(band.fromY, 9);
    EXPECT_EQ(band.toThickness, 6);
    EXPECT_EQ(band.capRadius, 5);
}

// The tile's flags stand in the order leading, trailing, connecting left, connecting right.
struct TileCase {
    const char* name;
    FlowTileShape tile;
    double height;
    double left, right;
};

TEST(FlowTileShape, CornerRadii) {
    // A connecting side gets radius 0, whatever its other flag says. Otherwise a leading or
    // trailing side gets 18 and a plain one 4, and on the 20 pt tile the 18 is held to 10, half
    // the height.
    const TileCase cases[] = {
        {"leading and connecting left: square left corners", {true, false, true, false}, 100, 0, 4},
        {"leading on a 20 pt tile: 10, not 18", {true, false, false, false}, 20, 10, 4},
        {"no flags: 4 on both sides", {false, false, false, false}, 100, 4, 4},
        {"trailing and leading: 18 both", {true, true, false, false}, 100, 18, 18},
        {"connecting right wins over trailing", {false, true, false, true}, 100, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = elements(c.tile.path(QRectF(30, 40, 80, c.height)));
        EXPECT_NEAR(e[0].x, c.left, kEps);  // move to (rl, 0): the origin is not used
        EXPECT_NEAR(e[0].y, 0, kEps);
        EXPECT_NEAR(e[1].x, 80 - c.right, kEps);
        // A rounded corner is a curve in elements 2 to 4. With radius 0 there is no curve, and
        // element 2 is already the right edge running down to the full height.
        if (c.right > 0) {
            EXPECT_EQ(e[2].type, QPainterPath::CurveToElement);
            EXPECT_NEAR(e[4].x, 80, kEps);
            EXPECT_NEAR(e[4].y, c.right, kEps);
        } else {
            EXPECT_EQ(e[2].type, QPainterPath::LineToElement);
            EXPECT_NEAR(e[2].y, c.height, kEps);
        }
    }
}

TEST(PowerPlugGlyph, ProngsAndNeckInATenPointRectangle) {
    QPainterPath p = PowerPlugGlyph{}.path(QRectF(5, 5, 10, 10));
    // The left prong is the first subpath: x 7 ... 9, y 5 ... 8.2.
    QPainterPath prong;
    // Stops at the second move, so only the first subpath is copied. Control points would be
    // joined as plain corners, which makes the box that of the stored points.
    for (int i = 0; i < p.elementCount(); ++i) {
        auto el = p.elementAt(i);
        if (i > 0 && el.type == QPainterPath::MoveToElement) break;
        if (i == 0)
            prong.moveTo(el.x, el.y);
        else
            prong.lineTo(el.x, el.y);
    }
    QRectF bounds = prong.boundingRect();
    EXPECT_NEAR(bounds.left(), 7, 1e-9);
    EXPECT_NEAR(bounds.right(), 9, 1e-9);
    EXPECT_NEAR(bounds.bottom(), 8.2, 1e-9);
    // The body's bottom edge: a line from (11.1, 15) to (8.9, 15).
    bool found = false;
    // Finds the edge by its end points, so its index does not matter, but its direction does: the
    // same edge drawn left to right would not match.
    for (int i = 1; i < p.elementCount(); ++i) {
        auto a = p.elementAt(i - 1), b = p.elementAt(i);
        if (b.type == QPainterPath::LineToElement && std::abs(a.y - 15) < 1e-9 && std::abs(b.y - 15) < 1e-9 &&
            std::abs(a.x - 11.1) < 1e-9 && std::abs(b.x - 8.9) < 1e-9)
            found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_NEAR(p.boundingRect().top(), 5, 1e-9);
    EXPECT_NEAR(p.boundingRect().bottom(), 15, 1e-9);
}

TEST(NodeSymbols, TableAndOverride) {
    struct Case {
        PowerFlowNode node;
        bool horizontal;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {PowerFlowNode::battery, true, "battery.100"},
        {PowerFlowNode::adapter, true, std::nullopt},
        {PowerFlowNode::macbook, true, "laptopcomputer"},
        {PowerFlowNode::soc, true, "cpu"},
        {PowerFlowNode::cpu, true, "cpu"},
        {PowerFlowNode::gpu, true, "square.grid.3x3"},
        {PowerFlowNode::usb, true, "cable.connector"},
        {PowerFlowNode::portOutput, true, "cable.connector.horizontal"},
        {PowerFlowNode::portOutput, false, "cable.connector"},
        {PowerFlowNode::display, true, "display"},
        {PowerFlowNode::other, true, "ellipsis"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(symbolName(c.node, std::nullopt, c.horizontal), c.expected) << int(c.node);
        // An override wins for each node in the table, including adapter, which has no symbol of
        // its own.
        EXPECT_EQ(symbolName(c.node, QString("x.y"), c.horizontal), QString("x.y"));
    }
}

// Needs to make the first call in the process: after an earlier one the probe would not run and
// asked would stay 0. The second probe answers false, so asking again would show in the result as
// well as in the count.
TEST(NodeSymbols, TheHorizontalConnectorIsAskedOncePerProcess) {
    int asked = 0;
    bool first = hasHorizontalConnector([&](const QString& name) {
        ++asked;
        return name == "cable.connector.horizontal";
    });
    bool second = hasHorizontalConnector([&](const QString&) {
        ++asked;
        return false;
    });
    EXPECT_TRUE(first);
    EXPECT_EQ(second, first);
    EXPECT_EQ(asked, 1);
}

TEST(NodeSymbols, EverySymbolTheDiagramAndThePopoverNameIsDrawn) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    // Relies on the enumerators running without gaps from 0 to other; one added after other would
    // not be visited. A node without a symbol, such as adapter, is skipped.
    for (int n = 0; n <= int(PowerFlowNode::other); ++n) {
        if (auto name = symbolName(PowerFlowNode(n), std::nullopt, true)) {
            EXPECT_TRUE(icons.has(*name)) << n;
        }
    }
    for (const char* name :
         {"minus.circle", "plus.circle", "square.grid.2x2", "plus", "pause.fill", "paperplane.fill", "cable.connector"})
        EXPECT_TRUE(icons.has(name)) << name;
}

}  // namespace
