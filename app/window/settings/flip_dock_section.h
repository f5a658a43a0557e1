#pragma once
// FlipDockSection: the flip-dock card, the same view on the "翻盖" page and the "其他" page. It
// draws its own card: the shared header, "启用翻盖 Dock" and, while the badge is enabled, the
// percentage and launch switches, "重置位置", "预览动画" and the drag hint. Everything reads and
// writes the store, so both copies always agree.
#include <vector>

#include "app/window/widgets/card_style.h"
#include "platform/cancellable.h"

namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window {
class ToggleRow;
}

namespace voltaro::window::settings {

class PillButton;

inline constexpr const char* kTestFlipDockAnimation = "testFlipDockAnimation";

class FlipDockSection final : public CardStyle {
public:
    FlipDockSection(core::SettingsManager& settings, const platform::qt::IconProvider& icons,
                    QWidget* parent = nullptr);

    ToggleRow* enabledRow() const { return m_enabled; }
    ToggleRow* percentageRow() const { return m_percentage; }
    ToggleRow* launchRow() const { return m_launch; }
    PillButton* resetButton() const { return m_reset; }
    PillButton* previewButton() const { return m_preview; }
    QWidget* enabledControls() const { return m_enabledControls; }

private:
    void follow(bool enabled);

    core::SettingsManager& m_settings;
    ToggleRow* m_enabled;
    ToggleRow* m_percentage;
    ToggleRow* m_launch;
    PillButton* m_reset;
    PillButton* m_preview;
    QWidget* m_enabledControls;
    platform::Cancellable m_follow;
};

}  // namespace voltaro::window::settings
