#pragma once
// Bundle: the macOS bundle layout of an executable. A program inside X.app/Contents/MacOS (or
// X.app/Contents/Library/LaunchDaemons) belongs to the bundle X.app and reads its
// Contents/Info.plist; a bare tool reads the property list embedded in its own binary.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/value.h"

namespace platform {

class Bundle {
public:
    // The bundle of the running executable; its info comes from the embedded property list
    // when one is given and the executable is not inside a bundle's Contents folder.
    static const Bundle& main();
    static void setEmbeddedInfo(const char* plistText);

    static Bundle forExecutable(const std::filesystem::path& executable, const char* embeddedPlist = nullptr);

    const std::filesystem::path& executablePath() const { return m_executable; }
    // X.app, or the executable's folder when it is not in a bundle.
    const std::filesystem::path& bundlePath() const { return m_bundle; }
    bool isInBundle() const { return m_inBundle; }
    std::filesystem::path contentsPath() const { return m_bundle / "Contents"; }
    std::filesystem::path resourcesPath() const { return contentsPath() / "Resources"; }
    const Dictionary& info() const { return m_info; }
    std::optional<std::string> infoString(std::string_view key) const;
    std::string shortVersion() const { return infoString("CFBundleShortVersionString").value_or(""); }
    std::string buildVersion() const { return infoString("CFBundleVersion").value_or(""); }
    std::string identifier() const { return infoString("CFBundleIdentifier").value_or(""); }

private:
    std::filesystem::path m_executable;
    std::filesystem::path m_bundle;
    bool m_inBundle = false;
    Dictionary m_info;
};

}  // namespace platform
