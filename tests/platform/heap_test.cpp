// Giving memory back after a burst: the clean pages of read-only file mappings go, and come
// back unchanged when read; nothing the process wrote is ever dropped.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/heap.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLength = 1 << 20;

// The resident KiB of the mapping that starts at `address`, from /proc/self/smaps.
long residentKiB(const void* address) {
    char header[32];
    std::snprintf(header, sizeof header, "%lx-", reinterpret_cast<unsigned long>(address));
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inMapping = false;
    while (std::getline(smaps, line)) {
        if (line.rfind(header, 0) == 0) inMapping = true;
        if (inMapping && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

char patternAt(std::size_t i) {
    return static_cast<char>('a' + i % 23);
}

class HeapReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = fs::temp_directory_path() / ("voltaro-heap-" + std::to_string(::getpid()));
        std::ofstream file(path, std::ios::binary);
        for (std::size_t i = 0; i < kLength; ++i) file.put(patternAt(i));
        file.close();
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        for (auto [address, length] : mappings) ::munmap(address, length);
        if (fd >= 0) ::close(fd);
        fs::remove(path);
    }
    char* map(int protection, int flags) {
        void* address = ::mmap(nullptr, kLength, protection, flags, flags & MAP_ANONYMOUS ? -1 : fd, 0);
        EXPECT_NE(address, MAP_FAILED);
        mappings.emplace_back(address, kLength);
        return static_cast<char*>(address);
    }
    static long touch(const char* data) {
        long sum = 0;
        for (std::size_t i = 0; i < kLength; i += 4096) sum += data[i];
        return sum;
    }
    static bool holdsPattern(const char* data) {
        for (std::size_t i = 0; i < kLength; ++i)
            if (data[i] != patternAt(i)) return false;
        return true;
    }

    fs::path path;
    int fd = -1;
    std::vector<std::pair<void*, std::size_t>> mappings;
};

TEST_F(HeapReleaseTest, TheCleanPagesOfAReadOnlyFileMappingGoAndComeBackUnchanged) {
    const char* data = map(PROT_READ, MAP_PRIVATE);
    touch(data);
    EXPECT_GE(residentKiB(data), 1000);
    platform::releaseFreedMemory(platform::MappedFilePages::release);
    EXPECT_EQ(residentKiB(data), 0);
    EXPECT_TRUE(holdsPattern(data));
}

TEST_F(HeapReleaseTest, WithoutTheMappedFilesOnlyTheHeapIsTrimmed) {
    const char* data = map(PROT_READ, MAP_PRIVATE);
    touch(data);
    platform::releaseFreedMemory();
    EXPECT_GE(residentKiB(data), 1000);
}

TEST_F(HeapReleaseTest, WhatTheProcessWroteIsKept) {
    struct Case {
        const char* name;
        int protection;
        int flags;
        bool readOnlyAfterWrite;  // as the loader leaves its relocated tables
    };
    const Case cases[] = {
        {"a written private file mapping", PROT_READ | PROT_WRITE, MAP_PRIVATE, false},
        {"a private file mapping written, then made read-only", PROT_READ | PROT_WRITE, MAP_PRIVATE, true},
        {"anonymous memory", PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, false},
        {"anonymous memory made read-only", PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char* data = map(c.protection, c.flags);
        for (std::size_t i = 0; i < kLength; ++i) data[i] = static_cast<char>('A' + i % 17);
        if (c.readOnlyAfterWrite) {
            ASSERT_EQ(::mprotect(data, kLength, PROT_READ), 0);
        }
        platform::releaseFreedMemory(platform::MappedFilePages::release);
        bool kept = true;
        for (std::size_t i = 0; i < kLength && kept; ++i) kept = data[i] == static_cast<char>('A' + i % 17);
        EXPECT_TRUE(kept);
    }
}

}  // namespace
