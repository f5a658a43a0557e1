/*
 * Signs a small bundle in a sandbox, damages copies of it and checks that each is refused for the
 * expected reason. Verification goes two ways: codesign::verify() within the test, and a codesign
 * tool run as a process. Both depend on the trusted roots folder, which is why the tests call
 * trustRoot() first unless missing trust is their subject. The table tests share one pattern: copy
 * the bundle with its links, change the copy, verify it, and look for a piece of text in the
 * message.
 */
#include "platform/codesign.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/process.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"
#include "tests/support/signed_bundle.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
namespace codesign = platform::codesign;

// The order of the members matters: `bundle` is initialised from the other two. makeBundle()
// returns it already signed. GoogleTest creates a new fixture object for each test, so damage to
// the bundle does not carry over.
struct CodesignTest : ::testing::Test {
    testing::Sandbox sandbox;
    testing::SigningFixture signer;
    fs::path bundle = signer.makeBundle(sandbox.root(), "2.0.0");

    // Reads the keys afresh at each call, so a root added or a mode changed in the middle of a
    // test counts at the next verify().
    std::vector<std::string> roots() { return codesign::trustedRootKeys(std::nullopt); }
};

TEST_F(CodesignTest, ASignedBundlePassesWithItsTeam) {
    signer.trustRoot();
    auto verified = codesign::verify(bundle, roots());
    ASSERT_TRUE(verified) << verified.errorMessage();
    EXPECT_EQ(verified->team, "TESTTEAM01");
    EXPECT_EQ(verified->identifier, "com.voltaro.Voltaro");
}

TEST_F(CodesignTest, EveryTamperingIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> tamper;
        const char* reason;
    };
    auto append = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::app) << text; };
    // Several cases break two rules at once, and the reason pins down which one is reported. Mode
    // 04755 also changes a listed item but must be called set-uid; the added links and the fifo
    // are also unlisted, but must be named for what they are.
    const Case cases[] = {
        {"one changed byte",
         [](const fs::path& b) {
             // Opened for both reading and writing because `out` alone would truncate the file.
             // Only the third byte is replaced.
             std::fstream f(b / "Contents/MacOS/Voltaro", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2);
             f.put('X');
         },
         "changed item Contents/MacOS/Voltaro"},
        {"an added file", [&](const fs::path& b) { append(b / "Contents/MacOS/extra", "x"); },
         "unlisted item Contents/MacOS/extra"},
        {"a removed file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/notes.txt"); },
         "missing item Contents/Resources/notes.txt"},
        {"a changed mode",
         [](const fs::path& b) { fs::permissions(b / "Contents/Resources/notes.txt", fs::perms(0666)); },
         "changed item Contents/Resources/notes.txt"},
        {"u+s", [](const fs::path& b) { ::chmod((b / "Contents/MacOS/Voltaro").c_str(), 04755); }, "set-uid"},
        {"a retargeted link",
         [](const fs::path& b) {
             // create_symlink() fails on an existing name, hence the removal. From
             // Contents/Resources the new target leads to Contents/Info.plist, still inside the
             // bundle, so the link is refused as changed and not as leaving.
             fs::remove(b / "Contents/Resources/current");
             fs::create_symlink("../Info.plist", b / "Contents/Resources/current");
         },
         "changed item Contents/Resources/current"},
        {"an absolute link", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/abs"); },
         "leaves the bundle"},
        {"a ../ link", [](const fs::path& b) { fs::create_symlink("../../outside", b / "Contents/up"); },
         "leaves the bundle"},
        {"a fifo", [](const fs::path& b) { ::mkfifo((b / "Contents/pipe").c_str(), 0644); }, "special file"},
        {"another identifier in Info.plist",
         [](const fs::path& b) {
             // Replaces the whole file with a well-formed list, so the refusal is about the
             // identifier and not about unreadable XML.
             std::ofstream(b / "Contents/Info.plist")
                 << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>com.other.App</string></dict></plist>";
         },
         "not the bundle's com.other.App"},
        {"a rewritten list",
         [&](const fs::path& b) { append(b / codesign::kResourcesFile, "Contents/x\tfile\t0644\t0\t-\n"); },
         "does not match"},
    };
    signer.trustRoot();
    for (const auto& c : cases) {
        // Case names become folders, so they must not begin with a slash, which would replace the
        // path before it. A slash further in just nests: "a ../ link" gives the folders "a .." and
        // " link", neither of which is a step upwards.
        const fs::path copy = sandbox.root() / "cases" / c.name / "Voltaro.app";
        fs::create_directories(copy.parent_path());
        // Without copy_symlinks the links would be followed and their targets copied in their
        // place, and the copy would no longer match its signature.
        fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Shows that a refusal after the change comes from the change and not from copying or a
        // missing root.
        ASSERT_TRUE(codesign::verify(copy, roots())) << c.name << ": the copy is valid before tampering";
        c.tamper(copy);
        auto verified = codesign::verify(copy, roots());
        ASSERT_FALSE(verified) << c.name;
        EXPECT_NE(verified.errorMessage().find(c.reason), std::string::npos)
            << c.name << ": " << verified.errorMessage();
    }
}

// What codesign --verify (the stand-in, as the updater runs it) says of a signed copy changed
// by `change`: its status and its message.
struct StandInVerdict {
    int status = -1;
    std::string message;
};
// Status -1 means that the tool could not be run, with the runner's error as the message.
// Otherwise these are the tool's exit code and its standard error.
StandInVerdict verifyWithStandIn(const fs::path& bundle) {
    platform::ProcessRequest request{(testing::simToolsDir() / "codesign").string(),
                                     {"--verify", "--deep", "--strict", bundle.string()}};
    request.mapToolPath = false;
    auto result = platform::runProcess(request);
    if (!result) return {-1, result.errorMessage()};
    return {result->exitCode, result->standardError};
}

// The signature's own folder has stricter rules than the rest: an extra entry is refused whatever
// its kind or mode, and the two expected files must be regular files with the right permissions.
TEST_F(CodesignTest, TheSignatureFolderHoldsOnlyTheSealedFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* reason;
    };
    auto in = [](const fs::path& b, const char* name) { return b / codesign::kSignatureFolder / name; };
    const Case cases[] = {
        {"a fifo", [&](const fs::path& b) { ::mkfifo(in(b, "pipe").c_str(), 0644); }, "unsealed item"},
        {"a link to /etc", [&](const fs::path& b) { fs::create_symlink("/etc", in(b, "etc")); }, "unsealed item"},
        {"a set-uid file",
         [&](const fs::path& b) {
             // The stream is a temporary, so the file is written and closed before chmod(). The
             // mode comes second because a new file takes its mode from the umask and a later
             // write may clear the set-uid bit.
             std::ofstream(in(b, "suid")) << "x";
             ::chmod(in(b, "suid").c_str(), 04755);
         },
         "unsealed item"},
        {"a planted executable",
         [&](const fs::path& b) {
             std::ofstream(in(b, "planted")) << "#!/bin/sh\necho owned\n";
             ::chmod(in(b, "planted").c_str(), 0755);
         },
         "unsealed item"},
        {"a sub-folder", [&](const fs::path& b) { fs::create_directories(in(b, "more/deeper")); }, "unsealed item"},
        {"an executable list", [&](const fs::path& b) { ::chmod(in(b, "CodeResources").c_str(), 0755); },
         "CodeResources is not sealed"},
        {"a world-writable signature", [&](const fs::path& b) { ::chmod(in(b, "CodeSignature").c_str(), 0666); },
         "CodeSignature is not sealed"},
        {"the list as a link",
         [&](const fs::path& b) {
             // The list keeps its content and can still be read through the link, so the kind of
             // the entry is what has to give it away.
             fs::rename(in(b, "CodeResources"), b / "Contents/Resources/list");
             fs::create_symlink("../Resources/list", in(b, "CodeResources"));
         },
         "CodeResources is not sealed"},
        {"a writable folder", [&](const fs::path& b) { ::chmod((b / codesign::kSignatureFolder).c_str(), 0777); },
         "signature folder is not sealed"},
    };
    signer.trustRoot();
    // The untouched bundle must pass first, or a broken setup could look like a refusal in the
    // cases below.
    ASSERT_EQ(verifyWithStandIn(bundle).status, 0) << verifyWithStandIn(bundle).message;
    for (const auto& c : cases) {
        const fs::path copy = sandbox.root() / "sealed" / c.name / "Voltaro.app";
        fs::create_directories(copy.parent_path());
        fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.change(copy);
        const auto verdict = verifyWithStandIn(copy);
        // Exactly 1, so that a tool that failed to start (-1) does not count as a refusal.
        EXPECT_EQ(verdict.status, 1) << c.name << ": " << verdict.message;
        EXPECT_NE(verdict.message.find(c.reason), std::string::npos) << c.name << ": " << verdict.message;
    }
}

TEST_F(CodesignTest, LinksAreFollowedThroughOtherLinksAndMayNotLeave) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // path in the bundle, target
        bool valid;
    };
    // Links have to be resolved step by step, not by shortening the text. In the first case s is
    // Contents itself, so s/s/s is still Contents and the four ".." end two levels above the
    // bundle's top; cancelling names against ".." would wrongly give a path inside it. Loops never
    // resolve and count as leaving. A missing target is fine as long as its path stays inside: the
    // last one comes back to Contents/Info.plist.
    const Case cases[] = {
        {"a chain through a link to the folder itself",
         {{"Contents/s", "."}, {"Contents/x", "s/s/s/../../../../outside"}},
         false},
        {"up through a link to a deeper folder", {{"Contents/r", "Resources"}, {"Contents/y", "r/../../../x"}}, false},
        {"a link to itself", {{"Contents/loop", "loop"}}, false},
        {"two links to each other", {{"Contents/a", "b"}, {"Contents/b", "a"}}, false},
        {"through a link that leaves", {{"Contents/out", "../../.."}, {"Contents/z", "out/Voltaro.app"}}, false},
        {"versions as frameworks have them",
         {{"Contents/Resources/Current", "."}, {"Contents/notes", "Resources/Current/notes.txt"}},
         true},
        {"the bundle's top", {{"Contents/top", ".."}}, true},
        {"a dangling link inside", {{"Contents/gone", "Resources/missing/../../Info.plist"}}, true},
    };
    signer.trustRoot();
    for (const auto& c : cases) {
        const fs::path copy = sandbox.root() / "links" / c.name / "Voltaro.app";
        fs::create_directories(copy.parent_path());
        fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& [path, target] : c.links) fs::create_symlink(target, copy / path);
        if (c.valid) {
            // The new links are not in the old list, so the copy needs a new signature before it
            // can pass.
            signer.sign(copy);
            const auto verdict = verifyWithStandIn(copy);
            EXPECT_EQ(verdict.status, 0) << c.name << ": " << verdict.message;
            continue;
        }
        // Such a bundle is stopped at both ends: no list can be made for signing it, and the tool
        // refuses the copy under its old signature, naming the link and not the unlisted item.
        EXPECT_FALSE(codesign::canonicalResources(copy, "com.voltaro.Voltaro", "TESTTEAM01"))
            << c.name << ": never signed";
        const auto verdict = verifyWithStandIn(copy);
        EXPECT_EQ(verdict.status, 1) << c.name;
        EXPECT_NE(verdict.message.find("leaves the bundle"), std::string::npos) << c.name << ": " << verdict.message;
    }
}

TEST_F(CodesignTest, UntrustedOrUnprotectedRootsAreNotTrusted) {
    auto verified = codesign::verify(bundle, roots());
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.errorMessage().find("not trusted"), std::string::npos);

    // A root in the folder is not enough; it has to be the one behind this signature.
    testing::SigningFixture stranger;
    stranger.trustRoot();  // another root, in the folder
    EXPECT_FALSE(codesign::verify(bundle, roots()));

    signer.trustRoot();
    const fs::path file = codesign::trustedRootsFolder() / "test-root.pem";
    // Write permission for the group is enough for the key to be passed over, and the file is then
    // reported through `skipped`.
    fs::permissions(file, fs::perms(0664));
    std::vector<std::string> skipped;
    EXPECT_FALSE(codesign::verify(bundle, codesign::trustedRootKeys(std::nullopt, &skipped)));
    ASSERT_FALSE(skipped.empty());
    fs::permissions(file, fs::perms(0644));
    // The file's mode is right again by now, so the folder's alone causes this refusal. Restoring
    // it brings the trust back, which shows that nothing else was in the way.
    fs::permissions(codesign::trustedRootsFolder(), fs::perms(0775));
    EXPECT_FALSE(codesign::verify(bundle, roots())) << "a group-writable folder";
    fs::permissions(codesign::trustedRootsFolder(), fs::perms(0755));
    EXPECT_TRUE(codesign::verify(bundle, roots()));
}

TEST_F(CodesignTest, TheReleaseRootFileIsTrustedWhenGiven) {
    // trustRoot() is not called here, so this file is the only source of the key. A path that does
    // not exist adds no key and ends in a plain refusal.
    const fs::path file = sandbox.root() / "release-root.pem";
    std::ofstream(file) << signer.rootPublicPem();
    EXPECT_TRUE(codesign::verify(bundle, codesign::trustedRootKeys(file)));
    EXPECT_FALSE(codesign::verify(bundle, codesign::trustedRootKeys(sandbox.root() / "missing.pem")));
}

TEST_F(CodesignTest, AnUnsignedBundleIsRefused) {
    signer.trustRoot();
    // The root is trusted, so the missing signature is the one thing left to complain about.
    fs::remove_all(bundle / codesign::kSignatureFolder);
    auto verified = codesign::verify(bundle, roots());
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.errorMessage().find("not signed"), std::string::npos);
}

}  // namespace
}  // namespace voltaro
