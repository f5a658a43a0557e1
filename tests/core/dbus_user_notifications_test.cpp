// The freedesktop backend of user notifications against a private session bus with a fake
// notification server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/qt/dbus_user_notifications.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"
#include "tests/support/private_bus.h"
#include "tests/support/sandbox.h"

using namespace std::chrono_literals;
using platform::AuthorizationStatus;

namespace {

struct Shown {
    unsigned replaces;
    std::string title;
    std::string body;
    unsigned id;
};

class FakeNotificationServer final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetCapabilities") {
            connection.send(message.createReply(QVariant(QStringList{"body", "body-markup"})));
            return true;
        }
        if (message.member() != "Notify") return false;
        auto args = message.arguments();
        std::lock_guard lock(mutex);
        unsigned replaces = args.value(1).toUInt();
        unsigned id = replaces ? replaces : ++lastId;
        shown.push_back({replaces, args.value(3).toString().toStdString(), args.value(4).toString().toStdString(), id});
        connection.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }
    std::vector<Shown> snapshot() {
        std::lock_guard lock(mutex);
        return shown;
    }

private:
    std::mutex mutex;
    std::vector<Shown> shown;
    unsigned lastId = 40;
};

}  // namespace

class DBusUserNotificationsTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<voltaro::testing::PrivateBus> bus;

    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
        bus = std::make_unique<voltaro::testing::PrivateBus>(sandbox.root() / "dbus");
        ASSERT_TRUE(bus->started()) << "the private bus did not start\n" << bus->log();
        sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
};

TEST_F(DBusUserNotificationsTest, PostsReplacesByIdentifierEscapesMarkupAndFollowsTheService) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    auto serverBus = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "server");
    ASSERT_TRUE(serverBus.isConnected());
    FakeNotificationServer server;
    platform::qt::DBusUserNotificationCenter center(runtime.queue("com.voltaro.usernotifications"));

    // Answers arrive on the centre's queue; the main thread serves the fake server meanwhile.
    auto settle = [&](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    auto status = [&] {
        std::atomic<int> answer{-1};
        center.getNotificationSettings(
            [&](platform::NotificationSettings s) { answer = static_cast<int>(s.authorizationStatus); });
        EXPECT_TRUE(settle([&] { return answer >= 0; })) << "waited for the settings answer";
        return static_cast<AuthorizationStatus>(answer.load());
    };

    EXPECT_EQ(status(), AuthorizationStatus::Denied) << "no notification service on the bus yet";
    ASSERT_TRUE(serverBus.registerVirtualObject("/org/freedesktop/Notifications", &server));
    ASSERT_TRUE(serverBus.registerService("org.freedesktop.Notifications"));
    EXPECT_EQ(status(), AuthorizationStatus::Authorized);

    std::atomic<int> done{0};
    auto count = [&](std::string error) {
        EXPECT_EQ(error, "");
        ++done;
    };
    center.add({"discharge-info", {"放电模式", "已开始主动放电", true}}, count);
    center.add({"discharge-info", {"放电模式", "放电模式已结束，恢复正常充电策略。", true}}, count);
    center.add({"debug-saved", {"调试文件已保存", "/tmp/<b>x</b> & y.json", true}}, count);
    ASSERT_TRUE(settle([&] { return done == 3; })) << "waited for three posts";
    auto shown = server.snapshot();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[1].replaces, shown[0].id) << "the same identifier replaces the earlier notice";
    EXPECT_EQ(shown[1].body, "放电模式已结束，恢复正常充电策略。");
    EXPECT_EQ(shown[2].replaces, 0u);
    EXPECT_EQ(shown[2].title, "调试文件已保存");
    EXPECT_EQ(shown[2].body, "/tmp/&lt;b&gt;x&lt;/b&gt; &amp; y.json") << "a markup server shows the text, not tags";

    serverBus.unregisterService("org.freedesktop.Notifications");
    EXPECT_EQ(status(), AuthorizationStatus::Denied);
    runtime.shutdownQueues();
}
