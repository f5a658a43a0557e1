// The StatusNotifierItem on a private bus with the test watcher: registration, the properties
// a host reads, the host's clicks with their anchor, Passive while hidden, signals on change
// only; and the switch between it and the menu-bar strip as the watcher comes and goes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>

#include "platform/backends.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/screen_model.h"
#include "platform/qt/sni_status_item.h"
#include "platform/qt/switching_status_item.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"
#include "tests/support/gui_application.h"
#include "tests/support/private_bus.h"
#include "tests/support/sandbox.h"

namespace {

using namespace platform;
using namespace platform::qt;
using namespace std::chrono_literals;

struct AnchorCase {
    const char* name;
    QPointF click;
    QRectF expected;
};

class SniAnchor : public ::testing::TestWithParam<AnchorCase> {};

// Coordinates are in the bottom-left frame. The visible frame runs from y 70 to 70 + 806 = 876, so
// a click above it gets the strip from 876 to 900 and one below it the strip from 0 to 70, each 1
// pt wide at the click's x. Elsewhere the anchor is a 1 x 1 rectangle whose upper edge is the
// click: 500 gives y 499.
TEST_P(SniAnchor, SpansThePanelBandElseOnePoint) {
    // 1440 x 900 with a 24 pt band above the visible frame and a 70 pt band below it.
    std::vector<ScreenFacts> screens{{QRectF(0, 0, 1440, 900), QRectF(0, 70, 1440, 806), 0, {}, {}}};
    EXPECT_EQ(sniAnchorRect(GetParam().click, screens), GetParam().expected);
}

// topEdge clicks on y 900 itself, the screen's upper edge, which a test that leaves out the far
// edge would miss. offEveryScreen has no screen to take a band from and falls back to the single
// point.
INSTANTIATE_TEST_SUITE_P(Cases, SniAnchor,
                         ::testing::Values(AnchorCase{"topBand", {1300, 890}, {1300, 876, 1, 24}},
                                           AnchorCase{"topEdge", {1300, 900}, {1300, 876, 1, 24}},
                                           AnchorCase{"bottomBand", {400, 30}, {400, 0, 1, 70}},
                                           AnchorCase{"inTheVisibleFrame", {700, 500}, {700, 499, 1, 1}},
                                           AnchorCase{"offEveryScreen", {2000, 500}, {2000, 499, 1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the item's bus signals as a host receives them.
class SignalRecorder final : public QObject {
    Q_OBJECT
public:
    QStringList statuses;
    QStringList labels;
    int icons = 0;
    int toolTips = 0;
public slots:
    void newStatus(const QString& status) { statuses << status; }
    void newLabel(const QString& label, const QString&) { labels << label; }
    void newIcon() { ++icons; }
    void newToolTip() { ++toolTips; }
};

using voltaro::testing::spinUntil;

QImage solid(QSize pixels, QColor colour, double ratio) {
    QImage image(pixels, QImage::Format_ARGB32);
    image.fill(colour);
    image.setDevicePixelRatio(ratio);
    return image;
}

// The item and the host that talks to it live in this one process and thread but on two
// connections to a private bus, so calls and signals go through the bus. Tests start the watcher
// themselves, which lets them choose whether the item or the watcher comes first.
struct SniTest : ::testing::Test {
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<voltaro::testing::PrivateBus> bus;
    std::unique_ptr<voltaro::testing::Process> watcher;
    VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    std::unique_ptr<AppearanceProvider> appearance;
    std::unique_ptr<ScreenModel> screens;
    QString itemService = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
    QDBusConnection itemBus{QString()};
    QDBusConnection hostBus{QString()};

    void SetUp() override {
        voltaro::testing::guiApplication();
        mac.install();
        // The visible frame is the whole screen, so there is no band above or below it and clicks
        // anchor to a single point unless a test sets another screen.
        mac.ctl({"screen", "1440", "900", "visible", "0", "0", "1440", "900"});
        appearance = std::make_unique<AppearanceProvider>(workspace(), runtime.main());
        screens = std::make_unique<ScreenModel>(workspace(), runtime.main());
        bus = std::make_unique<voltaro::testing::PrivateBus>(sandbox.root() / "dbus");
        ASSERT_TRUE(bus->started()) << bus->log();
        itemBus = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "item");
        hostBus = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "host");
        ASSERT_TRUE(itemBus.isConnected());
        ASSERT_TRUE(hostBus.isConnected());
        // Qt can carry the pixmap list and tooltip structures over the bus only once their types
        // are registered.
        registerSniTypes();
    }
    void TearDown() override {
        stopWatcher();
        // Qt keeps connections by name: without this the next test's connectToBus would get this
        // test's connection back, tied to a bus that is gone.
        QDBusConnection::disconnectFromBus("item");
        QDBusConnection::disconnectFromBus("host");
        screens.reset();
        appearance.reset();
    }

    void startWatcher() {
        watcher = voltaro::testing::startStatusNotifierWatcher(bus->address(), sandbox.root() / "watcher.log");
        // Waits for the watcher to say it is ready, so a test does not race its start. A failed
        // assertion returns from this helper alone; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(spinUntil([&] { return watcher->log().find("watching") != std::string::npos; }, 10s))
            << watcher->log();
    }
    void stopWatcher() {
        if (watcher) watcher->stop(5s);
        watcher.reset();
    }
    bool registered(std::chrono::milliseconds within) {
        const std::string line = "registered " + itemService.toStdString();
        return spinUntil([&] { return watcher->log().find(line) != std::string::npos; }, within);
    }
    // Reads one property the way a host does, through the standard Properties interface. An error
    // reply comes back as an invalid QVariant, which is how a property the item lacks shows up.
    QVariant property(const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(itemService, kStatusNotifierItemPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString(name);
        // The item answers on this same thread, so the wait must keep the event loop turning; a
        // plain blocking call would hold up its own answer until the 5 s ran out.
        QDBusMessage reply = hostBus.call(get, QDBus::BlockWithGui, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // Returns only after the item has replied, so a click it emits while handling the call is
    // already in the test's list when this comes back.
    void hostCalls(const char* method, int x, int y) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(itemService, kStatusNotifierItemPath, "org.kde.StatusNotifierItem", method);
        call << x << y;
        QDBusMessage reply = hostBus.call(call, QDBus::BlockWithGui, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // Call it before changing the item, since earlier signals are not replayed. The names and
    // argument types in SLOT must match the recorder's slots, or connect returns false and the
    // assertion fails.
    void record(SignalRecorder& r) {
        auto on = [&](const char* name, const char* slot) {
            ASSERT_TRUE(
                hostBus.connect(itemService, kStatusNotifierItemPath, "org.kde.StatusNotifierItem", name, &r, slot));
        };
        on("NewStatus", SLOT(newStatus(QString)));
        on("XAyatanaNewLabel", SLOT(newLabel(QString, QString)));
        on("NewIcon", SLOT(newIcon()));
        on("NewToolTip", SLOT(newToolTip()));
    }
};

TEST_F(SniTest, RegistersWithTheWatcherWithinTwoSecondsAndAgainWhenOneAppears) {
    startWatcher();
    SniStatusItem item(itemBus, *screens);
    ASSERT_TRUE(item.isExported());
    EXPECT_EQ(item.serviceName(), itemService);
    EXPECT_TRUE(registered(2s)) << watcher->log();

    // The new watcher process knows nothing of the item, so the item has to notice its arrival on
    // the bus and register again by itself.
    stopWatcher();
    startWatcher();
    EXPECT_TRUE(registered(2s)) << "a new watcher hears from the item\n" << watcher->log();
}

// The image, title, tooltip and hiding are each set twice with equal values and the signals are
// counted at the end, while the property reads in between show the state a host would fetch.
TEST_F(SniTest, ServesImageLabelToolTipAndStatusAndSignalsOnlyOnChange) {
    startWatcher();
    SniStatusItem item(itemBus, *screens);
    SignalRecorder heard;
    record(heard);

    item.setImage(solid({60, 30}, QColor(255, 0, 0), 2.0));
    item.setImage(solid({60, 30}, QColor(255, 0, 0), 2.0));  // the same pixels
    item.setTitle(StatusItemTitle::plain("96%      87次"));
    item.setTitle(StatusItemTitle::plain("96%      87次"));
    EXPECT_EQ(property("Status").toString(), "Active");
    EXPECT_EQ(property("Id").toString(), "Voltaro");
    EXPECT_EQ(property("XAyatanaLabel").toString(), "96%      87次");
    EXPECT_FALSE(property("ItemIsMenu").toBool());

    // One image at ratio 2 yields two sizes: 60 x 30 as given, and 30 x 15 scaled down for hosts
    // at 1x.
    auto pixmaps = qdbus_cast<SniPixmapList>(property("IconPixmap").value<QDBusArgument>());
    ASSERT_EQ(pixmaps.size(), 2);
    EXPECT_EQ(QSize(pixmaps[0].width, pixmaps[0].height), QSize(30, 15)) << "1x";
    EXPECT_EQ(QSize(pixmaps[1].width, pixmaps[1].height), QSize(60, 30)) << "2x";
    ASSERT_EQ(pixmaps[1].data.size(), 60 * 30 * 4);
    // ARGB32 in network byte order: alpha, red, green, blue.
    EXPECT_EQ(static_cast<unsigned char>(pixmaps[1].data[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(pixmaps[1].data[1]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(pixmaps[1].data[2]), 0x00);
    EXPECT_EQ(imageFromSniPixmap(pixmaps[0]).pixelColor(10, 7), QColor(255, 0, 0));

    // No menu object: a host's right click calls ContextMenu.
    EXPECT_FALSE(property("Menu").isValid());
    auto tip = qdbus_cast<SniToolTip>(property("ToolTip").value<QDBusArgument>());
    EXPECT_EQ(tip.title, "Voltaro");
    EXPECT_EQ(tip.description, "96%      87次");
    item.setToolTip(QString::fromUtf8("Voltaro · 64%"));
    item.setToolTip(QString::fromUtf8("Voltaro · 64%"));
    tip = qdbus_cast<SniToolTip>(property("ToolTip").value<QDBusArgument>());
    EXPECT_EQ(tip.title, QString::fromUtf8("Voltaro · 64%"));
    EXPECT_EQ(tip.description, "96%      87次");

    item.setVisible(false);
    item.setVisible(false);
    EXPECT_EQ(property("Status").toString(), "Passive");
    item.setVisible(true);
    EXPECT_EQ(property("Status").toString(), "Active");
    ASSERT_TRUE(spinUntil([&] { return heard.statuses.size() >= 2; }, 2s));
    // A condition that never holds makes spinUntil turn the event loop for the full 100 ms.
    spinUntil([] { return false; }, 100ms);  // let any stray signal arrive
    EXPECT_EQ(heard.statuses, (QStringList{"Passive", "Active"}));
    EXPECT_EQ(heard.labels, QStringList{"96%      87次"});
    EXPECT_EQ(heard.icons, 1);
    // One from the title, which is the tooltip's body, and one from setToolTip; the repeats add
    // none.
    EXPECT_EQ(heard.toolTips, 2);
}

TEST_F(SniTest, ActivateIsALeftClickAndContextMenuARightClickWithTheAnchorAtTheClick) {
    startWatcher();
    SniStatusItem item(itemBus, *screens);
    std::vector<StatusItemClick> clicks;
    QObject::connect(&item, &StatusItem::clicked, [&](const StatusItemClick& c) { clicks.push_back(c); });
    // The host draws the icon in a window of its own, so a press on it looks to this program like
    // a press outside its windows.
    EXPECT_TRUE(item.pressesArriveAsOutsidePresses());

    hostCalls("Activate", 1300, 10);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, StatusItemButton::Left);
    // Hosts send Qt's top-left coordinates: 900 - 10 = 890. The anchor hangs below that, from 889
    // to 890.
    EXPECT_EQ(clicks[0].position, QPointF(1300, 890));
    // The whole screen is visible: 1 x 1 pt at the click, (1300, 10) in Qt's frame.
    EXPECT_EQ(item.anchorRect(), QRectF(1300, 889, 1, 1));
    EXPECT_EQ(screens->toQt(item.anchorRect()), QRectF(1300, 10, 1, 1));

    hostCalls("SecondaryActivate", 1300, 10);
    EXPECT_EQ(clicks.size(), 1u) << "a middle click does nothing";

    // With the machine's menu bar the click lies in the band above the visible frame.
    mac.ctl({"screen", "1440", "900"});
    // Lets the model take in the new frame before the click, which is anchored by the screens of
    // that moment.
    runtime.runUntilIdle();
    hostCalls("ContextMenu", 1200, 12);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].button, StatusItemButton::Right);
    EXPECT_EQ(item.anchorRect(), QRectF(1200, 876, 1, 24));
}

TEST_F(SniTest, TheSwitchingItemFollowsTheWatcherAndCarriesItsState) {
    SwitchingStatusItem item(itemBus, *appearance, *screens);
    EXPECT_EQ(item.backend(), SwitchingStatusItem::Backend::MenuBarStrip);
    EXPECT_NE(item.itemWindow(), nullptr);
    // Set while the strip is in use, because no watcher is on the bus yet; the next backend has to
    // be given both the title and the hidden state.
    item.setTitle(StatusItemTitle::plain("87次"));
    item.setVisible(false);
    int switches = 0;
    QObject::connect(&item, &StatusItem::backendChanged, [&] { ++switches; });
    std::vector<StatusItemClick> clicks;
    QObject::connect(&item, &StatusItem::clicked, [&](const StatusItemClick& c) { clicks.push_back(c); });

    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return item.backend() == SwitchingStatusItem::Backend::StatusNotifier; }, 5s));
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(registered(2s)) << watcher->log();
    EXPECT_EQ(property("XAyatanaLabel").toString(), "87次");
    EXPECT_EQ(property("Status").toString(), "Passive");
    hostCalls("Activate", 100, 5);
    EXPECT_EQ(clicks.size(), 1u) << "the new backend's clicks come through";

    stopWatcher();
    ASSERT_TRUE(spinUntil([&] { return item.backend() == SwitchingStatusItem::Backend::MenuBarStrip; }, 5s));
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(item.current().title().text(), "87次");
    EXPECT_FALSE(item.current().isVisible());
}

}  // namespace

#include "sni_status_item_test.moc"
