#pragma once
// File helpers: whole-file read, and the one atomic write of the system (temporary file in the
// same folder, fdatasync, rename), so a crash leaves the old file or the new one, never half of
// either.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::files {

namespace fs = std::filesystem;

Result<std::string> readFile(const fs::path& path);
// The same for a file of at most `maxBytes`: a larger one fails without being read whole, so a
// damaged or planted file cannot take the memory of the program that reads it.
Result<std::string> readFile(const fs::path& path, std::size_t maxBytes);
// Whether a write makes the folders it lands in, or fails when the folder is missing (a file
// for the user in a folder of theirs, which the program must not make up).
enum class ParentFolders { create, mustExist };
// mode applies to the new file; missing parent folders are created (0755) unless mustExist.
Status writeAtomically(const fs::path& path, std::string_view contents, unsigned mode = 0644,
                       ParentFolders parents = ParentFolders::create);
Status ensureDirectory(const fs::path& path, unsigned mode = 0755);
// Removes the file, link or whole tree at `path` (nothing there is success). Folders the owner
// cannot write are opened to the owner first; no link is followed.
Status removeTree(const fs::path& path);
// Moves a damaged file aside as "<file>.corrupt-<unix time>" and returns the new path.
Result<fs::path> moveAside(const fs::path& path, std::string_view suffix, Date when);

namespace testing {
// Runs between the synced temporary file and the rename (crash tests only).
void setBeforeRenameHook(void (*hook)());
}  // namespace testing

}  // namespace platform::files
