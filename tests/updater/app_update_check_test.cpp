// The real application in a sandbox with its manifest address on the local server: the check
// 2 s after launch, its log lines, the stored check date and the notice on the session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/updater/archive_verification.h"
#include "app/updater/update_checker.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/user_defaults.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/local_http_server.h"
#include "tests/support/machine_processes.h"
#include "tests/support/private_bus.h"
#include "tests/support/sandbox.h"
#include "tests/support/signed_bundle.h"
#include "tests/updater/hostile_documents.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Process;

// Gives "" when the plist can't be read or has no such string. A poll during the swap, when the
// bundle may be missing, therefore reads "" and not an error, and "" equals neither "1.0.0" nor
// "9.9.9".
std::string UpdateInfoVersion(const fs::path& bundle) {
    auto info = platform::plist::readFile(bundle / "Contents/Info.plist");
    return info ? (*info)["CFBundleShortVersionString"].asString().value_or("") : "";
}

// Members are destroyed from the bottom up, so the two processes go before the notification
// server, the bus, the HTTP server and the sandbox they use. Keep that order when adding a member.
class AppUpdateCheckTest : public ::testing::Test {
protected:
    // QCoreApplication takes argc by reference and goes on using argv, so both are members
    // declared before qtApp and outlive it. The array ends in a null pointer, as a real argv does.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication qtApp{argc, argv};
    testing::Sandbox sandbox;
    testing::LocalHttpServer server;
    std::unique_ptr<testing::PrivateBus> bus;
    testing::FakeNotificationServer notifications;
    std::unique_ptr<Process> simulator;
    std::unique_ptr<Process> app;

    void SetUp() override {
        // A skip or a failed ASSERT in SetUp still runs TearDown, with app and perhaps simulator
        // null; that is why TearDown tests both pointers.
        if (!testing::PrivateBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
        bus = std::make_unique<testing::PrivateBus>(sandbox.root() / "bus");
        ASSERT_TRUE(bus->started()) << bus->log();
        sandbox.env().set("DBUS_SESSION_BUS_ADDRESS", bus->address());
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        sandbox.env().set("VOLTARO_UPDATE_FEED", server.url("/updates/voltaro-latest.json"));
        // The test process plays the desktop's notification service itself, over a connection of
        // its own named "notices". TearDown closes it by the same name, so the next test can
        // connect to its own bus under it.
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "notices");
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(notifications.serve(connection));
        auto& defaults = platform::UserDefaults::standard();
        // The tests follow the application through its log file, and these settings have to be
        // stored before it starts. Installation is off by default here; the two tests that need it
        // turn it on themselves.
        ASSERT_TRUE(defaults.set("diagnosticLogging", platform::Value(true)));
        ASSERT_TRUE(defaults.set("automaticallyInstallUpdates", platform::Value(false)));
        platform::UserDefaults::resetAll();
        simulator = testing::startSimulator(sandbox.root() / "sim.log");
        ASSERT_TRUE(simulator->started());
        // A started process may not answer yet, so the simulator has to reply to a state query
        // before any test launches the application against it.
        ASSERT_TRUE(testing::eventually([] { return testing::simulatorCtl({"state"}).has_value(); }, 15s));
    }
    void TearDown() override {
        // The application stops before the simulator it reads from. A test that already stopped it
        // resets the pointer, so the exit code isn't asked for twice. Here the pointer is kept,
        // because the failure branch below still shows its log.
        if (app) {
            EXPECT_EQ(app->stop(), 0);
        }
        if (simulator) simulator->stop();
        if (HasFailure()) testing::showLog("application", app.get());
        QDBusConnection::disconnectFromBus("notices");
    }
    // Opens the file anew on each call, so a poll sees what was appended since the last one. A log
    // that doesn't exist yet reads as "", which lets callers wait for a line before the
    // application has written anything.
    std::string fileLog() {
        std::ifstream in(sandbox.home() / "Library/Logs/Voltaro/voltaro.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Serves the bus from this thread while waiting.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
        // The notification server lives on this thread and answers only while Qt events are
        // processed. A wait for anything that involves a notice must go through here; plain
        // eventually() would leave the application's call unanswered. Events come before the
        // condition, so a notice that just arrived counts in the same round.
        return testing::eventually(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                return condition();
            },
            limit, 10ms);
    }
    // Runs the build's own bundle, for tests in which nothing gets installed. Tests with
    // installation on start their copy directly, so that the copy is the bundle an update would
    // replace. A failed ASSERT here leaves this helper only, not the test body.
    void launch() {
        app = std::make_unique<Process>(testing::appBinary(), std::vector<std::string>{}, sandbox.root() / "app.log");
        ASSERT_TRUE(app->started());
    }
    // The built bundle "installed" at `target`: its folders made anew, its files hard links (the
    // sanitizer build is half a gigabyte; an installation replaces files, it never writes into
    // one, so the build's own bundle stays as it is).
    void installCopy(const fs::path& target) {
        // Makes the parent only; the copy creates target itself, which must not exist yet, since a
        // hard link can't be made over an existing file. Links also can't cross file systems, so
        // the sandbox and the build folder must share one, or the copy throws.
        fs::create_directories(target.parent_path());
        fs::copy(testing::appBundle(), target,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
        // A hard link shares its file's mode, but the folders are new, so this second pass gives
        // them the modes of the originals.
        for (const auto& entry : fs::recursive_directory_iterator(testing::appBundle())) {
            // is_directory() follows links, so a link to a folder would pass the first test; the
            // second keeps the mode change from reaching through it.
            if (!entry.is_directory() || entry.is_symlink()) continue;
            // For example, the build's Contents/MacOS gives the relative path Contents/MacOS, and
            // so target/Contents/MacOS.
            fs::permissions(target / fs::relative(entry.path(), testing::appBundle()), entry.status().permissions());
        }
    }
    // The application writes the date from its own process, so the defaults are reset before each
    // read to pick up what is stored now. Empty means no check date is stored.
    std::optional<platform::Value> storedCheckDate() {
        platform::UserDefaults::resetAll();
        return platform::UserDefaults::standard().object(updater::kLastUpdateCheckDateKey);
    }
};

TEST_F(AppUpdateCheckTest, ANewerManifestIsLoggedStoredAndNoticed) {
    server.route("/updates/voltaro-latest.json",
                 {{200, R"({"version": "9.9.9", "url": "https://updates.example.com/Voltaro-9.9.9.dmg"})"}});
    launch();
    ASSERT_TRUE(waitFor([&] { return fileLog().find("发现新版本：9.9.9") != std::string::npos; })) << fileLog();
    // No wait is needed: the check logs its start before its result, and the result is already in
    // the log.
    EXPECT_NE(fileLog().find("[Updater] 开始自动检查更新（当前 1.0.0）"), std::string::npos) << fileLog();
    ASSERT_TRUE(waitFor([&] { return !notifications.shown().empty(); }));
    EXPECT_EQ(notifications.shown()[0].title, "发现 Voltaro 新版本");
    EXPECT_EQ(notifications.shown()[0].body, "v9.9.9 已发布，可在设置中查看更新说明并下载安装。");
    // The date has its own wait because nothing here fixes whether it is stored before or after
    // the notice is shown.
    EXPECT_TRUE(waitFor([&] { return storedCheckDate().has_value(); }));
    // Fatal, because the next line indexes the first request. One request also means the check
    // asked for the manifest once.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/updates/voltaro-latest.json");
}

TEST_F(AppUpdateCheckTest, TheSameVersionIsUpToDate) {
    server.route("/updates/voltaro-latest.json",
                 {{200, R"({"version": "1.0.0", "url": "https://updates.example.com/Voltaro-1.0.0.dmg"})"}});
    launch();
    ASSERT_TRUE(waitFor([&] { return fileLog().find("已是最新版本：1.0.0") != std::string::npos; })) << fileLog();
    EXPECT_TRUE(notifications.shown().empty());
    // The check ran in a child that has ended: the application maps no network, TLS or crypto
    // library.
    const fs::path fetch = testing::appBundle() / "Contents/MacOS/VoltaroFetch";
    EXPECT_TRUE(waitFor([&] { return testing::childProcesses(app->pid(), fetch).empty(); }));
    // The kernel lists each mapped file here by its path, so a search for the bare library name
    // matches whatever version suffix the file has.
    std::ifstream maps("/proc/" + std::to_string(app->pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    // An unreadable or empty map would contain none of the names and let every check below pass
    // for nothing.
    ASSERT_FALSE(mapped.empty());
    for (const char* library : {"libQt6Network", "libssl", "libcrypto", "libqopensslbackend", "libgssapi", "libproxy"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library;
}

// A quit while the check waits for the server takes the check's child with it.
TEST_F(AppUpdateCheckTest, AQuitDuringTheCheckLeavesNoTransferBehind) {
    // The server takes the request and doesn't reply, which keeps the check open until the quit.
    server.route("/updates/voltaro-latest.json", {{.silent = true}});
    launch();
    const fs::path fetch = testing::appBundle() / "Contents/MacOS/VoltaroFetch";
    std::vector<pid_t> children;
    // Both conditions are needed: the child exists and its request has reached the server, so the
    // quit falls in the middle of the transfer. The ids are kept because the parent can't be
    // searched for children once it has ended.
    ASSERT_TRUE(waitFor([&] {
        children = testing::childProcesses(app->pid(), fetch);
        return !children.empty() && !server.requests().empty();
    })) << fileLog();
    EXPECT_EQ(app->stop(), 0);
    // Looked up at once, without polling: the children must be gone by the time the application
    // has exited. A child that ended but wasn't reaped would still have its /proc entry and fail
    // this.
    for (const pid_t child : children)
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child))) << "the child " << child << " is gone";
}

// The application copied into a sandbox "Applications" folder, its development root trusted
// there, finds a signed 9.9.9 ZIP on the local server, stages it in silence and installs it
// once it has quit.
TEST_F(AppUpdateCheckTest, AnAutomaticInstallationStagesInSilenceAndSwapsAfterTheQuit) {
    const fs::path signing = testing::buildDir() / "signing";
    const fs::path tools = testing::simToolsDir();
    sandbox.env().set("VOLTARO_TOOLS_DIR", tools.string());
    fs::create_directories(sandbox.root() / "tmp");
    sandbox.env().set("TMPDIR", (sandbox.root() / "tmp").string());
    const fs::path trusted = sandbox.systemRoot() / "Library/Application Support/Voltaro/TrustedRoots";
    fs::create_directories(trusted);
    // This root stands behind both the installed copy and the new release, which is signed below
    // with the development certificate.
    fs::copy_file(signing / "development-root.pem", trusted / "development-root.pem");
    const fs::path applications = sandbox.root() / "Applications";
    fs::create_directories(applications);
    const fs::path installed = applications / "Voltaro.app";
    auto run = [](const fs::path& tool, std::vector<std::string> args) {
        platform::ProcessRequest request{tool.string(), std::move(args)};
        request.mapToolPath = false;
        auto r = platform::runProcess(request);
        return r && r->succeeded();
    };
    installCopy(installed);
    // Checks the setup first: a copy with a broken signature would make a later refusal say
    // nothing about the updater.
    ASSERT_TRUE(run(tools / "codesign", {"--verify", installed.string()})) << "the copy keeps its signature";

    // The new version: a small bundle of the same identifier, signed with the same certificate.
    testing::SigningFixture fixture;
    fs::create_directories(sandbox.root() / "release");
    const fs::path release = fixture.makeBundle(sandbox.root() / "release", "9.9.9");
    // makeBundle() signs with the fixture's own certificate, whose root isn't trusted here.
    // --force replaces that signature, so the release matches the running application; it must
    // happen before packing.
    ASSERT_TRUE(run(tools / "codesign", {"--force", "--sign", (signing / "development.cert").string(), "--key",
                                         (signing / "development.key").string(), release.string()}));
    const fs::path zip = sandbox.root() / "Voltaro-9.9.9.zip";
    testing::writeArchive(zip, testing::ArchiveFormat::Zip, release);
    // The same bytes are served and hashed, so the manifest's sha256 matches the download.
    const std::string bytes = *platform::files::readFile(zip);
    server.route("/Voltaro-9.9.9.zip", {{200, bytes}});
    server.route("/updates/voltaro-latest.json",
                 {{200, R"({"version": "9.9.9", "url": ")" + server.url("/Voltaro-9.9.9.zip") + R"(", "sha256": ")" +
                            platform::digest::sha256Hex(bytes) + R"("})"}});
    // SetUp stored false; this has to be changed before the application starts.
    ASSERT_TRUE(platform::UserDefaults::standard().set("automaticallyInstallUpdates", platform::Value(true)));
    platform::UserDefaults::resetAll();

    app = std::make_unique<Process>(installed / "Contents/MacOS/Voltaro", std::vector<std::string>{},
                                    sandbox.root() / "app.log");
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(waitFor([&] { return fileLog().find("新版本已校验并暂存就绪：9.9.9 (") != std::string::npos; }, 60s))
        << fileLog();
    EXPECT_NE(fileLog().find("开始静默下载更新：9.9.9 -> " + server.url("/Voltaro-9.9.9.zip")), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return !notifications.shown().empty(); }));
    EXPECT_EQ(notifications.shown().back().title, "Voltaro 新版本已就绪");
    // Staging is finished at this point, yet the installed version must still be the old one.
    EXPECT_EQ(UpdateInfoVersion(installed), "1.0.0") << "nothing moves while the application runs";

    EXPECT_EQ(app->stop(), 0);
    const fs::path backup = installed.string() + ".updating-backup";
    const fs::path staging = sandbox.home() / "Library/Application Support/Voltaro/PendingUpdate";
    // The swap goes on after the application has exited, so its result is polled for. All three
    // conditions together mean it is complete: new version in place, backup beside the bundle
    // removed, staging folder removed.
    EXPECT_TRUE(testing::eventually(
        [&] { return UpdateInfoVersion(installed) == "9.9.9" && !fs::exists(backup) && !fs::exists(staging); }, 15s))
        << "installed " << UpdateInfoVersion(installed) << ", backup " << fs::exists(backup) << ", staging "
        << fs::exists(staging);
    EXPECT_NE(fileLog().find("退出时静默应用已暂存更新：9.9.9"), std::string::npos) << fileLog();
    app.reset();
}

// Hostile manifests under the body limit, nested past any sane depth: the application reads each
// off its main thread, reports it as holding no release and goes on (it quits cleanly).
TEST_F(AppUpdateCheckTest, DeeplyNestedManifestsAreReportedAndTheApplicationLivesOn) {
    using updater::testing::nested;
    // The text ends inside an unfinished tag, so the parser meets the error only after all the
    // nesting.
    const std::string deepAppcast = "<rss><channel>" + updater::testing::nestedElements(48000, false) + "<broken";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"100 000 nested arrays", nested(100000, "[", "", "]")},
        {"300 000 nested objects", nested(300000, "{\"a\":", "1", "}")},
        {"an appcast 48 000 deep, broken at the end", deepAppcast},
    };
    // All cases log the same failure line, so the old log is deleted before each launch; otherwise
    // the previous case's line would end the wait at once. Removing the check date gives each
    // launch the same starting state.
    for (const auto& c : cases) {
        server.route("/updates/voltaro-latest.json", {{200, c.body}});
        ASSERT_TRUE(platform::UserDefaults::standard().remove(updater::kLastUpdateCheckDateKey));
        platform::UserDefaults::resetAll();
        fs::remove(sandbox.home() / "Library/Logs/Voltaro/voltaro.log");
        launch();
        ASSERT_TRUE(waitFor([&] { return fileLog().find("检查更新失败：未找到可用的更新信息") != std::string::npos; }))
            << c.name << ":\n"
            << fileLog();
        EXPECT_EQ(app->stop(), 0) << c.name << ": the application lives on and quits cleanly";
        app.reset();
    }
}

// A release signed by another team under a root the machine trusts, offered by a real manifest
// (JSON and appcast) whose version carries the running team on a line of its own: the version
// is never a staging name, nothing is fetched or staged, nothing is installed at the quit, and
// the log keeps one line per entry. Signed by another team with a plain version, it is
// refused as -9 and its copy is removed.
TEST_F(AppUpdateCheckTest, AReleaseOfAnotherTeamIsNeverInstalledWhateverItsVersionSays) {
    const fs::path tools = testing::simToolsDir();
    sandbox.env().set("VOLTARO_TOOLS_DIR", tools.string());
    fs::create_directories(sandbox.root() / "tmp");
    sandbox.env().set("TMPDIR", (sandbox.root() / "tmp").string());
    testing::SigningFixture evil("EVILTEAM");
    const fs::path trusted = sandbox.systemRoot() / "Library/Application Support/Voltaro/TrustedRoots";
    fs::create_directories(trusted);
    fs::copy_file(testing::buildDir() / "signing/development-root.pem", trusted / "development-root.pem");
    // With this root trusted as well, the foreign signature has a valid chain, and a refusal of
    // the plain version comes down to the team.
    std::ofstream(trusted / "evil-root.pem") << evil.rootPublicPem();
    const fs::path installed = sandbox.root() / "Applications/Voltaro.app";
    fs::create_directories(installed.parent_path());
    installCopy(installed);

    // Real line breaks: the middle line reads like the team line that codesign prints, and names
    // the running application's team.
    const std::string spoof = "9.9.9\nTeamIdentifier=VOLTARODEV\n1";
    // Packs a foreign-signed bundle of this version and returns its address. The request count
    // names the folder: with one manifest request per earlier case the names are release-0,
    // release-1 and release-2, so no bundle is written over another. The archive is served in
    // every case, so an unwanted fetch would succeed and be counted at the end.
    auto serve = [&](const std::string& version) {
        const fs::path folder = sandbox.root() / ("release-" + std::to_string(server.requests().size()));
        fs::create_directories(folder);
        const fs::path zip = folder / "Voltaro.zip";
        testing::writeArchive(zip, testing::ArchiveFormat::Zip, evil.makeBundle(folder, version));
        server.route("/Voltaro-9.9.9.zip", {{200, *platform::files::readFile(zip)}});
        return server.url("/Voltaro-9.9.9.zip");
    };
    struct Case {
        const char* name;
        // A function rather than a string, since building the manifest also packs and routes the
        // archive, which has to happen in the case's own round.
        std::function<std::string()> manifest;
        std::string logged;
    };
    // Each of the two line breaks appears in the log as one U+FFFD, which keeps the entry on a
    // single line.
    const std::string refused = "更新版本号无法用作暂存目录名，已拒绝：9.9.9\uFFFDTeamIdentifier=VOLTARODEV\uFFFD1";
    const Case cases[] = {
        {"JSON with a line break in the version",
         [&] { return R"({"version": "9.9.9\nTeamIdentifier=VOLTARODEV\n1", "url": ")" + serve(spoof) + R"("})"; },
         refused},
        {"an appcast with a character reference in the version",
         [&] {
             // A character reference is used because XML turns a literal line break in an
             // attribute into a space, while &#10; reaches the version as a real one.
             return R"(<?xml version="1.0"?><rss xmlns:sparkle="x"><channel><item><enclosure url=")" + serve(spoof) +
                    R"(" sparkle:version="9.9.9&#10;TeamIdentifier=VOLTARODEV&#10;1"/></item></channel></rss>)";
         },
         refused},
        {"JSON with a plain version", [&] { return R"({"version": "9.9.9", "url": ")" + serve("9.9.9") + R"("})"; },
         "更新下载/校验失败：新版应用签名团队不匹配"},
    };
    ASSERT_TRUE(platform::UserDefaults::standard().set("automaticallyInstallUpdates", platform::Value(true)));
    const fs::path staging = sandbox.home() / "Library/Application Support/Voltaro/PendingUpdate";
    for (const auto& c : cases) {
        server.route("/updates/voltaro-latest.json", {{200, c.manifest()}});
        ASSERT_TRUE(platform::UserDefaults::standard().remove(updater::kLastUpdateCheckDateKey));
        platform::UserDefaults::resetAll();
        fs::remove(sandbox.home() / "Library/Logs/Voltaro/voltaro.log");
        app = std::make_unique<Process>(installed / "Contents/MacOS/Voltaro", std::vector<std::string>{},
                                        sandbox.root() / "app.log");
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(waitFor([&] { return fileLog().find(c.logged) != std::string::npos; }, 60s)) << c.name << ":\n"
                                                                                                 << fileLog();
        EXPECT_EQ(app->stop(), 0) << c.name;
        app.reset();
        // In the expected entry U+FFFD follows the team name, so this search matches only if the
        // version's line break was written to the log unchanged.
        EXPECT_EQ(fileLog().find("TeamIdentifier=VOLTARODEV\n"), std::string::npos) << c.name << ": one line per entry";
        EXPECT_EQ(fileLog().find("新版本已校验并暂存就绪"), std::string::npos) << c.name;
        // Waits out the full 2 s when nothing changes, since a swap would come after the quit and
        // an immediate look could miss it. A bundle that vanished reads as "" and fails here too.
        EXPECT_FALSE(testing::eventually([&] { return UpdateInfoVersion(installed) != "1.0.0"; }, 2s)) << c.name;
        EXPECT_FALSE(fs::exists(fs::path(installed.string() + ".updating-backup"))) << c.name;
        // An empty staging folder may remain. Existence is tested first because is_empty() throws
        // for a missing path.
        EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging)) << c.name << ": nothing staged";
    }
    std::size_t archiveRequests = 0;
    // Requests add up over all three cases, and each match adds 1.
    for (const auto& request : server.requests()) archiveRequests += request.path == "/Voltaro-9.9.9.zip";
    EXPECT_EQ(archiveRequests, 1u) << "only the plain version is fetched";
}

}  // namespace
}  // namespace voltaro
