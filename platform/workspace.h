#pragma once
// The workspace as the telemetry meets it: the running applications (bundle identifier, bundle
// location, localized name, pid) and a file's icon (NSWorkspace.icon(forFile:)) as a plain
// image value that the views convert. Raw facts only; no Qt.
//
// A backend implements Workspace and is installed with installBackends() (platform/backends.h);
// the simulator's backend lives in platform/sim/. Until one is installed there are no other
// applications and every file has the generic icon.
#include <cstdint>
#include <string>
#include <vector>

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

class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::vector<RunningApplicationInfo> runningApplications() = 0;
    // The icon of the file or bundle at the path, at the given size in points.
    virtual Image iconForFile(const std::string& path, int size) = 0;
};

// The installed backend (platform/backends.h).
Workspace& workspace();

// A square icon of one colour with a darker rim: the generic icon, and the simulator's icon of a
// bundle (its colour derived from the path).
Image solidIcon(int size, std::uint32_t rgb);

}  // namespace platform
