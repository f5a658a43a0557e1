#include "platform/heap.h"

// Any C library header first: it is what defines __GLIBC__.
#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

namespace {

#if defined(__linux__)
// Read-only mappings of regular files that hold no private copy of a page: what the loader
// relocated (RELRO) or the program wrote holds anonymous pages and is never among them. Each is
// released as soon as its entry is read, so a mapping another thread replaces meanwhile has
// no time to become something else under the address.
void releaseCleanFilePages() {
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps) return;
    char line[4096];
    unsigned long start = 0;
    unsigned long end = 0;
    bool candidate = false;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long lineStart = 0;
        unsigned long lineEnd = 0;
        char permissions[8] = {};
        unsigned long offset = 0;
        int pathAt = 0;
        // A field line may start with a hex letter ("Anonymous:"): only a whole header counts.
        if (std::sscanf(line, "%lx-%lx %7s %lx %*s %*s %n", &lineStart, &lineEnd, permissions, &offset, &pathAt) == 4) {
            start = lineStart;
            end = lineEnd;
            const char* path = line + pathAt;
            // Regular files only: no devices (their pages may not come back), no pseudo mappings.
            candidate = pathAt > 0 && path[0] == '/' && std::strncmp(path, "/dev/", 5) != 0 &&
                        std::strchr(permissions, 'w') == nullptr;
            continue;
        }
        unsigned long anonymousKiB = 0;
        if (candidate && std::sscanf(line, "Anonymous: %lu kB", &anonymousKiB) == 1) {
            if (anonymousKiB == 0) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
            candidate = false;
        }
    }
    std::fclose(smaps);
}
#endif

}  // namespace

void releaseFreedMemory(MappedFilePages files) {
#if defined(__GLIBC__)
    // Trims every arena, not only the calling thread's, and returns free pages inside them too.
    ::malloc_trim(0);
#endif
#if defined(__linux__)
    if (files == MappedFilePages::release) releaseCleanFilePages();
#else
    (void)files;
#endif
}

}  // namespace platform
