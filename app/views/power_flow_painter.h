#pragma once
// Paints a power-flow scene (power_flow_sankey_model.h) in the diagram's coordinates: the
// translucent bodies of bands and tiles, the bands' colours and the glyphs' colour copies each
// drawn into a layer of their own and masked by the sweep (CompositionMode_DestinationIn), the
// labels, the inner highlights, the tiles' texts and the port badge. Also the in-between scene
// of a value animation. No state: the view and the shots call it.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QTransform>
#include <optional>

#include "app/views/power_flow_sankey_model.h"

class QPainter;

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

struct PowerFlowPaintStyle {
    bool dark = false;
    platform::Date now;  // the wall clock the sweep is phased on
    bool shown = true;
    double devicePixelRatio = 1;
};

QColor toQColor(const FlowColor& colour, double alpha = 1);
// The neutral base colour of tiles without one.
QColor neutralTileColor(bool dark);

// The scene drawn once into four layers: what lies under the band colours (the bands' bodies),
// the band colours unmasked, what lies over them (labels, highlights, tiles) and the glyphs'
// colour copies unmasked. Between two changes of the scene only the mask moves, so a frame
// composites these with the mask of its moment.
// The tiles' edge shadows and the port badge reach this far outside the diagram, so the layers
// have this margin on every side.
inline constexpr double kPowerFlowOverMargin = 4;

// The rows of a layer (device pixels) that hold anything: a masked layer is masked and drawn
// only there (the glyphs' copies fill a few rows of their tiles).
struct LayerRows {
    int top = 0;
    int bottom = 0;  // one past the last
};

// Where the layers' pixels lie on the device they are drawn to: `scale` device pixels per point
// (the pixel ratio, times the scale of a host that draws the diagram scaled, a lifted card), and
// the diagram's point (0, 0) `offset` device pixels into the layers (the whole pixels of the
// margin and the fraction of a pixel at which the device puts it). Drawn on that device, the
// layers are copies of their pixels, never scaled.
struct PowerFlowLayerGrid {
    double scale = 1;
    QPointF offset;
    bool operator==(const PowerFlowLayerGrid&) const = default;
};
// The grid on which a painter with this device transform (at the diagram's point (0, 0)) draws;
// none where it rotates, shears or scales unevenly.
std::optional<PowerFlowLayerGrid> powerFlowLayerGrid(const QTransform& device);

struct PowerFlowLayers {
    // Of one size, in device pixels (a ratio of 1), on `grid`.
    QImage under;
    QImage bandColours;
    QImage over;
    QImage glyphColours;
    LayerRows bandRows;
    LayerRows glyphRows;
    PowerFlowLayerGrid grid;
};
PowerFlowLayers renderPowerFlowLayers(const PowerFlowScene& scene, const platform::qt::IconProvider& icons, bool dark,
                                      const PowerFlowLayerGrid& grid);
// Draws the layers on the device pixels their grid names, from the painter's diagram point
// (0, 0), whose device transform the grid was made for. `withUnder` false: the caller drew the
// under layer already (into a ground of its own, with drawPowerFlowUnder).
void compositePowerFlowLayers(QPainter& painter, const PowerFlowLayers& layers, const PowerFlowScene& scene,
                              const PowerFlowPaintStyle& style, bool withUnder = true);
void drawPowerFlowUnder(QPainter& painter, const PowerFlowLayers& layers);
// Where in the diagram (its coordinates, full height) the glint lights any piece at `style.now`;
// empty when nothing glints. Only this stretch changes from one frame of the sweep to the next.
QRectF sweepLitRect(const PowerFlowScene& scene, const PowerFlowPaintStyle& style);

void paintPowerFlowScene(QPainter& painter, const PowerFlowScene& scene, const platform::qt::IconProvider& icons,
                         const PowerFlowPaintStyle& style);

// Whether two scenes draw the same layers: everything but the sweep, which only moves the mask.
bool sameDrawing(const PowerFlowScene& a, const PowerFlowScene& b);
// Whether two scenes have the same pieces, so that one can ease into the other.
bool sameLayout(const PowerFlowScene& a, const PowerFlowScene& b);
// The scene between `from` (progress 0) and `to` (1): geometry eases, texts are `to`'s.
PowerFlowScene interpolatedScene(const PowerFlowScene& from, const PowerFlowScene& to, double progress);

}  // namespace voltaro::views
