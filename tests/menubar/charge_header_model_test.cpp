/*
 * Pins down the text side of the charge-limit editor with tables of inputs and expected results. A
 * draft is filtered while it is typed, parsed as a 64-bit integer on commit, and clamped between a
 * lower bound of 80 or 20 and 100 before it is sent. The filter accepts more than the parser:
 * full-width digits survive the first and fail the second, so committing them closes the editor
 * and sends nothing. The last test fixes the wording of the header's labels and tooltips.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "app/menubar/charge_header_model.h"

using namespace voltaro::menubar;
namespace ch = voltaro::menubar::charge_header;

namespace {

TEST(LimitDraftFilter, KeepsUnicodeNumbersOnlyTheFirstThree) {
    struct Case {
        const char* name;
        QString typed;
        QString kept;
    };
    // Characters are dropped before the cut to three: " 8 5% " still gives "85", although its
    // first three characters hold one digit. The count goes by code point, since "𝟖12" takes four
    // UTF-16 units and is kept whole.
    const Case cases[] = {
        {"three digits at most", "1000", "100"},
        {"letters go", "8a5", "85"},
        {"signs never survive", "+-85", "85"},
        {"a Chinese numeral is a number", QString::fromUtf8("三5"), QString::fromUtf8("三5")},
        {"full-width digits pass", QString::fromUtf8("８５"), QString::fromUtf8("８５")},
        {"a vulgar fraction passes", QString::fromUtf8("½x"), QString::fromUtf8("½")},
        {"Arabic-Indic digits pass", QString::fromUtf8("٨٥"), QString::fromUtf8("٨٥")},
        {"spaces and percent go", " 8 5% ", "85"},
        {"a digit outside the BMP counts once", QString::fromUtf8("𝟖12"), QString::fromUtf8("𝟖12")},
        {"empty stays empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filterLimitDraft(c.typed), c.kept) << c.name;
}

TEST(LimitDraftParse, StrictBaseTenSixtyFourBit) {
    struct Case {
        const char* name;
        QString text;
        std::optional<std::int64_t> value;
    };
    // Each 64-bit end is paired with the number one beyond it, which must give no value instead of
    // wrapping or saturating.
    const Case cases[] = {
        {"plain", "85", 85},
        {"trimmed", " \n85\t", 85},
        {"leading plus", "+85", 85},
        {"negative", "-5", -5},
        {"empty", "", std::nullopt},
        {"only whitespace", "  ", std::nullopt},
        {"a sign alone", "-", std::nullopt},
        {"full-width digits do not parse", QString::fromUtf8("８５"), std::nullopt},
        {"a Chinese numeral does not parse", QString::fromUtf8("三"), std::nullopt},
        {"inner space", "8 5", std::nullopt},
        {"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"overflow", "9223372036854775808", std::nullopt},
        {"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"underflow", "-9223372036854775809", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseLimitDraft(c.text), c.value) << c.name;
}

TEST(LimitBounds, TheLowerBound) {
    EXPECT_EQ(limitLowerBound(false, false), 80);
    EXPECT_EQ(limitLowerBound(false, true), 20);
    // A true first argument wins over the second, so 20 needs exactly (false, true).
    EXPECT_EQ(limitLowerBound(true, true), 80);
    EXPECT_EQ(limitLowerBound(true, false), 80);
}

TEST(LimitEditor, CommitClampsIntoTheRangeAndClosesInEveryCase) {
    struct Case {
        const char* name;
        QString typed;
        int lower;
        std::vector<int> sent;
    };
    const Case cases[] = {
        {"85 is sent once", "85", 80, {85}},
        {"5 below the 80 bound sends 80", "5", 80, {80}},
        {"5 with limits below 80 sends 20", "5", 20, {20}},
        {"999 sends 100", "999", 20, {100}},
        {"empty sends nothing", "", 80, {}},
        {"full-width digits send nothing", QString::fromUtf8("８５"), 80, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LimitEditor editor;
        editor.open(90);
        EXPECT_EQ(editor.draft(), "90");
        editor.setDraft(c.typed);
        std::vector<int> sent;
        // Collecting the values in a vector proves the number of sends as well as the clamped
        // result: 5 with a lower bound of 20 must give exactly {20}.
        editor.commit(c.lower, [&](int v) { sent.push_back(v); });
        EXPECT_EQ(sent, c.sent);
        EXPECT_FALSE(editor.editing());
    }
}

TEST(LimitEditor, EscapeSendsNothingAndAClosedEditorIgnoresCommits) {
    LimitEditor editor;
    int sends = 0;
    editor.commit(80, [&](int) { ++sends; });  // nothing open
    editor.open(90);
    editor.setDraft("85");
    // Cancelling leaves the draft "85" in place, and it would parse. The commit below must
    // therefore go by the editing state and not by the text.
    editor.cancel();
    editor.commit(80, [&](int) { ++sends; });  // the focus loss that follows Escape
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(editor.draft(), "85");  // kept until the next opening
    editor.open(70);
    EXPECT_EQ(editor.draft(), "70");  // the stored limit, not the last edit
}

TEST(ChargeHeaderTexts, TheDocumentedTexts) {
    EXPECT_EQ(ch::capsuleText(90), "限制：90%");
    EXPECT_EQ(ch::capsuleHelp(20), QString::fromUtf8("点击直接输入目标百分比（20…100%）"));
    EXPECT_EQ(ch::dischargeHelp(true, 85), "开启后，电池会放电到充电上限（85%）并保持；关闭则电量不充不放。");
    EXPECT_EQ(ch::dischargeHelp(false, 85), "低电量模式需要特权辅助工具，当前未连接（点下方“安装”）");
    EXPECT_EQ(ch::topUpHelp(79, 80), "将电池充电至100%");
    // At 100 the text turns into the cancel wording and names the second argument, the limit to
    // return to.
    EXPECT_EQ(ch::topUpHelp(100, 80), "取消充满，恢复限制 80%");
    EXPECT_EQ(ch::settingsHelp(), "打开设置");
    EXPECT_EQ(ch::dischargeTitle(), "低电量模式");
    EXPECT_EQ(ch::topUpTitle(), "充满");
}

}  // namespace
