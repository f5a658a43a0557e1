#pragma once
// Giving freed heap memory back to the system. glibc keeps what a burst of allocations freed
// (in each thread's arena, and above a threshold that grows with every large block freed), so a
// program that builds a large buffer now and then, such as a file save, keeps its peak as
// resident memory. Call this after such a burst; it costs about a millisecond, so not in a loop.
namespace platform {

void releaseFreedMemory();

}  // namespace platform
