/*
 * Checks the glint that sweeps over the power flow diagram by its numbers instead of its pixels. A
 * context with the width, origin and motion settings goes into sweepMask along with a piece's
 * offset and height, a profile, the current time and a shown flag, and the returned mask is asked
 * for its mode, peak, alpha and lit span. Time is always passed in, so nothing here waits or reads
 * a clock. Positions are measured across the whole diagram, which is how separate pieces share one
 * glint. SweepAnimationState stands apart and tells from a signature whether the animation has to
 * be applied again.
 */
#include "app/views/power_flow_sweep.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace voltaro::views {
namespace {

using namespace std::chrono_literals;
using Mode = SweepMask::Mode;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const platform::Date kOrigin = platform::Date{} + std::chrono::hours(1000);

// The baseline the tests vary: it has a width and an origin and is flowing, while frozenProgress
// and reduceMotion keep their defaults, with which the sweep moves.
PowerFlowSweepContext flowingContext(double width = 400) {
    PowerFlowSweepContext context;
    context.width = width;
    context.origin = kOrigin;
    context.flowing = true;
    return context;
}

TEST(PowerFlowSweepTest, FiveSecondsAfterTheOriginThePeakIsAtTheCentre) {
    // 5 s is 1.5 periods, so the phase is 0.5 and the translation 0. The piece's offset of 50 does
    // not shift the peak, which stays at half the width of 400.
    const auto mask = sweepMask(flowingContext(), 50, 20, kBandSweepProfile, kOrigin + 5s, true);
    ASSERT_EQ(mask.mode, Mode::sweeping);
    EXPECT_NEAR(mask.translation, 0, 1e-6);
    EXPECT_NEAR(mask.peakX(), 200, 1e-6);
    EXPECT_NEAR(mask.alphaAt(200), 0.5, 1e-6);
}

TEST(PowerFlowSweepTest, TranslationRunsAcrossOnePeriod) {
    // The translation is (2 * phase - 1) * width: phase 0 gives -400, a quarter period gives -200,
    // and a full period would reach +400 just as the phase wraps to 0.
    EXPECT_NEAR(sweepTranslation(400, kOrigin, kOrigin), -400, 1e-9);
    EXPECT_NEAR(sweepTranslation(400, kOrigin, kOrigin + platform::seconds(kSweepPeriodSeconds / 4)), -200, 1e-6);
    // An origin in the future gives phase 0.
    EXPECT_NEAR(sweepTranslation(400, kOrigin + 10s, kOrigin), -400, 1e-9);
    // Whole periods later the sweep stands where it stood: 15 s is 4.5 periods.
    EXPECT_NEAR(sweepTranslation(400, kOrigin, kOrigin + 15s), 0, 1e-6);
}

struct FrozenCase {
    const char* name;
    double progress;
    Mode mode;
    double translation;  // times the width
};

class FrozenSweepTest : public testing::TestWithParam<FrozenCase> {};

// Progress takes the place of the phase after being held to 0 ... 1, so -3 acts like 0 and 7 like
// 1.
TEST_P(FrozenSweepTest, FrozenProgressMapsOntoTheSweep) {
    const auto& c = GetParam();
    auto context = flowingContext();
    context.frozenProgress = c.progress;
    // 2 s after the origin the moving sweep would stand elsewhere.
    const auto mask = sweepMask(context, 0, 20, kBandSweepProfile, kOrigin + 2s, true);
    EXPECT_EQ(mask.mode, c.mode);
    if (c.mode == Mode::frozen) {
        EXPECT_NEAR(mask.translation, c.translation * 400, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrozenSweepTest,
                         testing::Values(FrozenCase{"Zero", 0, Mode::frozen, -1},
                                         FrozenCase{"Negative", -3, Mode::frozen, -1},
                                         FrozenCase{"Half", 0.5, Mode::frozen, 0},
                                         FrozenCase{"One", 1, Mode::frozen, 1},
                                         FrozenCase{"AboveOne", 7, Mode::frozen, 1},
                                         // Not finite: the sweep moves.
                                         FrozenCase{"NaN", kNaN, Mode::sweeping, 0}),
                         [](const auto& info) { return info.param.name; });

struct GuardCase {
    const char* name;
    double width;
    double offset;
    double height;
    bool flowing;
    bool reduceMotion;
    bool hasOrigin;
    bool shown;
    Mode mode;
};

class SweepGuardTest : public testing::TestWithParam<GuardCase> {};

// Reduced motion yields a flat mask, fully opaque even outside the width, while a failed guard
// yields a hidden one that is transparent even at its peak.
TEST_P(SweepGuardTest, ModeFollowsTheGuards) {
    const auto& c = GetParam();
    auto context = flowingContext(c.width);
    context.flowing = c.flowing;
    context.reduceMotion = c.reduceMotion;
    if (!c.hasOrigin) context.origin.reset();
    const auto mask = sweepMask(context, c.offset, c.height, kSymbolSweepProfile, kOrigin + 1s, c.shown);
    EXPECT_EQ(mask.mode, c.mode);
    if (c.mode == Mode::flat) {
        EXPECT_EQ(mask.flatAlpha, 1.0);
        EXPECT_EQ(mask.alphaAt(-100), 1.0);
    }
    if (c.mode == Mode::hidden) {
        EXPECT_EQ(mask.alphaAt(mask.peakX()), 0);
    }
}

// The rows differ from Sweeping in one value each, except ReduceMotion, which also drops the
// origin: a flat mask does not depend on time and so needs none, whereas NoOrigin without reduced
// motion is hidden.
INSTANTIATE_TEST_SUITE_P(Cases, SweepGuardTest,
                         testing::Values(GuardCase{"Sweeping", 400, 10, 20, true, false, true, true, Mode::sweeping},
                                         GuardCase{"ZeroWidth", 0, 10, 20, true, false, true, true, Mode::hidden},
                                         GuardCase{"InfiniteWidth", std::numeric_limits<double>::infinity(), 10, 20,
                                                   true, false, true, true, Mode::hidden},
                                         GuardCase{"NaNOffset", 400, kNaN, 20, true, false, true, true, Mode::hidden},
                                         GuardCase{"NoHeight", 400, 10, 0, true, false, true, true, Mode::hidden},
                                         GuardCase{"NotFlowing", 400, 10, 20, false, false, true, true, Mode::hidden},
                                         GuardCase{"ReduceMotion", 400, 10, 20, true, true, false, true, Mode::flat},
                                         GuardCase{"NoOrigin", 400, 10, 20, true, false, false, true, Mode::hidden},
                                         GuardCase{"NotShown", 400, 10, 20, true, false, true, false, Mode::hidden}),
                         [](const auto& info) { return info.param.name; });

// The expected ends are already clipped to the width, so they lie within 0 ... 1 even where a ramp
// reaches further.
struct LitSpanCase {
    const char* name;
    std::optional<double> frozen;  // none: reduce motion (flat)
    PowerFlowSweepProfile profile;
    double from;  // times the width; from == to: empty
    double to;
};

class LitSpanTest : public testing::TestWithParam<LitSpanCase> {};

// Outside the lit span the mask is transparent, inside it the span's ends are where it starts
// and stops being so.
TEST_P(LitSpanTest, TheLitSpanIsWhereTheMaskIsNotTransparent) {
    const auto& c = GetParam();
    auto context = flowingContext();
    if (c.frozen)
        context.frozenProgress = *c.frozen;
    else
        context.reduceMotion = true;
    const auto mask = sweepMask(context, 0, 20, c.profile, kOrigin, true);
    // The argument is the width the span is clipped to, here the same 400 as in the context.
    const auto span = mask.litSpan(400);
    if (c.from == c.to) {
        EXPECT_TRUE(span.empty());
    } else {
        ASSERT_FALSE(span.empty());
        EXPECT_NEAR(span.from, c.from * 400, 1e-6);
        EXPECT_NEAR(span.to, c.to * 400, 1e-6);
    }
    for (double x = 0; x <= 400; x += 0.5) {
        // An x exactly on an end is left out of both checks, because the ends differ in kind. For
        // BandsAtHalf the mask is still lit at the clipped end 0, with alpha 0.5 * 40 / 240 =
        // 0.083, but has faded to 0 at the ramp's own end, 224.
        if (span.empty() || x < span.from || x > span.to) {
            EXPECT_EQ(mask.alphaAt(x), 0) << "x " << x;
        } else if (x > span.from && x < span.to) {
            EXPECT_GT(mask.alphaAt(x), 0) << "x " << x;
        }
    }
}

// The gradient is three widths long with its peak in the middle, so the peak stands at translation
// + 0.5 W. The symbol profile reaches 0.375 W to both sides: 0.125 to 0.875 at half progress, and
// at progress 1 it starts at 1.125 W, past the right edge.
INSTANTIATE_TEST_SUITE_P(Cases, LitSpanTest,
                         testing::Values(
                             // Peak at the centre: 0.6 W of trailing ramp reaches past the left edge, 0.06 W ahead.
                             LitSpanCase{"BandsAtHalf", 0.5, kBandSweepProfile, 0, 0.56},
                             LitSpanCase{"SymbolsAtHalf", 0.5, kSymbolSweepProfile, 0.125, 0.875},
                             // Progress 0 puts the peak at -0.5 W: the leading ramp ends at -0.44 W.
                             LitSpanCase{"BandsAtZero", 0, kBandSweepProfile, 0, 0},
                             // Progress 1 puts the peak at 1.5 W: only the trailing ramp's start is inside.
                             LitSpanCase{"BandsAtOne", 1, kBandSweepProfile, 0.9, 1},
                             LitSpanCase{"SymbolsAtOne", 1, kSymbolSweepProfile, 0, 0},
                             LitSpanCase{"FlatUnderReduceMotion", std::nullopt, kBandSweepProfile, 0, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(PowerFlowSweepTest, NothingIsLitWhileHidden) {
    auto context = flowingContext();
    context.flowing = false;
    EXPECT_TRUE(sweepMask(context, 0, 20, kBandSweepProfile, kOrigin, true).litSpan(400).empty());
}

TEST(PowerFlowSweepTest, GradientStopsFromTheProfile) {
    // Locations are fractions of the gradient's length. The band's ramp climbs over 0.2 from 0.3
    // to the peak at 0.5 and falls within 0.02, which at three widths makes the 0.6 W and 0.06 W
    // of the lit spans.
    const std::vector<SweepGradientStop> expected{{0, 0}, {0.3, 0}, {0.5, 0.5}, {0.52, 0}, {1, 0}};
    const auto stops = sweepGradientStops(kBandSweepProfile);
    ASSERT_EQ(stops.size(), expected.size());
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_NEAR(stops[i].location, expected[i].location, 1e-12);
        EXPECT_EQ(stops[i].alpha, expected[i].alpha);
    }
}

TEST(PowerFlowSweepTest, TwoPiecesAtDifferentOffsetsShowOneGlint) {
    const auto context = flowingContext();
    // 1.9 s is phase 0.57, so the translation is 56 and the peak stands at 256. The light reaches
    // from 16 to 280: of the points sampled below, 120 and 240 are lit and the others dark.
    const auto now = kOrigin + std::chrono::duration_cast<platform::Duration>(platform::seconds(1.9));
    const auto left = sweepMask(context, 0, 164, kBandSweepProfile, now, true);
    const auto right = sweepMask(context, 300, 30, kBandSweepProfile, now, true);
    EXPECT_EQ(left.peakX(), right.peakX());
    // Exact equality is meant: the offset must not enter the alpha at a shared x, or the glint
    // would break where two pieces meet.
    for (double x : {0.0, 120.0, 240.0, 333.0, 399.0}) EXPECT_EQ(left.alphaAt(x), right.alphaAt(x)) << x;
    // The glint is a ramp: brightest at the peak, dark a trailing width behind it.
    EXPECT_NEAR(left.alphaAt(left.peakX()), 0.5, 1e-9);
    // 1200 is the gradient's length, three times 400. The trailing ramp covers 240 of it, and
    // halfway, 120 behind the peak, the alpha is half of 0.5.
    EXPECT_NEAR(left.alphaAt(left.peakX() - 0.2 * 1200), 0, 1e-9);
    EXPECT_NEAR(left.alphaAt(left.peakX() - 0.1 * 1200), 0.25, 1e-9);
}

// apply returns true when the signature differs from the one it last took, and then remembers it.
// The repeated call returns false, so a rerender with equal values leaves the running sweep alone.
TEST(PowerFlowSweepTest, SignatureKeepsARunningSweepThroughRerenders) {
    SweepAnimationState state;
    const SweepSignature signature{400, kOrigin, kBandSweepProfile};
    EXPECT_TRUE(state.apply(signature));
    EXPECT_FALSE(state.apply(signature));
    // From here each call changes one part of the signature, first the origin, then the width,
    // then the profile, to show that each of them counts by itself.
    EXPECT_TRUE(state.apply({400, kOrigin + 1s, kBandSweepProfile}));
    EXPECT_TRUE(state.apply({410, kOrigin + 1s, kBandSweepProfile}));
    EXPECT_TRUE(state.apply({410, kOrigin + 1s, kSymbolSweepProfile}));
    // Forgets the remembered signature, so the same one counts as new again in the next call.
    state.clear();
    EXPECT_TRUE(state.apply({410, kOrigin + 1s, kSymbolSweepProfile}));
}

}  // namespace
}  // namespace voltaro::views
