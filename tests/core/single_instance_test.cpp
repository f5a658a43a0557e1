/*
 * Exercises claiming a name in a folder and messaging its holder, with both ends living in one
 * process. The first claimant becomes primary and listens; a later one with the same folder and
 * name becomes secondary and sends. Delivery needs the test to keep turning the fixture's runtime,
 * because the handler is posted to its main queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/single_instance.h"
#include "tests/support/sandbox.h"

using namespace std::chrono_literals;
using platform::InstanceRole;
using platform::SingleInstance;

class SingleInstanceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    // Must stay above folder: members initialise in declaration order, and folder's path is
    // expected to lie in this sandbox.
    voltaro::testing::Sandbox sandbox;
    std::filesystem::path folder = platform::paths::userRuntimeDir();

    // Messages arrive on a listener thread and are posted to the main queue.
    bool turnUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Drains the queue before each check; the sleep then gives the listener thread time to
            // post.
            runtime.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(SingleInstanceTest, SecondStartReachesTheFirstAsAMessage) {
    EXPECT_EQ(folder, sandbox.runtimeDir());
    SingleInstance first(folder, "com.voltaro.Test");
    ASSERT_EQ(*first.claim(), InstanceRole::primary);
    std::vector<std::string> received;
    ASSERT_TRUE(first.listen(runtime.main(), [&](const std::string& m) { received.push_back(m); }).ok());

    SingleInstance second(folder, "com.voltaro.Test");
    ASSERT_EQ(*second.claim(), InstanceRole::secondary);
    ASSERT_TRUE(second.send("reopen", 5s).ok());
    ASSERT_TRUE(turnUntil([&] { return !received.empty(); })) << "waited for the reopen message";
    EXPECT_EQ(received, std::vector<std::string>{"reopen"});
    // The same sender has just succeeded, so the line break is what gets this text refused.
    EXPECT_FALSE(second.send("two\nlines", 1s).ok());
}

TEST_F(SingleInstanceTest, TheLockIsFreedWhenTheFirstGoesAndAStaleSocketIsReplaced) {
    {
        // The inner scope destroys this primary before next claims the name.
        SingleInstance first(folder, "com.voltaro.Test");
        ASSERT_EQ(*first.claim(), InstanceRole::primary);
        ASSERT_TRUE(first.listen(runtime.main(), [](const std::string&) {}).ok());
    }
    // Puts an ordinary file at the socket's path, which listen must cope with.
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "com.voltaro.Test.sock") << "stale"; }
    SingleInstance next(folder, "com.voltaro.Test");
    ASSERT_EQ(*next.claim(), InstanceRole::primary);
    int got = 0;
    ASSERT_TRUE(next.listen(runtime.main(), [&](const std::string&) { ++got; }).ok());
    SingleInstance later(folder, "com.voltaro.Test");
    ASSERT_EQ(*later.claim(), InstanceRole::secondary);
    ASSERT_TRUE(later.send("reopen", 5s).ok());
    EXPECT_TRUE(turnUntil([&] { return got == 1; }));
}

TEST_F(SingleInstanceTest, NoRunningInstanceIsAnErrorAfterTheTimeout) {
    SingleInstance lonely(folder, "com.voltaro.Nobody");
    // Nobody has claimed this name, so send fails.
    auto sent = lonely.send("reopen", 100ms);
    EXPECT_FALSE(sent.ok());
}
