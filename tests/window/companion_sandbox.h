#pragma once
// The first-run and companion windows with the three real programs in a sandbox: the simulated
// Mac, the helper and the application on an X server of the test's own (no window manager, no
// status-item host: the item draws on the menu-bar strip). Windows are found by title and
// geometry with xdotool and read with xprop; the settings are read back from the sandbox's
// defaults file; every wait polls against a deadline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_defaults.h"
#include "tests/support/machine_processes.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"
#include "tests/support/xvfb.h"

namespace voltaro::window::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voltaro::testing::Process;

struct WindowGeometry {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

class CompanionSandbox : public ::testing::Test {
protected:
    static constexpr const char* kXdotool = "/usr/bin/xdotool";
    static constexpr const char* kXprop = "/usr/bin/xprop";

    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<voltaro::testing::XvfbDisplay> display;
    std::unique_ptr<Process> sim, helper, app;

    void SetUp() override {
        for (const char* tool : {kXdotool, kXprop})
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        for (const auto& binary :
             {voltaro::testing::simBinary(), voltaro::testing::helperBinary(), voltaro::testing::appBinary()})
            ASSERT_TRUE(fs::exists(binary)) << binary << " is not built";
        display = std::make_unique<voltaro::testing::XvfbDisplay>(sandbox.root());
        ASSERT_TRUE(display->started()) << "no X server";
        sandbox.env().set("DISPLAY", display->display());
        sandbox.env().unset("DBUS_SESSION_BUS_ADDRESS");
        sandbox.env().unset("QT_QPA_PLATFORM");
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", voltaro::testing::appBinary().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log", {"--speed", "1"});
        ASSERT_TRUE(waitFor([&] { return ctl({"state"}).has_value(); }, 10s)) << "the simulator never answered";
        fs::path suppressions = sandbox.root() / "lsan-suppressions.txt";
        std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
        sandbox.env().set("LSAN_OPTIONS", "suppressions=" + suppressions.string());
        helper = voltaro::testing::startHelper(sandbox.root() / "helper.log");
        ASSERT_TRUE(waitFor([] { return fs::exists(platform::paths::helperSocket()); }, 10s));
    }
    void TearDown() override {
        const bool failed = HasFailure();
        const int appStatus = stopApp();
        const int helperStatus = helper ? helper->stop() : 0;
        EXPECT_EQ(appStatus, 0) << "the application did not exit cleanly";
        EXPECT_EQ(helperStatus, 0) << "the helper did not exit cleanly";
        if (failed || HasFailure()) {
            voltaro::testing::showLog("application", app.get());
            voltaro::testing::showLog("helper", helper.get());
            voltaro::testing::showLog("simulator", sim.get());
        }
        if (sim) sim->stop();
    }

    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
    std::optional<platform::Value> stored(const char* key) {
        platform::UserDefaults::resetAll();
        return platform::UserDefaults::standard().object(key);
    }
    void startApp() {
        app = std::make_unique<Process>(voltaro::testing::appBinary(), std::vector<std::string>{},
                                        sandbox.root() / "app.log");
        ASSERT_TRUE(waitFor([&] { return app->log().find("launch sequence finished") != std::string::npos; }, 30s))
            << "the application never finished its launch";
    }
    // The process stays, so its log can be shown after a failure.
    int stopApp() { return app ? app->stop() : 0; }
    void restartApp() {
        ASSERT_EQ(stopApp(), 0) << "the application did not exit cleanly";
        startApp();
    }

    std::optional<platform::json::Json> ctl(const std::vector<std::string>& args) {
        return voltaro::testing::simulatorCtl(args, 5000ms);
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
        return voltaro::testing::eventually(condition, deadline, 50ms);
    }
    platform::Result<platform::ProcessResult> run(const char* tool, std::vector<std::string> arguments) {
        platform::ProcessRequest request;
        request.executable = tool;
        request.arguments = std::move(arguments);
        request.mapToolPath = false;
        return platform::runProcess(request);
    }
    bool xdotool(std::vector<std::string> arguments) {
        auto r = run(kXdotool, std::move(arguments));
        return r && r->succeeded();
    }
    // The visible windows with this title, with their geometry.
    std::vector<WindowGeometry> windows(const std::string& title) {
        std::vector<WindowGeometry> found;
        auto r = run(kXdotool, {"search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!r || !r->succeeded()) return found;
        std::istringstream ids(r->standardOutput);
        for (std::string id; std::getline(ids, id);) {
            auto g = run(kXdotool, {"getwindowgeometry", "--shell", id});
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
    std::string xprop(const std::string& id) {
        auto r = run(kXprop, {"-id", id});
        return r && r->succeeded() ? r->standardOutput : "";
    }
    std::string windowShape(const std::string& id) {
        auto r = run("/usr/bin/xwininfo", {"-id", id, "-shape"});
        return r && r->succeeded() ? r->standardOutput : "";
    }
    void click(int x, int y) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
    }
    std::vector<std::string> openedURLs() {
        std::vector<std::string> urls;
        auto s = ctl({"state"});
        if (!s || !s->contains("ui") || !(*s)["ui"].contains("opened")) return urls;
        for (const auto& url : (*s)["ui"]["opened"]) urls.push_back(url.get<std::string>());
        return urls;
    }
};

}  // namespace voltaro::window::testing
