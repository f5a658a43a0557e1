// The refusal log on virtual time: a few lines per peer and window, then one summary.
#include <gtest/gtest.h>

#include "platform/ipc/refusal_log.h"
#include "platform/manual_loop.h"
#include "platform/system_log.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

class RefusalLogTest : public ::testing::Test {
protected:
    void refuse(ipc::RefusalLog& refusals, uid_t uid, const std::string& path, int times) {
        for (int i = 0; i < times; ++i) refusals.refused(uid, path, "refused connection: uid " + std::to_string(uid));
    }
    ManualLoop loop;
    LogCapture log;
};

TEST_F(RefusalLogTest, APeerGetsThreeLinesAWindowAndThenOneSummary) {
    ipc::RefusalLog refusals(loop);
    refuse(refusals, 501, "/tmp/evil", 10'000);
    EXPECT_EQ(log.count("refused connection: uid 501"), 3u);
    loop.advance(59s);
    EXPECT_FALSE(log.contains("more of"));
    loop.advance(1s);
    EXPECT_EQ(log.count("refused connection: … and 9997 more of uid 501 path /tmp/evil in the last 60 s"), 1u);
    // The next refusal opens a new window.
    refuse(refusals, 501, "/tmp/evil", 1);
    EXPECT_EQ(log.count("refused connection: uid 501"), 4u);
    loop.advance(60s);
    EXPECT_EQ(log.count("more of"), 1u) << "a window without suppressed lines needs no summary";
}

TEST_F(RefusalLogTest, PeersAreToldApartByUserAndPath) {
    ipc::RefusalLog refusals(loop);
    refuse(refusals, 501, "/tmp/a", 5);
    refuse(refusals, 501, "/tmp/b", 5);
    refuse(refusals, 502, "/tmp/a", 5);
    EXPECT_EQ(log.count("refused connection: uid 501"), 6u);
    EXPECT_EQ(log.count("refused connection: uid 502"), 3u);
    loop.advance(60s);
    EXPECT_EQ(log.count("… and 2 more of uid 501 path /tmp/a"), 1u);
    EXPECT_EQ(log.count("… and 2 more of uid 501 path /tmp/b"), 1u);
    EXPECT_EQ(log.count("… and 2 more of uid 502 path /tmp/a"), 1u);
}

TEST_F(RefusalLogTest, PeersBeyondTheLimitShareOneCount) {
    ipc::RefusalLog refusals(loop, {.window = 60s, .linesPerWindow = 3, .peers = 2});
    for (int path = 0; path < 50; ++path) refuse(refusals, 501, "/tmp/copy" + std::to_string(path), 1);
    // Two peers of their own, the 48 others share the third entry's three lines.
    EXPECT_EQ(log.count("refused connection: uid 501"), 5u);
    loop.advance(60s);
    EXPECT_EQ(log.count("… and 45 more of other peers"), 1u);
}

TEST_F(RefusalLogTest, APathIsEscapedInTheSummary) {
    ipc::RefusalLog refusals(loop);
    refuse(refusals, 501, "/tmp/x\n[XPC] admitted", 4);
    loop.advance(60s);
    EXPECT_TRUE(log.contains("… and 1 more of uid 501 path /tmp/x\\n[XPC] admitted in the last 60 s"));
}

TEST_F(RefusalLogTest, AWindowStillOpenIsSummedUpWhenTheLogGoes) {
    {
        ipc::RefusalLog refusals(loop);
        refuse(refusals, 501, "", 7);
    }
    EXPECT_TRUE(log.contains("… and 4 more of uid 501 path unknown"));
    loop.advance(60s);
    EXPECT_EQ(log.count("more of"), 1u);
}

}  // namespace
