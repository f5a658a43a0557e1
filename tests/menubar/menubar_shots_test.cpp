// Runs the shots program and checks that every surface rendered, with the key pixels of the
// states it shows.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/qt/colour_contrast.h"
#include "tests/support/sandbox.h"

namespace {

using platform::qt::contrastRatio;
using platform::qt::relativeLuminance;

struct TextBlob {
    QRect box;
    double ratio = 0;
};

// The grey glyphs of `area` (text: grey ink a few pixels tall, apart from its surroundings) and
// each one's contrast: its strongest pixel against the median of the ring around it. Coloured
// marks (icons, lines, dots) and specks of antialiasing are left out.
std::vector<TextBlob> textBlobs(const QImage& source, QRect area) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    area &= image.rect();
    const int w = image.width(), h = image.height();
    std::vector<double> lum(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) lum[std::size_t(y) * std::size_t(w) + std::size_t(x)] = relativeLuminance(image.pixel(x, y));
    auto L = [&](int x, int y) { return lum[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    // Ink: a pixel that stands out from one 3 px away on some side.
    std::vector<char> ink(lum.size(), 0);
    for (int y = area.top() + 3; y <= area.bottom() - 3; ++y)
        for (int x = area.left() + 3; x <= area.right() - 3; ++x) {
            const double v = L(x, y);
            for (auto [dx, dy] : {std::pair{3, 0}, {-3, 0}, {0, 3}, {0, -3}})
                if (contrastRatio(v, L(x + dx, y + dy)) > 1.08) {
                    ink[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 1;
                    break;
                }
        }
    std::vector<TextBlob> blobs;
    std::vector<char> seen(lum.size(), 0);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (!ink[i] || seen[i]) continue;
            std::vector<QPoint> pixels, stack{{x, y}};
            seen[i] = 1;
            while (!stack.empty()) {
                QPoint p = stack.back();
                stack.pop_back();
                pixels.push_back(p);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        QPoint q(p.x() + dx, p.y() + dy);
                        if (!area.contains(q)) continue;
                        const std::size_t j = std::size_t(q.y()) * std::size_t(w) + std::size_t(q.x());
                        if (ink[j] && !seen[j]) {
                            seen[j] = 1;
                            stack.push_back(q);
                        }
                    }
            }
            QRect box;
            for (const QPoint& p : pixels) box |= QRect(p, QSize(1, 1));
            // A line of text: not a speck, not a card's edge or a plot.
            if (pixels.size() < 12 || box.height() < 5 || box.height() > 18) continue;
            std::vector<double> ring;
            const QRect outer = box.adjusted(-2, -2, 2, 2) & area;
            for (int ry = outer.top(); ry <= outer.bottom(); ++ry)
                for (int rx = outer.left(); rx <= outer.right(); ++rx)
                    if (!box.contains(rx, ry)) ring.push_back(L(rx, ry));
            if (ring.empty()) continue;
            std::nth_element(ring.begin(), ring.begin() + std::ptrdiff_t(ring.size() / 2), ring.end());
            const double background = ring[ring.size() / 2];
            const QPoint* strongest = nullptr;
            for (const QPoint& p : pixels)
                if (!strongest || contrastRatio(L(p.x(), p.y()), background) >
                                      contrastRatio(L(strongest->x(), strongest->y()), background))
                    strongest = &p;
            const QRgb c = image.pixel(*strongest);
            const int chroma = std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
            if (chroma > 40) continue;  // a coloured mark, not text
            const double ratio = contrastRatio(L(strongest->x(), strongest->y()), background);
            if (ratio < 1.05) continue;  // an edge between two fills, no mark on one
            blobs.push_back({box, ratio});
        }
    return blobs;
}

class MenuBarShots : public ::testing::Test {
protected:
    static inline std::filesystem::path s_dir;
    static inline int s_status = -1;

    static void SetUpTestSuite() {
        s_dir = std::filesystem::temp_directory_path() / ("voltaro-shots-test-" + std::to_string(::getpid()));
        std::string command = std::string("\"") + VOLTARO_MENUBAR_SHOTS + "\" \"" + s_dir.string() + "\"";
        s_status = std::system(command.c_str());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }
    static QImage load(const std::string& name) {
        return QImage(QString::fromStdString((s_dir / (name + ".png")).string()));
    }
    // The pixel at a point of the glyph's frame (points, origin bottom-left).
    static QColor glyphAt(const QImage& image, double x, double y) {
        return image.pixelColor(static_cast<int>(x * 2), static_cast<int>((15 - y) * 2));
    }
};

TEST_F(MenuBarShots, EverySurfaceRenders) {
    ASSERT_EQ(s_status, 0);
    std::vector<std::string> names;
    for (const char* c : {"charging-80", "plugged-idle-80", "low-15", "discharging-60", "supplementing-70",
                          "on-battery-55", "full-100", "empty-0"})
        for (const char* suffix : {"", "-percent"}) names.push_back(std::string(c) + suffix);
    for (const char* p : {"percent-0", "percent-5", "percent-50", "percent-99", "percent-100"}) names.push_back(p);
    for (const auto& name : names)
        for (const char* look : {"light", "dark"})
            for (const char* kind : {"icon-", "menubar-"}) {
                QImage image = load(kind + name + "-" + look);
                EXPECT_FALSE(image.isNull()) << kind << name << "-" << look;
            }
    for (const char* panel :
         {"panel-light", "panel-dark", "panel-glass-light", "panel-glass-dark", "panel-glass-reduced-light"})
        EXPECT_FALSE(load(panel).isNull()) << panel;
}

TEST_F(MenuBarShots, KeyPixelsShowTheStates) {
    ASSERT_EQ(s_status, 0);
    QColor charging = glyphAt(load("icon-charging-80-light"), 4, 7.5);
    EXPECT_GT(charging.greenF(), 0.7);
    EXPECT_LT(charging.redF(), 0.3);
    // Without the number a low battery's body carries the warning colour; with it, the base.
    QColor low = glyphAt(load("icon-low-15-light"), 2, 7.5);
    EXPECT_GT(low.redF(), 0.9);
    EXPECT_LT(low.greenF(), 0.5);
    QColor lowWithNumber = glyphAt(load("icon-low-15-percent-light"), 2, 7.5);
    EXPECT_LT(lowWithNumber.redF(), 0.2);
    QColor supplementing = glyphAt(load("icon-supplementing-70-dark"), 4, 7.5);
    EXPECT_GT(supplementing.redF(), 0.9);
    EXPECT_NEAR(supplementing.greenF(), 0.608, 0.05);
    EXPECT_EQ(load("icon-full-100-light").width(), 64);
    EXPECT_EQ(load("icon-percent-99-light").width(), 54);

    QImage darkBar = load("menubar-on-battery-55-dark");
    EXPECT_LT(darkBar.pixelColor(4, 4).lightnessF(), 0.2);
    QImage lightBar = load("menubar-on-battery-55-light");
    EXPECT_GT(lightBar.pixelColor(4, 4).lightnessF(), 0.85);

    QImage reduced = load("panel-glass-reduced-light");
    QColor centre = reduced.pixelColor(reduced.width() / 2, reduced.height() / 2);
    EXPECT_NEAR(centre.redF(), 0.96, 0.01);
    QImage glass = load("panel-glass-dark");
    QColor glassCentre = glass.pixelColor(glass.width() / 4, glass.height() / 2);
    QColor backdrop = glass.pixelColor(4, glass.height() / 2);
    EXPECT_GT(glassCentre.lightnessF(), backdrop.lightnessF() + 0.3) << "the glass stays light on a dark desktop";
}

TEST_F(MenuBarShots, EveryPopoverSurfaceRenders) {
    ASSERT_EQ(s_status, 0);
    for (const char* state : {"charging", "plugged-idle", "supplementing", "discharging", "on-battery"})
        for (const char* look : {"light", "dark"}) {
            EXPECT_FALSE(load(std::string("popover-") + state + "-" + look).isNull()) << state << look;
            EXPECT_FALSE(load(std::string("bar-") + state + "-" + look).isNull()) << state << look;
        }
    for (const char* name : {"popover-editing-limit-light", "popover-disconnected-light", "popover-topup-light",
                             "popover-reduced-transparency-light", "popover-reduced-transparency-dark",
                             "popover-glass-light", "popover-glass-dark", "popover-whole-light",
                             "popover-whole-dark", "shapes-light"})
        EXPECT_FALSE(load(name).isNull()) << name;
}

TEST_F(MenuBarShots, DarkCardsKeepTheirTextReadable) {
    ASSERT_EQ(s_status, 0);
    std::vector<std::pair<std::string, QRect>> shots;
    for (const auto& entry : std::filesystem::directory_iterator(s_dir)) {
        const std::string name = entry.path().stem().string();
        if (name.rfind("card-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == "-dark")
            shots.push_back({name, QRect(0, 0, 100000, 100000)});
    }
    ASSERT_GE(shots.size(), 10u);
    // The whole popover: the cards under the diagram.
    shots.push_back({"popover-whole-dark", QRect(40, 370, 406, 470)});
    for (const auto& [name, area] : shots) {
        const QImage image = load(name);
        ASSERT_FALSE(image.isNull()) << name;
        const auto blobs = textBlobs(image, area);
        EXPECT_FALSE(blobs.empty()) << name << ": no text found";
        for (const auto& blob : blobs)
            EXPECT_GE(blob.ratio, 4.5) << name << ": text at " << blob.box.x() << "," << blob.box.y() << " "
                                       << blob.box.width() << "x" << blob.box.height();
    }
}

TEST_F(MenuBarShots, PopoverKeyPixels) {
    ASSERT_EQ(s_status, 0);
    // The bar's fill (content at 24, 24; the bar's track at 28 ... 410, 72 ... 96).
    QColor charging = load("popover-charging-light").pixelColor(64, 108);
    EXPECT_GT(charging.green(), charging.red() + 60);
    QColor idle = load("popover-plugged-idle-light").pixelColor(64, 108);
    EXPECT_GT(idle.blue(), idle.red() + 80);
    QColor discharging = load("popover-discharging-dark").pixelColor(64, 108);
    EXPECT_GT(discharging.red(), discharging.blue() + 100);
    QColor onBattery = load("popover-on-battery-light").pixelColor(64, 108);
    EXPECT_LT(std::abs(onBattery.red() - onBattery.blue()), 12);
    // The marker at the 90 % limit is white.
    QColor marker = load("popover-charging-dark").pixelColor(393, 108);
    EXPECT_GT(marker.lightnessF(), 0.95);
    // Translucent backdrop: the two desktop tones show through; reduced: one opaque fill.
    QImage plain = load("popover-charging-light"), reduced = load("popover-reduced-transparency-light");
    EXPECT_NE(plain.pixelColor(60, 154), plain.pixelColor(400, 154));
    EXPECT_EQ(reduced.pixelColor(60, 154), reduced.pixelColor(400, 154));
}

TEST_F(MenuBarShots, EveryFlowSurfaceRenders) {
    ASSERT_EQ(s_status, 0);
    for (const char* state : {"battery-only", "adapter-only", "pass-through", "supplementing", "charging",
                              "forced-discharge", "no-data", "expired", "held", "collapsed", "port-output"})
        for (const char* look : {"light", "dark"})
            EXPECT_FALSE(load(std::string("flow-") + state + "-" + look).isNull()) << state << look;
    EXPECT_FALSE(load("flow-details-other-light").isNull());
    EXPECT_FALSE(load("flow-details-ports-light").isNull());
}

TEST_F(MenuBarShots, FlowKeyPixels) {
    ASSERT_EQ(s_status, 0);
    // Diagram at 16, 16 (backdrop margin and padding), drawn at twice its size.
    auto at = [](const QImage& image, double x, double y) {
        return image.pixelColor(int((16 + x) * 2), int((16 + y) * 2));
    };
    // Charging: the band into the battery ends green where the frozen glint's ramp reaches it.
    QColor charge = at(load("flow-charging-light"), 160, 56);
    EXPECT_GT(charge.green(), charge.blue() + 20) << charge.name().toStdString();
    // The computer's band ends blue.
    QColor load_ = at(load("flow-charging-light"), 160, 184);
    EXPECT_GT(load_.blue(), load_.red() + 20) << load_.name().toStdString();
    // Without data nothing flows: the band shows its body only, grey.
    QColor idle = at(load("flow-no-data-light"), 160, 106);
    EXPECT_LT(std::abs(idle.red() - idle.blue()), 12) << idle.name().toStdString();
    // Collapsed: no output column where the CPU tile stood; the computer tile ends the row.
    QColor noTile = at(load("flow-collapsed-light"), 360, 20);
    QColor tile = at(load("flow-adapter-only-light"), 360, 20);
    EXPECT_NE(noTile, tile);
}

TEST_F(MenuBarShots, DashboardPageRendersWithItsCardTint) {
    ASSERT_EQ(s_status, 0);
    for (const char* name : {"main-dashboard-light", "main-dashboard-dark", "main-chart-inspecting-light"}) {
        QImage image = load(name);
        ASSERT_FALSE(image.isNull()) << name;
        // The detail column, 800 pt less the scroll bar.
        EXPECT_GE(image.width(), 780) << name;
        EXPECT_LE(image.width(), 800) << name;
        EXPECT_GT(image.height(), 680) << name;
    }
    // The power-flow card's surface 6 pt inside its top-left corner (page padding 20): the
    // light tint over the material is near white, the dark one a dark grey.
    QColor light = load("main-dashboard-light").pixelColor(40, 40);
    QColor dark = load("main-dashboard-dark").pixelColor(40, 40);
    EXPECT_GT(light.lightnessF(), 0.85);
    EXPECT_LT(dark.lightnessF(), 0.35);
    EXPECT_NE(load("main-chart-inspecting-light"), load("main-dashboard-light"));
}

TEST_F(MenuBarShots, OnboardingAndCompanionsRender) {
    ASSERT_EQ(s_status, 0);
    for (int step = 0; step < 4; ++step)
        for (const char* look : {"light", "dark"}) {
            QImage image = load("onboarding-step" + std::to_string(step) + "-" + look);
            ASSERT_FALSE(image.isNull()) << step << look;
            EXPECT_EQ(image.size(), QSize(500, 450)) << step << look;
            // The four 8 pt dots from x 222, 24 pt down: filled with the accent up to the step.
            for (int dot = 0; dot < 4; ++dot) {
                QColor c = image.pixelColor(226 + 16 * dot, 28);
                EXPECT_EQ(c.blue() > c.red() + 100, dot <= step) << step << look << " dot " << dot;
            }
        }
    EXPECT_NE(load("onboarding-check-issues-light"), load("onboarding-step1-light"));
    for (const char* name : {"desktop-graph-light", "desktop-graph-dark"})
        EXPECT_EQ(load(name).size(), QSize(260 + 48, 130 + 48)) << name;
    // The battery symbol, 10 pt in from the badge's leading edge (the badge 24 pt in on the
    // backdrop): green at 72 %, red at 18 %.
    QColor full = load("flip-dock-light").pixelColor(24 + 12, 24 + 18);
    QColor low = load("flip-dock-dark").pixelColor(24 + 12, 24 + 18);
    EXPECT_GT(full.green(), full.red() + 60) << full.name().toStdString();
    EXPECT_GT(low.red(), low.green() + 60) << low.name().toStdString();
    EXPECT_NE(load("flip-dock-editing"), load("flip-dock-light"));
}

TEST_F(MenuBarShots, AutomationAndShortcutsPagesRender) {
    ASSERT_EQ(s_status, 0);
    for (const char* name : {"main-automation-empty", "main-automation-tasks", "main-automation-history",
                             "main-shortcuts-macos14", "main-shortcuts-macos12", "main-shortcuts-open-failed"})
        for (const char* look : {"-light", "-dark"}) {
            QImage image = load(std::string(name) + look);
            ASSERT_FALSE(image.isNull()) << name << look;
            EXPECT_EQ(image.width(), 720) << name << look;
        }
    for (const char* name : {"main-automation-editor-new", "main-automation-editor-edit"})
        for (const char* look : {"-light", "-dark"}) EXPECT_EQ(load(std::string(name) + look).size(), QSize(400, 600));
    // Only the failed open writes orange text under the cards.
    auto orangePixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor c = image.pixelColor(x, y);
                count += c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 60;
            }
        return count;
    };
    EXPECT_GT(orangePixels(load("main-shortcuts-open-failed-light")), 20);
    EXPECT_EQ(orangePixels(load("main-shortcuts-macos14-light")), 0);
    EXPECT_GT(load("main-shortcuts-macos14-light").height(), load("main-shortcuts-macos12-light").height())
        << "the sixteen entries only from macOS 13";
    EXPECT_NE(load("main-automation-editor-new-light"), load("main-automation-editor-edit-light"));
    EXPECT_LT(load("main-automation-tasks-dark").pixelColor(360, 600).lightnessF(), 0.35);
}

}  // namespace

namespace {

// The main window's whole content: the sidebar on its backdrop with the first row selected in
// the accent colour, and, locked, the banner's orange rim 8 pt under the top over the disabled
// content.
// Every dialog, sheet and confirmation in the look of the page it was opened from: dark behind
// its text in dark, its default button (or action button) in the accent.
TEST_F(MenuBarShots, EveryDialogTakesTheLookOfItsPage) {
    ASSERT_EQ(s_status, 0);
    auto accentPixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() < 110 && c.green() > 100 && c.green() < 180 && c.blue() > 220;
            }
        return count;
    };
    for (const char* name :
         {"main-automation-editor-new", "main-automation-editor-edit", "main-automation-delete-all-confirmation",
          "main-automation-clear-history-confirmation", "main-other-reset-confirmation",
          "settings-helper-removal-alert", "care-clamshell-confirm"}) {
        SCOPED_TRACE(name);
        const QImage light = load(std::string(name) + "-light");
        const QImage dark = load(std::string(name) + "-dark");
        ASSERT_FALSE(light.isNull());
        ASSERT_FALSE(dark.isNull());
        EXPECT_GT(light.pixelColor(3, 3).lightnessF(), 0.8);
        EXPECT_LT(dark.pixelColor(3, 3).lightnessF(), 0.3) << "a light dialog in dark mode";
        EXPECT_GT(accentPixels(dark), 40) << "no accent on its buttons";
        EXPECT_GT(accentPixels(light), 40);
    }
    // Sized to the message: the reset question's two lines, not a narrow column.
    EXPECT_GE(load("main-other-reset-confirmation-light").width(), 400);
}

TEST_F(MenuBarShots, MainWindowShowsItsSidebarAndTheLockBanner) {
    ASSERT_EQ(s_status, 0);
    for (const char* name : {"main-window-light", "main-window-dark", "main-locked-light"}) {
        QImage image = load(name);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(1000, 680)) << name;
    }
    QImage light = load("main-window-light");
    QImage dark = load("main-window-dark");
    QImage locked = load("main-locked-light");
    // The selected "仪表板" row, left of its label, under the 52 pt strip of the titles.
    EXPECT_EQ(light.pixelColor(100, 52 + 14), QColor(0, 122, 255));
    // "Voltaro" in that strip: dark ink on the light sidebar.
    int ink = 0;
    for (int y = 10; y < 42; ++y)
        for (int x = 10; x < 110; ++x) ink += light.pixelColor(x, y).lightnessF() < 0.4;
    EXPECT_GT(ink, 40) << "no sidebar title";
    // The sidebar's backdrop under the rows.
    EXPECT_GT(light.pixelColor(100, 600).lightnessF(), 0.85);
    EXPECT_LT(dark.pixelColor(100, 600).lightnessF(), 0.2);
    // The banner: its top rim orange, its inside the near-white thin material.
    QColor rim = locked.pixelColor(500, 8);
    EXPECT_GT(rim.red(), 230);
    EXPECT_GT(rim.green(), 150);
    EXPECT_LT(rim.green(), 210);
    EXPECT_LT(rim.blue(), 130);
    EXPECT_GT(locked.pixelColor(500, 20).lightnessF(), 0.9);
    EXPECT_NE(light.pixelColor(500, 8), rim);
}

TEST_F(MenuBarShots, MenuBarAndPopoverSettingsRender) {
    for (const char* name : {"settings-other-page", "settings-helper-not-installed", "settings-helper-approval-busy",
                             "settings-helper-connected", "settings-popover-preset", "settings-menubar-default",
                             "settings-menubar-drag", "settings-menubar-cleared"})
        for (const char* look : {"-light", "-dark"})
            EXPECT_FALSE(load(std::string(name) + look).isNull()) << name << look;
    // The helper's status box: orange while missing, green once connected.
    QColor missing = load("settings-helper-not-installed-light").pixelColor(600, 100);
    QColor connected = load("settings-helper-connected-light").pixelColor(600, 100);
    EXPECT_GT(missing.red(), missing.blue() + 15);
    EXPECT_GT(connected.green(), connected.red() + 5);
    // The drag mark dims a chip and lights the strip's border.
    EXPECT_NE(load("settings-menubar-default-light"), load("settings-menubar-drag-light"));
    EXPECT_LT(load("settings-other-page-dark").pixelColor(4, 4).lightnessF(), 0.3);
}

}  // namespace
