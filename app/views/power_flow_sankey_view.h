#pragma once
// PowerFlowSankeyView: the power-flow diagram at the top of the popover (and of the dashboard's
// card). It paints the scene of its model (power_flow_sankey_model.h): translucent tiles and
// bands, each band's colours and each glyph's colour copy seen only through the one sweep mask,
// the band labels and the data notice. A 30 fps repaint timer runs only while the glint moves
// and the diagram is on screen; between changes its frames composite the kept layers and
// repaint only the stretch the glint lights. Value changes ease over 0.2 s and a change of
// layout fades over 0.35 s, neither under reduce motion nor off screen; a reading that changes
// nothing drawn starts no animation and no repaint. The computer tile toggles the output side; the port and
// other-hardware tiles open their details in a small window at the tile's trailing edge.
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/views/on_screen_watch.h"
#include "app/views/power_flow_painter.h"
#include "app/views/power_flow_sankey_model.h"
#include "app/views/region_reporter.h"
#include "platform/cancellable.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

class PowerFlowSankeyView final : public QWidget {
public:
    // The widget is the diagram grown by 4 pt on every side, plus room under it for the notice
    // that hangs 10 pt below the bottom-leading corner.
    static constexpr double kPadding = 4;
    static constexpr double kNoticeOverhang = 10;

    PowerFlowSankeyView(platform::Runtime& runtime, const platform::qt::IconProvider& icons,
                        PowerFlowSankeyModel::Inputs inputs, QWidget* parent = nullptr);
    ~PowerFlowSankeyView() override;

    PowerFlowSankeyModel& model() { return *m_model; }
    const PowerFlowSankeyModel& model() const { return *m_model; }
    void setInputs(const PowerFlowSankeyModel::Inputs& inputs);
    void setDark(bool dark);
    // The opaque colour a host lays the diagram on, when it is one flat colour there: the
    // diagram then paints it itself, from one kept image with the bands' bodies on it, and
    // nothing under the diagram repaints with the sweep's frames. None (the default): the
    // diagram is translucent over whatever its host paints.
    void setGround(std::optional<QColor> colour);
    // A host that draws the diagram itself (a lifted card draws it scaled) repaints what a change
    // or a frame of the sweep reaches, given in the diagram's coordinates; none (the default):
    // the diagram repaints itself.
    using HostRepaint = std::function<void(const QRect&)>;
    void setHostRepaint(HostRepaint repaint) { m_hostRepaint = std::move(repaint); }
    void setReduceMotion(bool on);
    // The host value `powerFlowSweepProgress`; the program never sets it.
    void setSweepProgress(std::optional<double> progress);
    // The port-output details are another view's; the host hands in how to make them and how
    // to give an open one the newest split.
    using DetailsFactory = std::function<QWidget*(const telemetry::PowerFlowComponents&, const QColor& portColor)>;
    using DetailsRefresh = std::function<void(QWidget*, const telemetry::PowerFlowComponents&)>;
    void setPortDetailsFactory(DetailsFactory factory, DetailsRefresh refresh = {}) {
        m_portDetailsFactory = std::move(factory);
        m_portDetailsRefresh = std::move(refresh);
    }
    // Registers the interactive tiles' frames in `root`'s space while they show, and follows
    // them as tiles come and go; the host calls it again after a layout pass that moved the
    // diagram (a scroll).
    void reportControlRegions(QWidget* root, RegionReporter::Frames& frames);

    // The scene as painted now (the target of a running animation).
    PowerFlowScene currentScene() const;
    // The diagram's rectangle inside the padding.
    QRectF diagramRect() const;
    bool sweepTimerActive() const { return m_sweepTimer.isActive(); }
    // A value animation eases geometry; a layout animation fades one layout into the next.
    bool animatingValues() const { return m_animationTimer.isActive() && !m_fading; }
    bool animatingLayout() const { return m_animationTimer.isActive() && m_fading; }
    // Ends a running value or layout animation at its target, as its last frame would.
    void finishAnimations();
    QWidget* detailsWindow() const { return m_details; }
    // The same action a click on the tile runs.
    void activate(telemetry::PowerFlowNode node);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void modelChanged();
    void updateTimers();
    // A frame of the running sweep: repaints only where the glint was and is now.
    void sweepFrame();
    // Repaints the whole diagram with the sweep at the wall clock's moment.
    void repaintAll();
    void requestPaint(const QRect& rect);
    QRect litRect(platform::Date moment);
    // The ground with the under layer of m_layers on it.
    const QImage& groundImage(double devicePixelRatio);
    void openDetails(const PowerFlowTile& tile);
    // Closes the details on Escape and on a press outside them.
    void watchDetails();
    // Keeps the details at their tile's trailing edge; closes them when the tile has gone.
    void placeDetails();
    void syncControlRegions();
    std::optional<PowerFlowTile> tileAt(const QPointF& point) const;
    // The scene of the last change, made once for all the paints until the next.
    const PowerFlowScene& targetScene();
    PowerFlowScene displayedScene(double* fade);

    platform::Runtime& m_runtime;
    const platform::qt::IconProvider& m_icons;
    std::unique_ptr<PowerFlowSankeyModel> m_model;
    bool m_dark = false;
    DetailsFactory m_portDetailsFactory;
    DetailsRefresh m_portDetailsRefresh;
    QPointer<QWidget> m_details;
    bool m_detailsShowPorts = false;
    std::optional<telemetry::PowerFlowNode> m_detailsNode;
    platform::CancellableSet m_detailsMonitors;

    // The running value animation (same layout) or layout fade.
    PowerFlowScene m_lastPainted;
    std::optional<PowerFlowLayers> m_layers;  // of the scene shown while nothing eases
    HostRepaint m_hostRepaint;
    std::optional<QColor> m_ground;
    QImage m_groundImage;  // the ground with the under layer on it, the widget's size; with m_layers
    std::optional<PowerFlowScene> m_from;
    std::optional<PowerFlowScene> m_target;  // what the last change asked for
    bool m_fading = false;
    double m_animationSeconds = 0;
    platform::MonoTime m_animationStart{};
    QTimer m_sweepTimer;
    QTimer m_animationTimer;
    OnScreenWatch* m_onScreen;  // a child: the sweep runs only while its window can be seen
    // The sweep's moment on screen: every paint shows the glint of this moment, so a frame
    // needs to repaint only the stretch it lit before and lights now.
    platform::Date m_sweepMoment{};

    QPointer<QWidget> m_regionRoot;
    RegionReporter::Frames* m_regionFrames = nullptr;
    std::vector<QWidget*> m_regionWidgets;  // each owns its reporter
};

}  // namespace voltaro::views
