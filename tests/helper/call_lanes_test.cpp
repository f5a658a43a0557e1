/*
 * Checks the order in which work queued on several lanes runs on one hand-driven loop. The tests
 * post closures that append a name to a shared vector, nothing runs until the loop is told to run
 * until idle, and the vector then shows how the lanes took turns.
 */
#include "helper/call_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/manual_loop.h"

namespace {

using voltaro::helper::CallLanes;

class CallLanesTest : public ::testing::Test {
protected:
    platform::ManualLoop loop;
    CallLanes lanes{loop};
    std::vector<std::string> ran;

    void postFrom(CallLanes::Lane& lane, const std::string& name) {
        // The lane is current only while this object lives, so the post below must stay in the
        // same block.
        CallLanes::Scope inLane(lane);
        lanes.post([this, name] { ran.push_back(name); });
    }
};

TEST_F(CallLanesTest, AClientWithHundredsOfCallsWaitingDelaysAnotherByOneOfItsOwn) {
    auto flooding = lanes.openLane();
    auto other = lanes.openLane();
    for (int i = 0; i < 256; ++i) postFrom(*flooding, "flood " + std::to_string(i));
    postFrom(*other, "ping");
    postFrom(*other, "state");
    loop.runUntilIdle();
    // 256 flood calls plus 2 from the other lane. After four alternating turns the flood has the
    // loop to itself, two places behind the index: ran[4] is flood 2.
    ASSERT_EQ(ran.size(), 258u);
    EXPECT_EQ(ran[0], "flood 0");
    EXPECT_EQ(ran[1], "ping");
    EXPECT_EQ(ran[2], "flood 1");
    EXPECT_EQ(ran[3], "state");
    // Each lane keeps its own order.
    for (std::size_t i = 4; i < ran.size(); ++i) EXPECT_EQ(ran[i], "flood " + std::to_string(i - 2));
}

TEST_F(CallLanesTest, WorkWithNoLaneCurrentGoesStraightToTheMainQueue) {
    auto lane = lanes.openLane();
    postFrom(*lane, "in lane");
    lanes.post([this] { ran.push_back("timer"); });
    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"in lane", "timer"}));
}

TEST_F(CallLanesTest, ALaneGivenUpWithWorkLeftStillRunsItInOrder) {
    auto lane = lanes.openLane();
    postFrom(*lane, "call");
    lanes.post(*lane, [this] { ran.push_back("connection ended"); });
    // The lane is dropped before the loop has run, so both closures are still waiting at this
    // point.
    lane.reset();
    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"call", "connection ended"}));
}

}  // namespace
