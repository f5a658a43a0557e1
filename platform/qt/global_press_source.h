#pragma once
// Where the global event monitor learns of presses in other applications. X11: XInput 2 raw
// button events selected on the root window over a connection of our own, so no pointer grab
// is taken and other applications keep their clicks; a press over one of our own visible
// windows is local and not reported. Other displays (offscreen, Wayland): none.
#include <functional>
#include <memory>

#include "platform/qt/event_monitor.h"

namespace platform::qt {

class GlobalPressSource {
public:
    virtual ~GlobalPressSource() = default;
};

// None where the display offers no way to see other applications' presses.
std::unique_ptr<GlobalPressSource> makeGlobalPressSource(std::function<void(const MonitoredEvent&)> deliver);

}  // namespace platform::qt
