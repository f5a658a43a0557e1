// A StatusNotifier watcher for tests: owns org.kde.StatusNotifierWatcher on the bus given with
// --address (else the session bus) and prints "watching" once it does, then "registered
// SERVICE" for each item that registers and "unregistered SERVICE" when its name goes. It
// answers the watcher's properties and hosts nothing.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdio>

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

// Flushes after each line: stdout going to a pipe or a file is block-buffered, so a test waiting
// for a line would otherwise not see it while the watcher runs.
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A virtual object gets the calls to its path in handleMessage as raw messages, with no adaptor or
// slots. m_items is the state behind the replies: a registration adds to it, a name leaving the
// bus takes from it.
class Watcher final : public QDBusVirtualObject {
public:
    explicit Watcher(QDBusConnection bus)
        : m_bus(bus), m_names(QString(), bus, QDBusServiceWatcher::WatchForUnregistration) {
        // The lambda holds this without a context object. m_names is a member, so the connection
        // ends together with the watcher.
        QObject::connect(&m_names, &QDBusServiceWatcher::serviceUnregistered, [this](const QString& name) {
            if (!m_items.removeAll(name)) return;
            say("unregistered " + name);
            emitSignal("StatusNotifierItemUnregistered", name);
        });
    }

    // This text only describes the interface. Calls are answered in handleMessage and values come
    // from property, so a member added here needs its branch there.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // Returns true when the message has been dealt with; on false QtDBus answers the caller with
    // an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String(kInterface) && member == "RegisterStatusNotifierItem") {
            // value(0) gives an invalid QVariant when the call has no argument, so service becomes
            // empty instead of the list being read past its end.
            QString service = message.arguments().value(0).toString();
            // Some items register by object path: the sender is then the service.
            if (service.startsWith('/')) service = message.service() + service;
            // An item that registers again is not listed twice, but it is still printed, answered
            // and signalled again.
            if (!m_items.contains(service)) {
                m_items << service;
                // The bus watches names, not paths, so the path is cut off: ":1.42/Item" is
                // watched as ":1.42", and a name without a slash stays whole.
                m_names.addWatchedService(service.section('/', 0, 0));
            }
            say("registered " + service);
            connection.send(message.createReply());
            emitSignal("StatusNotifierItemRegistered", service);
            return true;
        }
        // A host is only acknowledged. Nothing is stored, because IsStatusNotifierHostRegistered
        // reads true from the start.
        if (message.interface() == QLatin1String(kInterface) && member == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
            return true;
        }
        // Get carries the interface name and then the property name, hence value(1). Its reply is
        // a D-Bus variant, so the value is wrapped in QDBusVariant.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())))));
            return true;
        }
        // GetAll answers with a map from name to variant, which QVariantMap becomes on the bus.
        // The names listed here must be ones that property knows.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "GetAll") {
            QVariantMap all;
            for (const char* name :
                 {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(name, property(name));
            connection.send(message.createReply(all));
            return true;
        }
        return false;
    }

private:
    QVariant property(const QString& name) const {
        if (name == "RegisteredStatusNotifierItems") return m_items;
        // True although no host exists, so that an item which looks for a host first still
        // registers.
        if (name == "IsStatusNotifierHostRegistered") return true;
        if (name == "ProtocolVersion") return 0;
        return {};
    }
    // A virtual object has no Qt signals for the bus to relay, so the signal message is built by
    // hand and sent on the watcher's own connection.
    void emitSignal(const char* name, const QString& service) {
        QDBusMessage signal = QDBusMessage::createSignal("/StatusNotifierWatcher", kInterface, name);
        signal << service;
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_names;
    QStringList m_items;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // indexOf gives -1 when the option is absent. An --address with nothing after it also falls
    // through to the session bus.
    const int at = args.indexOf("--address");
    QDBusConnection bus = at >= 0 && at + 1 < args.size() ? QDBusConnection::connectToBus(args[at + 1], "watcher")
                                                          : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "test watcher: no bus: %s\n", bus.lastError().message().toUtf8().constData());
        return 1;
    }
    Watcher watcher(bus);
    // The object is registered before the name is taken, so a client that sees the name appear
    // finds the object already answering.
    if (!bus.registerVirtualObject("/StatusNotifierWatcher", &watcher) ||
        !bus.registerService(QString::fromLatin1(kInterface))) {
        std::fprintf(stderr, "test watcher: cannot own %s\n", kInterface);
        return 1;
    }
    // Printed only after both registrations succeeded, so a test can wait for this line before it
    // starts an item.
    say("watching");
    return app.exec();
}
