/*
 * Drives the notification service against a recording centre that keeps requests in memory. A call
 * on the service queues work on a virtual runtime, the authorization status decides whether the
 * notice goes out, and a permitted notice ends up in two lists: added() has each request, shown()
 * what is left after replacement. Since the work is queued, a test has to call runUntilIdle()
 * before it looks at either list.
 */
#include <gtest/gtest.h>

#include "app/core/notification_service.h"
#include "platform/runtime.h"
#include "platform/user_notifications.h"

using namespace voltaro::core;
using platform::AuthorizationStatus;
using platform::NotificationRequest;

class NotificationServiceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    // Built on the runtime's main queue and then handed to the service, so the three fields must
    // stay in this order.
    std::shared_ptr<platform::RecordingUserNotificationCenter> center =
        std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
    NotificationService service{center};

    // Posts eight different notices in the order of the table in the test below, which compares by
    // index.
    void postAll() {
        service.topUpWhileUnplugged();
        service.topUpWhileCalibration();
        service.dischargeWhileUnplugged();
        service.dischargeCompleted(100);
        service.dischargeInfo(true);
        // The space and the Chinese letters here, and the markup characters in the next call, have
        // to reach the centre unchanged; escaping is left to the backend that shows the text.
        service.settingsExported("/Users/张 三/Downloads/Voltaro 设置.json");
        service.debugInfoSaved("/tmp/<debug> & more.json");
        service.helperInstallSuccess();
        runtime.runUntilIdle();
    }
};

TEST_F(NotificationServiceTest, EachNoticeCarriesItsIdentifierTitleAndBody) {
    center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    postAll();
    struct Expected {
        const char* identifier;
        const char* title;
        const char* body;
    };
    const std::vector<Expected> expected = {
        {"topup-unplugged", "无法充满", "当前未连接电源。连接电源后才能充电至 100%。"},
        {"topup-calibration", "校准进行中", "电池校准正在运行，「充满」会被跳过。校准完成后再使用。"},
        {"discharge-unplugged", "无法开始放电", "当前未连接电源，电池已在自行放电。连接电源后再使用放电模式。"},
        {"discharge-completed", "放电完成",
         "已放电至 100% 充电上限，已切换为直通供电：电源直接供电，电池不充电也不放电。"},
        {"discharge-info", "放电模式", "已开始主动放电，电池将放电至设定的充电上限，到达后自动转入直通供电。"},
        {"settings-exported", "设置文件已导出", "/Users/张 三/Downloads/Voltaro 设置.json"},
        {"debug-saved", "调试文件已保存", "/tmp/<debug> & more.json"},
        {"helper-install-success", "特权辅助工具", "特权辅助工具安装成功，放电与充电控制已就绪。"},
    };
    auto added = center->added();
    // Fatal, so the loop cannot index past the end of a short list.
    ASSERT_EQ(added.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(added[i].identifier, expected[i].identifier);
        EXPECT_EQ(added[i].content.title, expected[i].title) << expected[i].identifier;
        EXPECT_EQ(added[i].content.body, expected[i].body) << expected[i].identifier;
        EXPECT_TRUE(added[i].content.defaultSound);
    }
}

TEST_F(NotificationServiceTest, PostsOnlyWhileAuthorisedOrProvisional) {
    struct Case {
        AuthorizationStatus status;
        std::size_t posted;
    };
    // Ephemeral is refused along with Denied and NotDetermined; Provisional is let through like
    // Authorized. A permitted status gives 8 posts, one per call below.
    for (auto c : {Case{AuthorizationStatus::Denied, 0}, Case{AuthorizationStatus::NotDetermined, 0},
                   Case{AuthorizationStatus::Ephemeral, 0}, Case{AuthorizationStatus::Provisional, 8},
                   Case{AuthorizationStatus::Authorized, 8}}) {
        // A new centre and service per status, so the counts start at zero.
        auto fresh = std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main(), c.status);
        NotificationService s{fresh};
        s.dischargeInfo(false);
        s.topUpWhileUnplugged();
        s.topUpWhileCalibration();
        s.dischargeWhileUnplugged();
        s.dischargeCompleted(80);
        s.settingsExported("a");
        s.debugInfoSaved("b");
        s.helperInstallSuccess();
        runtime.runUntilIdle();
        EXPECT_EQ(fresh->added().size(), c.posted) << static_cast<int>(c.status);
        EXPECT_EQ(fresh->authorizationRequests(), 0) << "posting never asks for permission";
    }
}

TEST_F(NotificationServiceTest, PermissionIsAskedOnlyWhileNotDetermined) {
    // The centre starts undetermined. The first request leads to a decision that allows posting,
    // so the second has nothing to ask and the notice further down is shown.
    service.requestAuthorizationIfNeeded();
    runtime.runUntilIdle();
    EXPECT_EQ(center->authorizationRequests(), 1);
    EXPECT_EQ(center->lastRequestedOptions(),
              platform::AuthorizationOption::Alert | platform::AuthorizationOption::Sound);
    service.requestAuthorizationIfNeeded();
    runtime.runUntilIdle();
    EXPECT_EQ(center->authorizationRequests(), 1) << "decided once; not asked again";
    service.dischargeCompleted(7);
    runtime.runUntilIdle();
    ASSERT_EQ(center->shown().size(), 1u);
    EXPECT_EQ(center->shown()[0].content.body,
              "已放电至 7% 充电上限，已切换为直通供电：电源直接供电，电池不充电也不放电。");
}

TEST_F(NotificationServiceTest, SameIdentifierReplacesTheEarlierNotice) {
    center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    service.dischargeInfo(true);
    service.dischargeInfo(false);
    runtime.runUntilIdle();
    // Both posts reached the centre, but they share one identifier, so the visible list holds just
    // the second.
    EXPECT_EQ(center->added().size(), 2u);
    ASSERT_EQ(center->shown().size(), 1u);
    EXPECT_EQ(center->shown()[0].content.body, "放电模式已结束，恢复正常充电策略。");
}

TEST_F(NotificationServiceTest, DeniedLaterStopsPostingAtTheNextNotice) {
    center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    service.helperInstallSuccess();
    runtime.runUntilIdle();
    // The status is looked up again for the next notice and not remembered from the first: one
    // post before the change, none after it.
    center->setAuthorizationStatus(AuthorizationStatus::Denied);
    service.helperInstallSuccess();
    runtime.runUntilIdle();
    EXPECT_EQ(center->added().size(), 1u);
}
