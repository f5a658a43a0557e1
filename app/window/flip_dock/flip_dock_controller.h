#pragma once
// FlipDockController: the flip-dock battery badge above the Dock. It owns the floating panel
// while the badge is shown or closing, places it from the screen model and the offset, plays
// the open flip (0.4 s, overshooting) and the close flip (0.3 s, ease-in, then the panel is
// ordered out and released), and runs edit mode: a 1 s press starts it, a drag then slides the
// badge within the screen, a click ends it, and every drag end reports the offset.
//
// The delegate drives it through core::FlipDockPort. Setting isEnabled only records it: the
// delegate decides when a change shows or hides the badge. Decided here: a show() during the
// close flip cancels the pending release and replays the open flip on the same panel, and
// closing the panel ends edit mode. Main thread only.
#include <QPointer>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/app_components.h"
#include "app/window/flip_dock/flip_dock_gestures.h"

class QVariantAnimation;
class QWidget;

namespace platform::qt {
class AppearanceProvider;
class IconProvider;
class ScreenModel;
}  // namespace platform::qt

namespace voltaro::window {

class FlipDockContentView;

class FlipDockController final : public core::FlipDockPort {
public:
    struct Environment {
        platform::Executor& main;
        platform::qt::ScreenModel& screens;
        platform::qt::IconProvider& icons;
        platform::qt::AppearanceProvider* appearance = nullptr;  // none: light
        bool animates = true;
    };

    static constexpr double kOpenSeconds = 0.4;
    static constexpr double kCloseSeconds = 0.3;

    explicit FlipDockController(Environment environment);
    ~FlipDockController() override;

    // core::FlipDockPort
    bool isEnabled() override { return m_isEnabled; }
    void setEnabled(bool enabled) override { m_isEnabled = enabled; }
    void setShowsPercentage(bool shows) override;
    void setPositionOffset(double offset) override;
    void setBattery(double percentage, bool isCharging) override { updateBatteryLevel(percentage, isCharging); }
    bool hasPanel() override { return m_panel != nullptr; }
    void show() override;
    void hide() override;
    void setupPanel() override;
    void updateWindowPosition() override;
    void animateFlipOpen() override;
    void refreshContent() override;
    void setOnPositionChanged(std::function<void(double offset)> callback) override {
        m_onPositionChanged = std::move(callback);
    }

    void updateBatteryLevel(double percentage, bool isCharging);
    void startEditMode();
    void stopEditMode();
    // The close flip's end: orders the panel out and releases it (tests call it directly).
    void finishClose();

    double positionOffset() const { return m_positionOffset; }
    bool showsPercentage() const { return m_showsPercentage; }
    bool isInEditMode() const { return m_isInEditMode; }
    bool isDragging() const { return m_isDragging; }
    bool isClosing() const { return m_closing; }
    QWidget* panel() const { return m_panel.get(); }
    FlipDockContentView* contentView() const { return m_contentView; }
    // The badge's logical frame in the bottom-left screen frame, from the current offset.
    QRectF badgeFrame() const;

private:
    void handlePan(PanState state, QPointF translation);
    void placeContent(double heightFraction, double opacity);
    void runFlip(double seconds, bool opening);
    std::optional<QRectF> mainVisibleFrame() const;

    Environment m_environment;
    bool m_isEnabled = false;
    bool m_showsPercentage = true;
    double m_positionOffset = 0;
    double m_batteryPercentage = 0;
    bool m_isCharging = false;
    bool m_isInEditMode = false;
    bool m_isDragging = false;
    double m_dragStartOffset = 0;
    bool m_closing = false;
    bool m_masked = false;
    std::function<void(double)> m_onPositionChanged;
    std::unique_ptr<QWidget> m_panel;
    FlipDockContentView* m_contentView = nullptr;  // owned by the panel
    QPointer<QVariantAnimation> m_flip;
};

}  // namespace voltaro::window
