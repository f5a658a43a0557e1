#pragma once
// MenuBarSettingsView: the "菜单栏" page: the hide-icon card with its warning, the preview strip
// of the selected items (dragging one chip onto another reorders them, live, through the
// store's menubarItemOrder), the catalogue of item switches in chip groups with the read-only
// status chips, the page's own reset and clear, and the spacing and interval sliders.
#include <QLabel>
#include <QScrollArea>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/control/charge_service.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/battery_status.h"
#include "app/window/page_factories.h"
#include "platform/cancellable.h"
#include "platform/published.h"

class QHBoxLayout;
class QSlider;

namespace voltaro::window::settings {

class PillButton;
class RoleLabel;
class MenuBarSettingsView;

// What the page reads of the battery and charge services; any may be null.
struct MenuBarPageSources {
    platform::Published<telemetry::BatteryStatus>* battery = nullptr;
    platform::Published<control::CalibrationPhase>* calibrationPhase = nullptr;
    platform::Published<double>* overheatThreshold = nullptr;
    platform::Published<bool>* sailing = nullptr;
    platform::Published<int>* chargeLimit = nullptr;
};

// A chip of the preview strip: a drag source carrying its id as text/plain and a drop target.
class PreviewChip final : public QLabel {
public:
    PreviewChip(MenuBarSettingsView& page, std::string id, QWidget* parent);
    const std::string& id() const { return m_id; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    MenuBarSettingsView& m_page;
    std::string m_id;
    QPoint m_pressAt;
};

class MenuBarSettingsView final : public QScrollArea {
public:
    // useChipFlow: macOS 13 or later; else the one-adaptive-column grid.
    MenuBarSettingsView(core::SettingsManager& settings, MenuBarPageSources sources,
                        const platform::qt::IconProvider& icons, bool useChipFlow = true, QWidget* parent = nullptr);
    ~MenuBarSettingsView() override;

    // The preview's items as shown now.
    const std::vector<core::MenubarSegment>& shownItems() const { return m_items; }
    PreviewChip* previewChip(const std::string& id) const;
    QWidget* previewStrip() const { return m_strip; }
    QLabel* emptyPreviewLabel() const { return m_empty; }
    RoleLabel* dockWarning() const { return m_warning; }
    // Catalogue chips in catalogue order, then the four status chips.
    const std::vector<PillButton*>& catalogueChips() const { return m_catalogueChips; }
    const std::vector<PillButton*>& statusChipButtons() const { return m_statusChips; }
    PillButton* resetButton() const { return m_reset; }
    PillButton* clearButton() const { return m_clear; }
    QSlider* spacingSlider() const { return m_spacing; }
    QSlider* intervalSlider() const { return m_interval; }
    QLabel* intervalValue() const { return m_intervalValue; }

    // The drag mark and the drop delegate's calls.
    platform::Published<std::optional<std::string>> draggingItemID;
    void beginDrag(const std::string& id);
    void dropEntered(const std::string& targetId);
    void performDrop();

    // Re-reads everything the page shows (one publication of any source).
    void refresh();

private:
    QWidget* buildHideIconCard(QWidget* parent);
    QWidget* buildCatalogue(QWidget* parent, bool useChipFlow);
    QWidget* buildSliderRows(QWidget* parent);
    void rebuildPreview();
    void applyPreviewSpacing();

    core::SettingsManager& m_settings;
    MenuBarPageSources m_sources;
    const platform::qt::IconProvider& m_icons;
    std::vector<core::MenubarSegment> m_items;
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_stripRow = nullptr;
    QLabel* m_empty = nullptr;
    std::map<std::string, PreviewChip*> m_chips;
    RoleLabel* m_warning = nullptr;
    std::vector<PillButton*> m_catalogueChips;
    std::vector<PillButton*> m_statusChips;
    PillButton* m_reset = nullptr;
    PillButton* m_clear = nullptr;
    QSlider* m_spacing = nullptr;
    QSlider* m_interval = nullptr;
    QLabel* m_intervalValue = nullptr;
    platform::CancellableSet m_tokens;
};

// The factory of SidebarSection::menuBar.
QWidget* makeMenuBarSettingsPage(const PageContext& context);

}  // namespace voltaro::window::settings
