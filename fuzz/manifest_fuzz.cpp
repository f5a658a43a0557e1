// The update-manifest reader on arbitrary bytes, as a server (or whoever answers in its place)
// could send them: every format is tried as the checker tries it, with and without
// pre-releases. It must answer a list, never abort, stay within the stack however deep the
// document nests, and what it answers must keep the reader's own promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updater/update_manifest_parser.h"
#include "app/updater/update_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace voltaro::updater;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool includePrerelease : {false, true}) {
        const auto releases = UpdateManifestParser::parseReleases(bytes, includePrerelease);
        // A digest is 64 characters (not bytes) or absent.
        for (const auto& release : releases)
            if (release.sha256 && characterCount(*release.sha256) != 64) std::abort();
        // The pick is one of the releases, and a pre-release only when they are accepted.
        const auto picked = UpdateManifestParser::pickLatestRelease(releases, includePrerelease);
        if (!picked) continue;
        if (!includePrerelease && picked->isPrerelease) std::abort();
        if (std::find(releases.begin(), releases.end(), *picked) == releases.end()) std::abort();
    }
    return 0;
}
