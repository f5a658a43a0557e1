// The other page's activity indicator on the virtual clock: its leading spoke steps round once a
// second, what it paints follows, and its frames run only while it is on screen; and the
// software-update section's two indicators (the check button's and the verification line's)
// turn only while the real updater is busy with what they stand for.
#include "app/window/settings/section_rows.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "app/updater/update_checker.h"
#include "app/window/settings/software_update_model.h"
#include "app/window/settings/software_update_section.h"
#include "tests/window/window_fixture.h"

namespace voltaro::window::settings {
namespace {

using namespace std::chrono_literals;
namespace phase = updater::phase;

// Time for the leading spoke to move on by one, so n * kStep on the virtual clock means n spokes.
const platform::Duration kStep = platform::seconds(ActivityIndicator::kRevolutionSeconds / ActivityIndicator::kSpokes);

// Puts one enlarged indicator on a plain host widget, driven by the runtime's virtual clock. The
// host is not shown in SetUp, because when it becomes visible is part of what the tests examine.
class ActivityIndicatorTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    std::unique_ptr<QWidget> host;
    // Owned by the host through Qt parenting, so this pointer is dead once the host is reset.
    ActivityIndicator* indicator = nullptr;

    void SetUp() override {
        host = std::make_unique<QWidget>();
        QPalette palette = host->palette();
        // Black spokes on a white ground turn opacity into grey level: the more opaque the spoke,
        // the lower the value darkestPaintedSpoke reads.
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        host->setPalette(palette);
        host->setAutoFillBackground(true);
        indicator = new ActivityIndicator(4.0, host.get());  // 64 px: room to read each spoke
        indicator->setGeometry(QRect(QPoint(0, 0), indicator->sizeHint()));
        host->resize(indicator->sizeHint());
    }
    void TearDown() override { host.reset(); }

    // Moves the clock first and then drains the loop, so that work falling due in the span has run
    // before a test looks at the indicator.
    void advance(platform::Duration span) {
        runtime.advance(span);
        runtime.runUntilIdle();
    }
    // The spoke drawn darkest (most opaque in the black text colour), 0 at the top, clockwise.
    int darkestPaintedSpoke() {
        const QImage image = indicator->grab().toImage();
        const QPointF centre = QRectF(indicator->rect()).center();
        const double radius = indicator->width() / 2.0;
        // 256 is one above the highest grey value, so the first sample is accepted whatever its
        // shade, and -1 does not survive the loop.
        int darkest = -1, least = 256;
        for (int spoke = 0; spoke < ActivityIndicator::kSpokes; ++spoke) {
            // Angle -π/2 points up, and since y grows downwards a rising angle runs clockwise.
            // With twelve spokes, spoke 3 gets angle 0, the right-hand side.
            const double angle = -M_PI / 2 + spoke * (2 * M_PI / ActivityIndicator::kSpokes);
            // Samples at 70% of the radius, out along the spoke and away from the centre where the
            // spokes crowd together.
            const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * radius * 0.7;
            const int grey = qGray(image.pixel(at.toPoint()));
            if (grey < least) {
                least = grey;
                darkest = spoke;
            }
        }
        return darkest;
    }
};

TEST_F(ActivityIndicatorTest, TheLeadingSpokeStepsRoundOnceASecondAndThePaintingFollows) {
    host->show();
    ASSERT_TRUE(indicator->isAnimating());
    struct Step {
        const char* name;
        int steps;  // since the previous row
        int leading;
    };
    // Steps add up from row to row: 0, 1, 3, 6, 11, 12 and 16 in total. Modulo twelve spokes that
    // gives the leading values 0, 1, 3, 6, 11, 0 and 4.
    const Step steps[] = {
        {"on screen", 0, 0},       {"one step", 1, 1},      {"a quarter turn", 2, 3},  {"half a turn", 3, 6},
        {"one step short", 5, 11}, {"the full turn", 1, 0}, {"and round again", 4, 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        advance(s.steps * kStep);
        EXPECT_EQ(indicator->leadingSpoke(), s.leading);
        EXPECT_EQ(darkestPaintedSpoke(), s.leading);
    }
    // Between steps the picture holds.
    const QImage before = indicator->grab().toImage();
    // A third of a step crosses no boundary. The full step after it brings the total to one and a
    // third, which crosses exactly one, so the picture must change.
    advance(kStep / 3);
    EXPECT_EQ(indicator->grab().toImage(), before);
    advance(kStep);
    EXPECT_NE(indicator->grab().toImage(), before);
}

TEST_F(ActivityIndicatorTest, ItsFramesRunOnlyWhileItIsOnScreen) {
    // The loop may already hold work of its own, so later counts are compared with this baseline
    // and not with zero.
    const std::size_t idle = runtime.loop().pendingCount();
    EXPECT_FALSE(indicator->isAnimating()) << "never shown";
    advance(2s);
    EXPECT_EQ(runtime.loop().pendingCount(), idle);

    host->show();
    EXPECT_TRUE(indicator->isAnimating());
    // One frame is queued at a time, however long the animation goes on.
    EXPECT_EQ(runtime.loop().pendingCount(), idle + 1);
    advance(5 * kStep);
    EXPECT_EQ(indicator->leadingSpoke(), 5);

    // The page going away stops it as well as the indicator's own hiding.
    // (A cancelled frame leaves the queue at its deadline.)
    host->hide();
    EXPECT_FALSE(indicator->isAnimating());
    advance(3s);
    EXPECT_EQ(runtime.loop().pendingCount(), idle);
    // Three seconds are three whole turns, so an indicator that kept its place, or went on
    // turning, would read 5 here. Zero shows that hiding reset it.
    EXPECT_EQ(indicator->leadingSpoke(), 0);

    host->show();
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_EQ(indicator->leadingSpoke(), 0) << "each showing starts at the top";
    advance(2 * kStep);
    EXPECT_EQ(indicator->leadingSpoke(), 2);
    // This time the host stays visible and the indicator alone is hidden.
    indicator->hide();
    EXPECT_FALSE(indicator->isAnimating());
    advance(kStep);
    EXPECT_EQ(runtime.loop().pendingCount(), idle);
    indicator->show();
    EXPECT_TRUE(indicator->isAnimating());
    // Deleted in mid-animation, with a frame still queued. Qt takes the child off its parent, so
    // the host's later reset does not delete it twice.
    delete indicator;
    advance(kStep);
    EXPECT_EQ(runtime.loop().pendingCount(), idle) << "a destroyed indicator leaves no frames";
}

// Builds the whole update section over a real checker. The tests write the checker's state
// directly instead of starting a check, and watch which spinner reacts.
class UpdateSectionIndicators : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    std::shared_ptr<updater::UpdateChecker> checker;
    std::unique_ptr<SoftwareUpdateSection> section;

    void SetUp() override {
        updater::UpdateChecker::Dependencies deps{runtime,
                                                  nullptr,
                                                  platform::UserDefaults::standard(),
                                                  nullptr,
                                                  nullptr,
                                                  [](const std::string&) {},
                                                  {{"CFBundleShortVersionString", platform::Value("2.4.0")}}};
        checker = std::make_shared<updater::UpdateChecker>(std::move(deps), std::nullopt, std::vector<std::string>{},
                                                           false, true, false, 86400, "");
        section = std::make_unique<SoftwareUpdateSection>(*settings, updateSectionSource(*checker), icons);
        // The size is set before showing, so the button is laid out at a definite width when the
        // spinner's position in it is tested.
        section->resize(560, section->sizeHint().height());
        section->show();
        runtime.runUntilIdle();
    }
    // The section reads from a source built on a reference to the checker, so it has to go first.
    void TearDown() override {
        section.reset();
        checker.reset();
    }
    void steps(int n) {
        runtime.advance(n * kStep);
        runtime.runUntilIdle();
    }
    // Looked up afresh on each call, and null when the button has no spinner; the test asserts
    // both lookups before it uses them.
    ActivityIndicator* buttonSpinner() { return section->checkButton()->findChild<ActivityIndicator*>(); }
    ActivityIndicator* verificationSpinner() {
        return section->element(UpdateStatusElement::verificationLine)->findChild<ActivityIndicator*>();
    }
};

TEST_F(UpdateSectionIndicators, EachTurnsOnlyWhileItsWorkRunsAndTheSectionIsShown) {
    ASSERT_TRUE(buttonSpinner());
    ASSERT_TRUE(verificationSpinner());
    EXPECT_FALSE(buttonSpinner()->isAnimating());
    EXPECT_FALSE(verificationSpinner()->isAnimating());

    // The section picks up a change of state when the loop is drained, hence the runUntilIdle
    // between each change to the checker and the checks that follow.
    checker->isChecking = true;
    runtime.runUntilIdle();
    EXPECT_TRUE(buttonSpinner()->isVisible());
    EXPECT_TRUE(buttonSpinner()->isAnimating());
    steps(3);
    EXPECT_EQ(buttonSpinner()->leadingSpoke(), 3);
    // Inside the pill, where the symbol stands otherwise.
    EXPECT_TRUE(QRect(12, 0, 11, section->checkButton()->height()).contains(buttonSpinner()->geometry()));
    checker->isChecking = false;
    runtime.runUntilIdle();
    EXPECT_FALSE(buttonSpinner()->isAnimating());

    updater::UpdateReleaseInfo release;
    release.version = "2.5.0";
    // isChecking is false by now, so the phase alone starts the verification line's spinner.
    checker->setPhase(phase::Verifying{release});
    runtime.runUntilIdle();
    EXPECT_TRUE(verificationSpinner()->isAnimating());
    steps(7);
    EXPECT_EQ(verificationSpinner()->leadingSpoke(), 7);
    section->hide();
    // Read without draining the loop: hiding stops the animation at once. The phase is still
    // Verifying, so showing the section again restarts it.
    EXPECT_FALSE(verificationSpinner()->isAnimating()) << "a hidden page turns nothing";
    section->show();
    EXPECT_TRUE(verificationSpinner()->isAnimating());
    checker->setPhase(phase::Failed{"校验失败"});
    runtime.runUntilIdle();
    EXPECT_FALSE(verificationSpinner()->isAnimating());
    EXPECT_FALSE(buttonSpinner()->isAnimating());
}

}  // namespace
}  // namespace voltaro::window::settings
