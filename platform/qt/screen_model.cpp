/*
 * Builds the list of screens from either the workspace's described screen or Qt's own, and flips
 * coordinates between Qt's downward y and the upward y used here. The constructor subscribes to
 * both sources and turns their changes into screensChanged; the facts themselves are computed
 * afresh on each query. The list and the conversions pick their source by the same test on
 * m_machineScreen, so they agree on where the origin lies.
 */
#include "platform/qt/screen_model.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace platform::qt {

QPointF bottomLeftToQt(QPointF point, double mainScreenHeight) {
    return {point.x(), mainScreenHeight - point.y()};
}

QRectF bottomLeftToQt(const QRectF& rect, double mainScreenHeight) {
    // The origin moves from the rectangle's bottom edge to its top edge, hence the height: with a
    // main screen 900 high, y 100 and height 200 give 900 - 100 - 200 = 600.
    return {rect.x(), mainScreenHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

QPointF qtToBottomLeft(QPointF point, double mainScreenHeight) {
    return {point.x(), mainScreenHeight - point.y()};
}

// The flip is its own inverse: y 600 with height 200 goes back to 100.
QRectF qtToBottomLeft(const QRectF& rect, double mainScreenHeight) {
    return {rect.x(), mainScreenHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

namespace {

QRectF toRect(const ScreenRect& r) {
    return {r.x, r.y, r.width, r.height};
}

ScreenFacts factsOf(const ScreenDescription& d) {
    ScreenFacts f;
    f.frame = toRect(d.frame);
    f.visibleFrame = toRect(d.visibleFrame);
    f.topSafeAreaInset = d.topSafeAreaInset;
    if (d.auxiliaryTopLeftArea) f.auxiliaryTopLeftArea = toRect(*d.auxiliaryTopLeftArea);
    if (d.auxiliaryTopRightArea) f.auxiliaryTopRightArea = toRect(*d.auxiliaryTopRightArea);
    return f;
}

// Qt's origin is the top-left of the virtual desktop; ours the main screen's bottom-left.
double qtMainHeight() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return 0;
    QRect g = primary->geometry();
    // The primary screen's lower edge in Qt coordinates, not just its height: at y 100 and 900
    // high it is 1000, which the flip maps to 0. QRect::bottom() would be one less.
    return g.y() + g.height();
}

}  // namespace

ScreenModel::ScreenModel(Workspace& workspace, Executor& main, QObject* parent) : QObject(parent) {
    m_machineScreen = workspace.appearance().screen;
    m_observation = workspace.observeAppearance(main, [this](const DesktopAppearance& state) {
        // Other appearance changes arrive here too; only a different screen description is passed
        // on.
        if (state.screen == m_machineScreen) return;
        m_machineScreen = state.screen;
        emit screensChanged();
    });
    // Without a GUI application the cast gives null and only the workspace is followed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        auto follow = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, &ScreenModel::screensChanged);
            connect(screen, &QScreen::availableGeometryChanged, this, &ScreenModel::screensChanged);
        };
        for (QScreen* screen : QGuiApplication::screens()) follow(screen);
        connect(app, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
            // A screen plugged in later needs its own geometry connections, as the loop above saw
            // only those present at the start.
            follow(screen);
            emit screensChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &ScreenModel::screensChanged);
        connect(app, &QGuiApplication::primaryScreenChanged, this, &ScreenModel::screensChanged);
    }
}

ScreenModel::~ScreenModel() = default;

std::vector<ScreenFacts> ScreenModel::screens() const {
    // A described screen replaces all of Qt's, and the menu-bar strip is not taken off it.
    if (m_machineScreen) return {factsOf(*m_machineScreen)};
    std::vector<ScreenFacts> all;
    const double height = qtMainHeight();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return all;
    auto facts = [&](QScreen* screen) {
        ScreenFacts f;
        f.frame = qtToBottomLeft(QRectF(screen->geometry()), height);
        f.visibleFrame = qtToBottomLeft(QRectF(screen->availableGeometry()), height);
        if (screen == primary && m_stripHeight > 0) {
            // The strip is measured from the frame's top, so it is not added to a panel already
            // there: with a frame up to 900 and a strip of 24, a visible top of 900 becomes 876,
            // but one of 870 stays.
            const double top = std::min(f.visibleFrame.bottom(), f.frame.bottom() - m_stripHeight);
            // Moves only the upper edge; the max stops a tall strip from making the height
            // negative.
            f.visibleFrame.setBottom(std::max(f.visibleFrame.top(), top));  // QRectF's bottom is our max y
        }
        return f;
    };
    // The primary goes first because mainScreen() takes the front of the list.
    all.push_back(facts(primary));
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) all.push_back(facts(screen));
    return all;
}

std::optional<ScreenFacts> ScreenModel::mainScreen() const {
    auto all = screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<ScreenFacts> ScreenModel::screenContaining(QPointF point) const {
    for (const auto& s : screens()) {
        const QRectF& f = s.frame;
        // The max edges are excluded, so of two screens meeting at x 1440 the right one holds a
        // point there.
        if (point.x() >= f.left() && point.x() < f.right() && point.y() >= f.top() && point.y() < f.bottom()) return s;
    }
    return std::nullopt;
}

void ScreenModel::setMenuBarStripHeight(double points) {
    points = std::max(0.0, points);
    if (points == m_stripHeight) return;
    m_stripHeight = points;
    // The strip does not alter a described screen, so nothing is signalled then; the height is
    // still kept for Qt's screens.
    if (!m_machineScreen) emit screensChanged();
}

// The flip height for all four conversions: the top edge of whichever main screen screens()
// reports.
double ScreenModel::mainHeight() const {
    if (m_machineScreen) return m_machineScreen->frame.y + m_machineScreen->frame.height;
    return qtMainHeight();
}

QPointF ScreenModel::toQt(QPointF point) const {
    return bottomLeftToQt(point, mainHeight());
}
QRectF ScreenModel::toQt(const QRectF& rect) const {
    return bottomLeftToQt(rect, mainHeight());
}
QPointF ScreenModel::fromQt(QPointF point) const {
    return qtToBottomLeft(point, mainHeight());
}
QRectF ScreenModel::fromQt(const QRectF& rect) const {
    return qtToBottomLeft(rect, mainHeight());
}

}  // namespace platform::qt
