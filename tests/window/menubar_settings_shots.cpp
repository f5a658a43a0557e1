/*
 * Puts settings pages on a throwaway host window, lets the virtual runtime settle, and saves
 * pictures of them, once in the light palette and once in the dark. onWindow grabs a page and part
 * renders a single widget of one; both lend the page to a local host and take it back before that
 * host dies. The helper section's state comes from a factory that must be set before the page is
 * built. The menu bar shots share one settings store, so each look first brings it back to a known
 * start, and the item order is put back at the end.
 */
#include "tests/menubar/shot_sets.h"

#include <QMessageBox>
#include <QScrollArea>
#include <algorithm>

#include "app/core/settings_manager.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/menubar_items_model.h"
#include "app/window/settings/menubar_sections.h"
#include "app/window/settings/menubar_settings_view.h"
#include "app/window/settings/popover_settings_view.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/runtime.h"
#include "tests/menubar/shot_files.h"
#include "tests/window/page_platform.h"
#include "tests/window/window_fixture.h"

namespace voltaro::window::testing {

namespace {

using namespace voltaro::window::settings;

constexpr int kPageWidth = 720;
constexpr int kPageHeight = 640;

// A helper in a fixed state, for the section's shots.
class ShotHelperServices final : public HelperSectionServices {
public:
    ShotHelperServices(bool installed, bool connected, bool approval)
        : m_installed(installed), m_connected(connected), m_approval(approval) {}
    bool isInstalled() const override { return m_installed; }
    bool isConnected() const override { return m_connected; }
    // Connected wins over a pending approval, so "待批准" shows only while the helper is not
    // connected.
    std::string daemonStatusText() const override {
        return m_connected ? "已连接" : (m_approval ? "待批准" : "未注册");
    }
    bool approvalPending() const override { return m_approval; }
    // The state never changes, so the callback is dropped and an empty handle returned.
    platform::Cancellable observe(std::function<void()>) override { return {}; }
    void install(Completion) override {}
    void installWithAdmin(Completion) override {}  // never answers: the request stays running
    void uninstall(Completion) override {}
    void openLoginItemsSettings() override {}

private:
    bool m_installed, m_connected, m_approval;
};

// The page on the window's background in the window's palette; `whole`: as tall as its
// scrolled content.
QImage onWindow(QWidget& page, bool dark, bool whole, platform::VirtualRuntime& runtime) {
    QWidget host;
    host.setPalette(windowPalette(dark, QColor(0, 122, 255)));
    host.setAutoFillBackground(true);
    host.resize(kPageWidth, kPageHeight);
    page.setParent(&host);
    page.setGeometry(0, 0, kPageWidth, kPageHeight);
    host.show();
    // The page has to settle at 720 wide before its content is measured below.
    runtime.runUntilIdle();
    int height = kPageHeight;
    if (auto* scroll = dynamic_cast<QScrollArea*>(&page); whole && scroll && scroll->widget()) {
        QWidget* content = scroll->widget();
        // Content whose height depends on its width is measured at 720 - 16 = 704. A need of 900
        // makes the picture 904 high, while a need of 500 gives 504 and the height stays at 640.
        const int needed =
            content->hasHeightForWidth() ? content->heightForWidth(kPageWidth - 16) : content->sizeHint().height();
        height = std::max(height, needed + 4);
    }
    host.resize(kPageWidth, height);
    page.setGeometry(0, 0, kPageWidth, height);
    runtime.runUntilIdle();
    QImage image = host.grab().toImage();
    // A QWidget deletes its children, and the caller owns the page, so it must leave the host
    // before the host goes out of scope, or it would be destroyed twice.
    page.setParent(nullptr);
    return image;
}

// One widget of a page shown in the window's palette, grabbed alone.
QImage part(QWidget& page, QWidget& widget, bool dark, platform::VirtualRuntime& runtime) {
    QWidget host;
    host.setPalette(windowPalette(dark, QColor(0, 122, 255)));
    host.setAutoFillBackground(true);
    host.resize(kPageWidth, 2400);
    page.setParent(&host);
    page.setGeometry(0, 0, kPageWidth, 2400);
    host.show();
    runtime.runUntilIdle();
    // The widget's size is valid only after the run above has laid the page out. The extra 48
    // leaves 24 on each side: a 600 by 200 widget gives a 648 by 248 image, drawn from (24, 24).
    QImage image(widget.size() + QSize(48, 48), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the margin and any transparent parts of the widget
    // need the window colour first.
    image.fill(host.palette().color(QPalette::Window));
    QPainter painter(&image);
    widget.render(&painter, QPoint(24, 24));
    painter.end();
    page.setParent(nullptr);
    return image;
}

telemetry::BatteryStatus shotReading() {
    // A discharging battery: unplugged, with a negative current and a time to empty that agree
    // with each other. The values are fixed, so the pictures don't depend on the machine.
    telemetry::BatteryStatus s;
    s.hasBatterySample = true;
    s.percentage = 76;
    s.healthPercentage = 91.6;
    s.cycleCount = 318;
    s.temperature = 31.24;
    s.voltage = 12.61;
    s.amperage = -1534;
    s.isPluggedIn = false;
    s.timeToEmpty = 245;
    return s;
}

}  // namespace

// Saves nine pictures for each look. A failed save only clears the result and the rest still run,
// while a missing view or alert returns false at once.
bool renderMenuBarSettingsShots(const QString& dir, platform::VirtualRuntime& runtime,
                                core::SettingsManager& settings) {
    ShellWorkspace workspace;
    PagePlatform pagePlatform(runtime, workspace);
    PageTimer timer{runtime.main()};
    WindowServices services;
    // The empty owner makes this a shared pointer that never deletes: the settings belong to the
    // caller and must outlive the pages.
    services.settingsManager = std::shared_ptr<core::SettingsManager>(std::shared_ptr<void>(), &settings);
    platform::Published<telemetry::BatteryStatus> battery{shotReading()};
    const auto oldOrder = settings.menubarItemOrder.get();

    // The first three flags feed ShotHelperServices; requestRunning instead makes the loop below
    // press the install button before the picture is taken.
    struct HelperState {
        const char* name;
        bool installed, connected, approval, requestRunning;
    };
    bool ok = true;
    for (bool dark : {false, true}) {
        const QString look = dark ? "-dark" : "-light";
        setHelperSectionServicesFactory(
            [](const WindowServices&) { return std::make_unique<ShotHelperServices>(false, false, false); });
        {
            std::unique_ptr<QWidget> page(
                makeWindowPages().build(PageContext{SidebarSection::other, services, pagePlatform.environment, timer}));
            ok &= voltaro::testing::saveShot(onWindow(*page, dark, true, runtime), dir, "settings-other-page" + look);
        }
        for (HelperState state : {HelperState{"not-installed", false, false, false, false},
                                  HelperState{"approval-busy", false, false, true, true},
                                  HelperState{"connected", true, true, false, false}}) {
            // The state is captured by value because the factory stays set after this turn of the
            // loop ends.
            setHelperSectionServicesFactory([state](const WindowServices&) {
                return std::make_unique<ShotHelperServices>(state.installed, state.connected, state.approval);
            });
            std::unique_ptr<QWidget> page(
                makeWindowPages().build(PageContext{SidebarSection::other, services, pagePlatform.environment, timer}));
            auto* view = dynamic_cast<AppearanceView*>(page.get());
            if (!view) return false;
            if (state.requestRunning) {
                for (auto* button : view->findChildren<QAbstractButton*>())
                    if (button->text() == "用管理员密码安装") button->click();
            }
            // The names join up as in "settings-helper-approval-busy-dark".
            ok &= voltaro::testing::saveShot(
                part(*page, *view->slot(AppearanceSectionId::privilegedHelper), dark, runtime), dir,
                QString("settings-helper-") + state.name + look);
        }
        {
            // The removal alert, asked from the connected helper's section.
            setHelperSectionServicesFactory(
                [](const WindowServices&) { return std::make_unique<ShotHelperServices>(true, true, false); });
            std::unique_ptr<QWidget> page(
                makeWindowPages().build(PageContext{SidebarSection::other, services, pagePlatform.environment, timer}));
            QWidget host;
            host.setPalette(windowPalette(dark, QColor(0, 122, 255)));
            page->setParent(&host);
            host.resize(kPageWidth, kPageHeight);
            page->setGeometry(0, 0, kPageWidth, kPageHeight);
            host.show();
            runtime.runUntilIdle();
            for (auto* button : page->findChildren<QAbstractButton*>())
                if (button->text() == "卸载帮助程序") button->click();
            runtime.runUntilIdle();
            // The alert is looked up by object name among the page's children, after the run that
            // follows the click; without it there is nothing to grab.
            auto* alert = page->findChild<QMessageBox*>("uninstallHelperAlert");
            if (!alert) return false;
            ok &= voltaro::testing::saveShot(alert->grab().toImage(), dir, "settings-helper-removal-alert" + look);
            // The alert is dismissed and its follow-up work run while the page it belongs to still
            // exists.
            alert->reject();
            runtime.runUntilIdle();
            // The host is declared after the page and so is destroyed first. Freeing the page here
            // takes it off the host's child list, which prevents a second delete.
            page.reset();
        }
        setHelperSectionServicesFactory(nullptr);

        {
            PopoverSettingsView page(settings, pagePlatform.icons);
            page.presetCard(core::PopoverStylePreset::healthFocused)->click();
            runtime.runUntilIdle();
            ok &=
                voltaro::testing::saveShot(onWindow(page, dark, true, runtime), dir, "settings-popover-preset" + look);
        }

        // The dark pass starts from what the light pass left, a reordered and then cleared menu
        // bar, so the order and the flags are set afresh for both looks to match.
        settings.menubarItemOrder.set({});
        resetMenubarItems(settings);
        for (auto* flag : {&settings.showMaxCapacity, &settings.showCycleCount, &settings.showTemperature,
                           &settings.showTimeRemaining})
            flag->set(true);
        settings.showPercentageInIcon.set(false);
        {
            MenuBarSettingsView page(settings, {&battery}, pagePlatform.icons);
            runtime.runUntilIdle();
            ok &=
                voltaro::testing::saveShot(onWindow(page, dark, true, runtime), dir, "settings-menubar-default" + look);
            // The drag is held over "cycles" without a drop, so the picture catches it midway.
            // performDrop then ends it before the clear button is pressed.
            page.beginDrag("time");
            page.dropEntered("cycles");
            runtime.runUntilIdle();
            ok &= voltaro::testing::saveShot(onWindow(page, dark, true, runtime), dir, "settings-menubar-drag" + look);
            page.performDrop();
            page.clearButton()->click();
            runtime.runUntilIdle();
            ok &=
                voltaro::testing::saveShot(onWindow(page, dark, true, runtime), dir, "settings-menubar-cleared" + look);
        }
    }
    // Puts back the order read before the first look, then lets whatever that change queued run
    // before the caller goes on.
    settings.menubarItemOrder.set(oldOrder);
    runtime.runUntilIdle();
    return ok;
}

}  // namespace voltaro::window::testing
