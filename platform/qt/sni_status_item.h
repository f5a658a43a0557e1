#pragma once
// The status item as a StatusNotifierItem on the session bus: the service
// "org.kde.StatusNotifierItem-<pid>-1" with the item at /StatusNotifierItem, registered with
// org.kde.StatusNotifierWatcher now and again whenever a watcher appears. The image goes out
// as IconPixmap at 1x and 2x, the title as the XAyatanaLabel extension and as the ToolTip's
// text, the tooltip as the ToolTip's title ("Voltaro" while none is set); no menu object, so
// a host's right click calls ContextMenu. Status is "Active", or "Passive" while hidden. Each
// New* signal is sent only when what it announces changed.
//
// The host's Activate is a left click and ContextMenu a right click, at the position it gives;
// SecondaryActivate (a middle click) does nothing. The host draws the item in another
// process, so its press reaches the panel's global monitor before the activation arrives.
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPointer>
#include <optional>
#include <vector>

#include "platform/qt/screen_model.h"
#include "platform/qt/sni_types.h"
#include "platform/qt/status_item.h"

namespace platform::qt {

class SniAdaptor;

inline constexpr const char* kStatusNotifierWatcherService = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";

// The anchor of a click at `click` (bottom-left frame): 1 pt wide at the click's x, spanning
// the band of its screen above or below the visible frame when the click lies in one (a
// panel), else 1 x 1 pt at the click. No screens: 1 x 1 pt at the click.
QRectF sniAnchorRect(QPointF click, const std::vector<ScreenFacts>& screens);

class SniStatusItem final : public StatusItem {
    Q_OBJECT
public:
    SniStatusItem(QDBusConnection bus, ScreenModel& screens, QObject* parent = nullptr);
    ~SniStatusItem() override;

    // False when the service name or the object could not be had on the bus.
    bool isExported() const { return m_exported; }
    QString serviceName() const { return m_serviceName; }

    void setImage(const QImage& image) override;
    QImage image() const override { return m_image; }
    void setTitle(const StatusItemTitle& title) override;
    StatusItemTitle title() const override { return m_title; }
    void setToolTip(const QString& toolTip) override;
    QString toolTip() const override { return m_toolTip; }
    void setVisible(bool visible) override;
    bool isVisible() const override { return m_visible; }
    QRectF anchorRect() const override;
    bool pressesArriveAsOutsidePresses() const override { return true; }
    // The hosts' convention: the item is drawn for the panel's own colour, not for the
    // application's appearance. The panel is looked at (the other processes' dock windows, as
    // drawn on screen) a second after each registration with a watcher, on each click and when
    // asked after a few seconds; none where no panel can be seen. A new answer from a look of
    // its own says hostAppearanceChanged().
    std::optional<bool> hostPanelIsDark() const override;

    // What the adaptor serves.
    SniPixmapList iconPixmaps() const { return m_pixmaps; }
    SniToolTip sniToolTip() const;
    QString status() const { return m_visible ? QStringLiteral("Active") : QStringLiteral("Passive"); }
    QString label() const { return m_title.text(); }

    // The host's calls; positions in the host's screen pixels.
    void hostActivate(int x, int y, StatusItemButton button);

private:
    void registerWithWatcher();
    void lookAtHostPanelAgain();

    QDBusConnection m_bus;
    ScreenModel& m_screens;
    SniAdaptor* m_adaptor = nullptr;
    QString m_serviceName;
    bool m_exported = false;
    QImage m_image;
    SniPixmapList m_pixmaps;
    StatusItemTitle m_title;
    QString m_toolTip;
    bool m_visible = true;
    std::optional<QRectF> m_lastAnchor;
    mutable std::optional<bool> m_hostPanelIsDark;
    mutable QElapsedTimer m_sinceHostPanelLook;
};

}  // namespace platform::qt
