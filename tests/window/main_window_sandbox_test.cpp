// The main window of the real application on an X server of the test's own (no window
// manager, no compositor), with the simulated Mac and the helper in a sandbox: mapped after
// launch at 1000 x 680, hidden by a close request, shown again by a second start that then
// exits, and the settings lock's banner, gone after "解锁". Windows are found with xdotool and
// read through xcb; every wait polls against a deadline.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/x11_sandbox.h"

namespace voltaro::window::testing {
namespace {

using namespace std::chrono_literals;
using voltaro::testing::Process;

struct Pixel {
    int r, g, b;
};

class MainWindowSandbox : public voltaro::testing::X11Sandbox {
protected:
    xcb_connection_t* x = nullptr;

    std::vector<std::string> simulatorArguments() const override { return {}; }
    void SetUp() override {
        X11Sandbox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        x = xcb_connect(display->display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(x));
        startHelper();
        // A fresh start past the onboarding, not launched at login.
        store("hasCompletedOnboarding", true);
        store("autoLaunch", false);
    }
    void TearDown() override {
        X11Sandbox::TearDown();
        if (x) xcb_disconnect(x);
    }

    // The top-level window titled exactly "Voltaro", mapped or not (0: none).
    xcb_window_t mainWindow() {
        // The main window is the large one among them (the popover panel shares the title).
        for (const auto& line : windowIds("Voltaro", Mapped::any)) {
            auto id = static_cast<xcb_window_t>(std::strtoul(line.c_str(), nullptr, 10));
            if (size(id).first >= 900) return id;
        }
        return 0;
    }
    std::pair<int, int> size(xcb_window_t window) {
        auto* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
        if (!g) return {0, 0};
        std::pair<int, int> out{g->width, g->height};
        std::free(g);
        return out;
    }
    bool viewable(xcb_window_t window) {
        if (!window) return false;
        auto* a = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
        bool out = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return out;
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // What a window manager sends for the close button.
    void requestClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(x);
    }
    Pixel pixel(xcb_window_t window, int px, int py) {
        auto* image =
            xcb_get_image_reply(x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, px, py, 1, 1, ~0u), nullptr);
        if (!image) return {-1, -1, -1};
        const std::uint8_t* data = xcb_get_image_data(image);
        Pixel out{data[2], data[1], data[0]};
        std::free(image);
        return out;
    }
    static bool orange(const Pixel& p) { return p.r > 200 && p.g > 120 && p.g < 215 && p.b < 150; }
    // The banner's orange rim along its top edge, 8 pt under the window's top.
    bool bannerShown(xcb_window_t window) {
        for (int y = 4; y < 14; ++y)
            if (orange(pixel(window, 500, y))) return true;
        return false;
    }
    std::pair<int, int> origin(xcb_window_t window) {
        auto* reply = xcb_translate_coordinates_reply(
            x, xcb_translate_coordinates(x, window, xcb_setup_roots_iterator(xcb_get_setup(x)).data->root, 0, 0),
            nullptr);
        if (!reply) return {0, 0};
        std::pair<int, int> out{reply->dst_x, reply->dst_y};
        std::free(reply);
        return out;
    }
};

TEST_F(MainWindowSandbox, AFreshStartMapsTheWindowAndASecondStartBringsItBackAfterAClose) {
    startApp();
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            window = mainWindow();
            return viewable(window);
        },
        30s))
        << "the main window was never mapped";
    EXPECT_EQ(size(window), std::make_pair(1000, 680));
    EXPECT_FALSE(bannerShown(window));

    // The close button only hides it: unmapped, the process running.
    requestClose(window);
    ASSERT_TRUE(waitFor([&] { return !viewable(mainWindow()); }, 10s)) << "the close request did not hide the window";
    EXPECT_FALSE(app->waitExit(200ms).has_value());

    // A second start reopens the running instance and ends.
    Process second(voltaro::testing::appBinary(), {}, sandbox.root() / "second.log");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitExit(30000ms), std::optional(0)) << second.log();
    ASSERT_TRUE(waitFor([&] { return viewable(mainWindow()); }, 10s))
        << "the second start did not show the window " << mainWindow() << " " << size(mainWindow()).first;
    EXPECT_EQ(size(mainWindow()), std::make_pair(1000, 680));
}

TEST_F(MainWindowSandbox, BothLockSettingsShowTheBannerUntilUnlock) {
    store("lockSettingsWhileSleepDisabled", true);
    store("completelyDisableSleep", true);
    startApp();
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            window = mainWindow();
            return viewable(window);
        },
        30s));
    ASSERT_TRUE(waitFor([&] { return bannerShown(window); }, 10s)) << "no lock banner";
    // "解锁" sits at the banner's right end inside its padding of 14, halfway between the
    // orange rim's top and bottom edges (read at the banner's middle).
    int top = -1, bottom = -1;
    for (int y = 0; y < 80; ++y) {
        if (!orange(pixel(window, 500, y))) continue;
        if (top < 0) top = y;
        if (y > top + 4) bottom = y;
    }
    ASSERT_GT(top, 0);
    ASSERT_GT(bottom, top + 20);
    auto [left, windowTop] = origin(window);
    click(left + 1000 - 24 - 14 - 16, windowTop + (top + bottom) / 2);
    EXPECT_TRUE(waitFor([&] { return !bannerShown(window); }, 10s)) << "the banner stayed after 解锁";
}

}  // namespace
}  // namespace voltaro::window::testing
