#pragma once
// MenuBarContentView: the popover's single root. From the top: the charge header, the
// percentage bar with its limit marker, the scroll area of the widget list (its cards, banners
// and notice come with their own views; the area is empty until then) and, in edit mode, the
// edit panel's place. It paints the popover's backdrop and outer clip from the surface resolver,
// keeps the control and viewport frames in the registries in its own coordinates (the
// "popoverContent" space), measures its heights so the panel follows it, and ends a limit edit
// with a tap anywhere. Rules: menu_bar_content_model.h.
//
// makePopoverContent wraps it for the status item (PopoverContent): the fitting size, layout,
// focus and an application event filter that reports pointer events and never consumes them.
// The wrapper owns the view: dropping it deletes the view.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/menubar/menu_bar_content_model.h"
#include "app/menubar/popover_panel.h"
#include "app/menubar/popover_services.h"
#include "app/menubar/popover_widget_list.h"
#include "app/menubar/status_bar_services.h"
#include "app/views/popover_surfaces.h"
#include "platform/cancellable.h"

class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class SettingsManager;
}
namespace voltaro::views {
class BatteryPercentageBar;
class RegionReporter;
}  // namespace voltaro::views

namespace voltaro::menubar {

class ChargeHeaderView;
class MenuBarVisualStateStore;

struct ContentServices {
    MenuBarBatterySource& batteryService;
    PopoverChargeService& chargeService;
    core::SettingsManager& settingsManager;
    MenuBarVisualStateStore& visualStateStore;
    const platform::qt::IconProvider& icons;
    // The widget list's services; without banners the list shows cards only.
    PopoverBannerServices* banners = nullptr;
    PopoverHistorySource* histories = nullptr;
    PopoverHighUsageSource* highUsage = nullptr;
    const views::PortsStringTable* portsStrings = nullptr;
    std::function<std::string(std::int64_t)> vendorName;
    std::function<void(PowerModeAction)> setLowPowerMode;
    PowerFlowDiagramFactory diagram;
    WidgetBodyFactory bodies;
};

struct ContentAppearance {
    bool dark = false;
    bool systemReduceTransparency = false;
    bool glass = false;  // macOS 26 or later
    QColor systemAccent = QColor(0, 122, 255);
    bool reduceMotion = false;  // the system's accessibility setting: the list then does not move
};

class MenuBarContentView final : public QWidget {
public:
    MenuBarContentView(ContentServices services, PopoverContent::Setup setup, QWidget* parent = nullptr);
    ~MenuBarContentView() override;

    void setAppearance(const ContentAppearance& appearance);
    const ContentAppearance& appearance() const { return m_appearance; }
    views::PopoverSurfaces surfaces() const;
    QColor tint() const;

    // Applies a limit typed in the header and closes the field; nothing unless one is open.
    void commitLimitDraft();
    bool isEditingLimit() const;
    // A tap (press and release in place) at a point of the content.
    void tapped(QPointF location);

    // Reads the services again and lays the regions out.
    void refresh();
    void layoutNow();
    double naturalHeight() const;
    double scrollHeight() const;
    const ContentHeights& heights() const { return m_heights; }
    // Where the widget list's cards go, top to bottom; its natural height is measured on layout.
    QVBoxLayout* widgetListLayout() const;
    // Where the edit panel's controls go; measured on layout while edit mode is on.
    QVBoxLayout* editPanelLayout() const;

    ChargeHeaderView* header() const { return m_header; }
    views::BatteryPercentageBar* bar() const { return m_bar; }
    QScrollArea* scrollArea() const { return m_scroll; }
    PopoverWidgetList* widgetList() const { return m_list; }
    PopoverEditPanel* editPanel() const { return m_editControls; }
    std::optional<int> limitDragPreview() const { return m_limitDragPreview; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void subscribe();
    void reportViewport();

    ContentServices m_services;
    PopoverContent::Setup m_setup;
    ContentAppearance m_appearance;
    ContentHeights m_heights;
    std::optional<int> m_limitDragPreview;
    ChargeHeaderView* m_header;
    QWidget* m_barBox;
    views::BatteryPercentageBar* m_bar;
    QScrollArea* m_scroll;
    QWidget* m_widgetList;
    QWidget* m_editPanel;
    PopoverWidgetList* m_list;
    PopoverEditPanel* m_editControls;
    QShortcut* m_returnShortcut;
    std::vector<views::RegionReporter*> m_reporters;
    platform::CancellableSet m_cancellables;
    bool m_editMode = false;
};

std::unique_ptr<PopoverContent> makePopoverContent(MenuBarContentView* view);

}  // namespace voltaro::menubar
