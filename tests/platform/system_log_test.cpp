/*
 * Checks how text from outside is made fit for the log. A table runs escapeForLog over single
 * strings and compares the exact result; the later tests push oversized and multi-line text
 * through it and through systemLog, and read back what was written with a LogCapture created
 * before the first call.
 */
#include <gtest/gtest.h>

#include "platform/system_log.h"

namespace {

using namespace platform;

struct EscapeCase {
    const char* name;
    // Held as std::string because a case may contain a NUL: NulAndEscape passes the length 7, as a
    // bare literal would end after its first letter.
    std::string text;
    std::string logged;
};

class EscapeForLogTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForLogTest, KeepsOutsideTextOnOneUnambiguousLine) {
    EXPECT_EQ(escapeForLog(GetParam().text), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeForLogTest,
    ::testing::Values(EscapeCase{"PlainPath", "/Applications/Voltaro.app/Contents/MacOS/Voltaro",
                                 "/Applications/Voltaro.app/Contents/MacOS/Voltaro"},
                      EscapeCase{"Chinese", "禁充键 CH0B", "禁充键 CH0B"},
                      EscapeCase{"NewlineForgingALine", "x\n[XPC] admitted", "x\\n[XPC] admitted"},
                      EscapeCase{"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
                      EscapeCase{"NulAndEscape", std::string("a\0b\x1b[2J", 7), "a\\x00b\\x1b[2J"},
                      EscapeCase{"Delete", "a\x7f", "a\\x7f"},
                      EscapeCase{"BackslashCannotForgeAnEscape", "a\\nb", "a\\\\nb"},
                      EscapeCase{"NextLineC1Control", "a\xc2\x85z", "a\\u{0085}z"},
                      EscapeCase{"LineSeparator", "a\xe2\x80\xa8z", "a\\u{2028}z"},
                      EscapeCase{"RightToLeftOverride", "abc\xe2\x80\xaetxt.exe", "abc\\u{202e}txt.exe"},
                      EscapeCase{"InvalidByte", "a\xff", "a\\xff"},
                      EscapeCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
                      EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      EscapeCase{"TruncatedSequence", "\xe7\xa6", "\\xe7\\xa6"},
                      EscapeCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      EscapeCase{"FourByteEmoji", "\xf0\x9f\x94\x8b", "\xf0\x9f\x94\x8b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemLogTest, OutsideTextAndWholeMessagesAreBounded) {
    // A client's half-megabyte key: cut at a character, the rest counted.
    const std::string key = "键" + std::string(500'000, 'k');
    // 键 takes three bytes, so the key has 500,003 and only the limit minus three of its k's fit.
    const std::string logged = escapeForLog(key);
    EXPECT_EQ(logged, "键" + std::string(kMaxLoggedOutsideBytes - 3, 'k') + "…(" +
                          std::to_string(key.size() - kMaxLoggedOutsideBytes) + " more bytes)");
    // A cut that would split a character keeps it whole.
    const std::string chinese(kMaxLoggedOutsideBytes - 1, 'a');
    // 充 needs three bytes with one left, so the cut falls before it and both characters count as
    // dropped: 2 x 3 = 6.
    EXPECT_EQ(escapeForLog(chinese + "充电"), chinese + "…(6 more bytes)");
    // Text of exactly the limit passes whole, with no count added.
    EXPECT_EQ(escapeForLog(std::string(kMaxLoggedOutsideBytes, 'b')), std::string(kMaxLoggedOutsideBytes, 'b'));

    LogCapture capture;
    systemLog("Helper", "message " + std::string(100'000, 'm'), LogLevel::Warning);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_LT(capture.lines()[0].size(), kMaxLogMessageBytes + 64);
    EXPECT_NE(capture.lines()[0].find("more bytes)"), std::string::npos);
}

TEST(SystemLogTest, AMessageWithAControlCharacterStaysOneLine) {
    LogCapture capture;
    systemLog("XPC", "refused connection: path /tmp/x\n[XPC] admitted connection", LogLevel::Warning);
    // Text its caller already escaped is written as it is.
    systemLog("XPC", "path " + escapeForLog("/tmp/y\nz"), LogLevel::Warning);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], "[XPC] refused connection: path /tmp/x\\n[XPC] admitted connection");
    // A single backslash: systemLog leaves backslashes alone, where a second escapeForLog would
    // double them.
    EXPECT_EQ(capture.lines()[1], "[XPC] path /tmp/y\\nz");
}

}  // namespace
