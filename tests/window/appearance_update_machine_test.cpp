// The software-update section on the real updater: its check against a scripted manifest, the
// download of a signed archive, its verification on the tool stand-ins and its staging, with
// automatic installation off, as the section shows them step by step on virtual time.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/updater/download_run.h"
#include "app/updater/update_checker.h"
#include "app/window/settings/section_rows.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/settings/software_update_section.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"
#include "tests/support/scripted_http_transport.h"
#include "tests/updater/updater_fixture.h"

namespace voltaro::updater {
namespace {

using testing::ScriptedHttpTransport;
using window::settings::SoftwareUpdateSection;
using window::settings::UpdateStatusElement;
using namespace std::chrono_literals;

// Both addresses are keys into the scripted transport: a request finds its reply under this text,
// so the checker, the manifest and script() have to use the same constants.
constexpr const char* kFeed = "https://updates.test/updates/voltaro-latest.json";
constexpr const char* kArchive = "https://updates.test/Voltaro-2.0.0.zip";

// Members are built from top to bottom and several take an earlier one: the logger takes runtime,
// the settings take the logger, and the downloader takes runtime, transport and running. Keep that
// order when adding one.
struct UpdateSectionMachineTest : ::testing::Test, InstallationSandbox {
    platform::VirtualRuntime runtime;
    core::AppLogger logger{&runtime};
    core::SettingsManager settings{platform::UserDefaults::kStandardDomain, logger};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(runtime.main());
    fs::path running = bundle("running", "1.0.0");
    std::shared_ptr<UpdateDownloader> downloader =
        std::make_shared<UpdateDownloader>(runtime, transport, running, kBundleID);
    std::shared_ptr<platform::RecordingUserNotificationCenter> notices =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main(),
                                                                    platform::AuthorizationStatus::Authorized);
    platform::qt::IconProvider icons;

    // Called from the test body, after the replies are scripted. The version given here, 1.0.0, is
    // that of the bundle at running, so the 2.0.0 in the manifest counts as newer and is offered.
    std::shared_ptr<UpdateChecker> makeChecker() {
        UpdateChecker::Dependencies deps{runtime,
                                         transport,
                                         platform::UserDefaults::standard(),
                                         notices,
                                         downloader,
                                         [](const std::string&) {},
                                         {{"CFBundleShortVersionString", platform::Value("1.0.0")}},
                                         running.string(),
                                         {},
                                         {},
                                         [](const std::string&) { return true; }};
        // With automatic installation off the run stops at the ready card and waits for the user,
        // which is the state the test ends in.
        return std::make_shared<UpdateChecker>(std::move(deps), kFeed, std::vector<std::string>{}, true,
                                               /*automaticallyInstallUpdates=*/false, false, 86400, "");
    }
};

TEST_F(UpdateSectionMachineTest, AManualCheckOffersTheReleaseAndItsDownloadEndsReady) {
    voltaro::testing::guiApplication();
    const fs::path archive = work() / "served.zip";
    voltaro::testing::writeArchive(archive, voltaro::testing::ArchiveFormat::Zip, bundle("served", "2.0.0"));
    // The digest is taken from the archive's bytes as read back from disk, and the same bytes are
    // served below. The manifest therefore matches whatever the archive writer produced, and no
    // digest has to be kept in the test.
    const std::string zip = *platform::files::readFile(archive);
    transport->script(kFeed,
                      {ScriptedHttpTransport::ok(R"({"version": "2.0.0", "url": ")" + std::string(kArchive) +
                                                 R"(", "sha256": ")" + platform::digest::sha256Hex(zip) + R"("})")},
                      200ms);
    transport->script(kArchive, {ScriptedHttpTransport::ok(zip)}, 200ms);
    settings.automaticallyInstallUpdates = false;
    auto checker = makeChecker();
    // Declared after the checker it draws from, so it is destroyed first.
    SoftwareUpdateSection section(settings, window::settings::updateSectionSource(*checker), icons);
    section.show();
    runtime.runUntilIdle();
    EXPECT_EQ(section.checkButton()->text(), "检查更新");

    section.checkButton()->click();
    // The click alone need not have set isChecking, so wait for it. The idle run after it brings
    // the button up to date but must not reach the manifest's reply, since the busy text is
    // expected next.
    ASSERT_TRUE(runtime.runUntil([&] { return checker->isChecking.get(); }, 5s));
    runtime.runUntilIdle();
    EXPECT_EQ(section.checkButton()->text(), "检查中...");
    EXPECT_FALSE(section.checkButton()->isEnabled());
    ASSERT_TRUE(runtime.runUntil([&] { return section.shownElement() == UpdateStatusElement::offerCard; }, 1min))
        << "the offer card never showed";
    // The card may show before the check has ended, so the end is waited for separately before the
    // button's text is read again.
    ASSERT_TRUE(runtime.runUntil([&] { return !checker->isChecking.get(); }, 1min));
    runtime.runUntilIdle();
    EXPECT_EQ(section.checkButton()->text(), "检查更新");

    section.downloadButton()->click();
    // The limit is virtual time and costs no real waiting.
    ASSERT_TRUE(runtime.runUntil([&] { return section.shownElement() == UpdateStatusElement::readyCard; }, 2min))
        << "the ready card never showed: " << checker->error.get().value_or("no error");
    // isVisibleTo asks whether the line would show if the section did, so the check does not
    // depend on the section being on screen.
    EXPECT_FALSE(section.errorLine()->isVisibleTo(&section));
    EXPECT_EQ(section.model().readyNote, "已完成校验，点击「立即重启更新」即可完成替换。");
}

}  // namespace
}  // namespace voltaro::updater
