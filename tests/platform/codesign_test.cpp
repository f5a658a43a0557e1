#include "platform/codesign.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "tests/support/sandbox.h"
#include "tests/support/signed_bundle.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
namespace codesign = platform::codesign;

struct CodesignTest : ::testing::Test {
    testing::Sandbox sandbox;
    testing::SigningFixture signer;
    fs::path bundle = signer.makeBundle(sandbox.root(), "2.0.0");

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
    const Case cases[] = {
        {"one changed byte",
         [](const fs::path& b) {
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
        const fs::path copy = sandbox.root() / "cases" / c.name / "Voltaro.app";
        fs::create_directories(copy.parent_path());
        fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ASSERT_TRUE(codesign::verify(copy, roots())) << c.name << ": the copy is valid before tampering";
        c.tamper(copy);
        auto verified = codesign::verify(copy, roots());
        ASSERT_FALSE(verified) << c.name;
        EXPECT_NE(verified.errorMessage().find(c.reason), std::string::npos)
            << c.name << ": " << verified.errorMessage();
    }
}

TEST_F(CodesignTest, UntrustedOrUnprotectedRootsAreNotTrusted) {
    auto verified = codesign::verify(bundle, roots());
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.errorMessage().find("not trusted"), std::string::npos);

    testing::SigningFixture stranger;
    stranger.trustRoot();  // another root, in the folder
    EXPECT_FALSE(codesign::verify(bundle, roots()));

    signer.trustRoot();
    const fs::path file = codesign::trustedRootsFolder() / "test-root.pem";
    fs::permissions(file, fs::perms(0664));
    std::vector<std::string> skipped;
    EXPECT_FALSE(codesign::verify(bundle, codesign::trustedRootKeys(std::nullopt, &skipped)));
    ASSERT_FALSE(skipped.empty());
    fs::permissions(file, fs::perms(0644));
    fs::permissions(codesign::trustedRootsFolder(), fs::perms(0775));
    EXPECT_FALSE(codesign::verify(bundle, roots())) << "a group-writable folder";
    fs::permissions(codesign::trustedRootsFolder(), fs::perms(0755));
    EXPECT_TRUE(codesign::verify(bundle, roots()));
}

TEST_F(CodesignTest, TheReleaseRootFileIsTrustedWhenGiven) {
    const fs::path file = sandbox.root() / "release-root.pem";
    std::ofstream(file) << signer.rootPublicPem();
    EXPECT_TRUE(codesign::verify(bundle, codesign::trustedRootKeys(file)));
    EXPECT_FALSE(codesign::verify(bundle, codesign::trustedRootKeys(sandbox.root() / "missing.pem")));
}

TEST_F(CodesignTest, AnUnsignedBundleIsRefused) {
    signer.trustRoot();
    fs::remove_all(bundle / codesign::kSignatureFolder);
    auto verified = codesign::verify(bundle, roots());
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.errorMessage().find("not signed"), std::string::npos);
}

}  // namespace
}  // namespace voltaro
