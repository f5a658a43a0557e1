// The other page's rules without a window: the JSON filter and the two files for the user, the
// support diagnostics and issue address, the log usage line and the software-update section's
// derivation, as tables of named cases on the real store in a sandbox.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "app/window/settings/settings_export.h"
#include "app/window/settings/software_update_model.h"
#include "app/window/settings/support_feedback.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/pasteboard.h"
#include "platform/paths.h"
#include "platform/sysctl.h"
#include "platform/user_defaults.h"
#include "tests/automation/local_zone.h"
#include "tests/support/sandbox.h"

using namespace voltaro::window::settings;
using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;
namespace phase = voltaro::updater::phase;

namespace {

// An empty out means the value has no JSON form and is dropped altogether, which differs from
// being turned into a null.
struct SafeCase {
    const char* name;
    Value in;
    std::optional<Value> out;
};

class JsonSafe : public ::testing::TestWithParam<SafeCase> {};

TEST_P(JsonSafe, KeepsWhatJsonCanHold) {
    EXPECT_EQ(jsonSafe(GetParam().in), GetParam().out);
}

const platform::Date kDate = platform::dateFromSeconds1970(1'700'000'000);

// Filtering works from the inside out: a date or data value vanishes from its container, but the
// container stays even when nothing is left in it. In "nested", the inner dictionary loses its one
// entry and remains in the list as {}.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSafe,
    ::testing::Values(
        SafeCase{"text", Value("设置"), Value("设置")}, SafeCase{"integer", Value(42), Value(42)},
        SafeCase{"real", Value(0.5), Value(0.5)}, SafeCase{"boolean", Value(true), Value(true)},
        SafeCase{"date", Value(kDate), std::nullopt}, SafeCase{"data", Value(platform::Data{1, 2}), std::nullopt},
        SafeCase{"none", Value(), std::nullopt},
        SafeCase{"arrayWithADate", Value(Array{Value("a"), Value(kDate), Value("b")}),
                 Value(Array{Value("a"), Value("b")})},
        SafeCase{"emptiedArrayStays", Value(Array{Value(kDate)}), Value(Array{})},
        SafeCase{"dictionaryLosesData", Value(Dictionary{{"keep", Value(1)}, {"drop", Value(platform::Data{})}}),
                 Value(Dictionary{{"keep", Value(1)}})},
        SafeCase{"nested", Value(Dictionary{{"list", Value(Array{Value(Dictionary{{"d", Value(kDate)}})})}}),
                 Value(Dictionary{{"list", Value(Array{Value(Dictionary{})})}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each test its own home directory, a fixed time zone and a fixed instant, so that file
// names and contents can be compared literally.
class ExportFiles : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    // File names carry local time and generatedAt carries UTC. With Shanghai eight hours ahead,
    // the same instant reads 090509 in the name and 01:05:09Z inside.
    voltaro::test::ZoneScope zone{"Asia/Shanghai"};
    // 2026-12-28 01:05:09 UTC, 09:05:09 in Shanghai.
    const platform::Date now = platform::dateFromSeconds1970(1798419909);

    // The default dictionary has both version strings; tests of missing or mistyped versions pass
    // their own.
    ExportInputs inputs(Dictionary info = {{"CFBundleShortVersionString", Value("2.4.0")},
                                           {"CFBundleVersion", Value("240")}}) {
        return {std::move(info), now, now, platform::paths::home().string()};
    }
    // Uses EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
    // returns a value. On failure the caller gets an empty JSON value.
    platform::json::Json read(const std::string& path) {
        auto text = platform::files::readFile(path);
        EXPECT_TRUE(text) << path;
        auto json = platform::json::parse(text ? *text : "");
        EXPECT_TRUE(json);
        return json ? *json : platform::json::Json();
    }
};

TEST_F(ExportFiles, TheSettingsFileHoldsTheFilteredStoreUnderSortedKeys) {
    // The export does not create its target folder, so the test has to.
    fs::create_directories(platform::paths::home() / "Downloads");
    // Seven of the fourteen entries are lost. Five go by name, for the prefixes Apple, NS, AK, CF
    // and kCF, and two by value, being a bare date and bare data. The prefix match is
    // case-sensitive, which is why nsLowerCase and appleLower stay.
    Dictionary store{
        {"chargeLimit", Value(80)},
        {"diagnosticLogging", Value(true)},
        {"menubarItemOrder", Value(Array{Value("percentage"), Value(kDate), Value("temp")})},
        {"lastUpdateCheckDate", Value(kDate)},
        {"scheduledTasks", Value(platform::Data{1, 2, 3})},
        {"AppleLanguages", Value(Array{Value("zh-Hans")})},
        {"NSWindow Frame", Value("0 0 10 10")},
        {"AKLastLocale", Value("zh")},
        {"CFBundle", Value(1)},
        {"kCFPreference", Value(1)},
        {"nsLowerCase", Value(1)},
        {"appleLower", Value(2)},
        {"Zeta", Value(Dictionary{{"b", Value(1)}, {"a", Value(kDate)}})},
        {"overheatThreshold", Value(38.5)},
    };
    const ExportOutcome outcome = exportSettingsDomain(store, inputs());
    const std::string path = platform::paths::home().string() + "/Downloads/Voltaro-设置-20261228-090509.json";
    // Fatal, since the file at this path is read next; the feedback is printed to show why an
    // export failed.
    ASSERT_EQ(outcome.path, path) << outcome.feedback;
    EXPECT_EQ(outcome.feedback, "已导出到「下载」：" + path);
    const auto json = read(path);
    EXPECT_EQ(json["generatedAt"], "2026-12-28T01:05:09Z");
    EXPECT_EQ(json["appVersion"], "2.4.0");
    EXPECT_EQ(json["build"], "240");
    std::vector<std::string> keys;
    for (auto it = json["settings"].begin(); it != json["settings"].end(); ++it) keys.push_back(it.key());
    // Keys are ordered by byte value, so capitals come first and Zeta stands before appleLower.
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "appleLower", "chargeLimit", "diagnosticLogging",
                                              "menubarItemOrder", "nsLowerCase", "overheatThreshold"}));
    EXPECT_EQ(json["settings"]["diagnosticLogging"], true);
    EXPECT_EQ(json["settings"]["chargeLimit"], 80);
    EXPECT_EQ(json["settings"]["overheatThreshold"], 38.5);
    // The date between the two names is gone and the names keep their order.
    EXPECT_EQ(json["settings"]["menubarItemOrder"], (platform::json::Json{"percentage", "temp"}));
    EXPECT_EQ(json["settings"]["Zeta"], (platform::json::Json{{"b", 1}}));
    std::vector<std::string> top;
    for (auto it = json.begin(); it != json.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"appVersion", "build", "generatedAt", "settings"}));
    // Parsing hides white space, so the indent of two spaces is looked for in the raw text.
    EXPECT_NE(platform::files::readFile(path)->find("\n  \"appVersion\""), std::string::npos) << "pretty-printed";
}

TEST_F(ExportFiles, TheDebugFileCarriesTheDiagnosticsAndDashesForAMissingVersion) {
    fs::create_directories(platform::paths::home() / "Desktop");
    // The diagnostics are stored as passed in, not rebuilt from the version dictionary: the "?" in
    // the text and the "-" in appVersion stand side by side in one file.
    const ExportOutcome outcome =
        saveDebugBundle("- App：Voltaro ? (build 7)\n- 系统：x",
                        inputs({{"CFBundleVersion", Value("7")}, {"CFBundleShortVersionString", Value(3)}}));
    const std::string path = platform::paths::home().string() + "/Desktop/Voltaro-调试-20261228-090509.json";
    ASSERT_EQ(outcome.path, path) << outcome.feedback;
    EXPECT_EQ(outcome.feedback, "已保存：" + path);
    const auto json = read(path);
    // The version was given as the number 3. A value that is not a string counts as missing and
    // becomes a dash, while the build string next to it is kept.
    EXPECT_EQ(json["appVersion"], "-");
    EXPECT_EQ(json["build"], "7");
    EXPECT_EQ(json["diagnostics"], "- App：Voltaro ? (build 7)\n- 系统：x");
}

TEST_F(ExportFiles, AMissingFolderOrAnInfiniteNumberWritesNothing) {
    // The sandbox has no Downloads folder yet, so the write itself fails.
    const ExportOutcome missing = exportSettingsDomain({{"chargeLimit", Value(80)}}, inputs());
    // rfind with position 0 tests for a prefix. The rest of the message is left open and printed
    // if the check fails.
    EXPECT_EQ(missing.feedback.rfind("导出失败：", 0), 0u) << missing.feedback;
    EXPECT_FALSE(missing.path);
    EXPECT_FALSE(fs::exists(platform::paths::home() / "Downloads")) << "no folder is made";
    const ExportOutcome debug = saveDebugBundle("x", inputs());
    EXPECT_EQ(debug.feedback.rfind("保存失败：", 0), 0u) << debug.feedback;

    fs::create_directories(platform::paths::home() / "Downloads");
    // The folder exists now, so the failure comes from the value alone: JSON has no notation for
    // infinity. The text cannot be generated and no file is started, which is why the message
    // differs from the one for a failed write.
    const ExportOutcome infinite =
        exportSettingsDomain({{"x", Value(std::numeric_limits<double>::infinity())}}, inputs());
    EXPECT_EQ(infinite.feedback, "设置文件生成失败");
    EXPECT_FALSE(infinite.path);
    EXPECT_TRUE(fs::is_empty(platform::paths::home() / "Downloads"));
}

TEST_F(ExportFiles, TheCompleteViewLiesTheStandardDomainOverTheGlobalOne) {
    ASSERT_TRUE(platform::UserDefaults::domain(".GlobalPreferences").set("AppleLocale", Value("zh_CN")));
    ASSERT_TRUE(platform::UserDefaults::domain(".GlobalPreferences").set("shared", Value("global")));
    ASSERT_TRUE(platform::UserDefaults::standard().set("shared", Value("standard")));
    // Keys from both domains appear in the view. Where both hold a key, as with "shared", the
    // standard domain's value wins.
    const Dictionary view = completeDefaultsView();
    EXPECT_EQ(view.at("AppleLocale"), Value("zh_CN"));
    EXPECT_EQ(view.at("shared"), Value("standard"));
}

// Answers from an editable table, so a test can take a name away and see how the diagnostics cope
// with the error.
class FakeSysctl final : public platform::Sysctl {
public:
    // The transparent comparator std::less<> lets find take a string_view without building a
    // string first.
    std::map<std::string, std::string, std::less<>> names = {{"kern.osproductversion", "15.5"},
                                                             {"kern.osversion", "24F74"},
                                                             {"hw.model", "Mac15,6"},
                                                             {"machdep.cpu.brand_string", "Apple M3 Pro"}};
    platform::Result<Value> value(std::string_view name) override {
        auto it = names.find(name);
        if (it == names.end()) return platform::makeError("no such name");
        return Value(it->second);
    }
};

TEST(SupportDiagnostics, FourLinesWithUnknownForAMissingName) {
    FakeSysctl sysctl;
    const Dictionary info{{"CFBundleShortVersionString", Value("2.4.0")}, {"CFBundleVersion", Value("240")}};
    EXPECT_EQ(supportDiagnostics(info, sysctl),
              "- App：Voltaro 2.4.0 (build 240)\n- 系统：Version 15.5 (Build 24F74)\n- 机型：Mac15,6\n- 处理器：Apple "
              "M3 Pro");
    sysctl.names.erase("machdep.cpu.brand_string");
    sysctl.names.erase("kern.osversion");
    // Gaps are filled one by one and no line is left out: the system line keeps 15.5 and replaces
    // only its build. Missing bundle values show as "?", missing system values as 未知.
    EXPECT_EQ(supportDiagnostics({}, sysctl),
              "- App：Voltaro ? (build ?)\n- 系统：Version 15.5 (Build 未知)\n- 机型：Mac15,6\n- 处理器：未知");
}

// The query's values, decoded.
std::map<std::string, std::string> query(const std::string& url) {
    std::map<std::string, std::string> items;
    auto start = url.find('?');
    // An address without a query gives an empty map.
    if (start == std::string::npos) return items;
    std::string rest = url.substr(start + 1);
    std::size_t pos = 0;
    // Takes one name=value item per pass. The last item has no '&' after it, so end is npos there
    // and the loop leaves by the break.
    while (pos <= rest.size()) {
        auto end = rest.find('&', pos);
        std::string item = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        auto eq = item.find('=');
        std::string value;
        for (std::size_t i = eq + 1; i < item.size(); ++i) {
            if (item[i] == '%') {
                // Two hex digits make one byte, so %20 becomes 0x20, a space. Adding 2 to i, with
                // the loop's own increment, steps over the digits. UTF-8 characters are put
                // together again byte by byte.
                value += static_cast<char>(std::stoi(item.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                // A plus sign is kept as it is, so a space encoded as '+' would not compare equal
                // to the original text.
                value += item[i];
            }
        }
        items[item.substr(0, eq)] = value;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return items;
}

TEST(SupportIssue, TheQueryCarriesTheExactTitleAndBody) {
    // The characters #, + and & each have a meaning of their own in an address; left unescaped, #
    // would cut the query short and & would start a new item.
    const std::string diagnostics = "- App：Voltaro 1 (build 2)\n- 系统：a #b +c &d\n- 机型：m\n- 处理器：p";
    EXPECT_EQ(supportIssueTitle(SupportCategory::bug), "[错误报告] （请补充简短描述）");
    const std::string body = supportIssueBody(SupportCategory::bug, diagnostics);
    EXPECT_EQ(body,
              "### 类目\n错误报告\n\n### 描述\n（在这里补充：做了什么 / 期望什么 / 实际发生什么）\n\n### 诊断信息\n" +
                  diagnostics);
    auto url = supportIssueURL("https://example.test/voltaro/voltaro/issues/new", "a b#c", body);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind("https://example.test/voltaro/voltaro/issues/new?title=", 0), 0u);
    // The characters %, = and & are allowed as the query's own structure. The cast is needed
    // because isalnum is undefined for negative values, which the bytes of Chinese text can have
    // where char is signed.
    for (char c : url->substr(url->find('?') + 1))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                    std::string_view("-._~%=&").find(c) != std::string_view::npos)
            << "unescaped '" << c << "'";
    // The loop above shows only that nothing was left unescaped; decoding shows that nothing was
    // lost or changed either.
    const auto items = query(*url);
    EXPECT_EQ(items.at("title"), "a b#c");
    EXPECT_EQ(items.at("body"), body);
    EXPECT_FALSE(supportIssueURL("not an address", "t", "b"));
    // A scheme and a path are not enough: with an empty host no address is formed.
    EXPECT_FALSE(supportIssueURL("https:///issues/new", "t", "b"));
    // The text for the user drops the scheme and the final "/new", and so names the list of issues
    // instead of the form.
    EXPECT_EQ(supportIssueListText("https://example.test/o/r/issues/new"), "example.test/o/r/issues");
    EXPECT_TRUE(std::string(supportIssueFormAddress()).ends_with("/issues/new"));
    EXPECT_TRUE(std::string(productPageAddress()).ends_with("/voltaro.html"));
}

TEST(SupportIssue, ARefusedOpenPutsTheFourLinesAloneOnThePasteboard) {
    platform::RecordingPasteboard pasteboard;
    std::vector<std::string> opened;
    const std::string diagnostics = "1\n2\n3\n4";
    // Stands in for a browser that will not open. It notes each address it is given, so the tests
    // can tell a refused open from one that was not tried.
    auto refuse = [&](const std::string& url) {
        opened.push_back(url);
        return false;
    };
    EXPECT_EQ(
        openSupportIssue(SupportCategory::feature, diagnostics, "https://h.test/o/r/issues/new", refuse, pasteboard),
        "无法打开浏览器，诊断信息已复制到剪贴板，可手动访问 h.test/o/r/issues");
    // The plain diagnostics are copied, without the headings of the issue body.
    EXPECT_EQ(pasteboard.writes, std::vector<std::string>{diagnostics});
    EXPECT_EQ(opened.size(), 1u);
    // An address that cannot be formed takes the same fallback as a refused open: the diagnostics
    // are copied once more, but the opener is not called.
    EXPECT_EQ(openSupportIssue(SupportCategory::feature, diagnostics, "garbage", refuse, pasteboard).rfind("无法", 0),
              0u);
    EXPECT_EQ(opened.size(), 1u) << "an address that cannot be formed is not opened";
    EXPECT_EQ(openSupportIssue(
                  SupportCategory::general, diagnostics, "https://h.test/o/r/issues/new",
                  [](const std::string&) { return true; }, pasteboard),
              "已在浏览器打开 GitHub Issues，粘贴诊断信息即可提交");
    // Both writes come from the two failures above.
    EXPECT_EQ(pasteboard.writes.size(), 2u) << "a successful open leaves the pasteboard alone";
    EXPECT_EQ(copySupportDiagnostics("x", pasteboard), "诊断信息已复制到剪贴板");
    EXPECT_EQ(pasteboard.string(), "x");
    // The raw values are the Chinese labels themselves; a label outside the set gives an empty
    // result.
    EXPECT_EQ(supportCategoryFromRawValue("功能建议"), SupportCategory::feature);
    EXPECT_FALSE(supportCategoryFromRawValue("其他"));
}

struct UsageCase {
    const char* name;
    std::int64_t bytes;
    int files;
    const char* text;
};
class LogUsage : public ::testing::TestWithParam<UsageCase> {};
TEST_P(LogUsage, IsFormattedInTheCLocale) {
    EXPECT_EQ(logUsageText(GetParam().bytes, GetParam().files), GetParam().text);
}
// A megabyte is 1024 * 1024 bytes here: 1572864 / 1048576 = 1.5, and 104857600 bytes come to
// exactly 100.0. One decimal is always printed, even for zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogUsage,
    ::testing::Values(UsageCase{"empty", 0, 0, "当前占用：0.0 MB / 100 MB（0 个文件）"},
                      UsageCase{"oneAndAHalf", 1572864, 3, "当前占用：1.5 MB / 100 MB（3 个文件）"},
                      UsageCase{"full", 104857600, 40, "当前占用：100.0 MB / 100 MB（40 个文件）"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PercentCase {
    const char* name;
    double progress;
    const char* text;
};
class UpdatePercent : public ::testing::TestWithParam<PercentCase> {};
TEST_P(UpdatePercent, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(updatePercentText(GetParam().progress), GetParam().text);
}
// 0.125 is exact in binary, so 12.5 is a true half and goes up to 13, where rounding to even would
// give 12. 0.994 gives 99.4 and stays at 99, so the text does not claim 100% early.
INSTANTIATE_TEST_SUITE_P(Cases, UpdatePercent,
                         ::testing::Values(PercentCase{"zero", 0, "0%"}, PercentCase{"eighth", 0.125, "13%"},
                                           PercentCase{"half", 0.5, "50%"}, PercentCase{"almost", 0.994, "99%"},
                                           PercentCase{"whole", 1, "100%"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty notes are stored as an absent value, not as an empty string.
voltaro::updater::UpdateReleaseInfo release(std::string version, std::string notes = {}) {
    voltaro::updater::UpdateReleaseInfo info;
    info.version = std::move(version);
    info.releaseNotes = notes.empty() ? std::nullopt : std::optional<std::string>(notes);
    return info;
}

struct PhaseCase {
    const char* name;
    voltaro::updater::UpdatePhase phase;
    UpdateStatusElement element;
};
class UpdatePhaseElement : public ::testing::TestWithParam<PhaseCase> {};
// Only the phase is set and the other inputs keep their defaults, so the element is shown to
// depend on the phase.
TEST_P(UpdatePhaseElement, ShowsAtMostOneElement) {
    UpdateSectionInputs in;
    in.phase = GetParam().phase;
    EXPECT_EQ(deriveUpdateSection(in).element, GetParam().element);
}
// Checking and failed give no element of their own. A running check shows on the button and an
// error on its own line, and both are driven by separate inputs, isChecking and error.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePhaseElement,
    ::testing::Values(PhaseCase{"idle", phase::Idle{}, UpdateStatusElement::none},
                      PhaseCase{"checking", phase::Checking{}, UpdateStatusElement::none},
                      PhaseCase{"failed", phase::Failed{"x"}, UpdateStatusElement::none},
                      PhaseCase{"available", phase::Available{release("2.0")}, UpdateStatusElement::offerCard},
                      PhaseCase{"downloading", phase::Downloading{release("2.0"), 0.5},
                                UpdateStatusElement::downloadBlock},
                      PhaseCase{"verifying", phase::Verifying{release("2.0")}, UpdateStatusElement::verificationLine},
                      PhaseCase{"ready", phase::ReadyToInstall{release("2.0"), "/x"}, UpdateStatusElement::readyCard},
                      PhaseCase{"upToDate", phase::UpToDate{}, UpdateStatusElement::upToDateLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateSection, TextsAndEnabledStatesFollowTheInputs) {
    UpdateSectionInputs in;
    in.currentVersion = "2.4.0";
    in.isChecking = true;
    in.error = "网络错误";
    // With automatic checks off and 1234 as the interval there is no selected index. Further down,
    // with checks on, 604800 seconds, which is seven days, selects index 1.
    in.updateCheckInterval = 1234;
    in.automaticallyCheckForUpdates = false;
    UpdateSectionModel m = deriveUpdateSection(in);
    EXPECT_EQ(m.checkButtonText, "检查中...");
    EXPECT_TRUE(m.checkSpinning);
    EXPECT_FALSE(m.checkEnabled);
    EXPECT_FALSE(m.errorLine) << "hidden while a check runs";
    EXPECT_FALSE(m.intervalRowShown);
    EXPECT_FALSE(m.intervalIndex);
    // No date of a last check was set, so the text says there has been none.
    EXPECT_EQ(m.lastCheckText, "从未检查");
    EXPECT_EQ(m.currentVersion, "2.4.0");

    // The error was present all along and appears now that the check has ended. The button has its
    // normal text back but stays disabled, this time because of isDownloading.
    in.isChecking = false;
    in.isDownloading = true;
    in.automaticallyCheckForUpdates = true;
    in.updateCheckInterval = 604800;
    in.automaticallyInstallUpdates = false;
    // The notes are padded with spaces to show that they are trimmed, and the version gains a "v"
    // for display.
    in.phase = phase::ReadyToInstall{release("2.5.0", "  修复  "), "/x"};
    m = deriveUpdateSection(in);
    EXPECT_EQ(m.checkButtonText, "检查更新");
    EXPECT_FALSE(m.checkEnabled);
    EXPECT_EQ(m.errorLine, "网络错误");
    EXPECT_TRUE(m.intervalRowShown);
    EXPECT_EQ(m.intervalIndex, 1u);
    EXPECT_EQ(m.releaseVersion, "v2.5.0");
    EXPECT_EQ(m.notes, "修复");
    EXPECT_EQ(m.readyNote, "已完成校验，点击「立即重启更新」即可完成替换。");
    // With automatic installation on, the note also says that the next quit or restart will finish
    // the update.
    in.automaticallyInstallUpdates = true;
    EXPECT_EQ(deriveUpdateSection(in).readyNote,
              "已完成校验，点击「立即重启更新」或下次退出/重启应用时将自动完成替换。");

    // The block's percentage follows the same rounding as updatePercentText, so 0.125 reads 13%
    // here too.
    in.phase = phase::Downloading{release("2.5.0"), 0.125};
    m = deriveUpdateSection(in);
    EXPECT_EQ(m.downloadTitle, "正在下载 v2.5.0…");
    EXPECT_EQ(m.percentText, "13%");
    in.phase = phase::Verifying{release("2.5.0")};
    EXPECT_EQ(deriveUpdateSection(in).verificationText, "正在校验 v2.5.0 安装包与代码签名…");
}

}  // namespace
