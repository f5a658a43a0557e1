#include "platform/heap.h"

// Any C library header first: it is what defines __GLIBC__.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // Trims every arena, not only the calling thread's, and returns free pages inside them too.
    ::malloc_trim(0);
#endif
}

}  // namespace platform
