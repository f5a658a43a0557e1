#pragma once
// Giving memory back to the system after a burst of work. glibc keeps what a burst of
// allocations freed (in each thread's arena, and above a threshold that grows with every large
// block freed), so a program that builds a large buffer now and then, such as a file save, keeps
// its peak as resident memory. The pages of code, fonts and data files a burst read (the launch,
// the first update check's network and TLS stack, an open popover) also stay mapped, and count
// as resident, long after the program stops touching them. Call this after such a burst; it
// costs about a millisecond (a few with the mapped files), so not in a loop.
namespace platform {

enum class MappedFilePages {
    keep,
    // Also unmaps the clean pages of read-only file mappings. The files stay in the page cache,
    // so a page touched again comes back with a minor fault; nothing written is ever dropped.
    release,
};

void releaseFreedMemory(MappedFilePages files = MappedFilePages::keep);

}  // namespace platform
