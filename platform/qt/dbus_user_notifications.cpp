/*
 * Sends notices through blocking session bus calls, each made in a task posted to the given queue,
 * so the public methods return without waiting for the bus. Both permission questions come down to
 * whether a notification service is running or can be started. notify() does the sending and
 * remembers the id the service gives each identifier, which lets a later notice replace the
 * earlier one. The tasks capture this, so the object must outlive whatever is still queued.
 */
#include "platform/qt/dbus_user_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace platform::qt {

namespace {

const char* kService = "org.freedesktop.Notifications";
const char* kPath = "/org/freedesktop/Notifications";
const char* kInterface = "org.freedesktop.Notifications";
// The limit applies to each call. Sending one notice makes two, GetCapabilities and Notify, so a
// silent service can hold the queue for about ten seconds.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

DBusUserNotificationCenter::DBusUserNotificationCenter(Executor& queue, std::string applicationName)
    : m_queue(queue), m_applicationName(std::move(applicationName)) {}

bool DBusUserNotificationCenter::serviceAvailable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(kService).value()) return true;
    // A service that is not running yet still counts if the bus can start it on demand.
    auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "ListActivatableNames");
    QDBusReply<QStringList> names = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return names.isValid() && names.value().contains(kService);
}

void DBusUserNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
    m_queue.post([this, completion = std::move(completion)] {
        auto status = serviceAvailable() ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        if (completion) completion(NotificationSettings{status});
    });
}

// The options are ignored and the user is asked nothing; the error text is empty when the service
// is available.
void DBusUserNotificationCenter::requestAuthorization(unsigned, std::function<void(bool, std::string)> completion) {
    m_queue.post([this, completion = std::move(completion)] {
        bool available = serviceAvailable();
        if (completion) completion(available, available ? "" : "no notification service on the session bus");
    });
}

void DBusUserNotificationCenter::add(NotificationRequest request, std::function<void(std::string)> completion) {
    m_queue.post([this, request = std::move(request), completion = std::move(completion)] {
        auto error = notify(request);
        if (completion) completion(error);
    });
}

bool DBusUserNotificationCenter::rendersMarkup(QDBusConnection& bus) {
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    QDBusReply<QStringList> capabilities = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A failed query counts as no markup, and the body is then sent unescaped.
    return capabilities.isValid() && capabilities.value().contains("body-markup");
}

std::string DBusUserNotificationCenter::notify(const NotificationRequest& request) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return "no session bus";
    // Zero asks for a new notice. If the service answers 7 for an identifier, the next notice with
    // that identifier sends 7 here and takes its place.
    unsigned replaces = 0;
    {
        // The lock covers just the map lookup, so it is not held during the slow bus calls below.
        std::lock_guard lock(m_mutex);
        auto it = m_shownIds.find(request.identifier);
        if (it != m_shownIds.end()) replaces = it->second;
    }
    QVariantMap hints;
    if (request.content.defaultSound) hints.insert("sound-name", QString("message-new-instant"));
    hints.insert("desktop-entry", QString("com.voltaro.Voltaro"));
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // A server that renders markup would read "<" in a path as a tag: such bodies are escaped.
    auto body = QString::fromStdString(request.content.body);
    if (rendersMarkup(bus)) body = body.toHtmlEscaped();
    // Order and types must match the Notify signature, which is why the id is unsigned and the
    // time-out a plain int. The empty string means no icon, the empty list no actions, and -1
    // leaves the expiry to the service.
    call << QString::fromStdString(m_applicationName) << replaces << QString()
         << QString::fromStdString(request.content.title) << body << QStringList() << hints << -1;
    QDBusReply<unsigned> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // On failure the stored id stays as it was, so a retry still tries to replace the earlier
    // notice.
    if (!reply.isValid()) return reply.error().message().toStdString();
    std::lock_guard lock(m_mutex);
    m_shownIds[request.identifier] = reply.value();
    return {};
}

}  // namespace platform::qt
