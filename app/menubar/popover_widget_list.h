#pragma once
// The popover's widget list and edit panel. PopoverWidgetList stacks, top to bottom, the
// power-flow diagram's slot, one card per displayed widget key in the stored order, the system
// charge-limit notice and the three banners; it keeps one card per key and moves, shows or
// hides it rather than rebuilding. Edit affordances (the remove button above the card's
// top-leading corner, the drag handle at its top-trailing one) are children of the list, not
// of the clipped card; the dragged card shows as a grab at 45 % opacity and 98 % scale. Cards
// report their frames to the widget region registry for the reorder drag. PopoverEditPanel is
// the edit-mode panel under the scroll area. Rules: popover_widget_list_model.h.
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "app/menubar/helper_install_flow.h"
#include "app/menubar/popover_list_motion.h"
#include "app/menubar/popover_widget_list_model.h"
#include "app/views/popover_surfaces.h"
#include "app/views/ports_widget_model.h"
#include "platform/cancellable.h"

class QLabel;

namespace platform {
class Executor;
class Runtime;
}  // namespace platform
namespace platform::qt {
class IconProvider;
}
namespace voltaro::core {
class SettingsManager;
}
namespace voltaro::views {
class RegionReporter;
}

namespace voltaro::menubar {

class MenuBarBatterySource;
class PopoverBannerServices;
class PopoverHistorySource;
class PopoverHighUsageSource;

// The power-flow diagram's place at the top of the list: a factory the diagram's own module
// hands in (a widget 212 pt tall with its padding and notice; its size hint). Without one the list starts with the
// cards.
using PowerFlowDiagramFactory = std::function<QWidget*(QWidget* parent)>;
// The body of a widget whose view lives in its own module (specs, health, ports, graphs,
// high usage); a null result means no view for that key exists, and the key gets no card.
using WidgetBodyFactory = std::function<QWidget*(PopoverWidgetKey key, QWidget* parent)>;

struct WidgetListServices {
    core::SettingsManager& settings;
    MenuBarBatterySource& battery;
    const platform::qt::IconProvider& icons;
    platform::Executor& main;
    PopoverBannerServices* banners = nullptr;               // none: no notice and no banners
    PopoverHistorySource* histories = nullptr;              // none: no graph cards
    PopoverHighUsageSource* highUsage = nullptr;            // none: no high-usage card
    const views::PortsStringTable* portsStrings = nullptr;  // none: no ports card
    std::function<std::string(std::int64_t)> vendorName;
    std::function<void(PowerModeAction)> setLowPowerMode;  // ChargeService.enable/disableLowPowerMode
    PowerFlowDiagramFactory diagram;
    WidgetBodyFactory bodies;
};

struct WidgetListLook {
    bool dark = false;
    views::CardSurface card;
    QColor accent = QColor(0, 122, 255);
    bool reduceMotion = false;  // the list then takes each layout at once
};

class PopoverCardWidget;
class HelperBannerWidget;
class SystemCheckBannerWidget;
class UpdateBannerWidget;

class PopoverWidgetList final : public QWidget {
public:
    // `root` is the popover content whose coordinates the region registries use.
    PopoverWidgetList(WidgetListServices services, QWidget* root, QWidget* parent = nullptr);
    ~PopoverWidgetList() override;

    void setLook(const WidgetListLook& look);
    // Reads the services again and lays the list out at `width`.
    void refresh();
    QSize sizeHint() const override;
    const std::string& layoutSignature() const { return m_signature; }
    std::vector<PopoverWidgetKey> shownCards() const;
    PopoverCardWidget* card(PopoverWidgetKey key) const;
    QWidget* removeButton(PopoverWidgetKey key) const;
    QWidget* dragGhost() const { return m_ghost; }
    HelperBannerWidget* helperBanner() const { return m_helper; }
    SystemCheckBannerWidget* systemCheckBanner() const { return m_systemCheck; }
    UpdateBannerWidget* updateBanner() const { return m_update; }
    QLabel* notice() const { return m_notice; }
    QWidget* diagram() const { return m_diagram; }
    // Called when the list's natural height changes.
    std::function<void()> onHeightChange;
    // Writes every card's frame to the region registry (after the root scrolls or moves).
    void reportRegions();
    // Places everything where the list's motion has it now: what each frame of its timer runs.
    void applyMotion();
    bool moving() const { return m_motionTimer.isActive(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Card;
    Card* ensureCard(PopoverWidgetKey key);
    QWidget* makeBody(PopoverWidgetKey key, QWidget* parent);
    void relayout();
    void subscribe();
    // The notice and the banners under the cards, each with its top padding.
    struct TrailingItem {
        std::string id;
        QWidget* widget;
        int padding;
    };
    std::vector<TrailingItem> trailingItems() const;
    void applyDragPose(platform::MonoTime now);

    WidgetListServices m_services;
    QPointer<QWidget> m_root;
    WidgetListLook m_look;
    QWidget* m_diagram = nullptr;
    std::map<PopoverWidgetKey, std::unique_ptr<Card>> m_cards;
    std::vector<PopoverWidgetKey> m_shown;
    QWidget* m_ghost;
    QLabel* m_notice;
    HelperBannerWidget* m_helper = nullptr;
    SystemCheckBannerWidget* m_systemCheck = nullptr;
    UpdateBannerWidget* m_update = nullptr;
    std::unique_ptr<HelperInstallFlow> m_installFlow;
    std::string m_signature;
    int m_height = 0;
    platform::Runtime& m_runtime;
    PopoverListMotion m_motion;
    QTimer m_motionTimer;
    QPixmap m_ghostGrab;
    platform::CancellableSet m_cancellables;
};

class PopoverEditPanel final : public QWidget {
public:
    PopoverEditPanel(core::SettingsManager& settings, const platform::qt::IconProvider& icons,
                     QWidget* parent = nullptr);
    ~PopoverEditPanel() override;

    void setLook(const WidgetListLook& look, const views::HeaderGlassSurface& glass);
    void refresh();
    QSize sizeHint() const override;
    std::vector<PopoverWidgetKey> chips(int row) const;
    QWidget* chip(PopoverWidgetKey key) const;
    QWidget* doneButton() const { return m_done; }
    // The done action, also the window's default action (Return): ends edit mode.
    void endEditMode();
    std::function<void()> onHeightChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    core::SettingsManager& m_settings;
    const platform::qt::IconProvider& m_icons;
    WidgetListLook m_look;
    views::HeaderGlassSurface m_glass;
    std::array<QWidget*, 2> m_strips{};
    std::array<QLabel*, 2> m_titles{};
    std::map<PopoverWidgetKey, QWidget*> m_chips;
    std::array<std::vector<PopoverWidgetKey>, 2> m_rowChips;
    QLabel* m_hint;
    QWidget* m_done;
    int m_height = 0;
    platform::CancellableSet m_cancellables;
};

}  // namespace voltaro::menubar
