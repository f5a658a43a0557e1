/*
 * Finds the app bundle an executable sits in by walking up its folders, then takes its property
 * list either from text embedded in the binary or from the bundle's Contents/Info.plist. The
 * process-wide instance is built once, on first request, so embedded text counts only if it is set
 * before that.
 */
#include "platform/bundle.h"

#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace platform {

namespace {
const char* g_embedded = nullptr;
}

// Keeps the pointer, not a copy, so the text must stay alive until main() has first run.
void Bundle::setEmbeddedInfo(const char* plistText) { g_embedded = plistText; }

const Bundle& Bundle::main() {
    static Bundle bundle = forExecutable(paths::executablePath(), g_embedded);
    return bundle;
}

Bundle Bundle::forExecutable(const std::filesystem::path& executable, const char* embeddedPlist) {
    Bundle b;
    b.m_executable = executable;
    b.m_bundle = executable.parent_path();
    // Contents/MacOS/<exe> or Contents/Library/LaunchDaemons/<exe>
    for (auto p = executable.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p.filename() == "Contents" && p.parent_path().extension() == ".app") {
            b.m_bundle = p.parent_path();
            b.m_inBundle = true;
            break;
        }
    }
    bool inMacOS = b.m_inBundle && executable.parent_path() == b.m_bundle / "Contents" / "MacOS";
    // A daemon in Contents/Library/LaunchDaemons belongs to the bundle yet prefers its own
    // embedded list; a program in Contents/MacOS ignores embedded text and reads Info.plist.
    if (embeddedPlist && !inMacOS) {
        auto parsed = plist::parse(std::string_view(embeddedPlist, std::strlen(embeddedPlist)));
        if (parsed && parsed->isDictionary()) b.m_info = *parsed->dictionaryPtr();
    } else if (b.m_inBundle) {
        auto bytes = files::readFile(b.m_bundle / "Contents" / "Info.plist");
        if (bytes) {
            auto parsed = plist::parse(*bytes);
            if (parsed && parsed->isDictionary()) b.m_info = *parsed->dictionaryPtr();
        }
    }
    return b;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    auto it = m_info.find(key);
    if (it == m_info.end() || !it->second.isString()) return std::nullopt;
    return *it->second.stringPtr();
}

}  // namespace platform
