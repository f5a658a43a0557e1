#pragma once
// ScreenModel: the screen facts the views place windows by (frame, visible frame, top
// safe-area inset, the auxiliary top areas beside a notch, the main screen), in the screen
// frame with a bottom-left origin: the origin is the main screen's bottom-left corner, y grows
// upward. They come from Qt's screens (the visible frame less the menu-bar strip while it
// shows) or, when the machine describes a screen of its own (the simulator's `ctl screen`),
// from that one.
//
// Geometry stays in the bottom-left frame in pure functions; toQt/fromQt are the one
// conversion, used at the window edge. Main thread only.
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <vector>

#include "platform/cancellable.h"
#include "platform/workspace.h"

namespace platform::qt {

struct ScreenFacts {
    QRectF frame;
    QRectF visibleFrame;
    double topSafeAreaInset = 0;
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;
    bool operator==(const ScreenFacts&) const = default;
};

// Bottom-left frame <-> Qt's top-left global coordinates, for a main screen of this height.
QPointF bottomLeftToQt(QPointF point, double mainScreenHeight);
QRectF bottomLeftToQt(const QRectF& rect, double mainScreenHeight);
QPointF qtToBottomLeft(QPointF point, double mainScreenHeight);
QRectF qtToBottomLeft(const QRectF& rect, double mainScreenHeight);

class ScreenModel : public QObject {
    Q_OBJECT
public:
    // Follows the workspace's screen description (on `main`) and Qt's screens.
    ScreenModel(Workspace& workspace, Executor& main, QObject* parent = nullptr);
    ~ScreenModel() override;

    // The main screen first; empty without any screen.
    std::vector<ScreenFacts> screens() const;
    std::optional<ScreenFacts> mainScreen() const;
    // The screen whose frame holds the point (bottom-left frame).
    std::optional<ScreenFacts> screenContaining(QPointF point) const;

    // The menu-bar strip takes this many points off the top of the main screen's visible
    // frame while it shows (0: none).
    void setMenuBarStripHeight(double points);

    QPointF toQt(QPointF point) const;
    QRectF toQt(const QRectF& rect) const;
    QPointF fromQt(QPointF point) const;
    QRectF fromQt(const QRectF& rect) const;

signals:
    void screensChanged();

private:
    double mainHeight() const;

    std::optional<ScreenDescription> m_machineScreen;
    double m_stripHeight = 0;
    Cancellable m_observation;
};

}  // namespace platform::qt
