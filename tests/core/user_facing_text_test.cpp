// The one mapping from a failure's text to what a surface shows, over the texts the programs
// really produce: the link's transport failures, the file system's and the tools' errors with
// their paths, and the helper's and the services' own Chinese messages.
#include <gtest/gtest.h>

#include <string>

#include "app/core/user_facing_text.h"

namespace voltaro::core {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string fallback;
    std::string shown;
};

class UserFacingTextTable : public ::testing::TestWithParam<Case> {};

TEST_P(UserFacingTextTable, ShowsTheUsersTextOrTheSurfacesOwn) {
    const Case& c = GetParam();
    const std::string shown = userFacingText(c.text, c.fallback, "Test");
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(containsPlatformDetail(shown)) << shown;
    EXPECT_TRUE(isUserText(shown)) << shown;
}

const std::string kHelper = "未连接到 Helper";

INSTANTIATE_TEST_SUITE_P(
    Texts, UserFacingTextTable,
    ::testing::Values(
        // The link's transport failures become the surface's own text.
        Case{"peerClosed", "connection interrupted: the service closed the connection", kHelper, kHelper},
        Case{"peerReset", "connection interrupted: Connection reset by peer", kHelper, kHelper},
        Case{"invalidated", "connection invalidated", "特权 Helper 未连接", "特权 Helper 未连接"},
        Case{"refused", "refused by the service: not an authorised client", kHelper, kHelper},
        Case{"socketRefused", "Connection refused", kHelper, kHelper},
        Case{"englishSentence", "unexpected end of the stream while reading", kHelper, kHelper},
        // Our prefix stays; the system's detail after it is described in Chinese.
        Case{"loginReadOnly",
             "启用失败：/tmp/home/.config/autostart/com.voltaro.Voltaro.desktop: Read-only file system", "",
             "启用失败：文件系统为只读"},
        Case{"loginDenied", "启用失败：filesystem error: cannot create directories: Permission denied [/x/autostart]",
             "", "启用失败：权限不足"},
        Case{"agentMissing", "加载 LaunchAgent 失败：launchctl: No such file or directory", "",
             "加载 LaunchAgent 失败：找不到文件或文件夹"},
        Case{"toolOutput", "开启失败：pmset: exit status 1", "", "开启失败：系统工具执行失败"},
        Case{"unknownDetail", "导出失败：filesystem error: cannot open file: Unknown error 523", "",
             "导出失败：未知错误"},
        Case{"fullDisk", "写入失败：No space left on device", "", "写入失败：磁盘空间不足"},
        Case{"pathOnly", "/usr/libexec/voltaro/VoltaroHelper", "安装失败", "安装失败"},
        Case{"noFallback", "Operation timed out", "", "操作超时"},
        // The helper's and our own messages are shown as they are.
        Case{"helperMessage", "合盖禁睡设置失败（IOPMrootDomain 调用出错）", kHelper,
             "合盖禁睡设置失败（IOPMrootDomain 调用出错）"},
        Case{"partText", "需要重新安装特权辅助工具（设置 → 其他 → 特权辅助工具）后才能控制优化电池充电", kHelper,
             "需要重新安装特权辅助工具（设置 → 其他 → 特权辅助工具）后才能控制优化电池充电"},
        Case{"technicalTerms", "当前硬件不支持 MagSafe LED 控制", kHelper, "当前硬件不支持 MagSafe LED 控制"},
        Case{"percentRange", "系统充电上限只支持80–100%", kHelper, "系统充电上限只支持80–100%"},
        Case{"namedFolder", "Helper 已卸载（含 /Library 部署与日志）", "操作失败",
             "Helper 已卸载（含 /Library 部署与日志）"},
        Case{"retryLimit", "连接失败，已达到最大重试次数 (3 次)", kHelper, "连接失败，已达到最大重试次数 (3 次)"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UserFacingText, AnEmptyTextStaysEmpty) {
    EXPECT_EQ(userFacingText("", "未连接到 Helper", "Test"), "");
}

TEST(UserFacingText, PlatformDetailIsFoundWhereverItStands) {
    EXPECT_TRUE(containsPlatformDetail("connection interrupted: the service closed the connection"));
    EXPECT_TRUE(containsPlatformDetail("写入失败（/var/lib/voltaro/x.plist）"));
    EXPECT_TRUE(containsPlatformDetail("~/Downloads/x.json"));
    EXPECT_FALSE(containsPlatformDetail("设置 → 其他 → 特权辅助工具"));
    EXPECT_FALSE(containsPlatformDetail("1/2 已完成"));
    EXPECT_FALSE(isUserText("Permission denied")) << "no Chinese: the platform's";
}

}  // namespace
}  // namespace voltaro::core
