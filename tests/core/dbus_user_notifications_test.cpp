// The freedesktop backend of user notifications against a private session bus with a fake
// notification server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/qt/dbus_user_notifications.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/private_bus.h"
#include "tests/support/sandbox.h"

using namespace std::chrono_literals;
using platform::AuthorizationStatus;

// Each test gets its own sandbox and its own bus daemon, so nothing on the desktop's real session
// bus can answer or be disturbed.
class DBusUserNotificationsTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<voltaro::testing::PrivateBus> bus;

    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so bus stays null.
        // TearDown still runs, and resetting an empty pointer does nothing.
        if (!voltaro::testing::PrivateBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
        // A notification service as the machine may have one installed: the bus must not start it.
        const auto services = sandbox.root() / "data/dbus-1/services";
        std::filesystem::create_directories(services);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the bus starts below.
        std::ofstream(services / "org.freedesktop.Notifications.service")
            << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sleep 60\n";
        sandbox.env().set("XDG_DATA_HOME", (sandbox.root() / "data").string());
        sandbox.env().set("XDG_DATA_DIRS", (sandbox.root() / "data").string());
        bus = std::make_unique<voltaro::testing::PrivateBus>(sandbox.root() / "bus");
        ASSERT_TRUE(bus->started()) << "the private bus did not start: " << bus->log();
        // The centre under test is given no address, so it has to find the bus through this
        // variable.
        sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
    void TearDown() override { bus.reset(); }
};

TEST_F(DBusUserNotificationsTest, ThePrivateBusStartsNoServiceOfTheMachine) {
    int argc = 1;
    // QCoreApplication keeps references to argc and argv, so both must outlive app; hence locals
    // declared before it.
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "probe");
    ASSERT_TRUE(connection.isConnected());
    auto reply = connection.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                "org.freedesktop.DBus", "ListActivatableNames"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Had the bus picked up the service file, the reply would name two services and the joined
    // text would no longer match.
    EXPECT_EQ(reply.arguments().value(0).toStringList().join(", ").toStdString(), "org.freedesktop.DBus")
        << "only the bus itself can be activated";
    auto started = connection.interface()->startService("org.freedesktop.Notifications");
    EXPECT_FALSE(started.isValid()) << "asking for the notification service starts nothing";
    EXPECT_FALSE(connection.interface()->isServiceRegistered("org.freedesktop.Notifications").value());
    QDBusConnection::disconnectFromBus("probe");
}

TEST_F(DBusUserNotificationsTest, PostsReplacesByIdentifierEscapesMarkupAndFollowsTheService) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    auto serverBus = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "server");
    ASSERT_TRUE(serverBus.isConnected());
    voltaro::testing::FakeNotificationServer server({"body", "body-markup"});
    platform::qt::DBusUserNotificationCenter center(runtime.queue("com.voltaro.usernotifications"));

    // Answers arrive on the centre's queue; the main thread serves the fake server meanwhile.
    auto settle = [&](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The condition is tested before each pass, so a finished wait costs nothing. A pass
        // handles pending events for up to 10 ms, which lets the fake server reply on this thread.
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    auto status = [&] {
        // -1 marks no answer yet; the wait below takes any number from 0 up as one. Atomic because
        // the callback runs on the centre's queue, not on this thread.
        std::atomic<int> answer{-1};
        center.getNotificationSettings(
            [&](platform::NotificationSettings s) { answer = static_cast<int>(s.authorizationStatus); });
        EXPECT_TRUE(settle([&] { return answer >= 0; })) << "waited for the settings answer";
        return static_cast<AuthorizationStatus>(answer.load());
    };

    EXPECT_EQ(status(), AuthorizationStatus::Denied) << "no notification service on the bus yet";
    ASSERT_TRUE(server.serve(serverBus));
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
    auto shown = server.shown();
    // The fake keeps one record per call, so a replaced notice still counts: two for
    // discharge-info and one for debug-saved.
    ASSERT_EQ(shown.size(), 3u);
    // 0 asks for a new notice. The second post passes the id given to the first, so the centre has
    // to remember ids by identifier.
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[1].replaces, shown[0].id) << "the same identifier replaces the earlier notice";
    EXPECT_EQ(shown[1].body, "放电模式已结束，恢复正常充电策略。");
    EXPECT_EQ(shown[2].replaces, 0u);
    EXPECT_EQ(shown[2].title, "调试文件已保存");
    EXPECT_EQ(shown[2].body, "/tmp/&lt;b&gt;x&lt;/b&gt; &amp; y.json") << "a markup server shows the text, not tags";

    // Gives up the name while the connection stays open; the next status must notice this and not
    // repeat the earlier Authorized.
    serverBus.unregisterService("org.freedesktop.Notifications");
    EXPECT_EQ(status(), AuthorizationStatus::Denied);
    // Shuts the queues down while the centre, the server and the connection still exist; locals go
    // in reverse order, the centre before the runtime.
    runtime.shutdownQueues();
}
