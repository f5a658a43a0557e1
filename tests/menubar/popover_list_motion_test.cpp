/*
 * Checks the arithmetic behind the popover list's movements, with no widgets and no running clock.
 * Each call is given its time, so a test reads the state at any moment by passing that moment. A
 * layout maps item ids to frames and comes with a signature: a new signature starts a move from
 * the poses on show, while the same signature or reduced motion places the items at once. The
 * dragged card's look is a separate track with its own, shorter timing.
 */
#include "app/menubar/popover_list_motion.h"

#include <gtest/gtest.h>

#include <functional>

namespace voltaro::menubar {
namespace {

using Frames = std::map<std::string, ListFrame>;
// An hour past the zero time, so a start time left at its default would not pass for this one.
const platform::MonoTime kStart = platform::MonoTime{} + std::chrono::hours(1);

// The fraction is cut to whole clock ticks, one reason positions are compared with a tolerance:
// `at(0.1)` is 100 ms after the start.
platform::MonoTime at(double seconds) {
    return kStart + std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

// Frames are written as y and height, poses as y, height and opacity.
struct MotionCase {
    const char* name;
    Frames before;
    Frames after;
    std::string id;
    // The item's pose 0.1 s into the move (half way: the ease-in-out is symmetric) and at 0.2 s;
    // none: not shown.
    std::optional<ListPose> half;
    std::optional<ListPose> end;
};

class ListMotionTest : public testing::TestWithParam<MotionCase> {};

// The first layout only sets the starting places, and the second begins the move. The end is
// exact: still moving at 0.199 s, at rest at 0.2 s.
TEST_P(ListMotionTest, ItemsEaseIntoTheNewLayoutOverAFifthOfASecond) {
    const auto& c = GetParam();
    PopoverListMotion motion;
    motion.setLayout(c.before, "before", kStart, false);
    motion.setLayout(c.after, "after", kStart, false);
    EXPECT_TRUE(motion.moving(at(0.199)));
    EXPECT_FALSE(motion.moving(at(0.2)));
    for (const auto& [moment, expected] : {std::pair{0.1, c.half}, std::pair{0.2, c.end}}) {
        const auto poses = motion.poses(at(moment));
        auto it = poses.find(c.id);
        // Presence is checked before the iterator is used. A removed item must still be there at
        // 0.1 s, fading, and be gone from the poses at 0.2 s.
        ASSERT_EQ(it != poses.end(), expected.has_value()) << moment << " s";
        if (!expected) continue;
        EXPECT_NEAR(it->second.y, expected->y, 1e-6) << moment << " s";
        EXPECT_NEAR(it->second.height, expected->height, 1e-6) << moment << " s";
        EXPECT_NEAR(it->second.opacity, expected->opacity, 1e-6) << moment << " s";
    }
}

// Places follow from 4 units at the top and between items: below a card of height 40 the next is
// at 4 + 40 + 4 = 48, below one of 60 at 68. Half-way values are midpoints: 4 to 48 gives 26, 4 to
// 68 gives 36, and height 40 to 100 gives 70. Inserted and removed items do not travel; they fade
// in place, at opacity 0.5 half way.
INSTANTIATE_TEST_SUITE_P(Cases, ListMotionTest,
                         testing::Values(MotionCase{"Insert",
                                                    {{"specs", {4, 60}}},
                                                    {{"health", {4, 40}}, {"specs", {48, 60}}},
                                                    "health",
                                                    ListPose{4, 40, 0.5},
                                                    ListPose{4, 40, 1}},
                                         MotionCase{"InsertPushesTheNextDown",
                                                    {{"specs", {4, 60}}},
                                                    {{"health", {4, 40}}, {"specs", {48, 60}}},
                                                    "specs",
                                                    ListPose{26, 60, 1},
                                                    ListPose{48, 60, 1}},
                                         MotionCase{"Remove",
                                                    {{"health", {4, 40}}, {"specs", {48, 60}}},
                                                    {{"specs", {4, 60}}},
                                                    "health",
                                                    ListPose{4, 40, 0.5},
                                                    std::nullopt},
                                         MotionCase{"Reorder",
                                                    {{"health", {4, 40}}, {"specs", {48, 60}}},
                                                    {{"specs", {4, 60}}, {"health", {68, 40}}},
                                                    "health",
                                                    ListPose{36, 40, 1},
                                                    ListPose{68, 40, 1}},
                                         MotionCase{"Expand",
                                                    {{"highUsage", {4, 40}}},
                                                    {{"highUsage", {4, 100}}},
                                                    "highUsage",
                                                    ListPose{4, 70, 1},
                                                    ListPose{4, 100, 1}}),
                         [](const auto& info) { return info.param.name; });

// The two moments are a tenth of the move from either end, where a linear move over 100 units
// would be at 10 and 90.
TEST(ListMotion, TheEaseInOutIsSlowAtBothEnds) {
    PopoverListMotion motion;
    motion.setLayout({{"a", {0, 10}}}, "1", kStart, false);
    motion.setLayout({{"a", {100, 10}}}, "2", kStart, false);
    const double early = motion.poses(at(0.02)).at("a").y;
    const double late = motion.poses(at(0.18)).at("a").y;
    EXPECT_LT(early, 10);  // a linear move would be at 10
    EXPECT_GT(late, 90);
}

struct InstantCase {
    const char* name;
    std::string secondSignature;
    bool reduceMotion;
};

class InstantLayoutTest : public testing::TestWithParam<InstantCase> {};

// One item leaves and the other moves up from 48 to 4 in the same change. Both must be finished at
// the very time of the call: no fading "a", and "b" in place at full opacity.
TEST_P(InstantLayoutTest, TakesThePlacesAtOnce) {
    const auto& c = GetParam();
    PopoverListMotion motion;
    motion.setLayout({{"a", {4, 40}}, {"b", {48, 40}}}, "1", kStart, false);
    motion.setLayout({{"b", {4, 40}}}, c.secondSignature, kStart, c.reduceMotion);
    EXPECT_FALSE(motion.moving(kStart));
    const auto poses = motion.poses(kStart);
    EXPECT_FALSE(poses.count("a"));
    ASSERT_TRUE(poses.count("b"));
    EXPECT_EQ(poses.at("b").y, 4);
    EXPECT_EQ(poses.at("b").opacity, 1);
}

// The first case keeps the signature though the frames differ; the second changes it but asks for
// reduced motion. Either one alone is enough to skip the move.
INSTANTIATE_TEST_SUITE_P(Cases, InstantLayoutTest,
                         testing::Values(InstantCase{"SameSignature", "1", false},
                                         InstantCase{"ReduceMotion", "2", true}),
                         [](const auto& info) { return info.param.name; });

TEST(ListMotion, TheFirstLayoutDoesNotMove) {
    PopoverListMotion motion;
    motion.setLayout({{"a", {4, 40}}}, "1", kStart, false);
    EXPECT_FALSE(motion.moving(kStart));
    EXPECT_EQ(motion.poses(kStart).at("a").opacity, 1);
}

// The second change arrives with the item at 50, half way to 100. The new move starts from there,
// without a jump, and takes its full 0.2 s from that moment, so it ends at 0.3 s.
TEST(ListMotion, AChangeMidMoveStartsFromWhatShows) {
    PopoverListMotion motion;
    motion.setLayout({{"a", {0, 10}}}, "1", kStart, false);
    motion.setLayout({{"a", {100, 10}}}, "2", kStart, false);
    const double shown = motion.poses(at(0.1)).at("a").y;
    EXPECT_NEAR(shown, 50, 1e-6);
    motion.setLayout({{"a", {0, 10}}}, "3", at(0.1), false);
    EXPECT_NEAR(motion.poses(at(0.1)).at("a").y, shown, 1e-6);
    EXPECT_TRUE(motion.moving(at(0.29)));
    EXPECT_NEAR(motion.poses(at(0.3)).at("a").y, 0, 1e-6);
}

// Follows the card from opacity 1 to 0.45 and scale 0.98 over 0.12 s, then back over the same
// time. No pose means no card is drawn apart, which holds before the drag and after the return.
TEST(ListMotion, TheDraggedCardEasesOutToItsFeedbackAndBack) {
    PopoverListMotion motion;
    EXPECT_FALSE(motion.dragPose(kStart));
    motion.setDragged("specs", kStart, false);
    auto pose = motion.dragPose(kStart);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->id, "specs");
    EXPECT_NEAR(pose->opacity, 1, 1e-9);
    // Ease-out: past half way at half the time.
    pose = motion.dragPose(at(0.06));
    // The whole fade is 0.55, so a linear one would be at 0.725 here; an ease-out must already be
    // below that.
    EXPECT_LT(pose->opacity, 1 - 0.55 / 2);
    EXPECT_TRUE(motion.dragMoving(at(0.119)));
    pose = motion.dragPose(at(0.12));
    EXPECT_NEAR(pose->opacity, 0.45, 1e-9);
    EXPECT_NEAR(pose->scale, 0.98, 1e-9);
    EXPECT_FALSE(motion.dragMoving(at(0.12)));
    // The drag ends: back to the card's own look, then no card set apart.
    motion.setDragged(std::nullopt, at(1), false);
    // The return starts from the feedback look, not from the card's own, and the card keeps a pose
    // until the 0.12 s are over.
    EXPECT_NEAR(motion.dragPose(at(1))->opacity, 0.45, 1e-9);
    EXPECT_GT(motion.dragPose(at(1.06))->opacity, 0.45);
    EXPECT_FALSE(motion.dragPose(at(1.12)));
}

// Both changes are read at the time they were made, so neither the feedback nor its removal may
// wait for a later moment.
TEST(ListMotion, UnderReduceMotionTheDragFeedbackIsThereAtOnce) {
    PopoverListMotion motion;
    motion.setDragged("specs", kStart, true);
    EXPECT_NEAR(motion.dragPose(kStart)->opacity, 0.45, 1e-9);
    motion.setDragged(std::nullopt, kStart, true);
    EXPECT_FALSE(motion.dragPose(kStart));
}

}  // namespace
}  // namespace voltaro::menubar
