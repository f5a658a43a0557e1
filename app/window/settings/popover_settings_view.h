#pragma once
// PopoverSettingsView: the "翻盖" page: the popover's style presets with their notice, the eight
// widget switches and the locked "功率分配" row, the popover animation, and the flip-dock card.
// A preset card shows as selected by the stored popoverStylePreset alone.
#include <QAbstractButton>
#include <QScrollArea>
#include <array>
#include <optional>
#include <string>

#include "app/core/setting_enums.h"
#include "app/window/page_factories.h"
#include "platform/cancellable.h"
#include "platform/published.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window {
class ToggleRow;
}

namespace voltaro::window::settings {

class FlipDockSection;
class RoleLabel;
class SymbolLabel;

struct PopoverPresetCard {
    core::PopoverStylePreset preset;
    const char* symbol;
    const char* title;
    const char* description;
};
const std::array<PopoverPresetCard, 3>& popoverPresetCards();
// "已套用「<title>」，可在下方小工具目录里继续微调"
std::string presetAppliedNotice(const PopoverPresetCard& card);

class PresetCardButton final : public QAbstractButton {
public:
    PresetCardButton(const PopoverPresetCard& card, const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void tintSymbol();
    bool m_selected = false;
    SymbolLabel* m_symbol;
};

class PopoverSettingsView final : public QScrollArea {
public:
    PopoverSettingsView(core::SettingsManager& settings, const platform::qt::IconProvider& icons,
                        QWidget* parent = nullptr);

    PresetCardButton* presetCard(core::PopoverStylePreset preset) const { return m_presets[std::size_t(preset)]; }
    RoleLabel* notice() const { return m_notice; }
    ToggleRow* widgetRow(int index) const { return m_widgetRows[std::size_t(index)]; }
    ToggleRow* animationRow() const { return m_animation; }
    FlipDockSection* flipDock() const { return m_flipDock; }

    // Page state: the notice under the preset cards.
    platform::Published<std::optional<std::string>> stylePresetAppliedNotice;

private:
    void followPreset();

    core::SettingsManager& m_settings;
    std::array<PresetCardButton*, 3> m_presets{};
    RoleLabel* m_notice = nullptr;
    std::array<ToggleRow*, 8> m_widgetRows{};
    ToggleRow* m_animation = nullptr;
    FlipDockSection* m_flipDock = nullptr;
    platform::CancellableSet m_tokens;
};

// The factory of SidebarSection::flipDock.
QWidget* makePopoverSettingsPage(const PageContext& context);

}  // namespace voltaro::window::settings
