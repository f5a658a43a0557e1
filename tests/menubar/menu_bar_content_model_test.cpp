/*
 * Checks the rules that turn measurements, readings and settings into the popover's sizes and the
 * battery bar's inputs, without building a widget. scrollAreaHeight shares out the available
 * height, and ContentHeights decides which measured heights are worth a resize. The remaining
 * functions derive the bar's adapter, discharge and limit-range inputs and the tint from plain
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/menubar/menu_bar_content_model.h"

using namespace voltaro::menubar;
using voltaro::control::ChargeMode;
using voltaro::telemetry::BatteryStatus;

namespace {

TEST(ScrollAreaHeight, TheBudgetExamples) {
    struct Case {
        const char* name;
        double maximum;
        bool editMode;
        double editPanel, list, expected;
    };
    // Outside the list 129 is taken, so 320 leaves 191, and an edit panel of 180 leaves 11. The
    // raise to 120 comes before the cap at the list's own height; the other way round, the empty
    // list in the last case would get 120 instead of 0.
    const Case cases[] = {
        {"a tall list scrolls inside 191", 320, false, 180, 500, 191},
        {"a short list shows whole", 320, false, 180, 150, 150},
        {"edit mode leaves 11, raised to 120", 320, true, 180, 500, 120},
        {"a big screen gives the list its height", 1032, false, 180, 500, 500},
        {"never more than the list", 1032, true, 180, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrollAreaHeight(c.maximum, c.editMode, c.editPanel, c.list), c.expected) << c.name;
}

TEST(ContentHeights, NonFiniteAndSmallChangesAreDropped) {
    ContentHeights heights;
    EXPECT_EQ(heights.widgetContentHeight(), 180);
    EXPECT_FALSE(heights.reportWidgetContentHeight(std::nan("")));
    EXPECT_FALSE(heights.reportWidgetContentHeight(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(heights.reportWidgetContentHeight(180.4));
    EXPECT_EQ(heights.widgetContentHeight(), 180);
    // The comparison is with the stored 180, not with the refused 180.4: the step of 0.6 counts,
    // while 0.2 from the last report would not. Slow growth in small steps is therefore still
    // noticed.
    EXPECT_TRUE(heights.reportWidgetContentHeight(180.6));
    EXPECT_EQ(heights.widgetContentHeight(), 180.6);
    // The edit panel has a stored height of its own. Measured against the 180.6 just accepted for
    // the widgets, 179.5 would have been a large enough change.
    EXPECT_FALSE(heights.reportEditPanelHeight(179.5));
    EXPECT_TRUE(heights.reportEditPanelHeight(40));
    EXPECT_EQ(heights.editPanelHeight(), 40);
}

BatteryStatus adapterReading(bool plugged, bool live, double inputPower, double inputVoltage) {
    BatteryStatus s;
    s.isPluggedIn = plugged;
    s.hasLivePowerTelemetry = live;
    s.adapterInputPower = inputPower;
    s.adapterInputVoltage = inputVoltage;
    return s;
}

TEST(BarParameters, AdapterPresent) {
    struct Case {
        const char* name;
        BatteryStatus s;
        ChargeMode mode;
        bool present;
    };
    // With live telemetry the input power decides, between 0.4 W and 0.6 W, whatever the plug flag
    // says. Without it a plugged reading is enough, even at 0 V, and an unplugged one needs both
    // the limited mode and more than 5.0 V.
    const Case cases[] = {
        {"unplugged, 20 V, limited, no telemetry", adapterReading(false, false, 0, 20), ChargeMode::limited, true},
        {"unplugged, 5.0 V, limited", adapterReading(false, false, 0, 5.0), ChargeMode::limited, false},
        {"unplugged, 20 V, normal", adapterReading(false, false, 0, 20), ChargeMode::normal, false},
        {"plugged, live 0.4 W", adapterReading(true, true, 0.4, 20), ChargeMode::normal, false},
        {"plugged, live 0.6 W", adapterReading(true, true, 0.6, 20), ChargeMode::normal, true},
        {"plugged, no telemetry", adapterReading(true, false, 0, 0), ChargeMode::normal, true},
        {"unplugged, limited, live 0.4 W", adapterReading(false, true, 0.4, 20), ChargeMode::limited, false},
    };
    for (const auto& c : cases) EXPECT_EQ(barAdapterPresent(c.s, c.mode), c.present) << c.name;
}

TEST(BarParameters, DischargingFollowsTheDebouncedIcon) {
    MenuBarVisualState charging{.isCharging = true};
    MenuBarVisualState discharging{.isDischarging = true};
    MenuBarVisualState supplementing{.isSupplementing = true};
    EXPECT_FALSE(barIsDischarging(true, charging));
    // Without a visual state the bar does not show discharging, even when the first argument is
    // true.
    EXPECT_FALSE(barIsDischarging(true, std::nullopt));
    EXPECT_TRUE(barIsDischarging(true, discharging));
    EXPECT_TRUE(barIsDischarging(true, supplementing));
    EXPECT_FALSE(barIsDischarging(false, discharging));
}

TEST(BarParameters, LimitRange) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(barLimitRange(false, false), (voltaro::views::LimitRange{80, 100}));
    EXPECT_EQ(barLimitRange(false, true), (voltaro::views::LimitRange{20, 100}));
    EXPECT_EQ(barLimitRange(true, true), (voltaro::views::LimitRange{80, 100}));
}

TEST(PopoverTint, AccentChoices) {
    QColor accent(200, 40, 40);
    using voltaro::core::AccentColorChoice;
    EXPECT_EQ(popoverTint(AccentColorChoice::system, accent, false), accent);
    EXPECT_EQ(popoverTint(AccentColorChoice::black, accent, false), QColor(Qt::black));
    // Black turns white when the last argument is true, while the system choice hands back the
    // given accent unchanged.
    EXPECT_EQ(popoverTint(AccentColorChoice::black, accent, true), QColor(Qt::white));
    QColor blue = popoverTint(AccentColorChoice::blue, accent, false);
    EXPECT_GT(blue.blue(), 200);
    EXPECT_LT(blue.red(), 10);
}

}  // namespace
