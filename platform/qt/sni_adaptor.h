/*
 * Relays between a status item and the tray host on D-Bus. Property reads that depend on state go
 * to the item, the rest return constants; left and right clicks both end in its hostActivate(),
 * differing only in the button. In the other direction, the item emits the signals declared here
 * when its picture, texts or visibility change.
 */
#pragma once
// The org.kde.StatusNotifierItem interface of a SniStatusItem, with the XAyatanaLabel
// extension. Only SniStatusItem makes one.
#include <QDBusAbstractAdaptor>

#include "platform/qt/sni_types.h"

namespace platform::qt {

class SniStatusItem;

class SniAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(platform::qt::SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(platform::qt::SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(platform::qt::SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(platform::qt::SniToolTip ToolTip READ toolTip)
    // No Menu property: a host that finds a menu object shows it on a right click instead of
    // calling ContextMenu, and the application's right-click rule never runs.
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconThemePath READ emptyName)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ emptyName)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

public:
    // The item is also the QObject parent, so it deletes the adaptor and m_item stays valid for
    // the adaptor's life.
    explicit SniAdaptor(SniStatusItem& item);

    QString category() const { return QStringLiteral("Hardware"); }
    QString id() const { return QStringLiteral("Voltaro"); }
    QString title() const { return QStringLiteral("Voltaro"); }
    QString status() const;
    int windowId() const { return 0; }
    // Shared by the icon name, theme path and label guide properties; the picture itself travels
    // as pixel data through iconPixmap().
    QString emptyName() const { return {}; }
    SniPixmapList iconPixmap() const;
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QString label() const;
    uint orderingIndex() const { return 0; }

public slots:
    // The item divides x and y by the primary screen's pixel ratio, so 2000 at ratio 2 becomes
    // 1000, before flipping them into the bottom-left frame.
    void Activate(int x, int y);
    // Accepted but without effect, like Scroll and ProvideXdgActivationToken.
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);
    void ProvideXdgActivationToken(const QString& token);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    // Carries the new status itself, and is emitted only when visibility really changes.
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    SniStatusItem& m_item;
};

}  // namespace platform::qt
