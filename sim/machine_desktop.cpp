// The desktop of the simulated Mac: light or dark, the accent colour, the accessibility display
// options, the screen, the active application and Space, and the URLs it was asked to open.
#include <algorithm>

#include "sim/machine.h"

namespace sim {

using platform::json::Json;

namespace {

// The opened list is a record for tests and people, not a log: the oldest go first.
constexpr std::size_t kOpenedURLsKept = 50;

Json rectJson(const platform::ScreenRect& r) {
    return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace

// The event carries nothing but its kind, so a listener has to read the new values from the
// desktop state. That is why each setter below writes m_desktop first and calls this afterwards.
void Machine::emitAppearance() {
    MachineEvent e;
    e.kind = MachineEvent::Kind::Appearance;
    emit(e);
}

// Setting the value already held is silent: neither the event nor the notification goes out. Of
// the setters here only this one also posts a distributed notification, after the event.
void Machine::setDarkAppearance(bool dark) {
    if (m_desktop.dark == dark) return;
    m_desktop.dark = dark;
    emitAppearance();
    postDistributed("AppleInterfaceThemeChangedNotification", "", {});
}

void Machine::setAccent(const std::string& accent) {
    if (m_desktop.accent == accent) return;
    m_desktop.accent = accent;
    emitAppearance();
}

void Machine::setReduceMotion(bool on) {
    if (m_desktop.reduceMotion == on) return;
    m_desktop.reduceMotion = on;
    emitAppearance();
}

void Machine::setReduceTransparency(bool on) {
    if (m_desktop.reduceTransparency == on) return;
    m_desktop.reduceTransparency = on;
    emitAppearance();
}

// The optionals are compared whole: two empty ones are equal, so taking away a screen that is
// already gone emits nothing, while going from empty to filled or back counts as a change.
void Machine::setScreen(std::optional<platform::ScreenDescription> screen) {
    if (m_desktop.screen == screen) return;
    m_desktop.screen = std::move(screen);
    emitAppearance();
}

// An identifier that is not running gives an error and leaves the active application as it was.
// Activating the one already active is not filtered out and emits the event again.
platform::Status Machine::activateApplication(const std::string& bundleIdentifier) {
    // Kept in a local because the iterator found below points into this list until the event is
    // filled.
    const auto applications = runningApplications();
    auto app = std::find_if(applications.begin(), applications.end(),
                            [&](const RunningApplication& a) { return a.bundleIdentifier == bundleIdentifier; });
    if (app == applications.end()) return platform::makeError("no running application " + bundleIdentifier);
    m_activeApplication = app->bundleIdentifier;
    MachineEvent e;
    e.kind = MachineEvent::Kind::ApplicationActivated;
    e.name = app->bundleIdentifier;
    e.object = app->name;
    e.pid = app->pid;
    emit(e);
    return platform::success();
}

void Machine::changeSpace() {
    ++m_spaceChanges;
    MachineEvent e;
    e.kind = MachineEvent::Kind::ActiveSpaceChanged;
    emit(e);
}

void Machine::recordOpenedURL(const std::string& url) {
    m_openedURLs.push_back(url);
    // With 51 entries, 51 - 50 = 1 is erased from the front, so the newest 50 stay in the order
    // they were opened.
    if (m_openedURLs.size() > kOpenedURLsKept)
        m_openedURLs.erase(m_openedURLs.begin(), m_openedURLs.begin() + (m_openedURLs.size() - kOpenedURLsKept));
}

Json Machine::desktopState() const {
    Json ui = Json::object();
    ui["appearance"] = m_desktop.dark ? "dark" : "light";
    ui["accent"] = m_desktop.accent;
    ui["reduceMotion"] = m_desktop.reduceMotion;
    ui["reduceTransparency"] = m_desktop.reduceTransparency;
    if (m_desktop.screen) {
        const auto& s = *m_desktop.screen;
        Json screen{
            {"frame", rectJson(s.frame)}, {"visibleFrame", rectJson(s.visibleFrame)}, {"topInset", s.topSafeAreaInset}};
        // An area the screen does not have is written as null, so the key is present whenever
        // there is a screen.
        screen["auxiliaryTopLeft"] = s.auxiliaryTopLeftArea ? rectJson(*s.auxiliaryTopLeftArea) : Json(nullptr);
        screen["auxiliaryTopRight"] = s.auxiliaryTopRightArea ? rectJson(*s.auxiliaryTopRightArea) : Json(nullptr);
        ui["screen"] = screen;
    } else {
        ui["screen"] = nullptr;
    }
    // An empty name stands for no active application and is shown as null, not as an empty string.
    ui["activeApplication"] = m_activeApplication.empty() ? Json(nullptr) : Json(m_activeApplication);
    ui["spaceChanges"] = m_spaceChanges;
    ui["opened"] = m_openedURLs;
    return ui;
}

}  // namespace sim
