/*
 * Computes where list cards are drawn at a given moment, from two independent timelines: one for
 * layout changes and one for the dragged card. setLayout and setDragged record start values,
 * targets and a start time; poses and dragPose interpolate from these without changing anything.
 * No timer runs here, so the caller passes the time in and keeps redrawing while moving or
 * dragMoving is true.
 */
#include "app/menubar/popover_list_motion.h"

#include <QEasingCurve>
#include <QPointF>
#include <algorithm>

namespace voltaro::menubar {

namespace {

// The system's ease-in-out and ease-out timing curves.
double eased(double t, double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) implicitly and must end at (1, 1) to be a complete easing curve.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

double easeInOut(double t) {
    return eased(t, 0.42, 0, 0.58, 1);
}

double easeOut(double t) {
    return eased(t, 0, 0, 0.58, 1);
}

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

double elapsed(platform::MonoTime start, platform::MonoTime now) {
    return platform::toSeconds(now - start);
}

}  // namespace

double PopoverListMotion::layoutProgress(platform::MonoTime now) const {
    // A duration of zero means at rest on the target, and testing it first avoids a division by
    // zero.
    if (m_seconds <= 0) return 1;
    return std::clamp(elapsed(m_start, now) / m_seconds, 0.0, 1.0);
}

bool PopoverListMotion::moving(platform::MonoTime now) const {
    return layoutProgress(now) < 1;
}

void PopoverListMotion::setLayout(const std::map<std::string, ListFrame>& frames, const std::string& signature,
                                  platform::MonoTime now, bool reduceMotion) {
    // The first layout never counts as a change, so cards appear in place when the list opens.
    const bool changed = m_hasLayout && signature != m_signature;
    m_hasLayout = true;
    m_signature = signature;
    if (!changed && moving(now) && !reduceMotion) {
        // Same signature mid-move: keep the course, aim at the new frames.
        for (auto& [id, track] : m_tracks)
            if (auto it = frames.find(id); it != frames.end()) track.to = it->second;
        // A card that joins without a signature change is put straight at its frame, fully opaque.
        for (const auto& [id, frame] : frames)
            if (!m_tracks.count(id)) m_tracks[id] = Track{frame, frame, 1, 1};
        return;
    }
    // Taken before the tracks are cleared, so an interrupted move continues from what is on
    // screen. A card halfway from y 0 to y 100 starts its next move at 50.
    const auto shown = poses(now);
    m_tracks.clear();
    const bool animates = changed && !reduceMotion;
    for (const auto& [id, frame] : frames) {
        auto it = shown.find(id);
        if (!animates) {
            m_tracks[id] = Track{frame, frame, 1, 1};
        } else if (it == shown.end()) {
            // A new card fades in at its final place instead of sliding there.
            m_tracks[id] = Track{frame, frame, 0, 1};  // arrives
        } else {
            const auto& pose = it->second;
            m_tracks[id] = Track{{pose.y, pose.height}, frame, pose.opacity, 1};
        }
    }
    if (animates) {
        // A card that is gone keeps its last position and fades to 0; poses drops it when the move
        // ends.
        for (const auto& [id, pose] : shown)
            if (!frames.count(id)) m_tracks[id] = Track{{pose.y, pose.height}, {pose.y, pose.height}, pose.opacity, 0};
    }
    m_start = now;
    m_seconds = animates ? kLayoutSeconds : 0;
}

std::map<std::string, ListPose> PopoverListMotion::poses(platform::MonoTime now) const {
    const double progress = layoutProgress(now);
    const double t = easeInOut(progress);
    std::map<std::string, ListPose> out;
    for (const auto& [id, track] : m_tracks) {
        const double opacity = lerp(track.fromOpacity, track.toOpacity, t);
        if (progress >= 1 && track.toOpacity <= 0) continue;  // has left
        out[id] = {lerp(track.from.y, track.to.y, t), lerp(track.from.height, track.to.height, t), opacity};
    }
    return out;
}

double PopoverListMotion::dragProgress(platform::MonoTime now) const {
    const double target = m_dragTarget ? 1 : 0;
    if (m_dragSeconds <= 0) return target;
    const double t = easeOut(elapsed(m_dragStart, now) / m_dragSeconds);
    // Starting from m_dragFrom lets a reversal begin mid-way: a card released at 0.6 goes from 0.6
    // to 0 over the full duration.
    return lerp(m_dragFrom, target, t);
}

bool PopoverListMotion::dragMoving(platform::MonoTime now) const {
    return m_dragID && m_dragSeconds > 0 && elapsed(m_dragStart, now) < m_dragSeconds;
}

void PopoverListMotion::setDragged(const std::optional<std::string>& id, platform::MonoTime now, bool reduceMotion) {
    const double shown = m_dragID ? dragProgress(now) : 0;
    if (id) {
        // Repeated calls during one drag return here, otherwise each would restart the clock.
        if (m_dragID == id && m_dragTarget) return;
        // Another card than the one set apart starts from its normal look.
        m_dragFrom = m_dragID == id ? shown : 0;
        m_dragID = id;
        m_dragTarget = true;
    } else {
        if (!m_dragID || !m_dragTarget) return;
        m_dragFrom = shown;
        // The id is kept on release so that dragPose can still draw the card on its way back.
        m_dragTarget = false;
    }
    m_dragStart = now;
    m_dragSeconds = reduceMotion ? 0 : kDragSeconds;
    // With motion reduced there is no way back to draw, so the id is cleared at once.
    if (!m_dragTarget && m_dragSeconds <= 0) m_dragID.reset();
}

std::optional<DragPose> PopoverListMotion::dragPose(platform::MonoTime now) const {
    if (!m_dragID) return std::nullopt;
    const double p = dragProgress(now);
    // After the return has finished the id may still be set, and this test is what reports that no
    // card is set apart.
    if (!m_dragTarget && p <= 0) return std::nullopt;
    return DragPose{*m_dragID, lerp(1, kDraggedOpacity, p), lerp(1, kDraggedScale, p)};
}

}  // namespace voltaro::menubar
