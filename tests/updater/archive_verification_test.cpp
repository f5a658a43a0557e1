/*
 * Puts real archives through the checks between a downloaded update and the staging area, and ties
 * each refusal to its error code. Most tests build a signed bundle or raw entries, write them as
 * ZIP or tar and call verifyAndStageArchive, which returns the staged path or a NetworkError. The
 * fixture supplies the temporary folder, the staging root and the signer, so a test can also look
 * for what a call left behind. The call removes its archive, so a further round has to write it
 * again. Other tests call single steps directly, such as reading the team, proving a staged copy
 * or judging a version as a folder name.
 */
#include "app/updater/archive_verification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/updater/updater_fixture.h"

namespace voltaro::updater {
namespace {

using testing::ArchiveEntry;
using testing::ArchiveFormat;

struct ArchiveVerificationTest : ::testing::Test, InstallationSandbox {
    // The folder for one version; the bundle is staged inside it under the name Voltaro.app,
    // whatever the archive called it.
    fs::path versionDir(const std::string& version) const { return stagingRootDirectory() / version; }
    // Nothing is fetched in these tests, so the address is only filled in. Without a digest the
    // archive is judged by its content and signature alone.
    UpdateReleaseInfo release(const std::string& version, std::optional<std::string> sha256 = std::nullopt) const {
        UpdateReleaseInfo info;
        info.version = version;
        info.downloadURL = "https://updates.test/Voltaro-" + version + ".zip";
        info.sha256 = std::move(sha256);
        return info;
    }
};

// The codes follow the order of the checks: digest, unpacking or attaching, finding the bundle,
// copying, signature, team, identifier, version. A case must pass the earlier checks to reach its
// own. For -11 the bundle has a valid signature, the right team and the right identifier, and only
// its version 3.0.0 differs from the release's 2.0.0.
TEST_F(ArchiveVerificationTest, EveryRefusalIsReachedThroughRealArchives) {
    struct Case {
        const char* name;
        // Chooses how the archive is opened: "zip" is unpacked, while "dmg" and an empty extension
        // are treated as a disk image.
        const char* extension;
        // Writes the archive at the path and may change the release.
        std::function<void(const fs::path&, UpdateReleaseInfo&)> make;
        // The team of the running copy. Without one nothing can match, so even a well-signed
        // bundle ends in -9.
        std::optional<std::string> team;
        std::int64_t code;  // 0: staged and proven
    };
    auto packed = [this](ArchiveFormat format, std::string version = "2.0.0", std::string id = kBundleID,
                         std::string name = "Voltaro.app") {
        // Captures by value because the returned function runs in the loop below, long after the
        // parameters of `packed` are gone. Name, version and identifier together label the bundle,
        // so differing bundles get differing labels.
        return [=, this](const fs::path& archive, UpdateReleaseInfo&) {
            testing::writeArchive(archive, format, bundle(name + version + id, version, id, name));
        };
    };
    auto raw = [](ArchiveFormat format, std::vector<ArchiveEntry> entries) {
        return [=](const fs::path& archive, UpdateReleaseInfo&) { testing::writeArchive(archive, format, entries); };
    };
    auto bytes = [](std::string text) {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the check opens the file.
        return [=](const fs::path& archive, UpdateReleaseInfo&) { std::ofstream(archive) << text; };
    };
    const std::string team = kTeam;
    const Case cases[] = {
        {"a signed ZIP", "zip", packed(ArchiveFormat::Zip), team, 0},
        {"a signed plain tar image", "dmg", packed(ArchiveFormat::Tar), team, 0},
        {"a signed gzip tar image", "dmg", packed(ArchiveFormat::TarGzip), team, 0},
        {"a signed xz tar image without extension", "", packed(ArchiveFormat::TarXz), team, 0},
        {"another bundle name at the top", "zip", packed(ArchiveFormat::Zip, "2.0.0", kBundleID, "Other.app"), team, 0},
        {"the digest matches", "zip",
         [&](const fs::path& a, UpdateReleaseInfo& info) {
             // The archive has to exist before its digest can be taken, so it is packed first.
             packed(ArchiveFormat::Zip)(a, info);
             info.sha256 = *platform::digest::sha256HexOfFile(a);
         },
         team, 0},
        {"-2 the digest differs", "zip",
         [&](const fs::path& a, UpdateReleaseInfo& info) {
             packed(ArchiveFormat::Zip)(a, info);
             // Has the length of a SHA-256 in hex, so the refusal comes from the comparison and
             // not from a malformed digest.
             info.sha256 = std::string(64, '0');
         },
         team, -2},
        {"-3 not a ZIP", "zip", bytes("<html>not found</html>"), team, -3},
        {"-3 a ../ entry", "zip", raw(ArchiveFormat::Zip, {{"../escaped.txt", ArchiveEntry::Type::File, "x"}}), team,
         -3},
        {"-3 an absolute entry", "zip",
         raw(ArchiveFormat::Zip, {{"/tmp/voltaro-absolute.txt", ArchiveEntry::Type::File, "x"}}), team, -3},
        {"-4 no bundle in the ZIP", "zip", raw(ArchiveFormat::Zip, {{"readme.txt", ArchiveEntry::Type::File, "x"}}),
         team, -4},
        {"-4 the bundle lies deeper", "zip",
         raw(ArchiveFormat::Zip, {{"deep/", ArchiveEntry::Type::Folder, "", 0755},
                                  {"deep/Voltaro.app/", ArchiveEntry::Type::Folder, "", 0755}}),
         team, -4},
        {"-5 an HTML page as image", "dmg", bytes("<html>not found</html>"), team, -5},
        {"-5 a link out of the image, then a file through it", "dmg",
         raw(ArchiveFormat::Tar, {{"Voltaro.app/", ArchiveEntry::Type::Folder, "", 0755},
                                  {"Voltaro.app/out", ArchiveEntry::Type::Link, "/tmp"},
                                  {"Voltaro.app/out/voltaro-planted.txt", ArchiveEntry::Type::File, "x"}}),
         team, -5},
        {"-5 a device node on the image", "dmg",
         raw(ArchiveFormat::Tar, {{"Voltaro.app/", ArchiveEntry::Type::Folder, "", 0755},
                                  {"Voltaro.app/null", ArchiveEntry::Type::CharacterDevice, "", 0666}}),
         team, -5},
        {"-6 no bundle on the image", "dmg", raw(ArchiveFormat::Tar, {{"readme.txt", ArchiveEntry::Type::File, "x"}}),
         team, -6},
        {"-7 a bundle that cannot be copied", "dmg",
         raw(ArchiveFormat::Tar, {{"Voltaro.app/", ArchiveEntry::Type::Folder, "", 0755},
                                  {"Voltaro.app/pipe", ArchiveEntry::Type::Fifo, "", 0644}}),
         team, -7},
        {"-8 a tampered bundle", "zip",
         [&](const fs::path& a, UpdateReleaseInfo&) {
             const fs::path b = bundle("tampered", "2.0.0");
             // Changed after signing, so the executable no longer matches its sealed digest.
             append(b / "Contents/MacOS/Voltaro", "echo owned\n");
             testing::writeArchive(a, ArchiveFormat::Zip, b);
         },
         team, -8},
        {"-8 a set-uid executable", "zip",
         [&](const fs::path& a, UpdateReleaseInfo&) {
             // The helper is added to the archive beside the signed files. Its mode 04755 is 0755
             // plus the set-uid bit 04000.
             testing::writeArchive(a, ArchiveFormat::Zip, bundle("setuid", "2.0.0"),
                                   {{"Voltaro.app/Contents/MacOS/helper", ArchiveEntry::Type::File, "x", 04755}});
         },
         team, -8},
        {"-9 another team", "zip", packed(ArchiveFormat::Zip), std::string("OTHERTEAM"), -9},
        {"-9 the running copy has no team", "zip", packed(ArchiveFormat::Zip), std::nullopt, -9},
        {"-10 another identifier", "zip", packed(ArchiveFormat::Zip, "2.0.0", "com.other.App"), team, -10},
        {"-11 another version", "zip", packed(ArchiveFormat::Zip, "3.0.0"), team, -11},
    };
    for (const auto& c : cases) {
        // The path lies in the private folder named after the user id. That folder is created on
        // the next line and must exist before `make` writes the archive. A new UUID keeps rounds
        // apart.
        const fs::path archive = temporary() / ("voltaro-" + std::to_string(::getuid())) / ("Voltaro-dl-" + makeUUID());
        ASSERT_TRUE(privateTemporaryDirectory());
        // Made anew each round, because a case may set the digest and must not pass it on to the
        // next.
        UpdateReleaseInfo info = release("2.0.0");
        c.make(archive, info);
        auto result = verifyAndStageArchive(archive, c.extension, info, versionDir("2.0.0"), c.team, kBundleID);
        if (c.code == 0) {
            // The message reads the error alternative, which is only evaluated when the assertion
            // fails and the result therefore holds an error.
            ASSERT_TRUE(std::holds_alternative<fs::path>(result))
                << c.name << ": " << std::get<platform::NetworkError>(result).description;
            EXPECT_EQ(std::get<fs::path>(result), versionDir("2.0.0") / "Voltaro.app") << c.name;
            EXPECT_EQ(shortVersion(std::get<fs::path>(result)), "2.0.0") << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<platform::NetworkError>(result)) << c.name;
            const auto& error = std::get<platform::NetworkError>(result);
            EXPECT_EQ(error.domain, kUpdaterErrorDomain) << c.name << ": " << error.description;
            EXPECT_EQ(error.code, c.code) << c.name << ": " << error.description;
        }
        EXPECT_FALSE(fs::exists(archive)) << c.name << ": the archive is removed";
        // Checked after successes as well as refusals: the working folders have to go on every
        // path out.
        EXPECT_TRUE(leftovers().empty()) << c.name << ": " << ::testing::PrintToString(leftovers());
    }
    // These are the places the "../" entry, the link and the absolute entry aim at. An error code
    // alone would not show that nothing was written there before the refusal.
    EXPECT_FALSE(fs::exists(sandbox.root() / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/voltaro-planted.txt"));
    EXPECT_FALSE(fs::exists("/tmp/voltaro-absolute.txt"));
}

// An archive that unpacks past the documented bound (1 GiB, 20 000 entries) is refused, and
// neither the temporary folder nor the staging area keeps anything of it.
TEST_F(ArchiveVerificationTest, ArchiveBombsAreBoundedAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        const char* extension;
        std::function<void(const fs::path&)> make;
        std::int64_t code;
    };
    // 1 GiB plus 64 MiB, that is 1 073 741 824 + 67 108 864 = 1 140 850 688 bytes, clearly past
    // the size bound.
    const std::int64_t pastTheBound = (std::int64_t{1} << 30) + (64 << 20);
    std::vector<ArchiveEntry> manyEntries;
    // Counts from 0 to 20 000 inclusive, which makes 20 001 entries, one more than allowed. They
    // are empty, so only the number can cause the refusal.
    for (int i = 0; i <= 20000; ++i)
        manyEntries.push_back({"Voltaro.app/f" + std::to_string(i), ArchiveEntry::Type::File, ""});
    // The first case gives no size in advance, so the bound has to be kept by counting bytes while
    // unpacking, not by trusting a header.
    const Case cases[] = {
        {"a streamed ZIP entry that never says its size", "zip",
         [&](const fs::path& a) {
             testing::writeZeroArchive(a, ArchiveFormat::Zip, "Voltaro.app/zeros", pastTheBound, false);
         },
         -3},
        {"a gzip tar image", "dmg",
         [&](const fs::path& a) {
             testing::writeZeroArchive(a, ArchiveFormat::TarGzip, "Voltaro.app/zeros", pastTheBound, true);
         },
         -5},
        {"more entries than the bound", "zip",
         [&](const fs::path& a) { testing::writeArchive(a, ArchiveFormat::Zip, manyEntries); }, -3},
    };
    for (const auto& c : cases) {
        const fs::path archive = work() / "bomb";
        c.make(archive);
        // 8u << 20 is 8 388 608 bytes. Zeros compress so well that the size of the download says
        // nothing about what it unpacks to.
        EXPECT_LT(fs::file_size(archive), 8u << 20) << c.name << ": a few megabytes on the wire";
        auto result =
            verifyAndStageArchive(archive, c.extension, release("2.0.0"), versionDir("2.0.0"), kTeam, kBundleID);
        ASSERT_TRUE(std::holds_alternative<platform::NetworkError>(result)) << c.name;
        EXPECT_EQ(std::get<platform::NetworkError>(result).code, c.code) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name << ": " << ::testing::PrintToString(leftovers());
        EXPECT_FALSE(fs::exists(versionDir("2.0.0"))) << c.name << ": nothing in the staging area";
    }
}

// Read-only folders (0555, as archives and images carry them) are removed with everything else,
// by a user whom the modes bind.
TEST_F(ArchiveVerificationTest, ReadOnlyFoldersNeverOutliveAFailedStaging) {
    // Deleting an entry needs write permission on its folder, which 0555 and 0500 withhold, so a
    // plain recursive removal would stop here. Clean-up has to make the folders writable first.
    const std::vector<ArchiveEntry> locked{{"locked/", ArchiveEntry::Type::Folder, "", 0555},
                                           {"locked/inner/", ArchiveEntry::Type::Folder, "", 0500},
                                           {"locked/inner/file", ArchiveEntry::Type::File, "x", 0444}};
    const fs::path noBundle = work() / "locked.zip";
    testing::writeArchive(noBundle, ArchiveFormat::Zip, locked);
    // A signed bundle of the wrong version with a read-only folder inside: refused, and its
    // version folder goes.
    const fs::path b = bundle("readonly", "3.0.0");
    fs::create_directories(b / "Contents/Resources/locked");
    std::ofstream(b / "Contents/Resources/locked/file") << "x";
    fs::permissions(b / "Contents/Resources/locked", fs::perms(0555));
    // Signing comes last: files added after it would break the seal and give -8, and the version
    // check behind -11 would not be reached.
    signer.sign(b);
    const fs::path wrongVersion = work() / "readonly.zip";
    testing::writeArchive(wrongVersion, ArchiveFormat::Zip, b);
    // Root ignores folder modes, so the test would prove nothing when run as root. The archives
    // are written beforehand, and the outcome comes back as one bool.
    EXPECT_TRUE(asUnprivilegedUser([&] {
        auto code = [&](const fs::path& zip) {
            auto result = verifyAndStageArchive(zip, "zip", release("2.0.0"), versionDir("2.0.0"), kTeam, kBundleID);
            auto* error = std::get_if<platform::NetworkError>(&result);
            // Success maps to 0, which no refusal uses, so an archive that was staged by mistake
            // fails the comparison.
            return error ? error->code : 0;
        };
        // && runs the steps in order and stops at the first failure. Each look for leftovers
        // belongs to the call just before it.
        return expect(code(noBundle) == -4, "a ZIP without a bundle is -4") &&
               expect(leftovers().empty(), "no unpack folder stays: " + ::testing::PrintToString(leftovers())) &&
               expect(code(wrongVersion) == -11, "the wrong version is -11") &&
               expect(!fs::exists(versionDir("2.0.0")), "the refused copy's version folder goes") &&
               expect(leftovers().empty(), "still nothing left: " + ::testing::PrintToString(leftovers()));
    }));
}

TEST_F(ArchiveVerificationTest, AttachMakesAMissingMountPoint) {
    const fs::path image = work() / "image.dmg";
    testing::writeArchive(image, ArchiveFormat::Tar, bundle("image", "2.0.0"));
    const fs::path mountPoint = work() / "not-yet";
    // The folder "not-yet" does not exist, so attach has to create it before the image's content
    // can appear there.
    ASSERT_EQ(*runTool("/usr/bin/hdiutil",
                       {"attach", image.string(), "-mountpoint", mountPoint.string(), "-nobrowse", "-readonly"}),
              0);
    EXPECT_TRUE(fs::exists(mountPoint / "Voltaro.app/Contents/Info.plist"));
    ASSERT_EQ(*runTool("/usr/bin/hdiutil", {"detach", mountPoint.string(), "-force"}), 0);
    // Detaching empties the mount point but leaves the folder, so the caller still has to remove
    // it.
    EXPECT_TRUE(fs::is_empty(mountPoint));
    // A regular file cannot serve as a mount point, and the tool must report that by its exit
    // code.
    std::ofstream(work() / "a-file") << "x";
    EXPECT_NE(*runTool("/usr/bin/hdiutil", {"attach", image.string(), "-mountpoint", (work() / "a-file").string(),
                                            "-nobrowse", "-readonly"}),
              0);
}

TEST_F(ArchiveVerificationTest, TheMessagesAreTheDocumentedOnes) {
    const fs::path archive = temporary() / "a.zip";
    testing::writeArchive(archive, ArchiveFormat::Zip, bundle("v", "3.0.0"));
    auto result = verifyAndStageArchive(archive, "zip", release("2.0.0"), versionDir("2.0.0"), kTeam, kBundleID);
    ASSERT_TRUE(std::holds_alternative<platform::NetworkError>(result));
    // The version in brackets is the one found in the bundle, 3.0.0, not the 2.0.0 that was
    // expected.
    EXPECT_EQ(std::get<platform::NetworkError>(result).description, "新版应用版本号不匹配（3.0.0）");
}

TEST_F(ArchiveVerificationTest, StagingTheSameVersionTwiceReplacesTheFirstCopy) {
    for (int round = 0; round < 2; ++round) {
        const fs::path archive = temporary() / "a.zip";
        testing::writeArchive(archive, ArchiveFormat::Zip, bundle("r" + std::to_string(round), "2.0.0"));
        // Planted in the version folder between the two runs. It must be gone at the end, which
        // shows that the folder is replaced as a whole and not merged with the new copy.
        if (round == 1) append(versionDir("2.0.0") / "stray.txt", "left from the first run");
        auto result = verifyAndStageArchive(archive, "zip", release("2.0.0"), versionDir("2.0.0"), kTeam, kBundleID);
        ASSERT_TRUE(std::holds_alternative<fs::path>(result)) << round;
    }
    EXPECT_FALSE(fs::exists(versionDir("2.0.0") / "stray.txt"));
}

TEST_F(ArchiveVerificationTest, TheStagedCopyCheckProvesWhatLiesThere) {
    EXPECT_EQ(existingStagedApp(release("2.0.0"), kTeam, kBundleID), std::nullopt) << "nothing staged";
    fs::create_directories(versionDir("2.0.0"));
    // The bundle is placed straight into the version folder, without verifyAndStageArchive, as if
    // it remained from an earlier run. Its own version reads "v2.0.0" while the release says
    // "2.0.0".
    signer.makeBundle(versionDir("2.0.0"), "v2.0.0");
    EXPECT_EQ(existingStagedApp(release("2.0.0"), kTeam, kBundleID), versionDir("2.0.0") / "Voltaro.app")
        << "a leading v is normalised away";
    EXPECT_EQ(existingStagedApp(release("2.0.0"), std::string("OTHERTEAM"), kBundleID), std::nullopt);
    // One added byte is enough to break the seal, so a copy that was accepted a moment ago no
    // longer is.
    append(versionDir("2.0.0") / "Voltaro.app/Contents/MacOS/Voltaro", "#");
    EXPECT_EQ(existingStagedApp(release("2.0.0"), kTeam, kBundleID), std::nullopt);
    EXPECT_TRUE(fs::exists(versionDir("2.0.0") / "Voltaro.app")) << "a failing copy is left in place";
    // None of these may be joined to the staging root: an empty name or "." would mean the root
    // itself, ".." and "../2.0.0" lead outside it, and "a/b" names a deeper folder.
    for (const char* bad : {"", ".", "..", "../2.0.0", "a/b"})
        EXPECT_EQ(existingStagedApp(release(bad), kTeam, kBundleID), std::nullopt) << bad;
}

TEST_F(ArchiveVerificationTest, FindAppBundleLooksAtTheTopInNameOrder) {
    const fs::path folder = work() / "listing";
    for (const char* name : {"b.app", "A.APP", "c.txt", "deep"}) fs::create_directories(folder / name);
    fs::create_directories(folder / "deep/Voltaro.app");
    // The extension matches in any letter case, and "A.APP" comes before "b.app" by name. The
    // bundle inside "deep" is not considered.
    EXPECT_EQ(findAppBundle(folder), folder / "A.APP");
    fs::create_directories(folder / "Voltaro.app");
    // "A.APP" still sorts first, yet the application's own bundle name wins: name order decides
    // only when Voltaro.app is absent.
    EXPECT_EQ(findAppBundle(folder), folder / "Voltaro.app");
    EXPECT_EQ(findAppBundle(work() / "missing"), std::nullopt);
}

TEST_F(ArchiveVerificationTest, TheTeamComesOnlyFromAVerifiedSignature) {
    const fs::path b = bundle("team", "2.0.0");
    EXPECT_EQ(readTeamID(b), kTeam);
    append(b / "Contents/Resources/notes.txt", "changed");
    // The certificate still names the team, but a changed resource breaks the signature, so no
    // team is reported at all.
    EXPECT_EQ(readTeamID(b), std::nullopt);
}

// A bundle signed by another team under a trusted root, at a path whose text carries the
// expected team on a line of its own: the team is the verifier's, never a line of the path.
TEST_F(ArchiveVerificationTest, ThePathOfABundleCannotSpeakForItsTeam) {
    testing::SigningFixture evil("EVILTEAM");
    // With its root trusted this signature is valid, so the bundle gets as far as the team
    // comparison and has to fail there.
    evil.trustRoot();
    // Used as a folder name, this puts a complete "TeamIdentifier=" line into the path that
    // codesign prints ahead of the real one.
    const std::string forged = std::string("9.9.9\nTeamIdentifier=") + kTeam + "\n1";
    const fs::path folder = work() / forged;
    fs::create_directories(folder);
    const fs::path spoof = evil.makeBundle(folder, "2.0.0");
    EXPECT_EQ(readTeamID(spoof), "EVILTEAM");
    // A result without a value would mean the bundle was accepted, so the dereference relies on a
    // refusal. The forged line names the expected team, but the comparison uses EVILTEAM and gives
    // -9.
    EXPECT_EQ(verifyStagedApp(spoof, "2.0.0", std::string(kTeam), kBundleID)->code, -9);
    EXPECT_FALSE(isUsableVersionDirectoryName(forged)) << "and such a version is never a staging name";
}

// The first line is skipped as the path, even if it looks like a team line. From the rest, a team
// counts only if it is alone on its line, made of letters and digits once trimmed, and not
// contradicted: T1 followed by T2 gives none, while T1 twice gives T1.
TEST_F(ArchiveVerificationTest, OnlyAWholeWellFormedLineAfterThePathNamesTheTeam) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> team;
    } cases[] = {
        {"the stand-in's answer", "Executable=/a/Voltaro.app\nIdentifier=com.voltaro.Voltaro\nTeamIdentifier=T1\n",
         "T1"},
        {"spaces and tabs around it", "Executable=/a\nTeamIdentifier= \tT1 \n", "T1"},
        {"not set", "Executable=/a\nTeamIdentifier=not set\n", std::nullopt},
        {"the first line is the path", "TeamIdentifier=T1\nIdentifier=x\n", std::nullopt},
        {"two teams", "Executable=/a\nTeamIdentifier=T1\nTeamIdentifier=T2\n", std::nullopt},
        {"the same team twice", "Executable=/a\nTeamIdentifier=T1\nTeamIdentifier=T1\n", "T1"},
        {"not letters and digits", "Executable=/a\nTeamIdentifier=T1/../x\n", std::nullopt},
        {"inside a longer line", "Executable=/a\nX TeamIdentifier=T1\n", std::nullopt},
        {"no output", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(teamFromDisplay(c.output), c.team) << c.name;
}

// Control characters are judged as code points, not bytes: the two bytes C2 85 are U+0085 in UTF-8
// and refused, while Chinese text, also made of bytes above 7F, is accepted. The NUL case passes
// its length, or the string would end at the NUL and become a usable "9".
TEST_F(ArchiveVerificationTest, AStagingNameHasNoControlCharacterSlashOrDots) {
    struct Case {
        const char* name;
        std::string version;
        bool usable;
    } cases[] = {
        {"a version", "2.0.0-beta.1", true},
        {"Chinese", "二.零", true},
        {"two dots inside", "1..2", true},
        {"empty", "", false},
        {"a dot", ".", false},
        {"two dots", "..", false},
        {"a slash", "a/b", false},
        {"a line feed", "9.9.9\n1", false},
        {"a carriage return", "9.9.9\r", false},
        {"a tab", "9.9\t9", false},
        {"NUL", std::string("9\0", 2), false},
        {"DEL", "9\x7f", false},
        {"next line (C1)", "9\xc2\x85", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUsableVersionDirectoryName(c.version), c.usable) << c.name;
}

TEST_F(ArchiveVerificationTest, TheBuiltBundleVerifiesWhereTheDevelopmentRootIsTrusted) {
    // This local hides the fixture's bundle() function for the rest of the test.
    const fs::path bundle = testing::appBundle();
    // The team passed here is not the bundle's own either, yet the answer is -8: the signature and
    // its root are checked before the team is compared.
    EXPECT_EQ(verifyStagedApp(bundle, shortVersion(bundle), kTeam, kBundleID)->code, -8)
        << "its root is not trusted yet";
    fs::copy_file(testing::buildDir() / "signing/development-root.pem",
                  platform::codesign::trustedRootsFolder() / "development-root.pem");
    EXPECT_EQ(readTeamID(bundle), "VOLTARODEV");
    // No value means no objection. The same bundle passes now that its root is in the trust folder
    // and the matching team is given.
    EXPECT_EQ(verifyStagedApp(bundle, shortVersion(bundle), std::string("VOLTARODEV"), kBundleID), std::nullopt);
}

TEST_F(ArchiveVerificationTest, ThePrivateTemporaryFolderIsRefusedWhenOpenOrALink) {
    auto folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder);
    struct stat st {};
    // lstat does not follow links, so this describes the entry itself. The mask drops the file
    // type and leaves the permission bits.
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder that others can read is refused as it stands; its mode is not silently put right.
    fs::permissions(*folder, fs::perms(0755));
    EXPECT_FALSE(privateTemporaryDirectory());
    fs::remove_all(*folder);
    // The link leads to a folder of the same user, but a link is refused wherever it points. The
    // real folder had to go first to free the name.
    fs::create_symlink(work(), *folder);
    EXPECT_FALSE(privateTemporaryDirectory());
}

TEST_F(ArchiveVerificationTest, UUIDsAreUpperCaseVersionFour) {
    const std::string a = makeUUID(), b = makeUUID();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at index 14 with the version digit and the
    // fourth at 19 with the variant, whose top bits 10 allow only 8, 9, A or B.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
    EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos);
}

}  // namespace
}  // namespace voltaro::updater
