/*
 * Keeps one live backend and replaces it in use(), which the constructor calls once and the bus's
 * owner changes call afterwards. Each setter stores its value before handing it on, so use() can
 * replay the stored values into the next backend. The setters use m_current unchecked, relying on
 * the constructor's call to have filled it.
 */
#include "platform/qt/switching_status_item.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include "platform/qt/menu_bar_strip.h"
#include "platform/qt/sni_status_item.h"
#include "platform/system_log.h"

namespace platform::qt {

SwitchingStatusItem::SwitchingStatusItem(QDBusConnection bus, AppearanceProvider& appearance, ScreenModel& screens,
                                         QObject* parent)
    : StatusItem(parent), m_bus(std::move(bus)), m_appearance(appearance), m_screens(screens) {
    if (m_bus.isConnected()) {
        // Subscribed before watcherPresent() is asked, so a watcher that arrives in between is
        // still reported; use() ignores a repeat.
        auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kStatusNotifierWatcherService), m_bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // An empty new owner means the name was given up. A hand-over from one owner
                    // to another keeps a working bus item.
                    use(newOwner.isEmpty() ? Backend::MenuBarStrip : Backend::StatusNotifier);
                });
    }
    use(watcherPresent() ? Backend::StatusNotifier : Backend::MenuBarStrip);
}

SwitchingStatusItem::~SwitchingStatusItem() = default;

bool SwitchingStatusItem::watcherPresent() const {
    // A failed query yields a default value of false, which selects the strip.
    if (!m_bus.isConnected() || !m_bus.interface()) return false;
    return m_bus.interface()->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcherService)).value();
}

void SwitchingStatusItem::use(Backend backend) {
    // m_backend starts as MenuBarStrip, so without the m_current test a first call for the strip
    // would return with no item made.
    if (m_current && backend == m_backend) return;
    const bool hadOne = static_cast<bool>(m_current);
    // The old one goes first: it gives up the bus name or the strip's place on the screen.
    m_current.reset();
    std::unique_ptr<StatusItem> next;
    if (backend == Backend::StatusNotifier) {
        auto sni = std::make_unique<SniStatusItem>(m_bus, m_screens);
        if (sni->isExported()) {
            next = std::move(sni);
        } else {
            // Recording the strip here, not the backend asked for, lets the next owner change try
            // the bus again.
            backend = Backend::MenuBarStrip;
        }
    }
    if (!next) next = std::make_unique<MenuBarStripItem>(m_appearance, m_screens);
    systemLog("StatusItem",
              backend == Backend::StatusNotifier ? "on the StatusNotifier host" : "on the menu-bar strip");
    // State goes in before the signals are connected, so nothing emitted while it is applied
    // reaches the owner.
    next->setImage(m_image);
    next->setTitle(m_title);
    next->setToolTip(m_toolTip);
    next->setVisible(m_visible);
    connect(next.get(), &StatusItem::clicked, this, &StatusItem::clicked);
    connect(next.get(), &StatusItem::hostAppearanceChanged, this, &StatusItem::hostAppearanceChanged);
    m_current = std::move(next);
    m_backend = backend;
    // Sent last, when m_current is set again and a listener can ask for the new anchor; the
    // constructor's first choice is not announced.
    if (hadOne) emit backendChanged();
}

void SwitchingStatusItem::setImage(const QImage& image) {
    m_image = image;
    m_current->setImage(image);
}

void SwitchingStatusItem::setTitle(const StatusItemTitle& title) {
    m_title = title;
    m_current->setTitle(title);
}

void SwitchingStatusItem::setToolTip(const QString& toolTip) {
    m_toolTip = toolTip;
    m_current->setToolTip(toolTip);
}

void SwitchingStatusItem::setVisible(bool visible) {
    m_visible = visible;
    m_current->setVisible(visible);
}

std::unique_ptr<StatusItem> makeStatusItem(AppearanceProvider& appearance, ScreenModel& screens) {
    return std::make_unique<SwitchingStatusItem>(QDBusConnection::sessionBus(), appearance, screens);
}

}  // namespace platform::qt
