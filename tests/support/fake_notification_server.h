#pragma once
// A freedesktop notification server for tests: serves org.freedesktop.Notifications on a
// (private) bus from this process's Qt event loop and keeps every notice it was asked to show.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

namespace voltaro::testing {

class FakeNotificationServer final : public QDBusVirtualObject {
public:
    struct Shown {
        std::string title;
        std::string body;
    };

    // Registers on the connection; false when the name or the path is taken.
    bool serve(QDBusConnection& connection) {
        return connection.registerVirtualObject("/org/freedesktop/Notifications", this) &&
               connection.registerService("org.freedesktop.Notifications");
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetCapabilities") {
            connection.send(message.createReply(QVariant(QStringList{"body"})));
            return true;
        }
        if (message.member() != "Notify") return false;
        auto args = message.arguments();
        std::lock_guard lock(m_mutex);
        m_shown.push_back({args.value(3).toString().toStdString(), args.value(4).toString().toStdString()});
        connection.send(message.createReply(QVariant::fromValue(static_cast<unsigned>(m_shown.size()))));
        return true;
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    std::mutex m_mutex;
    std::vector<Shown> m_shown;
};

}  // namespace voltaro::testing
