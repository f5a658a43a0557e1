/*
 * Checks a file logger against real files in a sandboxed home, and the rule that picks old logs
 * for deletion against a plain table. The fixture ties one logger to a virtual runtime and a log
 * folder. Each logger test switches it on or off, logs, calls turn() so that work left on the
 * runtime is done, and then reads the folder. Rotation tests work from exact byte counts, so a
 * change to the line format or the markers shifts their sums. The retention test at the end needs
 * no disk, logger or runtime.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/core/app_log_retention.h"
#include "app/core/app_logger.h"
#include "platform/runtime.h"
#include "tests/support/sandbox.h"

using namespace voltaro::core;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR and LF as written. A file that can't be opened gives an empty string, so a
// missing log shows up as zero lines.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The last line feed ends a line and adds no empty one: "a\n\nb\n" gives "a", "" and "b". Text
// after the last line feed still counts as a line, and a CR stays in its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Directory order is unspecified, hence the sort: archives[0] is then the earlier stamp or, within
// one second, the lower single-digit number. Throws if the folder doesn't exist.
std::vector<std::string> archiveNames(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name != "voltaro.log") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Bytes of a line with an empty message: "[yyyy-MM-dd HH:mm:ss.SSS] [App] " and the line feed.
constexpr std::int64_t kLineOverhead = 25 + 1 + 5 + 1 + 1;

}  // namespace

// Member order matters: dir needs the sandbox, and the logger holds a pointer to the runtime, so
// it must be built after it and destroyed before it.
class AppLoggerTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    fs::path dir = sandbox.home() / "Library/Logs/Voltaro";
    AppLogger logger{&runtime, dir};
    fs::path file = dir / "voltaro.log";

    void turn() { runtime.runUntilIdle(); }
    // Signed, so that it can be subtracted from the limit without wrapping. Throws while the log
    // file doesn't exist.
    std::int64_t size() { return static_cast<std::int64_t>(fs::file_size(file)); }
};

TEST_F(AppLoggerTest, OffWritesNothingAndCreatesNothing) {
    logger.log("hidden", "App");
    logger.setEnabled(false);
    turn();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(AppLogger::logDirectory(), sandbox.home() / "Library/Logs/Voltaro");
}

// The repeated switch-on must add no second opening marker, and the message logged after the
// switch-off must be dropped, which leaves three lines.
TEST_F(AppLoggerTest, LinesCarryTimeTagAndMessageBetweenMarkers) {
    logger.setEnabled(true);
    logger.setEnabled(true);
    logger.log("应用启动 1.0.0", "App");
    logger.setEnabled(false);
    logger.log("after", "App");
    turn();
    auto l = lines(readAll(file));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(=== 日志开启 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===)")))
        << l[0];
    EXPECT_TRUE(
        std::regex_match(l[1], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[App\] 应用启动 1\.0\.0)")))
        << l[1];
    EXPECT_TRUE(l[2].starts_with("=== 日志关闭 ")) << "the switch-off marker is the last line";
}

// CR and LF each become a backslash and a letter, so the forged entry stays inside its own line.
// Tabs and backslashes already in the text pass through unchanged.
TEST_F(AppLoggerTest, LineBreaksInsideAMessageCannotStartALine) {
    logger.setEnabled(true);
    logger.log("server said: bad\r\n[2020-01-01 00:00:00.000] [App] 伪造\nend", "Updater");
    turn();
    auto l = lines(readAll(file));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[1].ends_with("[Updater] server said: bad\\r\\n[2020-01-01 00:00:00.000] [App] 伪造\\nend")) << l[1];
    EXPECT_EQ(AppLogger::escapeMessage("tab\tand \\n stay"), "tab\tand \\n stay");
}

TEST_F(AppLoggerTest, RotatesOnlyPastTwoMebibytes) {
    logger.setEnabled(true);
    turn();
    // The file holds just the opening marker here, 45 bytes in UTF-8, and the line adds 33 around
    // its message. So fill is the limit less 78, and the file ends exactly on it.
    std::int64_t fill = AppLogger::kMaxFileBytes - size() - kLineOverhead;
    logger.log(std::string(static_cast<std::size_t>(fill), 'x'), "App");
    turn();
    EXPECT_EQ(size(), AppLogger::kMaxFileBytes) << "a line that reaches the limit exactly is appended";
    EXPECT_TRUE(archiveNames(dir).empty());
    logger.log("", "App");
    turn();
    EXPECT_EQ(size(), kLineOverhead) << "the next line, of any length, goes to a fresh file";
    auto archives = archiveNames(dir);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(std::regex_match(archives[0], std::regex(R"(voltaro-\d{8}-\d{6}-0\.log)"))) << archives[0];
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir / archives[0])), AppLogger::kMaxFileBytes);
}

// The first huge line doesn't fit behind the marker, so the marker file becomes number 0; the
// second pushes the first out as number 1. The fresh file gets no marker, so its size is one line.
TEST_F(AppLoggerTest, OversizedLineRotatesEvenAnEmptyFileAndIsWrittenWhole) {
    logger.setEnabled(true);
    std::string huge(static_cast<std::size_t>(AppLogger::kMaxFileBytes) + 10, 'y');
    logger.log(huge, "App");
    logger.log(huge, "App");
    turn();
    EXPECT_EQ(size(), static_cast<std::int64_t>(huge.size()) + kLineOverhead);
    auto archives = archiveNames(dir);
    ASSERT_EQ(archives.size(), 2u) << "the marker file, then the first huge line";
    EXPECT_TRUE(archives[0].ends_with("-0.log"));
    EXPECT_TRUE(archives[1].ends_with("-1.log")) << "same second, next sequence number";
}

TEST_F(AppLoggerTest, SequenceRestartsEachLaunchAndReplacesAnEqualArchive) {
    std::string huge(static_cast<std::size_t>(AppLogger::kMaxFileBytes), 'z');
    logger.setEnabled(true);
    logger.log(huge, "App");
    turn();
    auto first = archiveNames(dir);
    ASSERT_EQ(first.size(), 1u);
    // Taken before the relaunch, because the second rotation overwrites this archive. A larger
    // size afterwards shows that the full file took its name.
    auto markerOnly = fs::file_size(dir / first[0]);
    AppLogger relaunched(&runtime, dir);
    relaunched.setEnabled(true);  // the full file rotates at once, again as number 0
    turn();
    EXPECT_EQ(archiveNames(dir), first) << "the archive of the same second and number was replaced";
    EXPECT_GT(fs::file_size(dir / first[0]), markerOnly);
}

TEST_F(AppLoggerTest, OpenPrunesToFortyArchives) {
    fs::create_directories(dir);
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
    for (int i = 0; i < 41; ++i) {
        auto p = dir / ("voltaro-old-" + std::to_string(100 + i) + ".log");
        std::ofstream(p) << "x";
        // The temporary stream is closed by the end of its statement, so the date set here isn't
        // overwritten by a late write. Dates rise with the numbers, which makes 100 the oldest.
        fs::last_write_time(p, base + std::chrono::minutes(i));
    }
    std::ofstream(dir / "notes.LOG") << "kept";
    std::ofstream(dir / ".hidden.log") << "kept";
    logger.setEnabled(true);
    turn();
    EXPECT_FALSE(fs::exists(dir / "voltaro-old-100.log")) << "the oldest goes";
    EXPECT_TRUE(fs::exists(dir / "voltaro-old-101.log"));
    EXPECT_TRUE(fs::exists(dir / "notes.LOG"));
    EXPECT_TRUE(fs::exists(dir / ".hidden.log"));
    auto usage = logger.currentUsage();
    EXPECT_EQ(usage.files, 41) << "40 archives and the current file; other names are not counted";
    EXPECT_EQ(usage.bytes, 40 + size());
}

TEST_F(AppLoggerTest, UnwritableFolderDropsLinesAndRetriesEachTime) {
    fs::create_directories(dir.parent_path());
    std::ofstream(dir) << "a file where the folder should be";
    logger.setEnabled(true);
    logger.log("lost", "App");
    // Must run before the blocking file is removed, or "lost" could still be written. The opening
    // marker fails along with it and isn't repeated, so the log later holds one line.
    turn();
    EXPECT_TRUE(fs::is_regular_file(dir));
    fs::remove(dir);
    logger.log("kept", "App");
    turn();
    auto l = lines(readAll(file));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0].ends_with("[App] kept"));
}

TEST(AppLogRetentionTest, PrunesOldestFirstWithinCountAndSize) {
    using AppLogRetention::FileInfo;
    auto t0 = platform::dateFromSeconds1970(1'700'000'000);
    auto at = [&](int s) { return std::optional<platform::Date>(t0 + std::chrono::seconds(s)); };
    fs::path current = "/l/voltaro.log";
    // reserved is counted towards the size limit on top of the archives. Expected paths are
    // compared in order, oldest first.
    struct Case {
        const char* name;
        std::vector<FileInfo> files;
        std::int64_t reserved;
        std::vector<fs::path> expected;
    };
    std::vector<FileInfo> forty;
    for (int i = 0; i < 40; ++i) forty.push_back({"/l/a" + std::to_string(10 + i) + ".log", 1, at(i + 10)});
    auto fortyOne = forty;
    fortyOne.push_back({"/l/undated.log", 1, std::nullopt});
    // Dated before all the archives, the current file would be first to go if it were a candidate.
    // The list has 41 entries but 40 archives, so nothing is pruned.
    auto withCurrent = forty;
    withCurrent.push_back({current, 5, at(0)});
    const std::int64_t mib = 1'048'576;
    // The size cases pin a limit of 100 MiB: 50 + 48 + 2 just fits, and one more byte costs the
    // oldest, a.log. With equal dates, 60 + 60 is too much and the lower name goes, leaving 60.
    const std::vector<Case> cases = {
        {"forty archives stay", forty, 0, {}},
        {"forty-one: undated counts as oldest", fortyOne, 0, {"/l/undated.log"}},
        {"current file is never a candidate", withCurrent, 5, {}},
        {"size limit exactly met", {{"/l/a.log", 50 * mib, at(1)}, {"/l/b.log", 48 * mib, at(2)}}, 2 * mib, {}},
        {"size limit passed by one byte",
         {{"/l/a.log", 50 * mib, at(1)}, {"/l/b.log", 48 * mib, at(2)}},
         2 * mib + 1,
         {"/l/a.log"}},
        {"equal dates by name", {{"/l/b.log", 60 * mib, at(1)}, {"/l/a.log", 60 * mib, at(1)}}, 0, {"/l/a.log"}},
        {"current alone too large: every archive goes",
         {{"/l/a.log", 1, at(1)}, {"/l/b.log", 1, at(2)}},
         101 * mib,
         {"/l/a.log", "/l/b.log"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLogRetention::filesToPrune(c.files, current, c.reserved), c.expected) << c.name;
}
