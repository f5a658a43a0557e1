#pragma once
// The machine sandbox (tests/support/machine_sandbox.h) with the application on an X server of
// the test's own: no window manager, no compositor and no status-item host, so the item draws
// on the menu-bar strip and window positions are the ones the application sets. Windows are
// found by title with xdotool, clicked with it, and read with the X tools a test names; a tool
// that is not installed skips the test. SetUp starts the display and the simulator; the test
// starts the helper and the application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/machine_sandbox.h"
#include "tests/support/xvfb.h"

namespace voltaro::testing {

struct WindowGeometry {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

class X11Sandbox : public MachineSandbox {
protected:
    static constexpr const char* kXdotool = "/usr/bin/xdotool";
    static constexpr const char* kXprop = "/usr/bin/xprop";
    static constexpr const char* kXwininfo = "/usr/bin/xwininfo";

    std::unique_ptr<XvfbDisplay> display;

    // The X tools the test reads the screen with, xdotool among them.
    virtual std::vector<const char*> requiredTools() const { return {kXdotool}; }

    void SetUp() override {
        for (const char* tool : requiredTools())
            if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        MachineSandbox::SetUp();
        if (HasFatalFailure()) return;
        display = std::make_unique<XvfbDisplay>(sandbox.root());
        ASSERT_TRUE(display->started()) << "no X server";
        sandbox.env().set("DISPLAY", display->display());
        sandbox.env().unset("DBUS_SESSION_BUS_ADDRESS");  // no status-item host: the strip
        sandbox.env().unset("QT_QPA_PLATFORM");
        // On X11, Qt's platform plugin keeps a libdbus allocation for the life of the process even
        // without a session bus; the leak checker of a sanitised build is told to excuse it.
        const std::filesystem::path suppressions = sandbox.root() / "lsan-suppressions.txt";
        std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
        sandbox.env().set("LSAN_OPTIONS", "suppressions=" + suppressions.string());
        startSimulator();
    }

    platform::Result<platform::ProcessResult> runTool(const char* tool, std::vector<std::string> arguments) {
        platform::ProcessRequest request;
        request.executable = tool;
        request.arguments = std::move(arguments);
        request.mapToolPath = false;
        return platform::runProcess(request);
    }
    // What the tool prints, "" when it failed.
    std::string toolOutput(const char* tool, std::vector<std::string> arguments) {
        auto r = runTool(tool, std::move(arguments));
        return r && r->succeeded() ? r->standardOutput : "";
    }
    bool xdotool(std::vector<std::string> arguments) {
        auto r = runTool(kXdotool, std::move(arguments));
        return r && r->succeeded();
    }
    void click(int x, int y) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}))
            << "xdotool click failed";
    }

    enum class Mapped { visibleOnly, any };
    // The ids of the windows titled exactly `title`.
    std::vector<std::string> windowIds(const std::string& title, Mapped which = Mapped::visibleOnly) {
        return searchWindows("--name", title, which);
    }
    // The ids of the windows whose class (WM_CLASS) is exactly `name`, titled or not.
    std::vector<std::string> windowIdsOfClass(const std::string& name, Mapped which = Mapped::visibleOnly) {
        return searchWindows("--class", name, which);
    }
    std::vector<std::string> searchWindows(const char* field, const std::string& value, Mapped which) {
        std::vector<std::string> arguments{"search"};
        if (which == Mapped::visibleOnly) arguments.push_back("--onlyvisible");
        arguments.insert(arguments.end(), {field, "^" + value + "$"});
        std::vector<std::string> ids;
        std::istringstream lines(toolOutput(kXdotool, std::move(arguments)));
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    bool visibleWindow(const std::string& title) { return !windowIds(title).empty(); }
    // The visible windows with this title, with their geometry.
    std::vector<WindowGeometry> windows(const std::string& title) { return geometries(windowIds(title)); }
    std::vector<WindowGeometry> geometries(const std::vector<std::string>& ids) {
        std::vector<WindowGeometry> found;
        for (const auto& id : ids) {
            auto g = runTool(kXdotool, {"getwindowgeometry", "--shell", id});
            if (!g || !g->succeeded()) continue;
            WindowGeometry w{id};
            std::istringstream lines(g->standardOutput);
            for (std::string line; std::getline(lines, line);) {
                auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string name = line.substr(0, eq);
                const int value = std::atoi(line.c_str() + eq + 1);
                if (name == "X") w.x = value;
                if (name == "Y") w.y = value;
                if (name == "WIDTH") w.width = value;
                if (name == "HEIGHT") w.height = value;
            }
            found.push_back(w);
        }
        return found;
    }
    std::optional<WindowGeometry> window(const std::string& title, int width, int height) {
        for (const auto& w : windows(title))
            if (w.width == width && w.height == height) return w;
        return std::nullopt;
    }
    // What an X tool (xprop, xwininfo) prints about a window, "" when it failed.
    std::string describeWindow(const char* tool, const std::string& id, std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"-id", id});
        return toolOutput(tool, std::move(arguments));
    }
    std::string xprop(const std::string& id) { return describeWindow(kXprop, id); }
    std::string windowShape(const std::string& id) { return describeWindow(kXwininfo, id, {"-shape"}); }
};

}  // namespace voltaro::testing
