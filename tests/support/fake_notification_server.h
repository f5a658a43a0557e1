#pragma once
// A freedesktop notification server for tests: serves org.freedesktop.Notifications on a
// (private) bus from this process's Qt event loop and keeps every notice it was asked to show.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace voltaro::testing {

class FakeNotificationServer final : public QDBusVirtualObject {
public:
    struct Shown {
        std::string title;
        std::string body;
        unsigned replaces = 0;  // the id the notice replaces, 0 for a new one
        unsigned id = 0;        // the id the server answered
    };

    // The capabilities the server announces; "body-markup" makes clients escape their text.
    explicit FakeNotificationServer(QStringList capabilities = {"body"}) : m_capabilities(std::move(capabilities)) {}

    // Registers on the connection; false when the name or the path is taken.
    bool serve(QDBusConnection& connection) {
        return connection.registerVirtualObject("/org/freedesktop/Notifications", this) &&
               connection.registerService("org.freedesktop.Notifications");
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetCapabilities") {
            connection.send(message.createReply(QVariant(m_capabilities)));
            return true;
        }
        if (message.member() != "Notify") return false;
        auto args = message.arguments();
        std::lock_guard lock(m_mutex);
        const unsigned replaces = args.value(1).toUInt();
        const unsigned id = replaces ? replaces : ++m_lastId;
        m_shown.push_back(
            {args.value(3).toString().toStdString(), args.value(4).toString().toStdString(), replaces, id});
        connection.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    const QStringList m_capabilities;
    std::mutex m_mutex;
    std::vector<Shown> m_shown;
    unsigned m_lastId = 40;
};

}  // namespace voltaro::testing
