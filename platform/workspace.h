#pragma once
// The workspace as the application meets it: the running applications (bundle identifier,
// bundle location, localized name, pid) with the notice that one of them became active, a
// file's icon as a plain image value that the views convert, the notice that the active Space
// changed, the URL opener, and the desktop's look: light or dark, the accent colour, the
// accessibility display options (reduce motion, reduce transparency) and, where the machine
// sets one, the screen's geometry. It holds raw facts only; platform/qt/ turns them into the
// appearance provider and the screen model the views use.
//
// Handlers run on the executor given at registration; destroying the token stops delivery.
// A backend implements Workspace and is installed with installBackends() (platform/backends.h);
// the simulator's backend lives in platform/sim/. Until one is installed, there are no other
// applications, no notices, a light desktop without a screen of its own, every file has the
// generic icon, and URLs are only handed to the desktop opener.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancellable.h"
#include "platform/executor.h"
#include "platform/result.h"

namespace platform {

struct RunningApplicationInfo {
    std::string bundleIdentifier;
    std::string name;  // localized; empty when unknown
    int pid = 0;
    std::string bundlePath;  // the bundle's location; empty when unknown
    bool operator==(const RunningApplicationInfo&) const = default;
};

// Premultiplied RGBA, row by row from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Image&) const = default;
};

// A rectangle in the screen frame with a bottom-left origin, in points.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// A screen the machine describes itself (the simulator's `ctl screen`).
struct ScreenDescription {
    ScreenRect frame;
    ScreenRect visibleFrame;
    double topSafeAreaInset = 0;
    std::optional<ScreenRect> auxiliaryTopLeftArea;
    std::optional<ScreenRect> auxiliaryTopRightArea;
    bool operator==(const ScreenDescription&) const = default;
};

struct DesktopAppearance {
    bool dark = false;
    std::string accent;  // an accent name ("blue", "purple", ...); empty: the system's default
    bool reduceMotion = false;
    bool reduceTransparency = false;
    std::optional<ScreenDescription> screen;  // none: the display's own screens
    bool operator==(const DesktopAppearance&) const = default;
};

class Workspace {
public:
    using ActivationHandler = std::function<void(const RunningApplicationInfo&)>;

    virtual ~Workspace() = default;

    virtual std::vector<RunningApplicationInfo> runningApplications() = 0;
    // The icon of the file or bundle at the path, at the given size in points.
    virtual Image iconForFile(const std::string& path, int size) = 0;
    // NSWorkspaceDidActivateApplicationNotification, with the application that became active.
    virtual Cancellable observeApplicationActivated(Executor& queue, ActivationHandler handler) = 0;
    // NSWorkspaceActiveSpaceDidChangeNotification.
    virtual Cancellable observeActiveSpaceChanged(Executor& queue, std::function<void()> handler) = 0;

    virtual DesktopAppearance appearance() = 0;
    // Every change of appearance, accent, accessibility options or screen, with the new state.
    virtual Cancellable observeAppearance(Executor& queue, std::function<void(const DesktopAppearance&)> handler) = 0;

    // Records the URL with the machine (the simulator's "opened" list). An error when the
    // machine cannot be reached; the desktop opener is not the backend's business.
    virtual Status recordOpenedURL(const std::string& url) = 0;
};

// The installed backend (platform/backends.h).
Workspace& workspace();

// NSWorkspace.open: records the URL with the workspace backend and hands web links (http,
// https) and folder URLs to the desktop opener when one is installed. The result is the
// workspace's open; the desktop opener's answer is only logged. Refuses (false) an empty
// URL or one without a scheme, and anything but a web link, a "file:" URL of an existing folder
// (never a file: it could start a program), an "x-apple.systempreferences:" URL or
// "shortcuts://" (the Shortcuts application). The others open only on the machine: without a
// backend, or when the machine has nothing to open it with, it is false.
bool openURL(const std::string& url);

// Every byte outside the unreserved set (ALPHA DIGIT "-" "." "_" "~") as %XX, upper case; "/"
// too unless keepSlash.
std::string percentEncode(std::string_view text, bool keepSlash = false);
// "file://" and the absolute path, percent-encoded: the URL openURL shows a folder by.
std::string folderURL(const std::string& absolutePath);

// Where web links and folders go besides the record: the desktop's browser or file manager. The
// application installs one (platform/qt/); tests and the daemons leave none, so nothing outside
// the sandbox opens.
using DesktopLinkOpener = std::function<bool(const std::string& url)>;
void setDesktopLinkOpener(DesktopLinkOpener opener);

// A square icon of one colour with a darker rim: the generic icon, and the simulator's icon of a
// bundle (its colour derived from the path).
Image solidIcon(int size, std::uint32_t rgb);

}  // namespace platform
