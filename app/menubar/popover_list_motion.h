#pragma once
// The widget list's motion. When the list's layout signature changes (a card added, removed or
// moved, the top applications, the update banner), what the list shows eases in and out over
// 0.2 s: an item that stays glides from the frame it showed to its new one, taking its new
// height on the way; a new item fades in at its place; a removed one fades out where it was.
// The dragged card's feedback (45 % opacity, 98 % scale) eases out over 0.12 s, and back when
// the drag ends. Under reduce motion everything takes its place at once. Times are the
// runtime's; the list's frame timer only asks for the poses of the moment.
#include <map>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace voltaro::menubar {

struct ListFrame {
    double y = 0;
    double height = 0;
    bool operator==(const ListFrame&) const = default;
};

struct ListPose {
    double y = 0;
    double height = 0;
    double opacity = 1;
};

struct DragPose {
    std::string id;
    double opacity = 1;
    double scale = 1;
};

class PopoverListMotion {
public:
    static constexpr double kLayoutSeconds = 0.2;
    static constexpr double kDragSeconds = 0.12;
    static constexpr double kDraggedOpacity = 0.45;
    static constexpr double kDraggedScale = 0.98;

    // The list's new layout, by identity. The first one, one under the same signature and one
    // under reduce motion take their places at once (a running move keeps its course and
    // only aims at the new frames).
    void setLayout(const std::map<std::string, ListFrame>& frames, const std::string& signature, platform::MonoTime now,
                   bool reduceMotion);
    // Every item to show now, leaving ones included while they fade.
    std::map<std::string, ListPose> poses(platform::MonoTime now) const;
    bool moving(platform::MonoTime now) const;

    // The card being dragged, or none when the drag ends.
    void setDragged(const std::optional<std::string>& id, platform::MonoTime now, bool reduceMotion);
    // The dragged (or returning) card's look; none once no card is set apart.
    std::optional<DragPose> dragPose(platform::MonoTime now) const;
    bool dragMoving(platform::MonoTime now) const;

private:
    struct Track {
        ListFrame from;
        ListFrame to;
        double fromOpacity = 1;
        double toOpacity = 1;
    };
    double layoutProgress(platform::MonoTime now) const;
    double dragProgress(platform::MonoTime now) const;

    bool m_hasLayout = false;
    std::string m_signature;
    std::map<std::string, Track> m_tracks;
    platform::MonoTime m_start{};
    double m_seconds = 0;

    std::optional<std::string> m_dragID;  // the card set apart, also while it returns
    bool m_dragTarget = false;            // set apart (true) or returning (false)
    double m_dragFrom = 0;                // feedback progress at the start: 0 normal, 1 set apart
    platform::MonoTime m_dragStart{};
    double m_dragSeconds = 0;
};

}  // namespace voltaro::menubar
