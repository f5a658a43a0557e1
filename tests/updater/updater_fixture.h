#pragma once
// What the installation tests share: a sandbox whose temporary folder, tool stand-ins and
// trusted root are its own, a signing fixture, and signed bundles and archives made from it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/updater/archive_verification.h"
#include "platform/digest.h"
#include "platform/plist.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"
#include "tests/support/signed_bundle.h"

namespace voltaro::updater {

namespace fs = std::filesystem;

inline constexpr const char* kTeam = "TESTTEAM01";
inline constexpr const char* kBundleID = "com.voltaro.Voltaro";

struct InstallationSandbox {
    testing::Sandbox sandbox;
    testing::SigningFixture signer{kTeam};

    InstallationSandbox() {
        fs::create_directories(temporary());
        sandbox.env().set("TMPDIR", temporary().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", testing::simToolsDir().string());
        signer.trustRoot();
    }
    fs::path temporary() const { return sandbox.root() / "tmp"; }
    fs::path work() const {
        fs::create_directories(sandbox.root() / "work");
        return sandbox.root() / "work";
    }
    // A signed bundle of the version in a folder of its own, named `name`.
    fs::path bundle(const std::string& folder, const std::string& version, const std::string& identifier = kBundleID,
                    const std::string& name = "Voltaro.app") const {
        fs::create_directories(work() / folder);
        return signer.makeBundle(work() / folder, version, identifier, name);
    }
    // Every "Voltaro-*" item left in the private temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        auto folder = privateTemporaryDirectory();
        if (!folder) return {"no private folder: " + folder.errorMessage()};
        for (const auto& e : fs::directory_iterator(*folder))
            if (e.path().filename().string().starts_with("Voltaro-")) found.push_back(e.path().filename().string());
        return found;
    }
    static std::string shortVersion(const fs::path& bundle) {
        auto info = platform::plist::readFile(bundle / "Contents/Info.plist");
        if (!info) return "";
        return (*info)["CFBundleShortVersionString"].asString().value_or("");
    }
    static void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

    // Runs `body` as a user whom file modes bind: as root, in a child that has become nobody,
    // with the whole sandbox handed to nobody first (root may write every folder, so a
    // read-only folder would prove nothing). True when the body returned true; the body tells
    // what failed on standard error.
    bool asUnprivilegedUser(const std::function<bool()>& body) const {
        if (::geteuid() != 0) return body();
        constexpr uid_t kNobody = 65534;
        if (::lchown(sandbox.root().c_str(), kNobody, kNobody) != 0) return false;
        for (const auto& entry : fs::recursive_directory_iterator(sandbox.root()))
            if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return false;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
            ::_exit(body() ? 0 : 1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // One check inside such a body: false, with the reason on standard error, when it fails.
    static bool expect(bool holds, const std::string& what) {
        if (!holds) std::fprintf(stderr, "failed: %s\n", what.c_str());
        return holds;
    }
};

}  // namespace voltaro::updater
