/*
 * Posts notifications and checks who hears them and when: an observer with a queue is called once
 * that queue runs, one with a null queue inside post() itself, and a sender given at registration
 * narrows delivery.
 */
#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "platform/runtime.h"

using namespace platform;

TEST(NotificationCenterTest, DeliversByNameAndSenderOnTheObserversQueue) {
    VirtualRuntime runtime;
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    auto any = center.addObserver("openSettings", nullptr, &runtime.main(),
                                  [&](const Notification& n) { seen.push_back("any:" + n.userInfo.at("k").stringValue()); });
    auto only = center.addObserver("openSettings", &sender, nullptr, [&](const Notification&) { seen.push_back("sync"); });
    center.post("openSettings", &other, {{"k", Value("1")}});
    center.post("somethingElse");
    center.post("openSettings", &sender, {{"k", Value("2")}});
    // Both matching posts are still waiting on the main queue; the direct observer skipped the
    // first, sent by `other`.
    EXPECT_EQ(seen, std::vector<std::string>{"sync"});
    runtime.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"sync", "any:1", "any:2"}));
    any.cancel();
    only.cancel();
    EXPECT_EQ(center.observerCount("openSettings"), 0u);
}
