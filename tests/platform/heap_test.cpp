// Giving freed heap memory back: what a burst of small allocations freed inside the heap (below
// a block still in use, so free() alone cannot return it) leaves the resident set.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/heap.h"

namespace {

// The process's resident anonymous KiB (heap, stacks), from /proc/self/status.
long residentAnonymousKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "RssAnon:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

TEST(HeapRelease, FreedBlocksBelowALiveOneLeaveTheResidentSet) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    constexpr std::size_t kBlock = 4096;
    constexpr std::size_t kBlocks = 16 * 1024;  // 64 MiB
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        auto* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        for (std::size_t j = 0; j < kBlock; j += 512) block[j] = static_cast<char>(i + j);
        blocks.push_back(block);
    }
    // The last block stays: the heap's top is not free, so free() gives nothing back by itself.
    for (std::size_t i = 0; i + 1 < kBlocks; ++i) std::free(blocks[i]);
    const long before = residentAnonymousKiB();
    platform::releaseFreedMemory();
    const long after = residentAnonymousKiB();
    std::free(blocks.back());
    ASSERT_GT(before, 0);
    EXPECT_LT(after, before - 32 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
