#pragma once
// A fresh folder for root-admission tests: it and every folder above it belong to root and no
// one else may write them, as a root helper requires of its client's path. The build folder is
// tried first; a checkout under /tmp (world-writable) falls back to /var/lib.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ipc/admission.h"
#include "tests/support/machine_processes.h"

namespace voltaro::testing {

// Empty when no such folder can be made on this machine.
inline std::filesystem::path makeRootOnlyScratchDir(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::vector<fs::path> bases;
    bases.push_back(buildDir());
    bases.emplace_back("/var/lib");
    for (const auto& base : bases) {
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) continue;
        fs::path dir = pattern;
        ::chmod(dir.c_str(), 0755);
        fs::path probe = dir / "probe";
        std::ofstream(probe) << "";
        ::chmod(probe.c_str(), 0755);
        bool usable = static_cast<bool>(platform::ipc::checkRootOwnedPath(probe));
        std::error_code ec;
        fs::remove(probe, ec);
        if (usable) return dir;
        fs::remove_all(dir, ec);
    }
    return {};
}

}  // namespace voltaro::testing
