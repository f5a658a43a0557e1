#include "platform/qt/sni_status_item.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "platform/qt/colour_contrast.h"
#include "platform/qt/sni_adaptor.h"
#include "platform/qt/window_hints.h"
#include "platform/system_log.h"

namespace platform::qt {

QRectF sniAnchorRect(QPointF click, const std::vector<ScreenFacts>& screens) {
    for (const auto& s : screens) {
        const QRectF& f = s.frame;
        const bool inFrame =
            click.x() >= f.left() && click.x() < f.right() && click.y() >= f.top() && click.y() <= f.bottom();
        if (!inFrame) continue;
        const QRectF& v = s.visibleFrame;
        // QRectF's top() is our min y, bottom() our max y (bottom-left frame).
        if (click.y() >= v.bottom() && f.bottom() > v.bottom())
            return {click.x(), v.bottom(), 1, f.bottom() - v.bottom()};
        if (click.y() < v.top() && v.top() > f.top()) return {click.x(), f.top(), 1, v.top() - f.top()};
        break;
    }
    // The click names the pixel below and right of it; in the bottom-left frame that pixel
    // lies below the point.
    return {click.x(), click.y() - 1, 1, 1};
}

namespace {

// Panels may change their look; a look at the screen is cheap but not free.
constexpr qint64 kHostPanelLookIntervalMs = 5000;
constexpr int kHostPanelFirstLookMs = 1000;

// The median luminance of the panels as they show on screen; the items on them are few pixels.
std::optional<bool> lookAtHostPanels() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    std::vector<double> samples;
    for (const QRect& frame : otherProcessDockFrames()) {
        const QImage image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) samples.push_back(relativeLuminance(image.pixel(x, y)));
    }
    if (samples.empty()) return std::nullopt;
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    // Mid grey (luminance 0.18) parts dark from light: a light glyph has the better contrast below it.
    return *middle < 0.18;
}

double hostPixelRatio() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

SniStatusItem::SniStatusItem(QDBusConnection bus, ScreenModel& screens, QObject* parent)
    : StatusItem(parent), m_bus(std::move(bus)), m_screens(screens) {
    registerSniTypes();
    m_adaptor = new SniAdaptor(*this);
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
    if (!m_bus.isConnected()) return;
    const bool object =
        m_bus.registerObject(QString::fromLatin1(kStatusNotifierItemPath), this, QDBusConnection::ExportAdaptors);
    const bool service = object && m_bus.registerService(m_serviceName);
    m_exported = object && service;
    if (!m_exported) {
        systemLog("StatusItem",
                  "could not put the status item on the session bus: " + m_bus.lastError().message().toStdString(),
                  LogLevel::Warning);
        if (object) m_bus.unregisterObject(QString::fromLatin1(kStatusNotifierItemPath));
        return;
    }
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kStatusNotifierWatcherService), m_bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    registerWithWatcher();
}

SniStatusItem::~SniStatusItem() {
    if (!m_exported) return;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(QString::fromLatin1(kStatusNotifierItemPath));
}

void SniStatusItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kStatusNotifierWatcherService), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // Without a watcher this fails; the watcher's arrival brings us back here.
    m_bus.asyncCall(call);
    // The host shows its panel by now; it may have come after us.
    QTimer::singleShot(kHostPanelFirstLookMs, this, [this] { lookAtHostPanelAgain(); });
}

void SniStatusItem::lookAtHostPanelAgain() {
    const std::optional<bool> before = m_hostPanelIsDark;
    m_hostPanelIsDark = lookAtHostPanels();
    m_sinceHostPanelLook.start();
    if (m_hostPanelIsDark != before) emit hostAppearanceChanged();
}

void SniStatusItem::setImage(const QImage& image) {
    if (image == m_image && image.devicePixelRatio() == m_image.devicePixelRatio()) return;
    m_image = image;
    SniPixmapList pixmaps;
    if (!image.isNull()) {
        const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
        const QSize points(std::max(1, static_cast<int>(std::lround(image.width() / ratio))),
                           std::max(1, static_cast<int>(std::lround(image.height() / ratio))));
        pixmaps << sniPixmap(image, points) << sniPixmap(image, points * 2);
    }
    auto same = [](const SniPixmapList& a, const SniPixmapList& b) {
        if (a.size() != b.size()) return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].data != b[i].data) return false;
        return true;
    };
    const bool changed = !same(pixmaps, m_pixmaps);
    m_pixmaps = pixmaps;
    if (changed) emit m_adaptor->NewIcon();
}

void SniStatusItem::setTitle(const StatusItemTitle& title) {
    const QString oldLabel = label();
    m_title = title;
    if (label() == oldLabel) return;
    emit m_adaptor->XAyatanaNewLabel(label(), QString());
    // Most hosts ignore the label: the readings reach them in the tooltip.
    emit m_adaptor->NewToolTip();
}

void SniStatusItem::setToolTip(const QString& toolTip) {
    if (toolTip == m_toolTip) return;
    m_toolTip = toolTip;
    emit m_adaptor->NewToolTip();
}

void SniStatusItem::setVisible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    emit m_adaptor->NewStatus(status());
}

SniToolTip SniStatusItem::sniToolTip() const {
    const QString title = m_toolTip.isEmpty() ? QStringLiteral("Voltaro") : m_toolTip;
    return SniToolTip{QString(), {}, title, m_title.text()};
}

std::optional<bool> SniStatusItem::hostPanelIsDark() const {
    // A look that saw no panel is not kept: the host may just not be drawn yet.
    if (!m_hostPanelIsDark || !m_sinceHostPanelLook.isValid() ||
        m_sinceHostPanelLook.elapsed() >= kHostPanelLookIntervalMs) {
        m_hostPanelIsDark = lookAtHostPanels();
        m_sinceHostPanelLook.start();
    }
    return m_hostPanelIsDark;
}

QRectF SniStatusItem::anchorRect() const {
    if (m_lastAnchor) return *m_lastAnchor;
    // Before any click: the top right of the main screen, where a panel's tray usually is.
    auto main = m_screens.mainScreen();
    if (!main) return {1439, 899, 1, 1};
    return sniAnchorRect(QPointF(main->frame.right() - 1, main->frame.bottom()), {*main});
}

void SniStatusItem::hostActivate(int x, int y, StatusItemButton button) {
    const double ratio = hostPixelRatio();
    const QPointF click = m_screens.fromQt(QPointF(x / ratio, y / ratio));
    m_lastAnchor = sniAnchorRect(click, m_screens.screens());
    lookAtHostPanelAgain();
    emit clicked(StatusItemClick{button, click});
}

// --- the adaptor ---------------------------------------------------------------------------------

SniAdaptor::SniAdaptor(SniStatusItem& item) : QDBusAbstractAdaptor(&item), m_item(item) {
    // The New* signals carry no values; hosts read the properties again when they come.
    setAutoRelaySignals(false);
}

QString SniAdaptor::status() const {
    return m_item.status();
}
SniPixmapList SniAdaptor::iconPixmap() const {
    return m_item.iconPixmaps();
}
SniToolTip SniAdaptor::toolTip() const {
    return m_item.sniToolTip();
}
QString SniAdaptor::label() const {
    return m_item.label();
}

void SniAdaptor::Activate(int x, int y) {
    m_item.hostActivate(x, y, StatusItemButton::Left);
}
void SniAdaptor::SecondaryActivate(int, int) {}
void SniAdaptor::ContextMenu(int x, int y) {
    m_item.hostActivate(x, y, StatusItemButton::Right);
}
void SniAdaptor::Scroll(int, const QString&) {}
void SniAdaptor::ProvideXdgActivationToken(const QString&) {}

}  // namespace platform::qt
